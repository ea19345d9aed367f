#include "util/side_file.h"

#include <fcntl.h>
#include <io.h>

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
}  // namespace

SideFile::SideFile(const std::wstring& target) : target(target) {}

SideFile::~SideFile() { Discard(); }

bool SideFile::Create() {
  wchar_t name[MAX_PATH];
  // GetTempFileName makes a unique empty file: reopened below with the sharing wanted.
  if (!GetTempFileNameW(FolderOf(target).c_str(), L"vl~", 0, name)) return false;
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
            MoveFileExW(side.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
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
