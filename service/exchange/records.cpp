#include "exchange/records.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "exchange/file_ops.h"
#include "exchange/handoff.h"
#include "exchange/text_table.h"
#include "host/log.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "transfer_records.h"

namespace {
// Serialises every rewrite of Status.txt and Stack.txt and the replacement of the queue.
std::mutex& ExchangeLock() {
    static std::mutex lock;
    return lock;
}
// How long a record waits for the records of other sessions: the hand-off as a whole must end
// within the handheld's 30 s.
constexpr int kRecordLockWaitMs = 5000;
typedef std::lock_guard<std::mutex> Hold;

// The exchange-folder lock taken within kRecordLockWaitMs, or not owned. Polled with try_lock
// rather than a timed mutex: a record is rare and short, and the sanitizers see this lock.
std::unique_lock<std::mutex> LockForRecord() {
    std::unique_lock<std::mutex> hold(ExchangeLock(), std::try_to_lock);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRecordLockWaitMs);
    while (!hold.owns_lock() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        hold.try_lock();
    }
    return hold;
}
std::unique_ptr<TextTable> handoffQueue;

// The queue to work with while the lock is held; a session that outlives a configuration
// release still gets a table of its own rather than a null one.
TextTable& Queue(std::unique_ptr<TextTable>& fallback) {
    if (handoffQueue) return *handoffQueue;
    fallback.reset(new TextTable);
    return *fallback;
}

// Record paths use the office's separator; on POSIX the file system wants '/'.
std::string LocalPath(const std::string& relative) {
    std::string p = relative;
    for (char& c : p)
        if (c == '\\' || c == '/') c = kPathSep;
    return p;
}

// Whether the folder of a record's file holds a committed hand-off. Its roll-forward takes a
// target 1C took (gone) as delivered only while the record of it is there: dropped before the
// hand-off is let go of, the handheld's retry would be delivered a second time.
bool CommittedHandOffIn(const std::string& exchangeFolder, const std::string& relative) {
    std::size_t sep = relative.find_last_of("\\/");
    if (sep == std::string::npos) return false;
    std::string folder = JoinPath(exchangeFolder, LocalPath(relative.substr(0, sep)));
    folder.push_back(kPathSep);
    return HasIntent(folder);
}

bool SamePath(const std::string& a, const std::string& b) {
    return AnsiCompareNoCase(a.c_str(), b.c_str()) == 0;
}

// The device's first row after `after`: identifiers ignoring case, as authorization takes them.
int FindDevice(const TextTable& table, const char* deviceId, int after) {
    for (int j = after + 1; j < table.Count(); ++j) {
        TextTable& t = const_cast<TextTable&>(table);
        t.Select(j);
        if (AnsiCompareNoCase(TextTable::GetField(t.Current(), kRecDeviceId).c_str(), deviceId) == 0) return j;
    }
    return -1;
}

// Loads a record file. Where a replacement deletes the old file before it renames the new one
// (FAT), a cut between the two leaves only the complete, flushed side file: that is the file.
bool LoadRecords(TextTable& table, const std::string& path, bool* missing) {
    if (table.Load(path, missing)) return true;
    if (!*missing || !FileExists(SidePath(path))) return *missing;
    bool sideMissing = false;
    bool read = table.Load(SidePath(path), &sideMissing);
    table.SetPath(path);
    return read || sideMissing;
}
// Puts the record into Status.txt (the device's default upload) or Stack.txt; "" when written,
// else what failed. A record file that is there but cannot be read fails the record: written
// afresh it would lose every other device's record.
std::string WriteRecord(TextTable& table, const std::string& exchangeFolder, const char* deviceId,
                        const char* agentName, const std::string& relative, const char* stamp,
                        std::uint32_t crc) {
    bool missing = false;
    if (!LoadRecords(table, JoinPath(exchangeFolder, kStatusFileName), &missing))
        return "Could not read Status.txt";
    std::string row;
    bool differs = false;
    int i = FindDevice(table, deviceId, -1);
    if (i >= 0) {
        table.Select(i);
        row = table.Current();
        differs = !SamePath(TextTable::GetField(row, kRecFile), relative);
    }
    row = TextTable::SetField(row, kRecDeviceId, deviceId);
    row = TextTable::SetField(row, kRecAgent, agentName);
    row = TextTable::SetField(row, kRecFile, relative);
    row = TextTable::SetField(row, kRecTime, stamp);
    row = TextTable::SetField(row, kRecCrc, std::to_string(crc));
    if (differs) {
        table.Clear();  // Status.txt keeps its record of the device's default upload
        if (!LoadRecords(table, JoinPath(exchangeFolder, kStackFileName), &missing))
            return "Could not read Stack.txt";
        int found = -1;
        for (int j = FindDevice(table, deviceId, -1); j >= 0; j = FindDevice(table, deviceId, j)) {
            table.Select(j);
            if (SamePath(TextTable::GetField(table.Current(), kRecFile), relative)) {
                found = j;
                break;
            }
        }
        if (found < 0) table.Append();
        table.SetCurrent(row);
        return table.Save() ? "" : "Could not write Stack.txt";
    }
    if (i < 0) table.Append();
    table.SetCurrent(row);
    return table.Save() ? "" : "Could not write Status.txt";
}
}  // namespace

