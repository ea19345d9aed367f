// Files and folders: enumeration, attributes, identity and the few file operations the
// service needs. Paths are narrow ANSI strings joined with kPathSep.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
constexpr char kPathSep = '\\';
#else
constexpr char kPathSep = '/';
#endif

bool IsPathSep(char c);  // '\\' and '/' on Windows, '/' on POSIX
// folder + separator + name; the separator is added only when folder does not end with one.
std::string JoinPath(const std::string& folder, const std::string& name);

// What a directory enumeration returns for one item (the fields of WIN32_FIND_DATA the
// service uses). Times are FILETIME units: 100 ns since 1601-01-01 UTC.
struct FileItem {
    std::string name;
    std::uint32_t attributes = 0;  // FILE_ATTRIBUTE_* numbering; 0x10 = directory
    std::uint64_t size = 0;
    std::uint64_t creationTime = 0;
    std::uint64_t lastAccessTime = 0;
    std::uint64_t lastWriteTime = 0;
    bool IsFolder() const { return (attributes & 0x10) != 0; }
};
constexpr std::uint32_t kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrDirectory = 0x10,
                        kAttrNormal = 0x80;

// Items of `folder` in the system's order, without "." and "..". False when the folder
// cannot be enumerated (out is left empty).
bool ListFolder(const std::string& folder, std::vector<FileItem>* out);
// Attributes, size and times of one path (GetFileAttributesEx). False when it does not exist.
bool GetFileItem(const std::string& path, FileItem* out);
bool FileExists(const std::string& path);    // a file, not a folder
bool FolderExists(const std::string& path);
bool CreateFolder(const std::string& path);   // one level; an existing folder counts as success
bool CreateFolderTree(const std::string& path);  // every missing level
bool ClearFileAttributes(const std::string& path);  // to normal; false if it does not exist
bool RemoveFile(const std::string& path);
// Gives the file `existing` the second name `link` in the same file system (a hard link); false
// where the file system has none (FAT) or the link cannot be made.
bool LinkFile(const std::string& existing, const std::string& link);
// Replaces `to`. On Windows the rename is written through to the disk before it returns; on
// POSIX FlushFolder on the folder of `to` makes it durable.
bool RenameReplace(const std::string& from, const std::string& to);
// Hands what the C library buffers for `f` to the system and has the system write the file's
// data to the disk (fsync, FlushFileBuffers); false when either fails.
bool FlushFileToDisk(std::FILE* f);
// Hands what the C library buffers for `f` to the system and has the system start writing the
// file's data to the disk without waiting for it (sync_file_range on Linux), so that a later
// FlushFileToDisk waits for the last part only. Elsewhere only the buffer is handed on: Windows
// writes a file's cache behind on its own. False when the buffer could not be written.
bool StartFlushToDisk(std::FILE* f);
// Makes the entries of `folder` durable (a rename into it, a new or a deleted file): fsync of
// the folder on POSIX; nothing on Windows, where RenameReplace writes through.
bool FlushFolder(const std::string& folder);
// fopen with an ANSI path; null on failure. Use "rb"/"wb": line ends are written explicitly.
std::FILE* FileOpen(const std::string& path, const char* mode);
// Bytes the caller may still write on the disk that holds `folder`, and (when `total` is
// given) the disk's size; false when unknown.
bool FreeDiskSpace(const std::string& folder, std::uint64_t* bytes, std::uint64_t* total = nullptr);
std::uint32_t LastSystemError();  // GetLastError / errno
