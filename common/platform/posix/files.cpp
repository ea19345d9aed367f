/*
 * POSIX implementation of the file calls: paths reach the program as Windows-1251 text, and Os
 * turns each one into UTF-8 just before the system call, while ListFolder turns the names it reads
 * back into ANSI. Describe builds every FileItem from stat, mapping mode bits to Windows-style
 * attributes and times to 100-nanosecond ticks since 1601. For durable writes, StartFlushToDisk
 * can start writeback early, FlushFileToDisk waits for the data with fsync, and FlushFolder syncs
 * a folder so its entries stay on disk too.
 */
#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/codepage.h"

namespace {
// Every path bound for a system call passes through here, so folders and files whose names hold
// Cyrillic letters are found under their UTF-8 names.
std::string Os(const std::string& ansi) { return AnsiToUtf8(ansi); }

// Seconds between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kEpochDelta = 11644473600ULL;

// Example: tv_sec 0 gives 11644473600 × 10^7 ticks, and each 100 ns of tv_nsec adds one more.
// Times before 1970 come out as 0.
std::uint64_t ToFileTime(const struct timespec& t) {
    if (t.tv_sec < 0) return 0;
    return (static_cast<std::uint64_t>(t.tv_sec) + kEpochDelta) * 10000000ULL +
           static_cast<std::uint64_t>(t.tv_nsec) / 100;
}

// `osPath` is the system's (UTF-8) path; `name` the ANSI name reported for it.
bool Describe(const std::string& osPath, const std::string& name, FileItem* out) {
    // stat follows symbolic links, so a link is described by its target.
    struct stat st;
    if (::stat(osPath.c_str(), &st) != 0) return false;
    out->name = name;
    out->attributes = 0;
    if (S_ISDIR(st.st_mode)) out->attributes |= kAttrDirectory;
    // Read-only here means the owner has no write bit; group and other bits are not consulted.
    if (!(st.st_mode & S_IWUSR)) out->attributes |= kAttrReadOnly;
    // A leading dot marks a hidden name, the POSIX counterpart of the hidden attribute.
    if (!name.empty() && name[0] == '.') out->attributes |= kAttrHidden;
    // kAttrNormal is given only when no other attribute applies, as Windows does.
    if (out->attributes == 0) out->attributes = kAttrNormal;
    out->size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
    out->lastWriteTime = ToFileTime(st.st_mtim);
    out->lastAccessTime = ToFileTime(st.st_atim);
    // POSIX stat has no birth time; the status-change time is the nearest stand-in.
    out->creationTime = ToFileTime(st.st_ctim);
    return true;
}

// Works on the ANSI path, since '/' is the same byte in both encodings. Trailing slashes are
// dropped first: "/a/b/" gives "b", and "/" gives "".
std::string BaseName(const std::string& path) {
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    std::size_t start = path.rfind('/', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    return path.substr(start, end - start);
}
}  // namespace

// out is cleared first, so it is empty when the folder cannot be opened.
bool ListFolder(const std::string& folder, std::vector<FileItem>* out) {
    out->clear();
    std::string osFolder = Os(folder);
    DIR* dir = ::opendir(osFolder.c_str());
    if (!dir) return false;
    while (struct dirent* e = ::readdir(dir)) {
        std::string raw = e->d_name;
        if (raw == "." || raw == "..") continue;
        FileItem item;
        // An entry that vanishes between readdir and stat is skipped rather than failing the
        // listing.
        if (Describe(JoinPath(osFolder, raw), Utf8ToAnsi(raw), &item)) out->push_back(item);
    }
    ::closedir(dir);
    return true;
}

bool GetFileItem(const std::string& path, FileItem* out) { return Describe(Os(path), BaseName(path), out); }

// A folder at the path does not count as a file.
bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(Os(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FolderExists(const std::string& path) {
    struct stat st;
    return ::stat(Os(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder that already exists counts as success; a file already at the path does not.
bool CreateFolder(const std::string& path) {
    if (::mkdir(Os(path).c_str(), 0777) == 0) return true;
    return errno == EEXIST && FolderExists(path);
}

// Each prefix that ends just before a '/' is created in turn. The search starts at index 1, so the
// root is not created, and a slash after another slash is skipped: "/a//b" creates "/a" and then
// "/a//b".
bool CreateFolderTree(const std::string& path) {
    if (path.empty()) return false;
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i] == '/' && path[i - 1] != '/') {
            std::string part = path.substr(0, i);
            if (!FolderExists(part) && !CreateFolder(part)) return false;
        }
    }
    return CreateFolder(path);
}

// Only the owner's write bit is added; the other mode bits are kept, and an already writable file
// is left as it is.
bool ClearFileAttributes(const std::string& path) {
    struct stat st;
    if (::stat(Os(path).c_str(), &st) != 0) return false;
    if (st.st_mode & S_IWUSR) return true;
    return ::chmod(Os(path).c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool RemoveFile(const std::string& path) { return ::unlink(Os(path).c_str()) == 0; }

// Makes a hard link, so both names refer to the same data.
bool LinkFile(const std::string& existing, const std::string& link) {
    return ::link(Os(existing).c_str(), Os(link).c_str()) == 0;
}

// rename replaces an existing target in one step.
bool RenameReplace(const std::string& from, const std::string& to) {
    return ::rename(Os(from).c_str(), Os(to).c_str()) == 0;
}

bool FlushFileToDisk(std::FILE* f) {
    if (std::fflush(f) != 0) return false;
    return ::fsync(::fileno(f)) == 0;
}

bool StartFlushToDisk(std::FILE* f) {
    if (std::fflush(f) != 0) return false;
#ifdef __linux__
    // Only a hint: where the call is missing (ENOSYS) or refused the final fsync does it all.
    ::sync_file_range(::fileno(f), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    return true;
}

bool FlushFolder(const std::string& folder) {
    int fd = ::open(Os(folder.empty() ? std::string(".") : folder).c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

std::FILE* FileOpen(const std::string& path, const char* mode) {
    return std::fopen(Os(path).c_str(), mode);
}

// f_bavail counts the blocks an unprivileged process may use, so this can be less than the free
// space root sees. total is optional.
bool FreeDiskSpace(const std::string& folder, std::uint64_t* bytes, std::uint64_t* total) {
    struct statvfs st;
    if (::statvfs(Os(folder).c_str(), &st) != 0) return false;
    *bytes = static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
    if (total) *total = static_cast<std::uint64_t>(st.f_blocks) * static_cast<std::uint64_t>(st.f_frsize);
    return true;
}

// Meaningful only right after a failed call, before errno changes.
std::uint32_t LastSystemError() { return static_cast<std::uint32_t>(errno); }
