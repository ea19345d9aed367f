/*
 * File helpers for the exchange: opening with shared or exclusive checks, 64-bit seeks, a CRC
 * file, and replacing a target through a side file named target + ".new". BuildSideFile writes the
 * side file, optionally flushed, and totals the CRC-32 and size of what went in. Commit then
 * renames it over the target with retries and flushes the folder. AppendFile, CopyFileOver and
 * ReplaceFileContent are built on these.
 */
#include "exchange/file_ops.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "exchange/crc32.h"
#include "platform/files.h"

#ifdef _WIN32
#include <share.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

FILE* OpenFile(const std::string& path, const char* mode) {
    FILE* f = FileOpen(path, mode);
#ifndef _WIN32
    // The shared lock is tried without blocking and its result is ignored. While held, it makes
    // TryOpenExclusive fail elsewhere.
    if (f) ::flock(::fileno(f), LOCK_SH | LOCK_NB);
#endif
    return f;
}

bool TryOpenExclusive(const std::string& path) {
#ifdef _WIN32
    // Opening with _SH_DENYRW fails while another handle shares the file in a conflicting way,
    // which is the test. The handle closes at once.
    FileHandle f(::_fsopen(path.c_str(), "rb", _SH_DENYRW));
    return f != nullptr;
#else
    FileHandle f(FileOpen(path, "rb"));
    // flock is advisory: it sees locks taken by OpenFile, not plain opens.
    return f && ::flock(::fileno(f.get()), LOCK_EX | LOCK_NB) == 0;
#endif
}

bool SeekFile(FILE* f, std::uint64_t position) {
#ifdef _WIN32
    return ::_fseeki64(f, static_cast<long long>(position), SEEK_SET) == 0;
#else
    return ::fseeko(f, static_cast<off_t>(position), SEEK_SET) == 0;
#endif
}

bool FileOpens(const std::string& path, std::uint64_t* size) {
    FileHandle f(FileOpen(path.c_str(), "rb"));
    if (!f) return false;
    if (size) {
        FileItem item;
        *size = GetFileItem(path, &item) ? item.size : 0;
    }
    return true;
}

bool CloseFile(FileHandle& f) {
    if (!f) return true;
    // Released first so FileHandle does not close it again. fclose also reports failures to write
    // buffered data.
    return std::fclose(f.release()) == 0;
}

namespace {
// Copies in to out, adding what passes to *crc and *size.
bool CopyStream(std::FILE* in, std::FILE* out, std::uint32_t* crc, std::uint64_t* size) {
    std::vector<char> buffer(64 * 1024);  // not on the session thread's small stack
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
        // A short write stops the copy; *crc and *size then cover only the completed pieces.
        if (std::fwrite(buffer.data(), 1, n, out) != n) return false;
        *crc = Crc32Update(*crc, buffer.data(), n);
        *size += n;
    }
    // fread returns 0 both at the end and on error; ferror tells them apart.
    return !std::ferror(in);
}

// Moves a completed side file over target and makes the rename durable; on failure the side
// file is removed.
bool Commit(const std::string& side, const std::string& target, bool durable = true) {
    // A non-durable commit skips the folder flush. A rename still failing after kReplaceWaitMs
    // removes the side file.
    if (ReplaceWaiting(side, target, kReplaceWaitMs)) return !durable || FlushFolder(FolderOf(target));
    RemoveFile(side);
    return false;
}

// Closes the side file being written and, when everything went in and is on the disk, moves
// it over target.
bool Finish(FileHandle& out, bool ok, const std::string& side, const std::string& target) {
    // Flushed before closing, so a disk failure is seen before the target is replaced.
    if (ok && !FlushFileToDisk(out.get())) ok = false;
    if (!CloseFile(out)) ok = false;
    if (ok) return Commit(side, target);
    RemoveFile(side);
    return false;
}

// Writes `first` (when given and present) and then `second` into the side file of target and
// moves it over target.
bool Concatenate(const std::string* first, const std::string& second, const std::string& target, bool durable) {
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    // The CRC and size gathered here are not used.
    return BuildSideFile(first, second, target, &crc, &size, durable) && Commit(SidePath(target), target, durable);
}
}  // namespace

std::string SidePath(const std::string& target) { return target + ".new"; }

bool BuildSideFile(const std::string* first, const std::string& second, const std::string& target,
                   std::uint32_t* crc, std::uint64_t* size, bool flush) {
    *crc = 0;
    *size = 0;
    std::string side = SidePath(target);
    FileHandle out(FileOpen(side.c_str(), "wb"));
    if (!out) return false;
    bool ok = true;
    if (first) {
        FileHandle old(FileOpen(first->c_str(), "rb"));
        if (old) ok = CopyStream(old.get(), out.get(), crc, size);
        else ok = !FileExists(*first);  // no previous file: nothing to keep
    }
    if (ok) {
        FileHandle in(FileOpen(second.c_str(), "rb"));
        ok = in && CopyStream(in.get(), out.get(), crc, size);
    }
    if (ok && flush && !FlushFileToDisk(out.get())) ok = false;
    if (!CloseFile(out)) ok = false;
    // Any failure removes the partial side file.
    if (!ok) RemoveFile(side);
    return ok;
}

std::string FolderOf(const std::string& path) {
    std::size_t end = path.size();
    while (end > 0 && !IsPathSep(path[end - 1])) --end;
    while (end > 1 && IsPathSep(path[end - 1])) --end;
    return end == 0 ? std::string(".") : path.substr(0, end);
}

bool ReplaceWaiting(const std::string& from, const std::string& to, long waitMs,
                    const std::function<bool()>& stop) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // stop is consulted only after a failed rename, then the loop waits 200 ms before the next
    // try.
    while (!RenameReplace(from, to)) {
        if ((stop && stop()) || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

bool AppendFile(const std::string& source, const std::string& target) {
    // The target is both the first input and the destination, so the old content is never changed
    // in place; the result is flushed and made durable.
    return Concatenate(&target, source, target, true);
}

bool CopyFileOver(const std::string& source, const std::string& target) {
    // Neither the side file nor the folder is flushed.
    return Concatenate(nullptr, source, target, false);
}

bool ReplaceFileContent(const std::string& path, const std::string& bytes) {
    std::string side = SidePath(path);
    FileHandle out(FileOpen(side.c_str(), "wb"));
    if (!out) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out.get()) == bytes.size();
    return Finish(out, ok, side, path);
}

std::uint32_t ReadCrcFile(const std::string& folder) {
    FileHandle f(FileOpen(JoinPath(folder, "CRC").c_str(), "rb"));
    if (!f) return 0;
    char text[32] = {};
    // At most 31 bytes are read, leaving room for the terminator. strtoul stops at the first
    // non-digit, so a missing or non-numeric file gives 0.
    std::size_t n = std::fread(text, 1, 31, f.get());
    f.reset();
    text[n] = '\0';
    return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
}

bool WriteCrcFile(const std::string& folder, std::uint32_t crc) {
    FileHandle f(FileOpen(JoinPath(folder, "CRC").c_str(), "wb"));
    if (!f) return false;
    // Written in place, not through a side file. Success needs at least one character written and
    // a clean close.
    bool ok = std::fprintf(f.get(), "%lu", static_cast<unsigned long>(crc)) > 0;
    if (!CloseFile(f)) ok = false;
    return ok;
}
