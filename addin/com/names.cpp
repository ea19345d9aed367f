/*
 * Loads texts from this module's string table and splits a "first,second" name string into a
 * NamePair, whose Alias picks one half by number.
 */
#include "com/names.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

// __ImageBase is the base of the image that contains this code, so resources come from that module
// even when the code is linked into a program.
HINSTANCE AddInModule() { return reinterpret_cast<HINSTANCE>(&__ImageBase); }

std::wstring LoadText(UINT id) {
  // With a zero buffer size LoadStringW hands out the resource's own read-only text.
  const wchar_t* text = nullptr;
  // The returned text is not null-terminated, so the copy is bounded by the returned length.
  int length = LoadStringW(AddInModule(), id, reinterpret_cast<LPWSTR>(&text), 0);
  if (length <= 0 || !text) return std::wstring();
  return std::wstring(text, size_t(length));
}

const std::wstring& NamePair::Alias(long alias) const {
  static const std::wstring empty;
  if (alias == 0) return first;
  if (alias == 1) return second;
  return empty;
}

NamePair SplitNames(const std::wstring& text) {
  NamePair pair;
  size_t comma = text.find(L',');
  if (comma == std::wstring::npos) {
    pair.first = text;
  } else {
    pair.first = text.substr(0, comma);
    // Only the first comma splits: "A,B,C" gives "A" and "B,C".
    pair.second = text.substr(comma + 1);
  }
  return pair;
}
