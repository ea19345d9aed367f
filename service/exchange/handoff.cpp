#include "exchange/handoff.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "exchange/file_ops.h"
#include "exchange/records.h"
#include "host/log.h"
#include "platform/files.h"

namespace {
typedef std::chrono::steady_clock Clock;

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::atomic<std::uint32_t> reserveMb{0};

bool Stop(const HandOffParty& party) { return party.cancelled && party.cancelled(); }

long MsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<long>(left) : 0;
}

// 1C holds the folder while it works on the files there: the finished upload must not
// replace the file it is processing. Bounded like the lock wait at authorization.
bool WaitForLockToGo(const HandOffParty& party, Clock::time_point deadline) {
    while (LockExists(party.deviceFolder)) {
        if (Stop(party) || Clock::now() >= deadline) return false;
        Sleep(100);
    }
    return true;
}

bool Failed(const HandOffParty& party, const std::string& name) {
    LogTraffic(party.peerLabel.c_str(), 1, party.deviceId.c_str(),
               "%s could not be handed to 1C; the upload is kept for the next session", name.c_str());
    return false;
}

// The committed delivery, as "Delivered" holds it: named|size|crc|recordCrc|recordSize|name.
struct Delivery {
    bool named = false;
    std::uint32_t size = 0;
    std::uint32_t crc = 0;
    std::uint32_t recordCrc = 0;     // of the file the record names (name.clt's copy when named)
    std::uint64_t recordSize = 0;
    std::string name;
};

std::string DeliveredPath(const std::string& folder) { return folder + kDeliveredName; }

bool ReadDelivery(const std::string& folder, Delivery* d) {
    FileHandle f(FileOpen(DeliveredPath(folder), "rb"));
    if (!f) return false;
    char text[512] = {};
    std::size_t n = std::fread(text, 1, sizeof text - 1, f.get());
    text[n] = '\0';
    unsigned named = 0;
    unsigned long size = 0, crc = 0, recordCrc = 0;
    unsigned long long recordSize = 0;
    int used = 0;
    if (std::sscanf(text, "%u|%lu|%lu|%lu|%llu|%n", &named, &size, &crc, &recordCrc, &recordSize, &used) != 5 ||
        used <= 0)
        return false;
    d->named = named != 0;
    d->size = static_cast<std::uint32_t>(size);
    d->crc = static_cast<std::uint32_t>(crc);
    d->recordCrc = static_cast<std::uint32_t>(recordCrc);
    d->recordSize = recordSize;
    d->name = text + used;
    return !d->name.empty();
}

bool WriteDelivery(const std::string& folder, const Delivery& d) {
    char text[512];
    std::snprintf(text, sizeof text, "%u|%lu|%lu|%lu|%llu|%s", d.named ? 1u : 0u, static_cast<unsigned long>(d.size),
                  static_cast<unsigned long>(d.crc), static_cast<unsigned long>(d.recordCrc),
                  static_cast<unsigned long long>(d.recordSize), d.name.c_str());
    return ReplaceFileContent(DeliveredPath(folder), text);  // flushed, renamed, the rename flushed
}

void DropDelivery(const std::string& folder) {
    if (RemoveFile(DeliveredPath(folder))) FlushFolder(FolderOf(DeliveredPath(folder)));
}

// A fresh delivery is always recorded (an upload of the same bytes after a confirmed one is
// new data for 1C); a delivery finished later only when its record is not there yet.
bool Record(const HandOffParty& party, const Delivery& d, bool fresh) {
    if (!fresh && IsRecorded(party.deviceId.c_str(), party.exchangeFolder, party.directoryName.c_str(),
                             d.name.c_str(), d.recordCrc))
        return true;  // recorded before the +150 was lost
    return RecordTransfer(party.deviceId.c_str(), party.agentName.c_str(), party.exchangeFolder,
                          party.directoryName.c_str(), d.name.c_str(), 1, party.peerLabel.c_str(), d.recordCrc,
                          d.recordSize);
}

std::uint64_t SizeOf(const std::string& path) {
    FileItem item;
    return GetFileItem(path, &item) && !item.IsFolder() ? item.size : ~0ull;
}

