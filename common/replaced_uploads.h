// Uploads that a newer one replaced before 1C took them, as the service's log tells of them:
// the service writes one line a replacement and keeps no other trace, so the log is where an
// administrator's tools find them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ReplacedUpload {
    std::string deviceId;  // as the handheld named itself
    std::string loggedAt;  // the line's time stamp, "YYYY-MM-DD hh-mm-ss" local time
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
};

// The replacements logged in `logText` (the content of a log file), oldest first. A line counts
// only when it has its line end (the service may be writing it) and the whole message.
std::vector<ReplacedUpload> ParseReplacedUploads(const std::string& logText);

// The replacements of the exchange folder's log.1.txt, then log.txt: the last one a device has
// is its latest. Log files beyond those two have been rotated out of an administrator's view.
std::vector<ReplacedUpload> ReadReplacedUploads(const std::string& exchangeFolder);
