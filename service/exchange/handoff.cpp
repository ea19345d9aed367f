#include "exchange/handoff.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "exchange/crc32.h"
#include "exchange/file_ops.h"
#include "exchange/records.h"
#include "host/log.h"
#include "platform/codepage.h"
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

// One side file -> target move of a hand-off; names within the device folder.
struct Move {
    std::string side, target;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;  // what the target holds once the move is done
};

// The committed hand-off as the file "HandOff" holds it, one item a line, TAB-separated.
struct Intent {
    std::string deviceId, agentName, directoryName;
    bool named = false;  // the upload as the handheld declared it
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::string name;
    std::vector<Move> moves;
    std::uint32_t recordCrc = 0;  // the record to write
    std::uint64_t recordSize = 0;
    std::string stamp;
};

std::string IntentPath(const std::string& folder) { return folder + kIntentName; }

std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (;;) {
        std::size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) return fields;
        at = tab + 1;
    }
}

std::string Format(const Intent& in) {
    std::string t = "device\t" + in.deviceId + "\nagent\t" + in.agentName + "\ndirectory\t" + in.directoryName +
                    "\nupload\t" + (in.named ? "1" : "0") + "\t" + std::to_string(in.size) + "\t" +
                    std::to_string(in.crc) + "\t" + in.name + "\n";
    for (const Move& m : in.moves)
        t += "move\t" + std::to_string(m.size) + "\t" + std::to_string(m.crc) + "\t" + m.side + "\t" + m.target + "\n";
    t += "record\t" + std::to_string(in.recordCrc) + "\t" + std::to_string(in.recordSize) + "\t" + in.stamp + "\nend\n";
    return t;
}

bool ReadIntent(const std::string& folder, Intent* in) {
    FileHandle f(FileOpen(IntentPath(folder), "rb"));
    if (!f) return false;
    std::string text;
    char buffer[1024];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) text.append(buffer, n);
    bool ended = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) return false;
        std::string line = text.substr(at, nl - at);
        std::vector<std::string> f = Split(line);
        at = nl + 1;
        const std::string& key = f[0];
        // A name is the rest of its line, whatever it holds.
        std::string rest = f.size() > 1 ? line.substr(key.size() + 1) : std::string();
        if (key == "device") in->deviceId = rest;
        else if (key == "agent") in->agentName = rest;
        else if (key == "directory") in->directoryName = rest;
        else if (key == "upload" && f.size() == 5) {
            in->named = f[1] == "1";
            in->size = std::strtoull(f[2].c_str(), nullptr, 10);
            in->crc = static_cast<std::uint32_t>(std::strtoul(f[3].c_str(), nullptr, 10));
            in->name = f[4];
        } else if (key == "move" && f.size() == 5) {
            Move m;
            m.size = std::strtoull(f[1].c_str(), nullptr, 10);
            m.crc = static_cast<std::uint32_t>(std::strtoul(f[2].c_str(), nullptr, 10));
            m.side = f[3];
            m.target = f[4];
            in->moves.push_back(m);
        } else if (key == "record" && f.size() == 4) {
            in->recordCrc = static_cast<std::uint32_t>(std::strtoul(f[1].c_str(), nullptr, 10));
            in->recordSize = std::strtoull(f[2].c_str(), nullptr, 10);
            in->stamp = f[3];
        } else if (key == "end") {
            ended = true;
        } else {
            return false;
        }
    }
    return ended && !in->deviceId.empty() && !in->name.empty() && !in->directoryName.empty() && !in->stamp.empty();
}

bool WriteIntent(const std::string& folder, const Intent& in) {
    return ReplaceFileContent(IntentPath(folder), Format(in));  // flushed, renamed, the rename flushed
}

void DropIntent(const std::string& folder) {
    if (RemoveFile(IntentPath(folder))) FlushFolder(FolderOf(IntentPath(folder)));
}

std::uint64_t SizeOf(const std::string& path) {
    FileItem item;
    return GetFileItem(path, &item) && !item.IsFolder() ? item.size : ~0ull;
}

// The file holds exactly these bytes (by size and CRC).
bool Holds(const std::string& path, std::uint64_t size, std::uint32_t crc) {
    return SizeOf(path) == size && FileCrc32(path) == crc;
}

enum class Rolled { Done, Pending, Dropped };

