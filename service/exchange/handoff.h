// The device folder's hand-off files between a handheld's session and 1C: 1C's lock, the
// connection stamp, the partial upload and the delivery of a finished one. The protocol calls
// in here with what a hand-off needs; nothing here knows of the protocol.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr char kTransName[] = "From1C_trans.zip";     // the download's copy of From1C.zip
constexpr char kPartialName[] = "download.tmp";       // the default upload while it arrives
constexpr char kNamedPartialName[] = "dwnldclt.tmp";  // a named upload while it arrives
constexpr char kIntentName[] = "HandOff";            // the committed hand-off (below)
constexpr char kCollectedSuffix[] = ".clt";          // name.clt collects a named upload's parts
constexpr char kReplacedName[] = "replaced.tmp";      // the file an upload replaced, until its +150
constexpr char kReplacedCopyName[] = "replaced.cpy";  // the copy a named upload replaced, the same

// The device and session a hand-off is for: where it goes, what the records and the log say.
struct HandOffParty {
    std::string exchangeFolder;
    std::string deviceFolder;  // ends with a separator
    std::string directoryName;
    std::string deviceId;
    std::string agentName;
    std::string peerLabel;
    std::function<bool()> cancelled;  // ends the waits early (the session was superseded)
};

// 1C's lock: the folder is locked while the file "lock" exists (1C may hold it open without
// sharing). At authorization: waits up to 10 s for it to go; true while it stays.
bool IsLockedBy1C(const std::string& deviceFolder, const std::function<bool()>& cancelled);
bool LockExists(const std::string& deviceFolder);
void WriteLastConnectionTime(const std::string& deviceFolder, const char* deviceId, const char* agentName);

// What an interrupted upload left: download.tmp's size and the CRC stored beside it (0 when
// there is no CRC file).
struct PartialUpload {
    bool present = false;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
};
PartialUpload ReadPartialUpload(const std::string& deviceFolder);

// Free space no upload may take from the disk of the device folders: `mb` MiB, or with 0 the
// smaller of 64 MiB and 1 % of the disk. Process-wide, set at every configuration load.
void SetFreeSpaceReserve(std::uint32_t mb);
std::uint64_t FreeSpaceReserve(const std::string& folder);

// A finished upload is handed to 1C in one shape. Every file 1C will see is first built as a
// side file and flushed (download.tmp for the default upload; name.clt.new and name.new for a
// named one). Then one intent record, "HandOff" (device, upload, each side->target move with
// the size and CRC the target must have, the record to write), is written beside, flushed and
// renamed, the folder flushed: that is the commit. One roll-forward finishes it for the first
// delivery, at the device's next authorization, at a service start and for a repeated upload
// alike, deciding what is done by content only: a target that already has its size and CRC is
// skipped, else its side file with them is moved over it, else the intent cannot be completed
// and is dropped with nothing recorded (the handheld's retry is a fresh delivery); the record
// follows when it is not there yet. After the +150 the intent stays until the handheld's next
// command: a 212 that repeats it then is the same upload sent again because the +150 was lost.
// The intent and the side files have names no upload may take (see upload_name.h).
// Each call returns true when the upload is in place and recorded, on the disk; false (logged)
// when it could not be handed on within `waitMs`.
// `crc` is the one the handheld declared (0: unchecked), `fileCrc` that of the data received.
bool HandOffUpload(const HandOffParty& party, const std::string& name, std::uint64_t size, std::uint32_t crc,
                   std::uint32_t fileCrc, long waitMs);
// A named upload (dwnldclt.tmp) is appended to name.clt, which is then copied over `name`.
bool HandOffNamed(const HandOffParty& party, const std::string& name, std::uint64_t size, std::uint32_t crc,
                  long waitMs);
// The disk space a named hand-off of a part of `partSize` bytes builds: name.clt with the part,
// twice (the new name.clt and its copy for name).
std::uint64_t NamedHandOffSpace(const std::string& deviceFolder, const std::string& name, std::uint64_t partSize);
// Whether a 212 repeats the committed hand-off (same kind, name, size and a non-zero CRC).
bool RepeatsDelivery(const std::string& deviceFolder, bool named, const std::string& name, std::uint64_t size,
                     std::uint32_t crc);
// Rolls forward a committed hand-off found in the folder. True when there is none or it is
// complete (or could not be completed and was dropped); false (logged) while a step fails.
bool FinishDelivery(const HandOffParty& party, long waitMs);
// Whether the folder holds a committed hand-off (complete or not).
bool HasIntent(const std::string& deviceFolder);
// The handheld sent its next command: the hand-off is finished and let go of (the intent, the
// files it replaced and the partial upload's CRC).
void ConfirmDelivery(const HandOffParty& party, long waitMs);
// At a service start: every device folder's committed hand-off is rolled forward, so that no
// moved file waits for its device's next session under the record of the file before it.
void FinishAllDeliveries(const std::string& exchangeFolder, const std::vector<std::string>& directories);
// Lets go of the files a delivered upload replaced (kept under a second name until the
// +150 is out, so that freeing their space does not delay it).
void ReleaseReplaced(const std::string& deviceFolder);
// Removes side files an interrupted preparation left (any "*.new" of the device folder) when no
// hand-off is committed there.
void SweepSideFiles(const std::string& deviceFolder);
// One log line when an upload replaces a To1C.zip that 1C has not taken yet (its record is
// still there).
void LogReplacedBefore1CTookIt(const HandOffParty& party, std::uint32_t crc, std::uint64_t size);
