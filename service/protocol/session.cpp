// One conversation with a handheld: device code, authorization, announcement, commands.
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "config/config.h"
#include "host/admission.h"
#include "exchange/handoff.h"
#include "exchange/stale_uploads.h"
#include "host/log.h"
#include "protocol/frames.h"
#include "platform/codepage.h"
#include "protocol/device_code.h"
#include "protocol/device_sessions.h"
#include "protocol/protocol.h"

namespace {
// How long a new session waits for a superseded one of the same device to let go.
constexpr int kSupersedeWaitMs = 30000;

std::atomic<bool> consoleEvents{true};

// A line of a block (its size and count, its acknowledgement) is batched: there are two for
// every block of a transfer.
void EventLine(bool block, const char* format, ...) __attribute__((format(printf, 2, 3)));
void EventLine(bool block, const char* format, ...) {
    if (!consoleEvents.load(std::memory_order_relaxed)) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (block) ConsoleWriteBatched(line);
    else ConsoleWrite(line);
}

bool SameCode(const std::string& configured, const char* code) {
    if (configured.size() < kDeviceCodeSize || std::strlen(code) != kDeviceCodeSize) return false;
    if (IsNullDeviceCode(code)) return false;  // the template's sample code is no device
    return AnsiCompareNoCase(configured.substr(0, kDeviceCodeSize).c_str(), code) == 0;
}
}  // namespace

std::atomic<int> CProtocol::handOffWaitMs{10000};

bool CProtocol::KnownCode(const DeviceTable& table, const std::uint8_t* code) {
    char id[kDeviceCodeSize + 1];
    int version = 0;
    DecodeDeviceCode(code, id, &version);
    for (int row = 0; row < table.Count(); ++row)
        if (SameCode(table.deviceIds[static_cast<std::size_t>(row)], id)) return true;
    return false;
}

CProtocol::CProtocol(CRdWr* r, const char* label) : rdwr(r), peerLabel(label ? label : "") {}

CProtocol::~CProtocol() {}

void CProtocol::SetConsoleEvents(bool on) { consoleEvents.store(on); }

void CProtocol::OnError(ResultCode result, int clientCode, const char* clientComment) {
    EventLine(false, "Error #%d, StatusCode = %d, CommentString = [%s]\n", result, clientCode, clientComment);
}
void CProtocol::OnBlockReceived(std::uint32_t length, std::uint32_t number, std::uint64_t received) {
    EventLine(true, "BS=%lu, BN=%lu, RCVBYTES=%llu\n", static_cast<unsigned long>(length),
                  static_cast<unsigned long>(number), static_cast<unsigned long long>(received));
}
void CProtocol::OnBlockSent(std::uint32_t length, std::uint32_t number, std::uint32_t sent) {
    EventLine(true, "BS=%lu, BN=%lu, SNDBYTES=%lu\n", static_cast<unsigned long>(length),
                  static_cast<unsigned long>(number), static_cast<unsigned long>(sent));
}
void CProtocol::OnReceiveStarted(std::uint32_t, std::uint32_t position) {
    EventLine(false, "Receiving started, position %lu\n", static_cast<unsigned long>(position));
}
void CProtocol::OnSendStarted(std::uint32_t, std::uint32_t position) {
    EventLine(false, "Sending started, position %lu\n", static_cast<unsigned long>(position));
}
void CProtocol::OnAuthStarted(bool client) {
    EventLine(false, "Auth started, mode = %s\n", client ? "CLIENT" : "SERVER");
}
void CProtocol::OnAuthFinished(bool success) {
    EventLine(false, "Auth finished, result = %s\n", success ? "SUCCESS" : "FAILED");
}
void CProtocol::OnDisconnected(int resultState) {
    EventLine(false, "Disconnected, ResultState = %d\n", resultState);
}
void CProtocol::OnSend(ResultCode status, int code, const char* text) {
    EventLine(code == 150 || code == -150, "snd: %d:[%s]:%d\n", code, text, status);
}
void CProtocol::OnReceive(ResultCode status, int code, const char* text) {
    EventLine(code == 150 || code == -150, "rcv: %d:[%s]:%d\n", code, text, status);
}

ResultCode CProtocol::RunSession(const std::string& folder, bool syncTime) {
    sessionStart = std::chrono::steady_clock::now();
    lastClientCode = 0;
    lastClientComment[0] = '\0';
    int direction = 0;
    char id[kDeviceCodeSize + 1] = {};
    ResultCode result = Authorize(folder, direction, id, syncTime);
    if (result != Ok) {
        OnError(result, lastClientCode, lastClientComment);
        std::string text = ResultText(result);
        if (lastClientCode != 0) {
            if (!text.empty()) text += ". ";
            LogTraffic(peerLabel.c_str(), direction, id, "%sClient sent code: %d, comment: %s",
                       text.c_str(), lastClientCode, lastClientComment);
        } else if (!text.empty()) {
            LogTraffic(peerLabel.c_str(), direction, id, "%s", text.c_str());
        }
    }
    // A device that authorized: a failure counts towards its summary, and the lines held back
    // while its sessions keep failing are written only when this one succeeded.
    if (!directoryName.empty()) {
        unsigned dropped = LogEndHold(result == Ok);
        if (result != Ok) CountDeviceFailure(deviceId, dropped);
    }
    return result;
}

