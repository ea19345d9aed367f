// A device's delivered data file as the add-in checks it: its size and whole-file CRC-32.
// The CRC is cached by the file's size and write time, so that a poll of many devices reads
// only the files that changed since the last one.
#pragma once
#include <windows.h>

#include <map>
#include <string>

struct DataFileIdentity {
  ULONGLONG size;
  DWORD crc;
};

class DataFileCache {
 public:
  // The file's size and CRC; false when it cannot be opened or read.
  bool Identify(const std::wstring& path, DataFileIdentity* identity);
  // Deletes the file only when it is still `expected`. The check and the deletion go through
  // one handle that lets nobody write, rename or delete the file in between, so a newer file
  // put in its place is never the one deleted. True when it was deleted.
  bool DeleteIfStill(const std::wstring& path, const DataFileIdentity& expected);

 private:
  struct Entry {
    ULONGLONG size;
    FILETIME written;
    DWORD crc;
  };
  bool IdentifyOpen(HANDLE file, const std::wstring& path, DataFileIdentity* identity);

  std::map<std::wstring, Entry> entries;
};
