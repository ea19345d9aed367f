// CRC-32 of IEEE 802.3 (zlib's crc32) over block data and whole files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

std::uint32_t Crc32(const void* data, std::size_t length);
// Continues a running CRC: Crc32Update(Crc32(a), b) == Crc32(a + b).
std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t length);
// The CRC of a + b from crcA = Crc32(a), crcB = Crc32(b) and the length of b (below 2 GiB: a
// block of data).
std::uint32_t Crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::uint32_t lengthB);
// CRC of the whole file; 0 when it cannot be opened.
std::uint32_t FileCrc32(const std::string& path);