// Puts `path` back as it was before a hand-off that failed: the file kept aside under `kept`
// when there was one, else no file at all.
bool PutBack(const std::string& kept, const std::string& path, bool had) {
    if (had) return RenameReplace(kept, path);
    RemoveFile(path);
    return !FileExists(path);
}

// Moves the side file of `target` over it when it is the one the delivery built (by size).
bool CommitSide(const HandOffParty& party, const std::string& target, std::uint64_t size, Clock::time_point deadline) {
    std::string side = SidePath(target);
    if (!FileExists(side)) return true;  // moved already
    if (SizeOf(side) != size) {
        RemoveFile(side);  // left by an attempt that was never committed
        return true;
    }
    return ReplaceWaiting(side, target, MsLeft(deadline), party.cancelled);
}

// The steps after the commit; each is skipped when done already.
bool Finish(const HandOffParty& party, const Delivery& d, Clock::time_point deadline, bool fresh) {
    const std::string& folder = party.deviceFolder;
    if (d.named) {
        std::string collected = folder + d.name + ".clt";
        if (!CommitSide(party, collected, d.recordSize, deadline) || !CommitSide(party, folder + d.name, d.recordSize, deadline))
            return Failed(party, d.name);
        FlushFolder(FolderOf(collected));
        if (!Record(party, d, fresh)) return false;
        RemoveFile(folder + kNamedPartialName);
        return true;
    }
    std::string partial = folder + kPartialName;
    // download.tmp is the committed file only while its CRC file says so; after the rename it
    // is gone or a new upload of another file.
    if (FileExists(partial) && SizeOf(partial) == d.size && FileExists(folder + "CRC") && ReadCrcFile(folder) == d.crc) {
        if (!ReplaceWaiting(partial, folder + d.name, MsLeft(deadline), party.cancelled)) return Failed(party, d.name);
        if (!FlushFolder(FolderOf(partial))) return Failed(party, d.name);
    }
    if (!Record(party, d, fresh)) return false;
    if (!FileExists(partial)) RemoveFile(folder + "CRC");
    return true;
}
}  // namespace

bool LockExists(const std::string& folder) { return FileExists(folder + "lock"); }

bool IsLockedBy1C(const std::string& folder, const std::function<bool()>& cancelled) {
    for (int waits = 0;; ++waits) {
        if (!LockExists(folder)) return false;
        if (waits >= 20 || (cancelled && cancelled())) return true;
        Sleep(500);
    }
}

void WriteLastConnectionTime(const std::string& folder, const char* id, const char* agent) {
    FileHandle f(FileOpen((folder + "LastConnectionTime").c_str(), "wb"));
    if (!f) return;
    std::fprintf(f.get(), "%s|%s|%lu", id, agent,
                 static_cast<unsigned long>(static_cast<std::uint32_t>(std::time(nullptr))));
}

PartialUpload ReadPartialUpload(const std::string& folder) {
    PartialUpload p;
    p.present = FileOpens(JoinPath(folder, kPartialName), &p.size);
    if (p.present && FileExists(JoinPath(folder, "CRC"))) p.crc = ReadCrcFile(folder);
    return p;
}

void SetFreeSpaceReserve(std::uint32_t mb) { reserveMb = mb; }

std::uint64_t FreeSpaceReserve(const std::string& folder) {
    std::uint32_t mb = reserveMb.load();
    if (mb != 0) return static_cast<std::uint64_t>(mb) << 20;
    std::uint64_t free = 0, total = 0;
    std::uint64_t reserve = 64ull << 20;
    if (FreeDiskSpace(folder, &free, &total) && total / 100 < reserve) reserve = total / 100;
    return reserve;
}

