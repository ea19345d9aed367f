// The upload command (212): the handheld's file into download.tmp (resumable) or, when named,
// into dwnldclt.tmp, checked by its whole-file CRC and handed to 1C before the final block is
// acknowledged.
#include <chrono>
#include <cstdio>
#include <thread>

#include "exchange/crc32.h"
#include "exchange/file_ops.h"
#include "exchange/handoff.h"
#include "exchange/upload_name.h"
#include "host/events.h"
#include "host/log.h"
#include "platform/files.h"
#include "protocol/frames.h"
#include "protocol/protocol.h"

namespace {
void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
}  // namespace

HandOffParty CProtocol::Party() {
    HandOffParty p;
    p.exchangeFolder = exchangeFolder;
    p.deviceFolder = deviceFolder;
    p.directoryName = directoryName;
    p.deviceId = deviceId;
    p.agentName = agentName;
    p.peerLabel = peerLabel;
    p.cancelled = [this] { return Cancelled(); };
    return p;
}

ResultCode CProtocol::RefuseUpload(const char* format, unsigned long a, unsigned long b) {
    char why[160];
    std::snprintf(why, sizeof why, format, a, b);
    LogTraffic(peerLabel.c_str(), 1, deviceId.c_str(), "Upload refused: %s", why);
    SendStatus(-140, "Command received with error(s)");
    return Aborted;
}

ResultCode CProtocol::HandleUpload(const char* text, int& direction, bool& uploadSeen) {
    std::vector<std::string> fields = SplitCommandFields(text);
    std::uint32_t position = CommandNumber(fields, 0);
    std::uint32_t size = CommandNumber(fields, 1);
    std::uint32_t crc = CommandNumber(fields, 2);
    bool named = CommandNumber(fields, 3) != 0;
    std::string name = CommandField(fields, 4);
    std::size_t space = name.find(' ');
    if (space != std::string::npos) name.resize(space);
    if (name.empty()) {
        named = false;
        name = uploadName;
    }
    uploadSeen = true;
    direction = 1;
    if (!IsSafeUploadName(name)) {
        // The folder stays untouched; the handheld learns its command was refused.
        LogTraffic(peerLabel.c_str(), 1, deviceId.c_str(), "Upload name refused: %s", name.c_str());
        SendStatus(-140, "Command received with error(s)");
        return BadFileName;
    }

    // Nothing is written before these checks: one small command must not make the service
    // create a file of zeros up to the position, nor start a file the disk cannot hold.
    std::string partial = deviceFolder + kPartialName;
    PartialUpload held;
    if (named) position = 0;  // a named upload always starts over
    else held = ReadPartialUpload(deviceFolder);
    if (size != 0 && position > size)
        return RefuseUpload("position %lu beyond the declared size %lu", position, size);
    if (position > held.size)
        return RefuseUpload("position %lu beyond the %lu bytes held", position, static_cast<unsigned long>(held.size));
    // A position above 0 continues the part held, so it must be that part: its whole size and
    // the same non-zero CRC (with CRC 0 nothing would check the file at its end).
    bool resume = position != 0;
    if (resume && (position != held.size || crc == 0 || held.crc != crc || !FileExists(deviceFolder + "CRC")))
        return RefuseUpload("position %lu with CRC %lu is no resume of the part held", position, crc);
    ReceiveGuard guard;
    guard.limit = size != 0 ? size : ~0ull;
    guard.reserve = FreeSpaceReserve(deviceFolder);
    std::uint64_t free = 0;
    std::uint64_t rest = size > position ? size - position : 0;  // 0: undeclared
    if (named) rest += NamedHandOffSpace(deviceFolder, name, size);  // and the copies it is handed on in
    if (FreeDiskSpace(deviceFolder, &free) && rest + guard.reserve > free) {
        std::uint64_t above = free > guard.reserve ? free - guard.reserve : 0;
        ReportDiskBelowReserve(deviceFolder);
        return RefuseUpload("%lu bytes declared, %lu free on the disk above its reserve",
                            static_cast<unsigned long>(rest > 0xFFFFFFFFu ? 0xFFFFFFFFu : rest),
                            static_cast<unsigned long>(above > 0xFFFFFFFFu ? 0xFFFFFFFFu : above));
    }

    if (HasIntent(deviceFolder)) {
        // The same upload again as the first command after its hand-off, its +150 lost:
        // checked, not stored, and acknowledged once the hand-off it repeats is complete.
        if (RepeatsDelivery(deviceFolder, named, name, size, crc)) {
            guard.crc = resume ? FileCrc32(partial) : 0;  // a resume of the part announced
            ResultCode result = ReceiveUpload(nullptr, nullptr, position, size, guard);
            if (result != Ok) return result;
            if (guard.crc != crc) return CRCError;
            if (!FinishDelivery(Party(), handOffWaitMs.load()) || !HasIntent(deviceFolder)) return FileIOError;
            LogTraffic(peerLabel.c_str(), 1, deviceId.c_str(),
                       "%s repeats the delivery before it; acknowledged without delivering it again", name.c_str());
            AcknowledgeFinalBlock();
            deliveryToConfirm = true;
            return Ok;
        }
        ConfirmDelivery(Party(), handOffWaitMs.load());  // another command after the hand-off
    }
    SweepSideFiles(deviceFolder);

    if (named) {
        ResultCode result = ReceiveUpload(kNamedPartialName, "wb", 0, size, guard);
        if (result != Ok) return result;
        if (crc != 0 && crc != guard.crc) return CRCError;  // unacknowledged
        if (!HandOffNamed(Party(), name, guard.size, crc, handOffWaitMs.load())) return FileIOError;
        AcknowledgeFinalBlock();
        deliveryToConfirm = true;
        return Ok;
    }

    if (held.present && FileExists(deviceFolder + "CRC")) {
        bool available = false;
        for (int tries = 0; tries < 30; ++tries) {
            if (TryOpenExclusive(partial)) {
                available = true;
                break;
            }
            if (Cancelled()) return SocketError;
            if (tries + 1 < 30) Sleep(1000);
        }
        if (!available) return DownloadTmpDeny;
    }
    // The CRC of the part held is read once; the rest is added as the blocks arrive.
    guard.crc = resume ? FileCrc32(partial) : 0;
    guard.flush = true;  // download.tmp becomes the delivered file
    WriteCrcFile(deviceFolder, crc);
    ResultCode result = ReceiveUpload(kPartialName, resume ? "a+b" : "wb", position, size, guard);
    if (result != Ok) return result;
    if (crc != 0 && crc != guard.crc) {
        // Not acknowledged: the handheld must not take it as delivered. Without its CRC the
        // partial file is offered for no resume, so the next upload starts over instead of
        // meeting the same mismatch again.
        RemoveFile(deviceFolder + "CRC");
        return CRCError;
    }
    if (!HandOffUpload(Party(), name, guard.size, crc, guard.crc, handOffWaitMs.load())) return FileIOError;
    // Only now is the final block acknowledged: the file is where 1C takes it, on the disk.
    AcknowledgeFinalBlock();
    deliveryToConfirm = true;
    return Ok;
}

ResultCode CProtocol::ReceiveUpload(const char* name, const char* mode, std::uint32_t position, std::uint32_t size,
                                    ReceiveGuard& guard) {
    OnReceiveStarted(size, position);
    ResultCode result = ReceiveFile(deviceFolder, name, mode, position, nullptr, false, &guard);
    if (guard.refused) {
        LogTraffic(peerLabel.c_str(), 1, deviceId.c_str(), "Upload refused: %s", guard.refused);
        SendStatus(-140, "Command received with error(s)");
    }
    return result;
}