void InitExchangeLock() { ExchangeLock(); }

void RecreateHandoffQueue() {
    Hold hold(ExchangeLock());
    handoffQueue.reset(new TextTable);
}

void ReleaseHandoffQueue() {
    Hold hold(ExchangeLock());
    handoffQueue.reset();
}

void CleanStack(const std::string& exchangeFolder) {
    Hold hold(ExchangeLock());
    std::string stackPath = JoinPath(exchangeFolder, kStackFileName);
    if (!FileExists(stackPath)) return;
    std::unique_ptr<TextTable> fallback;
    TextTable& table = Queue(fallback);
    if (!table.Load(stackPath)) return;
    table.Select(0);
    while (!table.AtEnd()) {
        std::string relative = TextTable::GetField(table.Current(), 2);
        if (!relative.empty() && (FileExists(JoinPath(exchangeFolder, LocalPath(relative))) ||
                                  CommittedHandOffIn(exchangeFolder, relative))) {
            if (!table.Next()) break;
        } else {
            table.DeleteCurrent();
        }
    }
    if (table.Count() == 0) {
        table.Clear();
        RemoveFile(stackPath);
    } else if (!table.Save()) {
        LogMessage("Could not write Stack.txt");
    }
}

bool RecordTransfer(const char* deviceId, const char* agentName, const std::string& exchangeFolder,
                    const char* directoryName, const char* fileName, int direction,
                    const char* peerLabel, std::uint32_t crc, std::uint64_t size, const char* given) {
    std::string relative = std::string(directoryName) + "\\" + fileName;
    char stamp[32];
    if (given) std::snprintf(stamp, sizeof stamp, "%s", given);
    else FormatNow(stamp);

    std::string failed;  // what went wrong with which record file
    if (direction == 1) {
        std::unique_lock<std::mutex> hold = LockForRecord();
        if (!hold.owns_lock()) {
            failed = "Could not write Status.txt";
        } else {
            std::unique_ptr<TextTable> fallback;
            TextTable& table = Queue(fallback);
            failed = WriteRecord(table, exchangeFolder, deviceId, agentName, relative, stamp, crc);
        }
    }
    if (!failed.empty()) {
        LogTraffic(peerLabel, direction, deviceId, "%s: record of %s not written", failed.c_str(), relative.c_str());
        return false;
    }
    LogTraffic(peerLabel, direction, deviceId, "%s %s %s %lu %llu", agentName, relative.c_str(),
               stamp, static_cast<unsigned long>(crc), static_cast<unsigned long long>(size));
    return true;
}

bool IsRecorded(const char* deviceId, const std::string& exchangeFolder, const char* directoryName,
                const char* fileName, std::uint32_t crc, const char* stamp) {
    std::string relative = std::string(directoryName) + "\\" + fileName;
    std::unique_lock<std::mutex> hold = LockForRecord();
    if (!hold.owns_lock()) return false;
    TextTable table;
    for (const char* name : {kStatusFileName, kStackFileName}) {
        table.Load(JoinPath(exchangeFolder, name));  // a record only in a side file is written again
        for (int j = FindDevice(table, deviceId, -1); j >= 0; j = FindDevice(table, deviceId, j)) {
            table.Select(j);
            const std::string& row = table.Current();
            if (SamePath(TextTable::GetField(row, kRecFile), relative) &&
                TextTable::GetField(row, kRecCrc) == std::to_string(crc) &&
                (!stamp || TextTable::GetField(row, kRecTime) == stamp))
                return true;
        }
    }
    return false;
}

bool RecordedCrc(const char* deviceId, const std::string& exchangeFolder, const std::string& relative,
                 std::uint32_t* crc) {
    std::unique_lock<std::mutex> hold = LockForRecord();
    if (!hold.owns_lock()) return false;
    TextTable table;
    bool missing = false;
    LoadRecords(table, JoinPath(exchangeFolder, kStatusFileName), &missing);
    int j = FindDevice(table, deviceId, -1);
    if (j < 0) return false;
    table.Select(j);
    if (!SamePath(TextTable::GetField(table.Current(), kRecFile), relative)) return false;
    *crc = static_cast<std::uint32_t>(std::strtoul(TextTable::GetField(table.Current(), kRecCrc).c_str(), nullptr, 10));
    return true;
}
