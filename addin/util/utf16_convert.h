// Converts a file between a narrow code page and UTF-16 (either byte order), block by
// block, optionally mapping Cyrillic letters onto Georgian ones for a Georgian font that
// sits on Windows-1251.
#pragma once
#include <windows.h>

#include <string>

struct Utf16Conversion {
  std::wstring source, destination;  // a destination folder gets the source's file name
  UINT sourceCodePage = 0, destinationCodePage = 0;
  bool georgian = false;
};

// True when the whole file was converted. The result is written beside the destination and
// replaces it only then: a refused pair or a failure part-way leaves the destination as it
// was (or absent) and no partial file. A UTF-8 source's byte-order mark is not converted
// into a second mark.
bool ConvertUtf16File(const Utf16Conversion& conversion);

// The Georgian letter a Cyrillic one stands for; every other character unchanged.
wchar_t GeorgianLetter(wchar_t c);