// The one roll-forward of a committed hand-off (above).
// `fresh`: the first delivery, which always records (an upload of the same bytes as the one
// recorded is new data for 1C); a replay records only what is not there yet.
Rolled RollForward(const HandOffParty& party, const Intent& in, Clock::time_point deadline, bool fresh) {
    const std::string& folder = party.deviceFolder;
    const char* kept[] = {kReplacedName, kReplacedCopyName};
    for (std::size_t i = 0; i < in.moves.size(); ++i) {
        const Move& m = in.moves[i];
        std::string target = folder + m.target, side = folder + m.side;
        if (Holds(target, m.size, m.crc)) continue;
        // A target gone after its record was written is one 1C took: the hand-off was complete
        // (the record follows the moves), and a retry must not deliver it a second time.
        if (!fresh && !FileExists(target) && !FileExists(side) &&
            IsRecorded(in.deviceId.c_str(), party.exchangeFolder, in.directoryName.c_str(), in.name.c_str(),
                       in.recordCrc, in.stamp.c_str()))
            continue;
        // The first delivery's side files were written, their CRC taken as they were written,
        // and flushed by this process just before the commit: only a replay reads them again.
        if (!fresh && !Holds(side, m.size, m.crc)) {
            DropIntent(folder);
            LogTraffic(party.peerLabel.c_str(), 1, in.deviceId.c_str(),
                       "%s: the hand-off could not be completed (%s is gone); nothing recorded, the upload is taken "
                       "again",
                       in.name.c_str(), m.side.c_str());
            return Rolled::Dropped;
        }
        if (!WaitForLockToGo(party, deadline)) return Rolled::Pending;
        FileItem old;
        bool replacing = GetFileItem(target, &old) && !old.IsFolder();
        if (replacing && !in.named) {
            std::uint32_t recorded = 0;
            if (RecordedCrc(in.deviceId.c_str(), party.exchangeFolder, in.directoryName + "\\" + in.name, &recorded) &&
                recorded != in.recordCrc) {
                HandOffParty p = party;
                p.deviceId = in.deviceId;
                LogReplacedBefore1CTookIt(p, recorded, old.size);
            }
        }
        // The file replaced keeps a second name until the handheld's next command: freeing a
        // large file's space takes the file system tens of milliseconds.
        if (replacing && i < 2) {
            RemoveFile(folder + kept[i]);
            LinkFile(target, folder + kept[i]);
        }
        if (!ReplaceWaiting(side, target, MsLeft(deadline), party.cancelled)) return Rolled::Pending;
        if (!FlushFolder(FolderOf(target))) return Rolled::Pending;
    }
    // The record follows the files it describes.
    if ((fresh || !IsRecorded(in.deviceId.c_str(), party.exchangeFolder, in.directoryName.c_str(),
                              in.name.c_str(), in.recordCrc, in.stamp.c_str())) &&
        !RecordTransfer(in.deviceId.c_str(), in.agentName.c_str(), party.exchangeFolder, in.directoryName.c_str(),
                        in.name.c_str(), 1, party.peerLabel.c_str(), in.recordCrc, in.recordSize, in.stamp.c_str()))
        return Rolled::Pending;
    return Rolled::Done;
}

// What a finished hand-off leaves: the files it replaced, a named part handed on (a new one
// starts over) and the CRC of a partial upload that is gone.
void LetGo(const std::string& folder) {
    ReleaseReplaced(folder);
    RemoveFile(folder + kNamedPartialName);
    if (!FileExists(folder + kPartialName)) RemoveFile(folder + "CRC");
}

// Commits the hand-off and rolls it forward. When nothing was moved yet and the roll-forward
// cannot go on (1C's lock, a target held open), the intent is withdrawn: the folder is then as
// it was before, the partial upload resumable.
bool Deliver(const HandOffParty& party, const Intent& in, long waitMs) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    ReleaseReplaced(party.deviceFolder);
    if (!WaitForLockToGo(party, deadline)) return Failed(party, in.name);
    if (!WriteIntent(party.deviceFolder, in)) return Failed(party, in.name);
    Rolled r = RollForward(party, in, deadline, true);
    if (r == Rolled::Done) return true;
    if (r == Rolled::Pending) {
        bool untouched = true;
        for (const Move& m : in.moves)
            untouched = untouched && !Holds(party.deviceFolder + m.target, m.size, m.crc);
        if (untouched) DropIntent(party.deviceFolder);
    }
    return Failed(party, in.name);
}

