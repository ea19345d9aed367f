/*
 * Shows the map in a window on a thread of its own, while ShowMapWindow blocks only until that
 * thread reports whether the window opened. The thread's CMapWnd copies the shared map state under
 * its lock, calibrates it from the two anchors, loads the image and creates the frame, the view
 * and a tracking tooltip, then runs its own message loop until the frame is destroyed. The
 * template Proc routes each window's messages to OnFrame or OnView. Mouse moves and clicks use
 * HitTest on freshly computed screen positions to pick the tooltip, the cursor and whether a drag
 * starts. Report copies the view's state into a caller's structure on kMapViewReport.
 */
#include "map/map_window.h"

#include <commctrl.h>
#include <windowsx.h>

#include <cmath>
#include <ctime>
#include <new>
#include <mutex>

#include "map/map_image.h"
#include "map/map_report.h"
#include "com/module.h"
#include "com/names.h"
#include "res/resource.h"
#include "util/dpi.h"

namespace {
const wchar_t kFrameClass[] = L"MAP";
const wchar_t kViewClass[] = L"MAPVIEW";
// Handed to the tooltip callback and to Report whenever tipText is empty, so neither of them gets
// an empty text.
const wchar_t kNoObjectTip[] = L"This string need not empty.";
const size_t kMaxTitle = 127;
// The interval at which ShowMapWindow re-waits for the report or the thread's end.
const DWORD kReportStepMs = 100;
const COLORREF kNameTip = RGB(255, 255, 208);
const COLORREF kDescriptionTip = RGB(255, 255, 255);
// Maximum tooltip widths at 96 DPI, scaled through Px.
const int kDescriptionWidth = 300;
const int kNameWidth = 1000;
const int kArrowStep = 30;
const double kZoomStep = 1.1;

// What the opening thread is given and what it reports back; lives on the caller's stack
// until `reported` is set.
struct OpenRequest {
  wchar_t title[kMaxTitle + 1];
  // A manual-reset event, set by the thread once outcome is written.
  HANDLE reported;
  long outcome;
  // The reference that GetModuleHandleExW takes, released by the thread as it exits.
  HMODULE module;
};

DWORD WINAPI WindowThread(void* parameter) {
  OpenRequest* request = static_cast<OpenRequest*>(parameter);
  // Read first, because after SetEvent the request may be gone, yet the thread needs the module up
  // to its last call.
  HMODULE module = request->module;
  // The window thread is its own single-threaded apartment, and it is uninitialised only when this
  // call succeeded.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  PerMonitorDpiScope sharp;  // the thread's windows, for their whole life
  // An allocation failure is reported as kMapWindowFailed instead of throwing on this thread.
  CMapWnd* window = new (std::nothrow) CMapWnd();
  long outcome = window ? window->Open(request->title) : kMapWindowFailed;
  request->outcome = outcome;
  SetEvent(request->reported);  // the request is the caller's again from here
  // The loop runs only for a shown window; otherwise the destructor disposes of whatever Open
  // created.
  if (window && outcome == kMapShown) window->Run();
  delete window;
  if (SUCCEEDED(com)) CoUninitialize();
  // This pairs with ModuleLock(true) in ShowMapWindow, and FreeLibraryAndExitThread drops the
  // module reference without returning into code that might already be unloaded.
  ModuleLock(false);
  FreeLibraryAndExitThread(module, 0);
  return 0;
}

HANDLE StartWithCreateThread(LPTHREAD_START_ROUTINE routine, void* parameter) {
  return CreateThread(nullptr, 0, routine, parameter, 0, nullptr);
}

bool RegisterClasses(WNDPROC frameProc, WNDPROC viewProc) {
  HINSTANCE module = AddInModule();
  WNDCLASSEXW frame = {};
  frame.cbSize = sizeof(frame);
  frame.style = CS_HREDRAW | CS_VREDRAW;
  frame.lpfnWndProc = frameProc;
  frame.hInstance = module;
  // The icons are loaded at the system's large and small icon sizes.
  frame.hIcon = HICON(LoadImageW(module, MAKEINTRESOURCEW(IDI_MAP), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                 GetSystemMetrics(SM_CYICON), 0));
  frame.hIconSm = HICON(LoadImageW(module, MAKEINTRESOURCEW(IDI_MAP), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                   GetSystemMetrics(SM_CYSMICON), 0));
  frame.hCursor = LoadCursor(nullptr, IDC_ARROW);
  frame.hbrBackground = HBRUSH(COLOR_WINDOW + 1);
  frame.lpszClassName = kFrameClass;
  WNDCLASSEXW view = {};
  view.cbSize = sizeof(view);
  view.style = CS_HREDRAW | CS_VREDRAW;
  view.lpfnWndProc = viewProc;
  view.hInstance = module;
  view.hCursor = nullptr;  // set by the view as the mouse moves
  view.lpszClassName = kViewClass;
  // Several windows share the classes; registering again is no failure.
  bool ok = true;
  WNDCLASSEXW known = {};
  known.cbSize = sizeof(known);
  if (!GetClassInfoExW(module, kFrameClass, &known)) ok = RegisterClassExW(&frame) != 0;
  if (ok && !GetClassInfoExW(module, kViewClass, &known)) ok = RegisterClassExW(&view) != 0;
  return ok;
}

HCURSOR Cursor(int id) { return LoadCursorW(AddInModule(), MAKEINTRESOURCEW(id)); }
}  // namespace

