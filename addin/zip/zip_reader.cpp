#include "zip/zip_reader.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include <unzip.h>
// after unzip.h, which declares what it needs
#include <iowin32.h>

#include "util/side_file.h"
#include "zip/encrypted_entry.h"
#include "zip/entry_name.h"
#include "zip/zip_codes.h"

namespace {
const unsigned kChunk = 64 * 1024;

struct Entry {
  std::wstring name;
  unz_file_info64 info;
  unz64_file_pos position;  // where the entry's record is, to come back to it
  ZPOS64_T dataStart;       // where its stored data begins in the archive
};

// The current entry's record; false for a record that cannot be read or a name that holds a
// NUL or is longer than the buffer (cut short it could name another file).
bool ReadEntry(unzFile zip, Entry& entry) {
  char stored[1024];
  if (unzGetCurrentFileInfo64(zip, &entry.info, stored, sizeof(stored), nullptr, 0, nullptr, 0) != UNZ_OK)
    return false;
  if (entry.info.size_filename >= sizeof(stored)) return false;
  std::string raw(stored, entry.info.size_filename);
  if (raw.find('\0') != std::string::npos) return false;
  entry.name = DecodeEntryName(raw, entry.info.flag, entry.info.version);
  return true;
}

// Where the entry's stored data begins (opened raw, so no password is needed).
bool FindData(unzFile zip, Entry& entry) {
  int method = 0, level = 0;
  if (unzOpenCurrentFile2(zip, &method, &level, 1) != UNZ_OK) return false;
  entry.dataStart = unzGetCurrentFileZStreamPos64(zip);
  return unzCloseCurrentFile(zip) == UNZ_OK && entry.dataStart != 0;
}

// Every entry's record, read before anything is written: false when one cannot be read,
// holds an unsafe name, or stores its data where another entry's lies (one deflated stream
// shared by many entries is a bomb of many times its size).
bool ReadAllEntries(unzFile zip, std::vector<Entry>& entries) {
  unz_global_info64 global;
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) return false;
  int status = unzGoToFirstFile(zip);
  for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
    if (i > 0) status = unzGoToNextFile(zip);
    Entry entry;
    if (status != UNZ_OK || !ReadEntry(zip, entry) || !IsSafeEntryName(entry.name)) return false;
    if (unzGetFilePos64(zip, &entry.position) != UNZ_OK || !FindData(zip, entry)) return false;
    entries.push_back(entry);
  }
  std::vector<const Entry*> byData;
  for (const Entry& e : entries)
    if (e.info.compressed_size > 0) byData.push_back(&e);
  std::sort(byData.begin(), byData.end(), [](const Entry* a, const Entry* b) { return a->dataStart < b->dataStart; });
  for (size_t i = 1; i < byData.size(); ++i)
    if (byData[i - 1]->dataStart + byData[i - 1]->info.compressed_size > byData[i]->dataStart) return false;
  return true;
}

bool IsFolderEntry(const Entry& entry) { return !entry.name.empty() && entry.name.back() == L'\\'; }

// Creates every folder on the way to `path` (which ends in the file's own name).
void MakeFolders(const std::wstring& path) {
  for (size_t slash = path.find(L'\\'); slash != std::wstring::npos; slash = path.find(L'\\', slash + 1))
    CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
}

// The entry's plain bytes, from minizip or, for an encrypted entry, from EncryptedEntry.
// The bytes are counted and their CRC computed here: minizip compares the CRC only when
// the entry produced every declared byte, so a stream that ends early would pass unseen.
class EntryData {
 public:
  EntryData(unzFile zip, const Entry& entry) : zip(zip), entry(entry) {}
  ~EntryData() {
    if (plainOpen) unzCloseCurrentFile(zip);
  }
  long Open(const std::string& password) {
    if (!Encrypted()) {
      plainOpen = unzOpenCurrentFile(zip) == UNZ_OK;
      return plainOpen ? kZipOk : kZipCannotOpen;
    }
    return password.empty() ? kZipWrongPassword : encrypted.Open(zip, entry.info, password);
  }
  // Bytes read, 0 at the end, or minus the result code.
  int Read(char* data, unsigned size) {
    if (Encrypted()) return encrypted.Read(data, size);
    int n = unzReadCurrentFile(zip, data, size);
    if (n < 0) return -kZipCannotOpen;
    produced += unsigned(n);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data), unsigned(n));
    return n;
  }
  // Every declared byte, none more, and the declared CRC.
  long Finish() {
    if (Encrypted()) return encrypted.Finish();
    plainOpen = false;
    unzCloseCurrentFile(zip);  // its one complaint, a CRC that differs, is checked here
    return produced == entry.info.uncompressed_size && crc == entry.info.crc ? kZipOk : kZipCannotOpen;
  }

 private:
  bool Encrypted() const { return (entry.info.flag & 1) != 0; }

  unzFile zip;
  const Entry& entry;
  EncryptedEntry encrypted;
  bool plainOpen = false;
  std::uint64_t produced = 0;
  unsigned long crc = crc32(0L, Z_NULL, 0);
};