ResultCode CProtocol::RequestDeviceCode(std::uint8_t buffer[kDeviceCodeSize]) {
    ResultCode status;
    {
        DeadlineScope untilCode(rdwr, authTimeoutSec);
        if (!greeted) {
            status = SendStatus(100, kAuthorizationRequired);
            if (status != Ok) return status;
        }
        // The first byte apart: from it on the connection is no longer silent, and only the
        // deadline (not renewed by the bytes that follow) bounds the rest.
        rdwr->Read(buffer, 1);
        status = rdwr->GetStatus();
        if (status == Ok && onHeard) onHeard();
        if (status == Ok) {
            rdwr->Read(buffer + 1, kDeviceCodeSize - 1);
            status = rdwr->GetStatus();
        }
    }
    if (status == Timeout) SendStatus(-130, "Timed out");
    return status;
}

ResultCode CProtocol::Authorize(const std::string& folder, int& direction, char* id, bool syncTime) {
    exchangeFolder = folder;
    std::uint8_t code[kDeviceCodeSize] = {};
    ResultCode status = RequestDeviceCode(code);
    int version = 0;
    DecodeDeviceCode(code, id, &version);
    deviceId = id;
    if (version < 22) syncTime = false;
    if (status != Ok) return Aborted;

    OnAuthStarted(false);
    const DirEntry* entry = nullptr;
    char agent[128] = {};
    if (FindDevice(folder, id, kDeviceCodeSize, entry, agent) != Ok) {
        const char* text = "Bad PPC code or server configuration error";
        SendStatus(-100, text);
        OnAuthFinished(false);
        // Anyone can connect: repeated refusals of one address are summarised.
        if (LogRefusalNow(peerLabel)) LogTraffic(peerLabel.c_str(), direction, id, "%s", text);
        return Aborted;
    }
    OnAuthFinished(true);
    if (onAuthorized) onAuthorized();
    agentName = agent;
    directoryName = entry->name;
    if (DeviceKeepsFailing(deviceId)) LogHoldLines();  // until the session shows how it ends
    deviceFolder = JoinPath(folder, entry->name);
    deviceFolder.push_back(kPathSep);

    // One session per device folder: a newer connection of the same device wins.
    DeviceClaim claim;
    if (sessionRegister) {
        bool superseded = false;
        std::uint64_t ticket = sessionRegister->Claim(directoryName, socket, cancelFlag, kSupersedeWaitMs, &superseded);
        if (superseded)
            LogTraffic(peerLabel.c_str(), 0, id, "Previous session of this device superseded");
        if (!ticket) {
            const char* text = Cancelled() ? "A newer session of this device came while this one waited"
                                           : "Previous session of this device did not end";
            SendStatus(-130, "Timed out");
            LogTraffic(peerLabel.c_str(), 0, id, "%s", text);
            return Aborted;
        }
        claim.Set(sessionRegister, ticket);
    }

    bool locked = IsLockedBy1C(deviceFolder, [this] { return Cancelled(); });
    if (Cancelled()) return SocketError;  // superseded while waiting for the lock
    if (locked) {
        const char* text = "Data file exists but is locked by 1C";
        SendStatus(-300, text);
        LogTraffic(peerLabel.c_str(), direction, id, "%s", text);
        return Aborted;
    }
    // A delivery committed in an earlier session but not finished (a failure or a stop after
    // its commit) is finished before anything is announced.
    FinishDelivery(Party(), handOffWaitMs.load());
    deliveryToConfirm = HasIntent(deviceFolder);  // let go of at the next command
    WriteLastConnectionTime(deviceFolder, id, agent);
    DropStalePartialUploads(deviceFolder, peerLabel.c_str(), id);  // before the announcement
    status = SendStatus(110, "Welcome!");
    if (status != Ok) return status;
    bool hasData = false;
    status = AnnounceData(*entry, hasData, syncTime);
    if (status != Ok) return status;
    return CommandLoop(deviceFolder, id, agent, folder, entry->name.c_str(), direction);
}