long ShowMapWindow(const std::wstring& title, MapThreadStarter starter) {
  OpenRequest request = {};
  CopyField(request.title, title);
  request.outcome = kMapWindowFailed;
  // Manual reset, so the event is still signalled for the WaitForSingleObject check after the wait
  // loop has returned.
  request.reported = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!request.reported) return kMapWindowFailed;
  // The thread holds the DLL loaded while its window is open.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&WindowThread),
                          &request.module)) {
    CloseHandle(request.reported);
    return kMapWindowFailed;
  }
  // Taken before the thread starts; the thread releases it, and a failed start releases it here.
  ModuleLock(true);
  // A caller may supply how the thread is started; by default it is CreateThread.
  HANDLE thread = (starter ? starter : StartWithCreateThread)(WindowThread, &request);
  if (!thread) {
    ModuleLock(false);
    FreeLibrary(request.module);
    CloseHandle(request.reported);
    return kMapWindowFailed;
  }
  // Wait for the report; a thread that ends without one failed.
  HANDLE both[2] = {request.reported, thread};
  // Any result other than a timeout ends the wait: the report, the thread's end or a failed wait.
  while (WaitForMultipleObjects(2, both, FALSE, kReportStepMs) == WAIT_TIMEOUT) {
  }
  // The event decides, not which handle woke the wait: a thread that ended without setting it, or
  // a failed wait, counts as a failure.
  long outcome = WaitForSingleObject(request.reported, 0) == WAIT_OBJECT_0 ? request.outcome : kMapWindowFailed;
  // Closing the handle does not stop the thread, whose window keeps running on its own.
  CloseHandle(thread);
  CloseHandle(request.reported);
  return outcome;
}

// Seeded from the time, this generator feeds the random values that Scroll passes to the view.
CMapWnd::CMapWnd() : random(unsigned(time(nullptr))) {}

// Still set when Open failed after CreateWindows, or when the loop ended without WM_DESTROY.
CMapWnd::~CMapWnd() {
  if (frame) DestroyWindow(frame);
  if (image) DeleteObject(image);
  if (numberFont) DeleteObject(numberFont);
}

