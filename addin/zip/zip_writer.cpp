/*
 * Builds a zip archive with minizip in a side file that Finish commits and Abandon (or the
 * destructor) drops. The first AddFile creates the archive; with a password each file is read
 * twice, once for the CRC the encryption header needs and once for the data, and the two CRCs must
 * agree. AddFolder walks depth first, keeping the identities of the folders on the current path to
 * stop at loops, and skips reparse-point folders and the archive's own side file.
 */
#include "zip/zip_writer.h"

#include <windows.h>

#include <vector>

#include <zip.h>
#include <zlib.h>
// after zip.h, which declares what it needs
#include <iowin32.h>

#include "util/side_file.h"
#include "zip/entry_name.h"
#include "zip/zip_codes.h"

namespace {
const DWORD kChunk = 64 * 1024;

// Closes the handle on every return; INVALID_HANDLE_VALUE, CreateFileW's failure value, is left
// alone.
class Handle {
 public:
  explicit Handle(HANDLE h) : h(h) {}
  ~Handle() {
    if (Valid()) CloseHandle(h);
  }
  bool Valid() const { return h != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h; }

 private:
  HANDLE h;
};

// The CRC of the whole file, which the encryption header needs before the data.
bool FileCrc(HANDLE file, unsigned long& crc) {
  std::vector<unsigned char> buffer(kChunk);
  crc = crc32(0L, Z_NULL, 0);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file, buffer.data(), kChunk, &n, nullptr)) return false;
    if (n == 0) break;
    crc = crc32(crc, buffer.data(), n);
  }
  LARGE_INTEGER zero = {};
  // Rewinds so the data pass starts at the first byte; a failed seek fails the file.
  return SetFilePointerEx(file, zero, nullptr, FILE_BEGIN) != 0;
}

// The identity of a folder, to find a walk that comes back to one it is inside.
bool FolderIdentity(const std::wstring& path, std::uint64_t& id) {
  Handle folder(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!folder.Valid() || !GetFileInformationByHandle(folder.get(), &info)) return false;
  // Volume serial and file index folded by shifts and XOR into one number that Walk compares.
  id = std::uint64_t(info.dwVolumeSerialNumber) << 48 ^ std::uint64_t(info.nFileIndexHigh) << 32 ^ info.nFileIndexLow;
  return true;
}

void EntryTime(HANDLE file, zip_fileinfo& info) {
  FILETIME written, local;
  SYSTEMTIME t;
  if (!GetFileTime(file, nullptr, nullptr, &written) || !FileTimeToLocalFileTime(&written, &local) ||
      !FileTimeToSystemTime(&local, &t))
    GetLocalTime(&t);
  info.tmz_date.tm_sec = t.wSecond;
  info.tmz_date.tm_min = t.wMinute;
  info.tmz_date.tm_hour = t.wHour;
  info.tmz_date.tm_mday = t.wDay;
  info.tmz_date.tm_mon = t.wMonth - 1;
  info.tmz_date.tm_year = t.wYear;
}
}  // namespace

// A 0xFFF00000-byte file gives 4295229266, past 4294967295, so it gets zip64 sizes although the
// source is under 4 GiB.
bool EntryNeedsZip64(std::uint64_t size) {
  // zlib's deflateBound for raw deflate, and the 12-byte encryption header.
  std::uint64_t bound = size + (size >> 12) + (size >> 14) + (size >> 25) + 7 + 12;
  return bound >= 0xFFFFFFFFULL;
}

ZipWriter::ZipWriter(const std::wstring& archivePath, const std::string& password)
    : archivePath(archivePath), password(password) {}

ZipWriter::~ZipWriter() { Abandon(); }

bool ZipWriter::Create() {
  side.reset(new SideFile(archivePath));
  if (!side->Create()) return false;
  side->Release();  // minizip opens the side file by its name
  zlib_filefunc64_def files;
  fill_win32_filefunc64W(&files);
  zip = zipOpen2_64(side->Path().c_str(), APPEND_STATUS_CREATE, nullptr, &files);
  return zip != nullptr;
}

