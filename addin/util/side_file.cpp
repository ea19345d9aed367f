#include "util/side_file.h"

#include <fcntl.h>
#include <io.h>

#include <map>
#include <mutex>

namespace {
// The folder part of a path, "." for a bare name.
std::wstring FolderOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) {
    if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2) + L".";
    return L".";
  }
  if (slash == 0 || (slash == 2 && path[1] == L':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

bool Identity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  return ok;
}

const wchar_t kPrefix[] = L"vl~";
const ULONGLONG kStaleAge = 24ULL * 3600 * 10000000;  // a day, in FILETIME units
const DWORD kSweepPaceMs = 3600 * 1000;

// Removes this component's side files in the folder that are older than a day: left by a
// process that ended before it could remove them. A side file still in use is open without
// delete sharing, so it stays. Each folder is swept at most once an hour.
void SweepStaleSideFiles(const std::wstring& folder) {
  static std::mutex lock;
  static std::map<std::wstring, DWORD> swept;
  {
    std::lock_guard<std::mutex> hold(lock);
    auto it = swept.find(folder);
    DWORD now = GetTickCount();
    if (it != swept.end() && now - it->second < kSweepPaceMs) return;
    swept[folder] = now;
  }
  FILETIME nowTime;
  GetSystemTimeAsFileTime(&nowTime);
  ULONGLONG now = (ULONGLONG(nowTime.dwHighDateTime) << 32) | nowTime.dwLowDateTime;
  std::wstring base = folder;
  if (!base.empty() && base.back() != L'\\' && base.back() != L'/') base += L'\\';
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((base + kPrefix + L"*.tmp").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    ULONGLONG written = (ULONGLONG(found.ftLastWriteTime.dwHighDateTime) << 32) | found.ftLastWriteTime.dwLowDateTime;
    if (written + kStaleAge < now) DeleteFileW((base + found.cFileName).c_str());
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

// The full, long form of an existing file's path; the path as given when it has none.
std::wstring LongPath(const std::wstring& path) {
  wchar_t full[MAX_PATH], longer[MAX_PATH];
  DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
  if (n == 0 || n >= MAX_PATH) return path;
  n = GetLongPathNameW(full, longer, MAX_PATH);
  return n == 0 || n >= MAX_PATH ? std::wstring(full) : std::wstring(longer);
}

// Puts the side file in the target's place. Over an existing target ReplaceFile keeps what
// the target was (its attributes, security, streams); a hard-linked target becomes a new
// file, its other links keep the old content. Attributes are set again where the system's
// ReplaceFile does not keep them.
bool PutInPlace(const std::wstring& side, const std::wstring& target) {
  DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return MoveFileExW(side.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  // ReplaceFile wants the paths whole and long (Wine's refuses relative and short ones).
  std::wstring longTarget = LongPath(target), longSide = LongPath(side);
  if (!ReplaceFileW(longTarget.c_str(), longSide.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                    nullptr)) {
    // Where the file system cannot (the side file is still there, the target untouched),
    // a plain replacing move, as before.
    DWORD error = GetLastError();
    if (GetFileAttributesW(side.c_str()) == INVALID_FILE_ATTRIBUTES ||
        !MoveFileExW(side.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      SetLastError(error);
      return false;
    }
  }
  const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  DWORD now = GetFileAttributesW(target.c_str());
  if (now != INVALID_FILE_ATTRIBUTES && (now & kept) != (attributes & kept)) {
    DWORD wanted = (now & ~(kept | FILE_ATTRIBUTE_NORMAL)) | (attributes & kept);
    SetFileAttributesW(target.c_str(), wanted ? wanted : FILE_ATTRIBUTE_NORMAL);
  }
  return true;
}
}  // namespace

SideFile::SideFile(const std::wstring& target) : target(target) {}

SideFile::~SideFile() { Discard(); }

bool SideFile::Create() {
  wchar_t name[MAX_PATH];
  // GetTempFileName makes a unique empty file: reopened below with the sharing wanted.
  SweepStaleSideFiles(FolderOf(target));
  if (!GetTempFileNameW(FolderOf(target).c_str(), kPrefix, 0, name)) return false;
  side = name;
  handle = CreateFileW(side.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, TRUNCATE_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) return true;
  DWORD error = GetLastError();
  DeleteFileW(side.c_str());
  side.clear();
  SetLastError(error);
  return false;
}

FILE* SideFile::Stream() {
  if (stream) return stream;
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
  if (fd < 0) return nullptr;
  stream = _fdopen(fd, "wb");
  if (!stream) {
    _close(fd);
    handle = INVALID_HANDLE_VALUE;
  }
  return stream;
}

bool SideFile::Write(const void* data, size_t size) {
  if (size == 0) return true;
  if (stream) {
    if (fwrite(data, 1, size, stream) == size) return true;
    SetLastError(ERROR_WRITE_FAULT);
    return false;
  }
  DWORD n = 0;
  return WriteFile(handle, data, DWORD(size), &n, nullptr) && n == size;
}

bool SideFile::Close() {
  bool ok = true;
  if (stream) {
    ok = fflush(stream) == 0 && FlushFileBuffers(handle);
    DWORD error = GetLastError();
    if (fclose(stream) != 0) ok = false;  // closes the handle too
    SetLastError(ok ? 0 : (error ? error : ERROR_WRITE_FAULT));
  } else if (handle != INVALID_HANDLE_VALUE) {
    ok = FlushFileBuffers(handle) != 0;
    DWORD error = GetLastError();
    if (!CloseHandle(handle)) ok = false;
    if (!ok) SetLastError(error ? error : ERROR_WRITE_FAULT);
  }
  stream = nullptr;
  handle = INVALID_HANDLE_VALUE;
  return ok;
}

void SideFile::Release() { Close(); }

bool SideFile::Commit() {
  if (side.empty()) return false;
  if (handle == INVALID_HANDLE_VALUE && !stream)
    handle = CreateFileW(side.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  bool ok = handle != INVALID_HANDLE_VALUE && Close() &&
            PutInPlace(side, target);
  if (ok) {
    side.clear();
    return true;
  }
  DWORD error = GetLastError();
  Discard();
  SetLastError(error ? error : ERROR_WRITE_FAULT);
  return false;
}

void SideFile::Discard() {
  DWORD error = GetLastError();
  Close();
  if (!side.empty()) DeleteFileW(side.c_str());
  side.clear();
  SetLastError(error);
}

bool SameFile(const std::wstring& a, const std::wstring& b) {
  BY_HANDLE_FILE_INFORMATION x, y;
  if (!Identity(a, x) || !Identity(b, y)) return false;
  return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}