long CMapWnd::Open(const wchar_t* title) {
  {
    // The copy isolates this window from later changes to the shared state.
    std::lock_guard<std::mutex> hold(SharedMapLock());
    state = SharedMapState();
  }
  MapAnchor first{state.anchors[0].latitude, state.anchors[0].longitude, state.anchors[0].x, state.anchors[0].y};
  MapAnchor second{state.anchors[1].latitude, state.anchors[1].longitude, state.anchors[1].x, state.anchors[1].y};
  if (!Calibrate(first, second, transform)) return kMapNotCalibrated;
  // Only points, flags and track get image positions from the calibration; anchors keep their own
  // x and y.
  for (auto* list : {&state.points, &state.flags, &state.track})
    for (MapObject& o : *list) transform.ToImage(o.latitude, o.longitude, o.x, o.y);
  // The image's pixel size is written into the view here, and Fit needs it together with the
  // client size below.
  image = LoadMapImage(state.imagePath, view.imageWidth, view.imageHeight);
  if (!image) return kMapNoImage;
  if (!CreateWindows(title)) return kMapWindowFailed;
  RECT client = {};
  GetClientRect(frame, &client);
  view.clientWidth = client.right;
  view.clientHeight = client.bottom;
  view.Fit();
  ShowWindow(frame, SW_SHOW);
  UpdateWindow(frame);
  return kMapShown;
}

bool CMapWnd::CreateWindows(const wchar_t* title) {
  INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  // Each Proc instantiation binds a window class to the member that holds its handle and to its
  // handler.
  if (!RegisterClasses(Proc<&CMapWnd::frame, &CMapWnd::OnFrame>, Proc<&CMapWnd::viewWindow, &CMapWnd::OnView>))
    return false;
  HINSTANCE module = AddInModule();
  // this travels in lpCreateParams, and Proc stores it on WM_NCCREATE.
  frame = CreateWindowExW(0, kFrameClass, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, nullptr, nullptr, module, this);
  if (!frame) return false;
  RECT client = {};
  GetClientRect(frame, &client);
  viewWindow = CreateWindowExW(0, kViewClass, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, client.right, client.bottom,
                               frame, nullptr, module, this);
  // Created without this, the tooltip's messages bypass Proc; its notifications reach the view.
  tooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP | TTS_BALLOON,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, frame, nullptr, module, nullptr);
  if (!viewWindow || !tooltip) return false;
  TOOLINFOW tool = {};
  tool.cbSize = sizeof(tool);
  // A tracking tool, placed and shown explicitly by ShowTip rather than on hover.
  tool.uFlags = TTF_TRACK | TTF_ABSOLUTE;
  tool.hwnd = viewWindow;
  tool.uId = 1;
  tool.lpszText = LPSTR_TEXTCALLBACKW;
  // On failure the destructor destroys the frame, and with it its children.
  if (!SendMessageW(tooltip, TTM_ADDTOOLW, 0, LPARAM(&tool))) return false;
  SendMessageW(tooltip, TTM_SETTIPTEXTCOLOR, RGB(0, 0, 0), 0);
  dpi = WindowDpi(frame);
  // The numbers: the system font's face at 8 points for the window's DPI.
  LOGFONTW font = {};
  GetObjectW(GetStockObject(SYSTEM_FONT), sizeof(font), &font);
  // A negative height asks for the character height in pixels: at 96 DPI, MulDiv(8, 96, 72) rounds
  // 10.67 to 11, and at 144 DPI it gives 16.
  font.lfHeight = -MulDiv(8, dpi, 72);
  font.lfWidth = 0;
  numberFont = CreateFontIndirectW(&font);
  SetFocus(viewWindow);
  return true;
}

void CMapWnd::Run() {
  MSG message;
  // Ends when WM_DESTROY clears frame and posts WM_QUIT, or when GetMessageW fails with -1.
  while (frame && GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// The frame's and the view's window procedures: the object comes with WM_NCCREATE and
// answers while the window is still its own (not after WM_DESTROY).
template <HWND CMapWnd::*Window, LRESULT (CMapWnd::*Handler)(UINT, WPARAM, LPARAM)>
LRESULT CALLBACK CMapWnd::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Messages before WM_NCCREATE find no pointer in GWLP_USERDATA and go to DefWindowProcW below.
  if (message == WM_NCCREATE) {
    CMapWnd* self = reinterpret_cast<CMapWnd*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, LONG_PTR(self));
    self->*Window = window;
  }
  CMapWnd* self = reinterpret_cast<CMapWnd*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // After WM_DESTROY clears the member, the remaining messages, such as WM_NCDESTROY, go to
  // DefWindowProcW.
  if (!self || self->*Window != window) return DefWindowProcW(window, message, wParam, lParam);
  return (self->*Handler)(message, wParam, lParam);
}

