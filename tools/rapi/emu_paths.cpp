#include "emu_paths.h"

#include <cwchar>
#include <cwctype>

#include "emu_state.h"

namespace {
// A name that Windows takes for one of its devices wherever it stands in a path ("NUL",
// "com1.txt", "Aux "), which the PC would open in place of a file below the root.
bool IsDosDeviceName(const std::wstring& part) {
  std::wstring base = part.substr(0, part.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  for (wchar_t& c : base) c = wchar_t(towupper(c));
  static const wchar_t* const fixed[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* name : fixed)
    if (base == name) return true;
  return base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0) &&
         base[3] >= L'1' && base[3] <= L'9';
}
}  // namespace

bool DevicePathToPc(const wchar_t* devicePath, std::wstring& pcPath, DWORD& error) {
  if (!devicePath) {
    error = ERROR_INVALID_PARAMETER;
    return false;
  }
  size_t length = wcsnlen(devicePath, MAX_PATH);
  if (length >= MAX_PATH) {
    error = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  pcPath = State().config.root;
  std::wstring part;
  for (size_t i = 0; i <= length; ++i) {
    wchar_t c = i < length ? devicePath[i] : L'\\';
    if (c != L'\\' && c != L'/') {
      if (c == L':') {
        error = ERROR_INVALID_NAME;
        return false;
      }
      part += c;
      continue;
    }
    if (part == L"..") {
      error = ERROR_PATH_NOT_FOUND;
      return false;
    }
    if (IsDosDeviceName(part)) {
      error = ERROR_INVALID_NAME;
      return false;
    }
    if (!part.empty() && part != L".") pcPath += L'\\' + part;
    part.clear();
  }
  return true;
}
