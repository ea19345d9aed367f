#include "server/data_file.h"

#include <zlib.h>

#include <vector>

namespace {
// Enough for every device of a large office with its named uploads; beyond it the cache starts
// afresh rather than growing without end.
const size_t kMaxEntries = 8192;
// A file held open by someone who denies deleting it (an antivirus scan, a backup) is tried
// again for about a second before 1C's call gives up on it.
const int kDeleteTries = 20;
const DWORD kDeleteRetryMs = 50;

struct Handle {
  HANDLE h;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

bool ReadCrc(HANDLE file, DWORD* crc) {
  LARGE_INTEGER start = {};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
  std::vector<unsigned char> buffer(64 * 1024);
  uLong value = crc32(0, Z_NULL, 0);
  DWORD n = 0;
  for (;;) {
    if (!ReadFile(file, buffer.data(), DWORD(buffer.size()), &n, nullptr)) return false;
    if (n == 0) break;
    value = crc32(value, buffer.data(), n);
  }
  *crc = DWORD(value);
  return true;
}
}  // namespace

bool DataFileCache::IdentifyOpen(HANDLE file, const std::wstring& path, DataFileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return false;
  ULONGLONG size = (ULONGLONG(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  auto found = entries.find(path);
  if (found != entries.end() && found->second.size == size &&
      CompareFileTime(&found->second.written, &info.ftLastWriteTime) == 0) {
    *identity = {size, found->second.crc};
    return true;
  }
  DWORD crc = 0;
  if (!ReadCrc(file, &crc)) return false;
  if (entries.size() >= kMaxEntries) entries.clear();
  entries[path] = {size, info.ftLastWriteTime, crc};
  *identity = {size, crc};
  return true;
}

bool DataFileCache::Identify(const std::wstring& path, DataFileIdentity* identity) {
  // Shared for everything: the service must stay free to replace the file meanwhile.
  Handle file{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  return file.h != INVALID_HANDLE_VALUE && IdentifyOpen(file.h, path, identity);
}

bool DataFileCache::DeleteIfStill(const std::wstring& path, const DataFileIdentity& expected) {
  Handle file{INVALID_HANDLE_VALUE};
  for (int i = 0; i < kDeleteTries; ++i) {
    file.h = CreateFileW(path.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) break;
    Sleep(kDeleteRetryMs);
  }
  if (file.h == INVALID_HANDLE_VALUE) return false;
  DataFileIdentity now;
  if (!IdentifyOpen(file.h, path, &now) || now.size != expected.size || now.crc != expected.crc) return false;
  FILE_DISPOSITION_INFO dispose = {TRUE};
  if (!SetFileInformationByHandle(file.h, FileDispositionInfo, &dispose, sizeof dispose)) return false;
  entries.erase(path);
  return true;
}
