/*
 * Formats a "dd.mm.yy hh:mm:ss " stamp from a local clock count and appends one UTF-16LE line to a
 * log file. The file is opened for each line and closed after it.
 */
#include "util/text_log.h"

#include <cwchar>

#include "schedule/local_clock.h"

std::wstring LogStamp(ULONGLONG localNow) {
  SYSTEMTIME t = CountToLocalTime(localNow);
  wchar_t text[32];
  // wYear % 100 keeps two digits, so a year ending in 07 prints as 07.
  std::swprintf(text, 32, L"%02d.%02d.%02d %02d:%02d:%02d ", t.wDay, t.wMonth, t.wYear % 100, t.wHour, t.wMinute,
                t.wSecond);
  return text;
}

bool AppendLogLine(const std::wstring& path, const std::wstring& text, bool stamp, ULONGLONG localNow) {
  // With append-only access, each write lands at the file's current end, even while others share
  // it. OPEN_ALWAYS creates a missing file.
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // As a text stream in UTF-16LE appends: the mark on a new (empty) file, "\n" as CR LF.
  std::wstring out;
  LARGE_INTEGER size = {};
  // Only a file of size zero gets the mark. If the size cannot be read, no mark is written.
  if (GetFileSizeEx(file, &size) && size.QuadPart == 0) out += L'\xFEFF';
  std::wstring line = (stamp ? LogStamp(localNow) : std::wstring()) + text + L"\n";
  for (wchar_t c : line) {
    if (c == L'\n') out += L'\r';
    out += c;
  }
  std::string bytes;
  bytes.reserve(out.size() * 2);
  // Each UTF-16 unit is written low byte first.
  for (wchar_t c : out) {
    bytes += char(c & 0xFF);
    bytes += char((c >> 8) & 0xFF);
  }
  DWORD written = 0;
  bool ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
  CloseHandle(file);
  return ok;
}
