// Writes one zip archive: begun when the first file is added, deflate, the traditional
// PKWARE encryption when a password is given. The archive is written beside its path and
// replaces an existing file of that name only when it is complete (Finish): a pack that
// fails leaves the old archive as it was. Entry names are stored in the ANSI code page, or
// as flagged UTF-8 when that cannot hold them.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class SideFile;

class ZipWriter {
 public:
  ZipWriter(const std::wstring& archivePath, const std::string& password);
  ~ZipWriter();  // abandons an archive that was not finished
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // The file at `source` under `name`: 0, 50 (archive not created) or 51.
  long AddFile(const std::wstring& source, const std::wstring& name);
  // Every file below the folder, depth first in listing order, under the folder's own name,
  // a backslash and its path below the folder; empty folders add nothing. Junctions and
  // directory links are not followed. 0, 50 or 51.
  long AddFolder(const std::wstring& folder);
  bool Created() const { return zip != nullptr; }
  // Writes the central directory and puts the archive in place; true when done or when
  // nothing was created.
  bool Finish();
  // Drops what was written; an old archive stays.
  void Abandon();

  // Run between the CRC pass and the data pass of an encrypted entry (a test changes the
  // file there, as another program may).
  std::function<void()> betweenPasses;

 private:
  long Walk(const std::wstring& parent, const std::wstring& relative, std::vector<std::uint64_t>& above);
  bool Create();
  bool IsOwnSideFile(const std::wstring& path, const wchar_t* name) const;

  std::wstring archivePath;
  std::string password;
  std::unique_ptr<SideFile> side;
  void* zip = nullptr;
};

// Whether an entry of this many source bytes needs zip64 sizes: deflate's worst case and
// the encryption header can push a file just under 4 GiB past it.
bool EntryNeedsZip64(std::uint64_t sourceSize);