// Reads the current entry into a side file beside `target`, left uncommitted.
long ExtractFile(unzFile zip, const Entry& entry, SideFile& out, const std::string& password) {
  EntryData data(zip, entry);
  long code = data.Open(password);
  if (code != kZipOk) return code;
  if (!out.Create()) return kZipDestination;
  std::vector<char> buffer(kChunk);
  while (code == kZipOk) {
    int n = data.Read(buffer.data(), kChunk);
    if (n == 0) break;
    if (n < 0)
      code = -n;
    else if (!out.Write(buffer.data(), size_t(n)))
      code = kZipDestination;
  }
  if (code == kZipOk) code = data.Finish();
  if (code == kZipOk) out.Release();  // flushed and closed; committed with the others
  return code;
}

// The declared sizes of all files must fit on the destination's disk together.
bool FitsOnDisk(const std::vector<Entry>& entries, const std::wstring& base) {
  ULARGE_INTEGER available = {};
  if (!GetDiskFreeSpaceExW(base.c_str(), &available, nullptr, nullptr)) return true;  // nothing to go by
  ULONGLONG sum = 0;
  for (const Entry& e : entries) {
    if (e.info.uncompressed_size > available.QuadPart - sum) return false;
    sum += e.info.uncompressed_size;
  }
  return true;
}

// All or nothing: every entry is read into a side file, and only when all of them are whole
// and checked do they replace their targets; a failure anywhere leaves every target as it was.
long ExtractAll(unzFile zip, const std::wstring& folder, const std::string& password) {
  std::vector<Entry> entries;
  if (!ReadAllEntries(zip, entries)) return kZipCannotOpen;
  std::wstring base = folder;
  if (!base.empty() && base.back() != L'\\') base += L'\\';
  if (!FitsOnDisk(entries, base)) return kZipDestination;
  std::vector<std::unique_ptr<SideFile>> files;
  for (const Entry& entry : entries) {
    std::wstring target = base + entry.name;
    MakeFolders(target);
    if (IsFolderEntry(entry)) {
      if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) return kZipDestination;
      continue;
    }
    if (unzGoToFilePos64(zip, &entry.position) != UNZ_OK) return kZipCannotOpen;
    files.push_back(std::make_unique<SideFile>(target));
    long code = ExtractFile(zip, entry, *files.back(), password);
    if (code != kZipOk) return code;
  }
  for (auto& file : files)
    if (!file->Commit()) return kZipDestination;
  return kZipOk;
}
}  // namespace

long UnpackArchive(const std::wstring& archivePath, const std::wstring& folder, const std::string& password) {
  // The folder stays the current directory afterwards, as callers may rely on it; one that
  // cannot be entered must not send the files into whatever directory happens to be current.
  if (!SetCurrentDirectoryW(folder.c_str())) return kZipDestination;
  wchar_t full[MAX_PATH];
  DWORD n = GetCurrentDirectoryW(MAX_PATH, full);
  if (n == 0 || n >= MAX_PATH) return kZipDestination;

  zlib_filefunc64_def files;
  fill_win32_filefunc64W(&files);
  unzFile zip = unzOpen2_64(archivePath.c_str(), &files);
  if (!zip) return kZipCannotOpen;
  long code = ExtractAll(zip, full, password);
  if (unzClose(zip) != UNZ_OK) code = kZipCannotClose;
  return code;
}
