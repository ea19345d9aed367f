// Unfinished uploads (download.tmp, dwnldclt.tmp) are kept for a resume, but not for ever: one
// abandoned by its handheld would hold its disk space above the reserve, and every other
// device's upload would be refused. Past the age limit they are deleted, at the device's next
// session and at every configuration load.
#pragma once
#include <cstdint>
#include <string>

struct DeviceTable;

// Days an unfinished upload is kept after its last write (0: the default, 7).
void SetPartialUploadDays(std::uint32_t days);
// Deletes the unfinished uploads of `deviceFolder` older than the limit, a log line for each.
void DropStalePartialUploads(const std::string& deviceFolder, const char* label, const char* deviceId);
// The same for the folder of every device of `table` in the exchange folder.
void DropStalePartialUploadsIn(const std::string& exchangeFolder, const DeviceTable& table);
// At every configuration load: the log's rotation and the age limit from the registry, then
// the stale uploads of every device deleted.
void ApplyStorageLimits(const std::string& exchangeFolder, const DeviceTable& table);
