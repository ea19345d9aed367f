// The announcement after the welcome and the download command (211): From1C.zip to the
// handheld through a copy, resumable by position and CRC.
#include <cstdio>
#include <ctime>

#include "exchange/file_ops.h"
#include "exchange/handoff.h"
#include "exchange/records.h"
#include "host/log.h"
#include "platform/files.h"
#include "protocol/frames.h"
#include "protocol/protocol.h"
#include "protocol/zip_end.h"

namespace {
std::tm UtcNow() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
#ifdef _WIN32
    gmtime_s(&t, &now);
#else
    gmtime_r(&now, &t);
#endif
    return t;
}
}  // namespace

ResultCode CProtocol::AnnounceData(const DirEntry& entry, bool& hasData, bool syncTime) {
    PartialUpload partial = ReadPartialUpload(JoinPath(exchangeFolder, entry.name));
    std::int32_t partialField = partial.present ? static_cast<std::int32_t>(static_cast<std::uint32_t>(partial.size)) : 0;
    std::int32_t storedCrc = static_cast<std::int32_t>(partial.crc);
    const DirEntry* data = DirListing::FindChild(entry, downloadName, 'f');
    ZipEnd end;
    if (data && !ReadZipEnd(JoinPath(JoinPath(exchangeFolder, entry.name), data->name), &end)) {
        // 1C is still writing it: the handheld hears of it once it is whole.
        LogTraffic(peerLabel.c_str(), -1, deviceId.c_str(), "%s is not a whole zip yet and is not announced",
                   downloadName);
        data = nullptr;
    }
    hasData = data != nullptr;
    char numbers[96];
    int code;
    if (hasData) {
        std::int32_t size = static_cast<std::int32_t>(static_cast<std::uint32_t>(data->findData.size));
        std::snprintf(numbers, sizeof numbers, "%d,%d,%d,%d,%d There is data from 1C", 0, size,
                      partialField, 0, storedCrc);
        code = 210;
    } else {
        std::snprintf(numbers, sizeof numbers, "%d,%d,%d No data file from 1C", partialField, 0,
                      storedCrc);
        code = 220;
    }
    char text[160];
    if (syncTime) {
        std::tm t = UtcNow();
        std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d %s", t.tm_mday, t.tm_mon + 1,
                      t.tm_year + 1900, t.tm_hour, t.tm_min, numbers);
        code += 30;
    } else {
        std::snprintf(text, sizeof text, "%s", numbers);
    }
    return SendStatus(code, text);
}
ResultCode CProtocol::HandleDownload(const char* text, int& direction) {
    direction = -1;
    std::vector<std::string> fields = SplitCommandFields(text);
    std::uint32_t position = CommandNumber(fields, 0);
    std::uint32_t crc = CommandNumber(fields, 2);
    std::uint32_t blockSize = CommandNumber(fields, 3);

    std::string source = deviceFolder + downloadName;
    std::string trans = deviceFolder + kTransName;
    std::uint32_t size = 0;
    ZipEnd copied;
    bool haveCopy = false;
    std::uint64_t sourceSize = 0;
    if (LockExists(deviceFolder)) {
        // 1C may be writing From1C.zip: no copy of it is made while the folder is locked.
        LogTraffic(peerLabel.c_str(), -1, deviceId.c_str(), "Data file exists but is locked by 1C");
    } else if (FileOpens(source, &sourceSize)) {
        // Only a whole archive is sent, and only a copy that is that archive: the file, its
        // copy and the file again after the copy must all end in the same end record.
        ZipEnd copy, after;
        if (!ReadZipEnd(source, &copied)) {
            LogTraffic(peerLabel.c_str(), -1, deviceId.c_str(), "%s is not a whole zip yet and is not sent",
                       downloadName);
        } else if (!CopyFileOver(source, trans)) {
            LogTraffic(peerLabel.c_str(), -1, deviceId.c_str(), "Cannot copy %s", downloadName);
        } else if (!ReadZipEnd(trans, &copy) || copy.size != copied.size || copy.record != copied.record ||
                   !ReadZipEnd(source, &after) || !SameZipFile(after, copied)) {
            LogTraffic(peerLabel.c_str(), -1, deviceId.c_str(), "%s changed while it was copied and is not sent",
                       downloadName);
        } else {
            haveCopy = true;
            size = static_cast<std::uint32_t>(copied.size);
        }
    } else {
        LogTraffic(peerLabel.c_str(), -1, deviceId.c_str(), "No data file from 1C");
    }
    // A copy left over from an interrupted run is no data of 1C's (From1C.zip is gone, so it
    // was delivered or withdrawn): it must not be sent again.
    if (!haveCopy) RemoveFile(trans);

    std::uint32_t fileCrc = FileCrc32(trans);
    // The handheld's part is of another file, or longer than this one: start over. (A position
    // beyond the end would send only the final block and count as a delivery.)
    if (position != 0 && (fileCrc != crc || position > size)) position = 0;
    ResultCode result = SendNumbers(214, position, size, fileCrc, 0);
    if (result != Ok) {
        RemoveFile(trans);
        return result;
    }
    OnSendStarted(size, position);
    int deleteAfter = 0;
    if (blockSize == 0) blockSize = 2048;
    result = SendFile(deviceFolder, kTransName, position, deleteAfter, blockSize);
    if (deleteAfter == 1) {
        RecordTransfer(deviceId.c_str(), agentName.c_str(), exchangeFolder, directoryName.c_str(),
                       downloadName, -1, peerLabel.c_str(), fileCrc, size);
        // 1C may have put a new file in place during the transfer: delete only what was sent.
        ZipEnd now;
        if (ReadZipEnd(source, &now) && SameZipFile(now, copied)) {
            RemoveFile(source);
        } else if (FileExists(source)) {
            LogTraffic(peerLabel.c_str(), -1, deviceId.c_str(),
                       "%s was replaced during the transfer and is kept", downloadName);
        }
    }
    RemoveFile(trans);
    return result;
}