long ZipWriter::AddFile(const std::wstring& source, const std::wstring& name) {
  if (name.empty()) return kZipCannotAdd;
  Handle file(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.Valid()) return kZipCannotAdd;
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(file.get(), &size)) return kZipCannotAdd;
  unsigned long crc = 0;
  // The CRC pass comes before Create, so a first file that cannot be read leaves no archive
  // created.
  if (!password.empty() && !FileCrc(file.get(), crc)) return kZipCannotAdd;
  if (!password.empty() && betweenPasses) betweenPasses();
  if (!zip && !Create()) return kZipCannotCreate;

  zip_fileinfo info = {};
  EntryTime(file.get(), info);
  info.external_fa = GetFileAttributesW(source.c_str()) & 0xFF;
  unsigned long flags = 0;
  std::string stored = EncodeEntryName(name, &flags);
  int zip64 = EntryNeedsZip64(std::uint64_t(size.QuadPart)) ? 1 : 0;
  // Raw deflate (negative window bits), the first pass's CRC for the encryption header, and the
  // NTFS made-by only for a flagged UTF-8 name; 0 otherwise.
  if (zipOpenNewFileInZip4_64(zip, stored.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                              password.empty() ? nullptr : password.c_str(), crc,
                              (flags & kUtf8NameFlag) ? kMadeByNtfs : 0, flags, zip64) != ZIP_OK)
    return kZipCannotAdd;
  std::vector<unsigned char> buffer(kChunk);
  bool ok = true;
  unsigned long dataCrc = crc32(0L, Z_NULL, 0);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer.data(), kChunk, &n, nullptr)) {
      ok = false;
      break;
    }
    if (n == 0) break;
    dataCrc = crc32(dataCrc, buffer.data(), n);
    if (zipWriteInFileInZip(zip, buffer.data(), n) != ZIP_OK) {
      ok = false;
      break;
    }
  }
  if (zipCloseFileInZip(zip) != ZIP_OK) ok = false;
  // An encrypted entry's header holds the CRC of the first pass: a file that changed since
  // would give an entry that no password opens.
  if (!password.empty() && dataCrc != crc) ok = false;
  return ok ? kZipOk : kZipCannotAdd;
}

long ZipWriter::AddFolder(const std::wstring& folder) {
  // For "C:\data\in" the parent "C:\data\" stays out of the names and entries read "in\a.txt"; a
  // path without a backslash is refused.
  size_t slash = folder.find_last_of(L'\\');
  if (slash == std::wstring::npos) return kZipCannotAdd;
  std::vector<std::uint64_t> above;
  return Walk(folder.substr(0, slash + 1), folder.substr(slash + 1), above);
}

// The archive's own side file, when the walk comes through the folder it is written in.
bool ZipWriter::IsOwnSideFile(const std::wstring& path, const wchar_t* name) const {
  if (!side) return false;
  const std::wstring& own = side->Path();
  size_t slash = own.find_last_of(L"\\/");
  std::wstring ownName = slash == std::wstring::npos ? own : own.substr(slash + 1);
  return lstrcmpiW(ownName.c_str(), name) == 0 && SameFile(path, own);
}

// `above` holds the ids from the starting folder down to this one; each is popped on every return
// after its push, so a folder reached again by another route is not taken for a loop.
long ZipWriter::Walk(const std::wstring& parent, const std::wstring& relative, std::vector<std::uint64_t>& above) {
  std::uint64_t id = 0;
  if (!FolderIdentity(parent + relative, id)) return kZipCannotAdd;
  for (std::uint64_t seen : above)
    if (seen == id) return kZipOk;  // a link back to a folder the walk is already in
  above.push_back(id);
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((parent + relative + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) {
    above.pop_back();
    return kZipCannotAdd;
  }
  long code = kZipOk;
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    std::wstring below = relative + L"\\" + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A junction or a directory link is another folder's content (or a loop): not packed.
      if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
      code = Walk(parent, below, above);
    } else if (!IsOwnSideFile(parent + below, found.cFileName)) {
      code = AddFile(parent + below, below);
    }
    if (code != kZipOk) break;
  } while (FindNextFileW(find, &found));
  // A walk that stopped on its own must have ended with ERROR_NO_MORE_FILES; any other error means
  // the listing was cut short.
  if (code == kZipOk && GetLastError() != ERROR_NO_MORE_FILES) code = kZipCannotAdd;
  FindClose(find);
  above.pop_back();
  return code;
}

bool ZipWriter::Finish() {
  if (!zip) return true;
  // Cleared before Abandon, which then only drops the side file instead of closing the archive
  // again.
  int closed = zipClose(zip, nullptr);
  zip = nullptr;
  if (closed != ZIP_OK) {
    Abandon();
    return false;
  }
  bool ok = side->Commit();
  side.reset();
  return ok;
}

void ZipWriter::Abandon() {
  if (zip) zipClose(zip, nullptr);
  zip = nullptr;
  side.reset();  // removes the side file
}
