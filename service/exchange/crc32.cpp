/*
 * Wraps zlib's CRC-32 for buffers of any size, running updates, combining the CRCs of two parts,
 * and whole files read in 64 KiB blocks.
 */
#include "exchange/crc32.h"

#include <cstdio>
#include <vector>
#include <zlib.h>

#include "exchange/file_ops.h"
#include "platform/files.h"

std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t length) {
    const Bytef* p = static_cast<const Bytef*>(data);
    // zlib takes uInt lengths; feed very large buffers in pieces.
    while (length > 0) {
        // 0x40000000 (1 GiB) keeps each piece within zlib's uInt length; a 3 GiB buffer goes in
        // three calls.
        uInt piece = length > 0x40000000u ? 0x40000000u : static_cast<uInt>(length);
        crc = static_cast<std::uint32_t>(::crc32(crc, p, piece));
        p += piece;
        length -= piece;
    }
    return crc;
}

std::uint32_t Crc32(const void* data, std::size_t length) { return Crc32Update(0, data, length); }

std::uint32_t Crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::uint32_t lengthB) {
    return static_cast<std::uint32_t>(::crc32_combine(crcA, crcB, static_cast<z_off_t>(lengthB)));
}

std::uint32_t FileCrc32(const std::string& path) {
    FileHandle f(FileOpen(path.c_str(), "rb"));
    // A file that cannot be opened reads as 0, the same value as the CRC of an empty file.
    if (!f) return 0;
    std::vector<unsigned char> buffer(64 * 1024);  // not on a session thread's small stack
    std::uint32_t crc = 0;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), f.get())) > 0) crc = Crc32Update(crc, buffer.data(), n);
    return crc;
}
