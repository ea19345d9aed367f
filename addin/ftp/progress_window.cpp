/*
 * A modeless progress dialog for the FTP transfers, kept in Ftp().progress and driven through
 * ProgressOpen, ProgressStatus, ProgressBar and ProgressClose. Its buttons and its close box only
 * set Ftp().cancel, which the transfer loops poll between blocks. PumpMessages runs the thread's
 * pending messages so that the dialog and the host stay responsive; ProgressOpen, ProgressClose
 * and every status update call it.
 */
#include "ftp/progress_window.h"

#include <windows.h>
#include <commctrl.h>

#include "ftp/ftp_state.h"
#include "com/names.h"
#include "res/resource.h"
#include "util/dpi.h"

namespace {
// At 96 DPI, scaled to the window's.
const int kMargin = 5, kStatusHeight = 16, kBarTop = 25, kBarHeight = 20;

INT_PTR CALLBACK ProgressProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_CLOSE:
      // Closing only asks for a cancel; the dialog stays until ProgressClose destroys it.
      Ftp().cancel = true;
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == 8 || LOWORD(wParam) == IDCANCEL) {
        // Only the first click writes the message, so repeated clicks change nothing.
        if (!Ftp().cancel) {
          SetDlgItemTextW(window, IDC_FTP_STATUS, L"Прервано пользователем.");
          Ftp().cancel = true;
        }
        return TRUE;
      }
      break;
  }
  return FALSE;
}
}  // namespace

void PumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(int(msg.wParam));  // leave it for the host's own loop
      // Stops here, because the reposted WM_QUIT would otherwise be peeked again at once.
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void ProgressOpen(const std::wstring& caption) {
  FtpState& ftp = Ftp();
  // An open dialog is reused, and only its caption, status, layout and bar are reset.
  if (!ftp.progress) {
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    PerMonitorDpiScope sharp;
    ftp.progress = CreateDialogParamW(AddInModule(), MAKEINTRESOURCEW(IDD_FTP_PROGRESS), nullptr, ProgressProc, 0);
    // Without a dialog, ProgressStatus and ProgressBar do nothing.
    if (!ftp.progress) return;
  }
  HWND window = ftp.progress;
  SetWindowTextW(window, caption.c_str());
  SetDlgItemTextW(window, IDC_FTP_STATUS, L"Состояние");
  RECT client;
  GetClientRect(window, &client);
  int margin = ScaledForWindow(window, kMargin);
  int width = client.right - client.left - 2 * margin;
  MoveWindow(GetDlgItem(window, IDC_FTP_STATUS), margin, margin, width, ScaledForWindow(window, kStatusHeight), TRUE);
  HWND bar = GetDlgItem(window, IDC_FTP_BAR);
  MoveWindow(bar, margin, ScaledForWindow(window, kBarTop), width, ScaledForWindow(window, kBarHeight), TRUE);
  // The range 0..1000 matches the per-mille values that ProgressBar receives.
  SendMessageW(bar, PBM_SETRANGE32, 0, 1000);
  SendMessageW(bar, PBM_SETPOS, 0, 0);
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  PumpMessages();
}

void ProgressClose() {
  FtpState& ftp = Ftp();
  if (ftp.progress) {
    DestroyWindow(ftp.progress);
    ftp.progress = nullptr;
    PumpMessages();
  }
  // Leaves cancel set after every transfer; FtpPut and FtpGet clear it when they start.
  ftp.cancel = true;
}

void ProgressStatus(const std::wstring& text) {
  HWND window = Ftp().progress;
  if (!window) return;
  SetDlgItemTextW(window, IDC_FTP_STATUS, text.c_str());
  UpdateWindow(window);
  PumpMessages();
}

void ProgressBar(unsigned perMille) {
  if (HWND window = Ftp().progress) SendDlgItemMessageW(window, IDC_FTP_BAR, PBM_SETPOS, perMille, 0);
}
