/*
 * Reads at most the file's last 65557 bytes (the 22-byte end record plus the longest comment) and
 * searches them backward for an end record whose comment ends exactly at the file's last byte. The
 * found record, with the file's size and write time, goes into ZipEnd. SameZipFile compares those
 * three values to tell whether the file changed between two reads.
 */
#include "protocol/zip_end.h"

#include <cstring>

#include "exchange/file_ops.h"
#include "platform/files.h"

namespace {
const std::size_t kRecordSize = 22;         // the end record without its comment
const std::size_t kMaxComment = 0xFFFF;     // the comment's length is a 16-bit field
const char kSignature[4] = {'P', 'K', 5, 6};
}  // namespace

bool ReadZipEnd(const std::string& path, ZipEnd* end) {
    FileItem item;
    if (!GetFileItem(path, &item) || item.IsFolder() || item.size < kRecordSize) return false;
    FileHandle f(OpenFile(path, "rb"));
    if (!f) return false;
    // A 100-byte file is read whole; a 1 MB file is read only in its last 65557 bytes.
    std::uint64_t tail = item.size < kRecordSize + kMaxComment ? item.size : kRecordSize + kMaxComment;
    std::string bytes(static_cast<std::size_t>(tail), '\0');
    if (!SeekFile(f.get(), item.size - tail) || std::fread(&bytes[0], 1, bytes.size(), f.get()) != bytes.size())
        return false;
    // The last record whose comment ends exactly at the end of the file.
    for (std::size_t at = bytes.size() - kRecordSize + 1; at-- > 0;) {
        if (std::memcmp(&bytes[at], kSignature, 4) != 0) continue;
        // The comment's length is a little-endian 16-bit value at offsets 20 and 21 of the record.
        std::size_t comment = static_cast<unsigned char>(bytes[at + 20]) |
                              static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 21])) << 8;
        // A signature that happens to occur inside the comment fails this test, so the backward
        // search goes on to an earlier position.
        if (at + kRecordSize + comment != bytes.size()) continue;
        end->size = item.size;
        end->writeTime = item.lastWriteTime;
        end->record = bytes.substr(at);
        return true;
    }
    return false;
}

bool SameZipFile(const ZipEnd& a, const ZipEnd& b) {
    return a.size == b.size && a.writeTime == b.writeTime && a.record == b.record;
}
