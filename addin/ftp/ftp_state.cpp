#include "ftp/ftp_state.h"

#include "ftp/ftp_codes.h"
#include "ftp/progress_window.h"

FtpState& Ftp() {
  static FtpState state;
  return state;
}

void FtpModuleStart() { Ftp() = FtpState(); }

void FtpCloseConnection() {
  FtpState& ftp = Ftp();
  if (ftp.connection) InternetCloseHandle(ftp.connection);
  ftp.connection = nullptr;
}

void FtpCloseAll() {
  FtpState& ftp = Ftp();
  ProgressStatus(L"Завершение...");
  FtpCloseConnection();
  if (ftp.session) InternetCloseHandle(ftp.session);
  ftp.session = nullptr;
  ProgressClose();
}

std::wstring RemotePath(std::wstring path) {
  for (wchar_t& c : path)
    if (c == L'\\') c = L'/';
  return path;
}

int LastReplyCode() {
  wchar_t text[512] = L"";
  DWORD error = 0, length = sizeof(text) / sizeof(text[0]);
  if (!InternetGetLastResponseInfoW(&error, text, &length)) return 0;
  // The last line of a reply carries its code; a multi-line reply ends with "NNN text".
  std::wstring reply(text, length < sizeof(text) / sizeof(text[0]) ? length : 0);
  while (!reply.empty() && (reply.back() == L'\r' || reply.back() == L'\n')) reply.pop_back();
  size_t start = reply.find_last_of(L'\n');
  start = start == std::wstring::npos ? 0 : start + 1;
  if (reply.size() < start + 3) return 0;
  int code = 0;
  for (size_t i = start; i < start + 3; ++i) {
    if (reply[i] < L'0' || reply[i] > L'9') return 0;
    code = code * 10 + (reply[i] - L'0');
  }
  return code;
}

bool FtpSetProxyCredentials(HINTERNET handle, const FtpState& ftp) {
  if (ftp.proxy.empty() || ftp.proxyUser.empty()) return true;
  return InternetSetOptionW(handle, INTERNET_OPTION_PROXY_USERNAME, const_cast<wchar_t*>(ftp.proxyUser.c_str()),
                            DWORD(ftp.proxyUser.size())) &&
         InternetSetOptionW(handle, INTERNET_OPTION_PROXY_PASSWORD, const_cast<wchar_t*>(ftp.proxyPassword.c_str()),
                            DWORD(ftp.proxyPassword.size()));
}

HINTERNET FtpOpenInternet(const FtpState& ftp) {
  bool proxy = !ftp.proxy.empty();
  HINTERNET session = InternetOpenW(L"VeloraAddIn", proxy ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_DIRECT,
                                    proxy ? ftp.proxy.c_str() : nullptr, nullptr, 0);
  // A refusal here is not final: the connection handle is where WinINet documents these
  // options, and FtpConnect sets them there, reporting a refusal.
  if (session) FtpSetProxyCredentials(session, ftp);
  return session;
}

void FtpLastObjectReleased() {
  FtpState& ftp = Ftp();
  if (ftp.transferring) {
    ftp.cancel = true;
    ftp.closeRequested = true;
    return;
  }
  if (ftp.session || ftp.connection) FtpCloseAll();
}

long FtpLookUp(const std::wstring& remote, std::uint64_t* size) {
  WIN32_FIND_DATAW found = {};
  SetLastError(0);
  HINTERNET find = FtpFindFirstFileW(Ftp().connection, RemotePath(remote).c_str(), &found, INTERNET_FLAG_RELOAD, 0);
  if (!find) {
    // Wine answers a missing file with no error at all, Windows with ERROR_NO_MORE_FILES, or,
    // when the server refused the listing, with the extended error and the server's reply
    // (550: no such file or folder).
    DWORD error = GetLastError();
    if (error == ERROR_NO_MORE_FILES || error == 0) return kFtpNoSourceFile;
    return error == ERROR_INTERNET_EXTENDED_ERROR && LastReplyCode() == 550 ? kFtpNoSourceFile : kFtpGeneral;
  }
  InternetCloseHandle(find);
  // A listing line that names a device or a stream ("x:") with no size is no file.
  if (found.nFileSizeLow == 0 && found.nFileSizeHigh == 0 && wcschr(found.cFileName, L':')) return kFtpNoSourceFile;
  if (size) *size = (std::uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
  return kFtpOk;
}