bool HandOffUpload(const HandOffParty& party, const std::string& name, std::uint32_t size, std::uint32_t crc,
                   std::uint32_t fileCrc, long waitMs) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    const std::string& folder = party.deviceFolder;
    // Until the commit the partial file and its CRC stay for a resume at the next session.
    if (!WaitForLockToGo(party, deadline)) return Failed(party, name);
    Delivery d;
    d.size = size;
    d.crc = crc;
    d.recordCrc = fileCrc;
    d.recordSize = size;
    d.name = name;
    if (!WriteDelivery(folder, d)) return Failed(party, name);
    // The complete file replaces the previous one in one step (a target held open by a reader
    // refuses the rename for a while), then the record follows.
    std::string partial = folder + kPartialName, target = folder + name, kept = folder + kReplacedName;
    // The file replaced keeps a second name until the +150 is out: freeing a large file's space
    // takes the file system tens of milliseconds, and a failed record can put it back.
    ReleaseReplaced(folder);
    bool keptOld = FileExists(target) && LinkFile(target, kept);
    if (!ReplaceWaiting(partial, target, MsLeft(deadline), party.cancelled) || !FlushFolder(FolderOf(target))) {
        if (FileExists(partial)) DropDelivery(folder);  // not handed on: resumable as it was
        return Failed(party, name);
    }
    if (!Record(party, d, true)) {
        // 1C must not take the new file under the old record: it goes back to download.tmp,
        // beside its CRC, for a resume at the next session, and the file the record describes
        // comes back.
        if (RenameReplace(target, partial) && PutBack(kept, target, keptOld) && FlushFolder(FolderOf(partial)))
            DropDelivery(folder);
        return false;
    }
    RemoveFile(folder + "CRC");
    return true;
}

bool HandOffNamed(const HandOffParty& party, const std::string& name, std::uint32_t size, std::uint32_t crc,
                  long waitMs) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    const std::string& folder = party.deviceFolder;
    std::string namedPartial = folder + kNamedPartialName;
    std::string collected = folder + name + ".clt", target = folder + name;
    if (!WaitForLockToGo(party, deadline)) return Failed(party, name);
    // name.clt with the new part and its copy for `name` are built beside them and on the
    // disk before the commit; the previous files stand until then.
    Delivery d;
    d.named = true;
    d.size = size;
    d.crc = crc;
    d.name = name;
    std::uint32_t copyCrc = 0;
    std::uint64_t copySize = 0;
    if (!BuildSideFile(&collected, namedPartial, collected, &d.recordCrc, &d.recordSize) ||
        !BuildSideFile(nullptr, SidePath(collected), target, &copyCrc, &copySize) || !WriteDelivery(folder, d)) {
        RemoveFile(SidePath(collected));
        RemoveFile(SidePath(target));
        return Failed(party, name);
    }
    // The files replaced keep second names until the +150 is out, so that a failure puts both
    // back and 1C never finds the new part under the old record.
    ReleaseReplaced(folder);
    std::string keptCollected = folder + kReplacedName, keptTarget = folder + kReplacedCopyName;
    bool hadCollected = FileExists(collected), hadTarget = FileExists(target);
    bool kept = (!hadCollected || LinkFile(collected, keptCollected)) && (!hadTarget || LinkFile(target, keptTarget));
    if (Finish(party, d, deadline, true)) return true;
    if (!kept) return false;  // without the old files Delivered stays: the next session finishes it
    bool back = PutBack(keptCollected, collected, hadCollected) && PutBack(keptTarget, target, hadTarget);
    RemoveFile(SidePath(collected));
    RemoveFile(SidePath(target));
    if (back && FlushFolder(FolderOf(collected))) DropDelivery(folder);  // the handheld sends it again
    return false;
}

bool RepeatsDelivery(const std::string& folder, bool named, const std::string& name, std::uint32_t size,
                     std::uint32_t crc) {
    Delivery d;
    return crc != 0 && ReadDelivery(folder, &d) && d.named == named && d.name == name && d.size == size && d.crc == crc;
}

bool FinishDelivery(const HandOffParty& party, long waitMs) {
    ReleaseReplaced(party.deviceFolder);  // a stop came between its delivery and the +150
    Delivery d;
    if (!ReadDelivery(party.deviceFolder, &d)) return true;
    return Finish(party, d, Clock::now() + std::chrono::milliseconds(waitMs), false);
}

void ReleaseReplaced(const std::string& folder) {
    RemoveFile(folder + kReplacedName);
    RemoveFile(folder + kReplacedCopyName);
}

void ConfirmDelivery(const std::string& folder) {
    if (FileExists(DeliveredPath(folder))) DropDelivery(folder);
}
