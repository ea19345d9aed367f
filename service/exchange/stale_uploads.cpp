/*
 * Deletes a device folder's unfinished uploads once their last write is older than an age limit
 * held in an atomic, so it can be changed while sweeps run. ApplyStorageLimits reads the storage
 * limits, sets the log's rotation and the age limit, then sweeps the folder of every device in the
 * table. DropStalePartialUploads also works on its own for a single folder.
 */
#include "exchange/stale_uploads.h"

#include <atomic>
#include <ctime>

#include "config/config.h"
#include "exchange/handoff.h"
#include "host/log.h"
#include "platform/files.h"
#include "service_params.h"

namespace {
std::atomic<std::uint32_t> keepDays{7};

// Now in the units of FileItem's times: 100 ns since 1601-01-01 UTC.
std::uint64_t NowFileTime() {
    // Seconds since 1970 times 10^7, plus the 1601-to-1970 offset in 100 ns units; the result is
    // only as precise as whole seconds.
    return static_cast<std::uint64_t>(std::time(nullptr)) * 10000000ull + 116444736000000000ull;
}
}  // namespace

void SetPartialUploadDays(std::uint32_t days) { keepDays = days ? days : 7; }

void DropStalePartialUploads(const std::string& deviceFolder, const char* label, const char* deviceId) {
    // The age limit in the same 100 ns units: 7 days gives 7 × 86400 × 10^7 = 6,048,000,000,000.
    std::uint64_t limit = static_cast<std::uint64_t>(keepDays.load()) * 86400ull * 10000000ull;
    std::uint64_t now = NowFileTime();
    for (const char* name : {kPartialName, kNamedPartialName}) {
        std::string path = JoinPath(deviceFolder, name);
        FileItem item;
        // A missing file, a folder with that name, or a file written within the limit is left
        // alone.
        if (!GetFileItem(path, &item) || item.IsFolder() || item.lastWriteTime + limit > now) continue;
        // A removal that fails is skipped with no log line, so only real deletions are logged.
        if (!RemoveFile(path)) continue;
        LogTraffic(label ? label : "", 1, deviceId ? deviceId : "",
                   "Unfinished upload %s of %lu bytes deleted: untouched for more than %u days", name,
                   static_cast<unsigned long>(item.size), keepDays.load());
    }
}

void DropStalePartialUploadsIn(const std::string& exchangeFolder, const DeviceTable& table) {
    for (int i = 0; i < table.Count(); ++i) {
        const std::string& dir = table.directories[static_cast<std::size_t>(i)];
        // Empty names and "." or ".." are skipped, so the join never points at the exchange folder
        // itself or its parent.
        if (dir.empty() || dir == "." || dir == "..") continue;
        DropStalePartialUploads(JoinPath(exchangeFolder, dir), "", table.deviceIds[static_cast<std::size_t>(i)].c_str());
    }
}

void ApplyStorageLimits(const std::string& exchangeFolder, const DeviceTable& table) {
    StorageLimits limits = GetStorageLimits();
    SetLogRotation(static_cast<std::uint64_t>(limits.logMaxSizeMb) << 20, limits.logFiles);
    SetPartialUploadDays(limits.partialUploadDays);
    DropStalePartialUploadsIn(exchangeFolder, table);
}
