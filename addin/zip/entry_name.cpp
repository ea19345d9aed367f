/*
 * Converts entry names between the wide form the unpacker works with and the bytes an archive
 * stores, and judges whether a decoded name stays inside the destination folder. EncodeEntryName
 * tries the ANSI code page and falls back to flagged UTF-8. DecodeEntryName reads that flag back,
 * turning slashes into the backslashes IsSafeEntryName splits on.
 */
#include "zip/entry_name.h"

#include <windows.h>

namespace {
// Measures, then fills; when the measuring call returns 0 (empty text included), the result is
// empty.
std::wstring Decode(UINT page, const std::string& text) {
  std::wstring wide;
  int n = MultiByteToWideChar(page, 0, text.data(), int(text.size()), nullptr, 0);
  if (n > 0) {
    wide.resize(size_t(n));
    MultiByteToWideChar(page, 0, text.data(), int(text.size()), &wide[0], n);
  }
  return wide;
}
}  // namespace

std::string EncodeEntryName(const std::wstring& name, unsigned long* flags) {
  std::string stored;
  if (name.empty()) return stored;
  BOOL lossy = FALSE;
  int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.data(), int(name.size()), nullptr, 0, nullptr, &lossy);
  if (n > 0 && !lossy) {
    stored.resize(size_t(n));
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.data(), int(name.size()), &stored[0], n, nullptr, &lossy);
    // The round trip through Decode rejects text the conversion changed without reporting a loss;
    // only an exact match keeps the ANSI form.
    if (!lossy && Decode(CP_ACP, stored) == name) return stored;
  }
  n = WideCharToMultiByte(CP_UTF8, 0, name.data(), int(name.size()), nullptr, 0, nullptr, nullptr);
  stored.assign(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, name.data(), int(name.size()), &stored[0], n, nullptr, nullptr);
  *flags |= kUtf8NameFlag;
  return stored;
}

std::wstring DecodeEntryName(const std::string& stored, unsigned long flags, unsigned long madeBy) {
  const unsigned long kUnix = 3;
  bool utf8 = (flags & kUtf8NameFlag) != 0;
  if (!utf8 && (madeBy >> 8) == kUnix) {
    bool ascii = true;
    for (char c : stored) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // Plain ASCII stays in the code page; otherwise UTF-8 is chosen only when the strict
    // conversion accepts every byte, so a Unix name that is not valid UTF-8 still decodes as ANSI.
    utf8 = !ascii && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, stored.data(), int(stored.size()), nullptr, 0) > 0;
  }
  std::wstring name = Decode(utf8 ? CP_UTF8 : CP_ACP, stored);
  for (wchar_t& c : name)
    if (c == L'/') c = L'\\';
  return name;
}

bool IsSafeEntryName(const std::wstring& name) {
  if (name.empty() || name[0] == L'\\') return false;
  if (name.find(L':') != std::wstring::npos) return false;
  size_t start = 0;
  for (;;) {
    size_t end = name.find(L'\\', start);
    std::wstring part = name.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    // Windows drops trailing dots and blanks, so ". ." or ".. " would climb as well.
    size_t last = part.find_last_not_of(L". ");
    bool onlyDots = last == std::wstring::npos;
    if (onlyDots && part.find(L"..") != std::wstring::npos) return false;
    if (end == std::wstring::npos) return true;
    start = end + 1;
  }
}