Intent NewIntent(const HandOffParty& party, bool named, const std::string& name, std::uint64_t size,
                 std::uint32_t crc) {
    Intent in;
    in.deviceId = party.deviceId;
    in.agentName = party.agentName;
    in.directoryName = party.directoryName;
    in.named = named;
    in.size = size;
    in.crc = crc;
    in.name = name;
    char stamp[32];
    FormatNow(stamp);
    in.stamp = stamp;
    return in;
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

bool HandOffUpload(const HandOffParty& party, const std::string& name, std::uint64_t size, std::uint32_t crc,
                   std::uint32_t fileCrc, long waitMs) {
    Intent in = NewIntent(party, false, name, size, crc);
    Move m;
    m.side = kPartialName;
    m.target = name;
    m.size = size;
    m.crc = fileCrc;
    in.moves.push_back(m);
    in.recordCrc = fileCrc;
    in.recordSize = size;
    return Deliver(party, in, waitMs);
}

std::uint64_t NamedHandOffSpace(const std::string& folder, const std::string& name, std::uint64_t partSize) {
    std::uint64_t collected = SizeOf(folder + name + kCollectedSuffix);
    if (collected == ~0ull) collected = 0;
    return 2 * (collected + partSize);
}

bool HandOffNamed(const HandOffParty& party, const std::string& name, std::uint64_t size, std::uint32_t crc,
                  long waitMs) {
    const std::string& folder = party.deviceFolder;
    std::string collected = folder + name + kCollectedSuffix, target = folder + name;
    // name.clt with the new part and its copy for `name` are built beside them and on the
    // disk before the commit; the previous files stand until then.
    std::uint64_t free = 0;
    if (FreeDiskSpace(folder, &free) && NamedHandOffSpace(folder, name, size) + FreeSpaceReserve(folder) > free) {
        LogTraffic(party.peerLabel.c_str(), 1, party.deviceId.c_str(),
                   "%s: no room on the disk above its reserve to hand it on", name.c_str());
        return Failed(party, name);
    }
    Move clt, copy;
    if (!BuildSideFile(&collected, folder + kNamedPartialName, collected, &clt.crc, &clt.size) ||
        !BuildSideFile(nullptr, SidePath(collected), target, &copy.crc, &copy.size)) {
        RemoveFile(SidePath(collected));
        RemoveFile(SidePath(target));
        return Failed(party, name);
    }
    Intent in = NewIntent(party, true, name, size, crc);
    clt.side = name + kCollectedSuffix + ".new";
    clt.target = name + kCollectedSuffix;
    copy.side = name + ".new";
    copy.target = name;
    in.moves = {clt, copy};
    in.recordCrc = clt.crc;
    in.recordSize = clt.size;
    if (Deliver(party, in, waitMs)) {
        RemoveFile(folder + kNamedPartialName);
        return true;
    }
    if (!HasIntent(folder)) {
        RemoveFile(SidePath(collected));
        RemoveFile(SidePath(target));
    }
    return false;
}

bool RepeatsDelivery(const std::string& folder, bool named, const std::string& name, std::uint64_t size,
                     std::uint32_t crc) {
    Intent in;
    return crc != 0 && ReadIntent(folder, &in) && in.named == named && in.name == name && in.size == size &&
           in.crc == crc;
}

bool HasIntent(const std::string& folder) { return FileExists(IntentPath(folder)); }

bool FinishDelivery(const HandOffParty& party, long waitMs) {
    Intent in;
    if (!ReadIntent(party.deviceFolder, &in)) {
        if (HasIntent(party.deviceFolder)) DropIntent(party.deviceFolder);  // not one this service can read
        LetGo(party.deviceFolder);  // what a delivery a stop came after kept
        return true;
    }
    Rolled r = RollForward(party, in, Clock::now() + std::chrono::milliseconds(waitMs), false);
    if (r == Rolled::Pending) return Failed(party, in.name);
    return true;
}

void ConfirmDelivery(const HandOffParty& party, long waitMs) {
    const std::string& folder = party.deviceFolder;
    if (HasIntent(folder)) {
        if (!FinishDelivery(party, waitMs)) return;  // kept for the next try
        // A side file still there was not needed: its target held the same bytes already.
        Intent in;
        if (ReadIntent(folder, &in))
            for (const Move& m : in.moves) RemoveFile(folder + m.side);
        LetGo(folder);  // before the intent goes, so that no order of a cut leaves them alone
        DropIntent(folder);
    }
    LetGo(folder);
}

void FinishAllDeliveries(const std::string& exchangeFolder, const std::vector<std::string>& directories) {
    for (const std::string& dir : directories) {
        HandOffParty party;
        party.exchangeFolder = exchangeFolder;
        party.deviceFolder = JoinPath(exchangeFolder, dir);
        party.deviceFolder.push_back(kPathSep);
        party.directoryName = dir;
        party.peerLabel = "start";
        if (HasIntent(party.deviceFolder)) FinishDelivery(party, 0);
    }
}

void ReleaseReplaced(const std::string& folder) {
    RemoveFile(folder + kReplacedName);
    RemoveFile(folder + kReplacedCopyName);
}

void SweepSideFiles(const std::string& folder) {
    if (HasIntent(folder)) return;
    std::vector<FileItem> items;
    ListFolder(folder, &items);
    for (const FileItem& item : items) {
        const std::string& n = item.name;
        if (!item.IsFolder() && n.size() > 4 && AnsiCompareNoCase(n.c_str() + n.size() - 4, ".new") == 0)
            RemoveFile(folder + n);
    }
}

void LogReplacedBefore1CTookIt(const HandOffParty& party, std::uint32_t crc, std::uint64_t size) {
    LogTraffic(party.peerLabel.c_str(), 1, party.deviceId.c_str(), "To1C.zip replaced before 1C took it: CRC %lu size %llu",
               static_cast<unsigned long>(crc), static_cast<unsigned long long>(size));
}