ResultCode CProtocol::FindDevice(const std::string& folder, const char* code, std::size_t,
                                 const DirEntry*& entry, char* agent) {
    entry = nullptr;
    listing.Clear();
    std::shared_ptr<const DeviceTable> table = devices;
    if (!table) return Aborted;
    // Authorization looks at the top level of the exchange folder and at the device folder's
    // own files only, so nothing deeper is listed: the cost does not grow with the files kept
    // in the device folders. Identifiers are unique, so the one row of this code decides: a
    // code of no row is refused at once, and a folder named as configured is found without
    // listing. Only when that fails (another letter case on a case-sensitive file system, or
    // no folder) is the top level listed, and its folders compared with that row's alone.
    std::size_t row = 0;
    while (row < static_cast<std::size_t>(table->Count()) && !SameCode(table->deviceIds[row], code)) ++row;
    if (row == static_cast<std::size_t>(table->Count())) return Aborted;
    const std::string& dir = table->directories[row];
    // Only a name inside the exchange folder: a listing never shows "", "." or "..".
    if (dir.empty() || dir == "." || dir == "..") return Aborted;
    std::snprintf(agent, 128, "%s", table->agentNames[row].c_str());
    FileItem item;
    if (GetFileItem(JoinPath(folder, dir), &item) && item.IsFolder()) {
        DirEntry e;
        e.name = dir;
        e.type = 'd';
        e.findData = item;
        DirListing::ListChildren(e, JoinPath(folder, e.name));
        listing.Entries().push_back(std::move(e));
        entry = &listing.Entries().back();
        return Ok;
    }
    listing.ListTop(folder);
    for (DirEntry& e : listing.Entries()) {
        if (e.type != 'd' || AnsiCompareNoCase(e.name.c_str(), dir.c_str()) != 0) continue;
        DirListing::ListChildren(e, JoinPath(folder, e.name));
        entry = &e;
        return Ok;
    }
    agent[0] = '\0';
    return Aborted;
}

ResultCode CProtocol::CommandLoop(const std::string& folder, const char* id, const char*,
                                  const std::string&, const char*, int& direction) {
    typedef std::chrono::steady_clock Clock;
    bool other = false;  // an upload or any other message came
    ResultCode result = Ok;
    // Status messages alone do not keep a session: only a transfer renews the idle time.
    Clock::time_point lastWork = Clock::now();
    Clock::time_point farAway = lastWork + std::chrono::hours(24 * 365);
    Clock::time_point sessionEnd = sessionLimitSec > 0 ? sessionStart + std::chrono::seconds(sessionLimitSec) : farAway;
    for (;;) {
        Clock::time_point idleEnd = idleLimitSec > 0 ? lastWork + std::chrono::seconds(idleLimitSec) : farAway;
        bool idleFirst = idleEnd < sessionEnd;
        Clock::time_point readEnd = idleFirst ? idleEnd : sessionEnd;
        rdwr->SetSessionDeadline(readEnd);
        int code = 1;
        char text[256] = {};
        result = ReceiveStatus(code, text, sizeof text);
        // A read ends at most a millisecond before its deadline.
        if (result != Ok && Clock::now() + std::chrono::milliseconds(2) >= readEnd)
            return EndedByLimit(id, idleFirst);
        if (result != Ok && result != SocketError && result != ZeroSocket)
            SendStatus(-140, "Command received with error(s)");  // as ReceiveCommand does
        rdwr->SetSessionDeadline(sessionEnd);
        if (result == Ok && deliveryToConfirm) {
            // The handheld went on after the +150; a 212 may repeat it (HandleUpload decides).
            if (code != 212) ConfirmDelivery(Party(), handOffWaitMs.load());
            deliveryToConfirm = false;
        }
        if (result == Ok) {
            switch (code) {
                case 1:
                    if (!other) {
                        direction = -1;
                        if (!FileExists(folder + downloadName))
                            LogTraffic(peerLabel.c_str(), direction, id, "No data file from 1C");
                    }
                    break;
                case 211:
                    result = HandleDownload(text, direction);
                    lastWork = Clock::now();
                    // The handheld's acknowledgement of the final block was taken by the
                    // transfer; it counts as a message of the loop.
                    if (result == Ok) other = true;
                    break;
                case 212:
                    result = HandleUpload(text, direction, other);
                    lastWork = Clock::now();
                    break;
                default:
                    other = true;  // ignored
                    break;
            }
        }
        if (result != Ok && Clock::now() + std::chrono::milliseconds(2) >= sessionEnd)
            return EndedByLimit(id, false);
        if (result != Ok || code == 1 || stopFlag) break;
    }
    rdwr->ClearSessionDeadline();
    return result;
}

ResultCode CProtocol::EndedByLimit(const char* id, bool idle) {
    rdwr->ClearSessionDeadline();
    SendStatus(-130, "Timed out");
    if (idle)
        LogTraffic(peerLabel.c_str(), 0, id, "Session closed: no transfer for %d s", idleLimitSec);
    else
        LogTraffic(peerLabel.c_str(), 0, id, "Session closed: it reached its limit of %d s", sessionLimitSec);
    lastClientCode = 0;  // the line above says it all
    return Aborted;
}

ResultCode CProtocol::ReceiveCommand(int& code, char* text, std::size_t capacity, const char*) {
    ResultCode result = ReceiveStatus(code, text, capacity);
    if (result == Ok || result == SocketError || result == ZeroSocket) return result;
    SendStatus(-140, "Command received with error(s)");
    return result;
}
