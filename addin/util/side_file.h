// A file that replaces another only once it is complete: written beside the target (a
// unique name in the target's folder), flushed to disk and moved over the target in one
// step. Until then the target keeps its old content; a side file that is not committed is
// removed, so a failure leaves neither a partial file nor a changed target. An existing
// target is replaced with ReplaceFile, which keeps its attributes, security and streams (a
// hard-linked target becomes a new file; its other names keep the old content). Side files
// ("vl~*.tmp") left in a folder for more than a day are removed when the next is made there.
#pragma once
#include <windows.h>

#include <cstdio>
#include <string>

class SideFile {
 public:
  explicit SideFile(const std::wstring& target);
  ~SideFile();  // discards an uncommitted side file
  SideFile(const SideFile&) = delete;
  SideFile& operator=(const SideFile&) = delete;

  // Creates the side file (shared for reading, so others may look, never write): false, with
  // the system's error, when the target's folder takes no new file.
  bool Create();
  HANDLE Handle() const { return handle; }
  // A binary stdio stream on the side file (it then owns the handle); null on failure.
  FILE* Stream();
  bool Write(const void* data, size_t size);
  // Closes the side file, which stays, for a writer that opens it by its Path(); Commit
  // then reopens it to flush it.
  void Release();
  // Flushes and closes the side file and moves it over the target, replacing what was there.
  // False (side file removed, target untouched) when any step fails; the error stays set.
  bool Commit();
  // Closes and removes the side file; the target stays as it was.
  void Discard();
  const std::wstring& Path() const { return side; }

 private:
  bool Close();

  std::wstring target, side;
  HANDLE handle = INVALID_HANDLE_VALUE;
  FILE* stream = nullptr;
};

// True when both paths name one existing file, however spelt (case, separators, relative
// parts, short names, links): the same volume and file index.
bool SameFile(const std::wstring& a, const std::wstring& b);