LRESULT CMapWnd::OnFrame(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      // Nothing is resized for a minimised frame; the flag makes the next restore keep the view's
      // scale and position.
      if (wParam == SIZE_MINIMIZED) {
        minimised = true;
        return 0;
      }
      if (viewWindow) {
        MoveWindow(viewWindow, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
        view.clientWidth = LOWORD(lParam);
        view.clientHeight = HIWORD(lParam);
        // Coming back from the task bar keeps the view as it was.
        if (!minimised) view.Fit();
        minimised = false;
        Changed();
      }
      return 0;
    case WM_SETFOCUS:
      if (viewWindow) SetFocus(viewWindow);
      return 0;
    case WM_DPICHANGED: {
      // Moved to a monitor of another scaling: markers, numbers and steps follow, and the
      // frame takes the size the system suggests (its WM_SIZE fits the view again).
      dpi = HIWORD(wParam);
      LOGFONTW font = {};
      if (numberFont && GetObjectW(numberFont, sizeof(font), &font)) {
        font.lfHeight = -MulDiv(8, dpi, 72);
        HFONT scaled = CreateFontIndirectW(&font);
        // If the new font cannot be created, the old one stays.
        if (scaled) {
          DeleteObject(numberFont);
          numberFont = scaled;
        }
      }
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(frame, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      Changed();
      return 0;
    }
    case WM_MOUSEWHEEL:
      // Wheel messages reach the frame when it has the focus, and are passed on to the view's
      // handler.
      if (viewWindow) return SendMessageW(viewWindow, message, wParam, lParam);
      break;
    case WM_DESTROY: {
      HWND window = frame;
      // Also ends Run's loop.
      frame = nullptr;  // from here on the window's messages go to DefWindowProc
      viewWindow = nullptr;
      tooltip = nullptr;
      PostQuitMessage(0);
      // The saved handle is used because frame is already cleared.
      return DefWindowProcW(window, message, wParam, lParam);
    }
  }
  return DefWindowProcW(frame, message, wParam, lParam);
}

LRESULT CMapWnd::OnView(UINT message, WPARAM wParam, LPARAM lParam) {
  // Inside OnView, viewWindow equals the window being handled, since Proc dispatches here only on
  // that match.
  HWND self = viewWindow;
  switch (message) {
    // Paint covers the whole client area by copying an off-screen bitmap, so erasing would only
    // cause flicker.
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(self, &paint);
      Paint(dc);
      EndPaint(self, &paint);
      return 0;
    }
    case WM_KEYDOWN:
      // Bits 16-23 of lParam are the hardware scan code, so these keys follow the physical key
      // position and not the keyboard layout.
      switch ((lParam >> 16) & 0xFF) {
        case 13:
        case 78:
          Command(1, POINT{});
          break;
        case 12:
        case 74:
          Command(2, POINT{});
          break;
        case 72:
          Scroll(0, -Px(kArrowStep));
          break;
        case 80:
          Scroll(0, Px(kArrowStep));
          break;
        case 75:
          Scroll(-Px(kArrowStep), 0);
          break;
        case 77:
          Scroll(Px(kArrowStep), 0);
          break;
      }
      return 0;
    case WM_MOUSEWHEEL: {
      double delta = GET_WHEEL_DELTA_WPARAM(wParam);
      // One notch of 120 gives 1 + 0.0012 * 120 = 1.144, and one notch back gives 1 / 1.144, so
      // the two cancel out exactly.
      view.Zoom(delta > 0 ? 1 + 0.0012 * delta : 1 / (1 - 0.0012 * delta));
      Changed();
      return 0;
    }
    case WM_MOUSEMOVE:
      MouseMove(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      return 0;
    case WM_LBUTTONDOWN:
      SetFocus(self);
      LeftDown(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      return 0;
    case WM_LBUTTONUP:
      // Capture is taken only for a drag; WM_CAPTURECHANGED below ends a drag whose capture was
      // lost in any other way.
      if (dragging) ReleaseCapture();
      dragging = false;
      SetMapCursor();
      return 0;
    case WM_CAPTURECHANGED:
      dragging = false;
      return 0;
    case WM_SETCURSOR:
      // The class has no cursor, so the view sets one for its client area; SetMapCursor always
      // returns true.
      if (LOWORD(lParam) == HTCLIENT && SetMapCursor()) return TRUE;
      break;
    case WM_RBUTTONUP:
      ContextMenu(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      return 0;
    case WM_NOTIFY: {
      NMHDR* header = reinterpret_cast<NMHDR*>(lParam);
      // The text must outlive the notification, so the member tipText is handed out and not a
      // temporary.
      if (header->hwndFrom == tooltip && header->code == TTN_GETDISPINFOW) {
        NMTTDISPINFOW* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
        info->lpszText = const_cast<wchar_t*>(tipText.empty() ? kNoObjectTip : tipText.c_str());
        return 0;
      }
      // Clicking the balloon dismisses it.
      if (header->hwndFrom == tooltip && header->code == NM_CLICK) {
        HideTip();
        return 0;
      }
      break;
    }
    default:
      if (message == kMapViewReport) {
        Report(reinterpret_cast<MapViewReport*>(lParam));
        // Returning 1 tells the sender that the structure was filled.
        return 1;
      }
  }
  return DefWindowProcW(self, message, wParam, lParam);
}

void CMapWnd::Scroll(int dx, int dy) {
  // view.Scroll is given a source of uniform values in [0, 1) from the member generator.
  view.Scroll(dx, dy, [this] { return std::uniform_real_distribution<double>(0, 1)(random); });
  Changed();
}

void CMapWnd::Changed() {
  HideTip();
  // Forgetting the hover lets the next mouse move show the tip again, even over the same object.
  hover = MapHit();
  if (viewWindow) InvalidateRect(viewWindow, nullptr, FALSE);
}

POINT CMapWnd::ToClient(int imageX, int imageY) const {
  double x = 0, y = 0;
  view.ImageToClient(imageX, imageY, x, y);
  // Rounds halves upward: 3.5 becomes 4, and -2.5 becomes -2.
  return POINT{LONG(std::floor(x + 0.5)), LONG(std::floor(y + 0.5))};
}

// The positions are recomputed for the current view on every call, so they are never stale after a
// scroll or a zoom.
MapScreenObjects CMapWnd::ScreenObjects() const {
  MapScreenObjects objects;
  objects.showAnchors = state.showAnchors;
  objects.dpi = dpi;
  auto spots = [this](const MapObject* begin, const MapObject* end, std::vector<MapScreenObjects::Spot>& out) {
    for (const MapObject* o = begin; o != end; ++o) {
      POINT p = ToClient(o->x, o->y);
      out.push_back(MapScreenObjects::Spot{int(p.x), int(p.y)});
    }
  };
  // The anchors are a fixed pair.
  spots(state.anchors, state.anchors + 2, objects.anchors);
  spots(state.points.data(), state.points.data() + state.points.size(), objects.points);
  spots(state.flags.data(), state.flags.data() + state.flags.size(), objects.flags);
  spots(state.track.data(), state.track.data() + state.track.size(), objects.track);
  return objects;
}

// The index comes from HitTest on ScreenObjects, built from the same lists, so it lies within
// range.
const MapObject* CMapWnd::HitObject(const MapHit& hit) const {
  switch (hit.kind) {
    case MapHit::kAnchor: return &state.anchors[hit.index];
    case MapHit::kPoint: return &state.points[size_t(hit.index)];
    case MapHit::kFlag: return &state.flags[size_t(hit.index)];
    case MapHit::kTrack: return &state.track[size_t(hit.index)];
    default: return nullptr;
  }
}

void CMapWnd::MouseMove(POINT at) {
  if (dragging) {
    // The view moves opposite to the mouse: dragging 10 pixels right gives Scroll(-10, 0).
    int dx = dragFrom.x - at.x, dy = dragFrom.y - at.y;
    dragFrom = at;
    if (dx || dy) Scroll(dx, dy);
    return;
  }
  MapHit hit = HitTest(ScreenObjects(), at.x, at.y);
  // The tip is left in place while the mouse stays over the same object, or over none.
  if (hit.kind == hover.kind && hit.index == hover.index) return;
  hover = hit;
  const MapObject* object = HitObject(hit);
  if (!object) {
    HideTip();
    return;
  }
  std::wstring where = CoordinateText(object->latitude, true) + L" " + CoordinateText(object->longitude, false);
  // Without a name, only the coordinates are shown; otherwise they are shown in brackets after the
  // name.
  std::wstring text = object->name[0] ? std::wstring(object->name) + L" [" + where + L"]" : where;
  ShowTip(text, kNameTip, Px(kNameWidth), at);
}

void CMapWnd::LeftDown(POINT at) {
  const MapObject* object = HitObject(HitTest(ScreenObjects(), at.x, at.y));
  // An object with a description shows it instead of starting a drag; an object without one lets a
  // drag begin.
  if (object && object->description[0]) {
    ShowTip(object->description, kDescriptionTip, Px(kDescriptionWidth), at);
    return;
  }
  if (view.Draggable()) {
    dragging = true;
    dragFrom = at;
    SetCapture(viewWindow);
    SetMapCursor();
  }
}

bool CMapWnd::SetMapCursor() {
  POINT at = {};
  GetCursorPos(&at);
  ScreenToClient(viewWindow, &at);
  int id = 0;
  // Precedence: a closed hand while dragging, a pointing hand over any object, an open hand over a
  // draggable image, otherwise the arrow.
  if (dragging) id = IDC_HAND_CLOSED;
  else if (HitTest(ScreenObjects(), at.x, at.y).kind != MapHit::kNone) id = IDC_HAND_POINT;
  else if (view.Draggable() && view.InsideImage(at.x, at.y)) id = IDC_HAND_OPEN;
  SetCursor(id ? Cursor(id) : LoadCursor(nullptr, IDC_ARROW));
  return true;
}

void CMapWnd::ShowTip(const std::wstring& text, COLORREF background, int maxWidth, POINT at) {
  if (!tooltip) return;
  // Stored before TTM_UPDATETIPTEXTW, so the TTN_GETDISPINFOW callback reads the new text; the
  // colour is kept for Report.
  tipText = text;
  tipBackground = background;
  SendMessageW(tooltip, TTM_SETTIPBKCOLOR, background, 0);
  SendMessageW(tooltip, TTM_SETMAXTIPWIDTH, 0, maxWidth);
  TOOLINFOW tool = {};
  tool.cbSize = sizeof(tool);
  tool.hwnd = viewWindow;
  tool.uId = 1;
  tool.lpszText = LPSTR_TEXTCALLBACKW;
  SendMessageW(tooltip, TTM_UPDATETIPTEXTW, 0, LPARAM(&tool));
  // TTM_TRACKPOSITION takes screen coordinates.
  ClientToScreen(viewWindow, &at);
  SendMessageW(tooltip, TTM_TRACKPOSITION, 0, MAKELPARAM(at.x, at.y));
  SendMessageW(tooltip, TTM_TRACKACTIVATE, TRUE, LPARAM(&tool));
  tipShown = true;
}

void CMapWnd::HideTip() {
  // Nothing is sent when no tip is shown; after hiding, the cleared text makes the callback fall
  // back to kNoObjectTip.
  if (!tooltip || !tipShown) return;
  TOOLINFOW tool = {};
  tool.cbSize = sizeof(tool);
  tool.hwnd = viewWindow;
  tool.uId = 1;
  SendMessageW(tooltip, TTM_TRACKACTIVATE, FALSE, LPARAM(&tool));
  tipShown = false;
  tipText.clear();
}

void CMapWnd::Report(MapViewReport* report) const {
  if (!report) return;
  *report = MapViewReport();
  report->view = view;
  report->points = int(state.points.size());
  CopyField(report->tipText, tipText.empty() ? std::wstring(kNoObjectTip) : tipText);
  report->tipShown = tipShown;
  report->tipBackground = tipBackground;
}
