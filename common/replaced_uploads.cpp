/*
 * Finds the service's log lines about replaced uploads and turns each into a ReplacedUpload.
 * ParseReplacedUploads searches for the fixed message text, cuts out the line around each hit and
 * passes it to ParseLine. ParseLine checks the stamp, the device identifier, the CRC and the size.
 * ReadReplacedUploads runs this over the older log and then the current one.
 */
#include "replaced_uploads.h"

#include <cstdlib>

#include "platform/files.h"
#include "platform/shared_read.h"

namespace {
// The message the service logs, after its stamp, label, direction and device identifier.
const char kMessage[] = " To1C.zip replaced before 1C took it: CRC ";
const std::size_t kStampLength = 19;              // "YYYY-MM-DD hh-mm-ss"
const std::size_t kLogLimit = 64u << 20;          // far past the log's rotation size
const char* const kLogNames[] = {"log.1.txt", "log.txt"};

// Whole decimal digits up to `end`, nothing else.
bool Digits(const std::string& text, std::size_t from, std::size_t end, std::uint64_t limit, std::uint64_t* out) {
    // Rejects an empty range, more than 20 digits, any non-digit and any value over limit. The
    // check next / 10 != v catches 64-bit wrap, and with limit 0xFFFFFFFF "4294967296" fails.
    if (from >= end || end - from > 20) return false;
    std::uint64_t v = 0;
    for (std::size_t i = from; i < end; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        std::uint64_t next = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (next / 10 != v || next > limit) return false;
        v = next;
    }
    *out = v;
    return true;
}

// "<stamp> <label> IN <device> To1C.zip replaced before 1C took it: CRC <crc> size <size>".
bool ParseLine(const std::string& text, std::size_t start, std::size_t message, std::size_t end,
               ReplacedUpload* out) {
    // message is where kMessage starts. The device identifier is the word just before it and must
    // start at or after the end of the stamp.
    if (message < start + kStampLength + 1) return false;
    std::size_t idStart = text.rfind(' ', message - 1);
    if (idStart == std::string::npos || idStart < start + kStampLength) return false;
    // sizeof counts the terminator, so crcStart is the first CRC digit. The CRC runs up to " size
    // " and the size runs to the line end, so anything after the size fails the line. For example,
    // "... H7<message>123 size 4096" gives device H7, crc 123 and size 4096.
    std::size_t crcStart = message + sizeof kMessage - 1;
    std::size_t sizeWord = text.find(" size ", crcStart);
    if (sizeWord == std::string::npos || sizeWord > end) return false;
    std::uint64_t crc = 0, size = 0;
    if (!Digits(text, crcStart, sizeWord, 0xFFFFFFFFu, &crc) || !Digits(text, sizeWord + 6, end, ~0ull, &size))
        return false;
    out->loggedAt = text.substr(start, kStampLength);
    out->deviceId = text.substr(idStart + 1, message - idStart - 1);
    out->crc = static_cast<std::uint32_t>(crc);
    out->size = size;
    return true;
}
}  // namespace

std::vector<ReplacedUpload> ParseReplacedUploads(const std::string& logText) {
    std::vector<ReplacedUpload> found;
    for (std::size_t at = logText.find(kMessage); at != std::string::npos; at = logText.find(kMessage, at + 1)) {
        std::size_t start = logText.rfind('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        std::size_t end = logText.find('\n', at);
        // A match without a line end stops the scan, because it sits on the last line, which may
        // be half written.
        if (end == std::string::npos) break;  // being written
        // A CRLF line end keeps the CR out of the size digits.
        std::size_t contentEnd = end > at && logText[end - 1] == '\r' ? end - 1 : end;
        ReplacedUpload r;
        if (ParseLine(logText, start, at, contentEnd, &r)) found.push_back(r);
    }
    return found;
}

std::vector<ReplacedUpload> ReadReplacedUploads(const std::string& exchangeFolder) {
    std::vector<ReplacedUpload> all;
    for (const char* name : kLogNames) {
        std::string text;
        // A missing or unreadable log is skipped. log.1.txt is read before log.txt, so the results
        // run oldest first.
        if (!ReadSharedFile(JoinPath(exchangeFolder, name), kLogLimit, &text)) continue;
        std::vector<ReplacedUpload> found = ParseReplacedUploads(text);
        all.insert(all.end(), found.begin(), found.end());
    }
    return all;
}
