// The device folder's hand-off files between a handheld's session and 1C: 1C's lock, the
// connection stamp, the partial upload and the delivery of a finished one. The protocol calls
// in here with what a hand-off needs; nothing here knows of the protocol.
//
// A delivery is committed by the file "Delivered" (what was delivered: default or named, name,
// size, CRC, and the CRC and size of the file recorded), written to the disk before the first
// step that 1C could see. From then on the hand-off is finished by whoever finds it (the
// delivering session, the device's next authorization, a repeated upload), each step done at
// most once. "Delivered" stays until the handheld sends its next command after the +150: an
// upload that repeats it before that is the same upload sent again because the +150 was lost.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

constexpr char kTransName[] = "From1C_trans.zip";     // the download's copy of From1C.zip
constexpr char kPartialName[] = "download.tmp";       // the default upload while it arrives
constexpr char kNamedPartialName[] = "dwnldclt.tmp";  // a named upload while it arrives
constexpr char kDeliveredName[] = "Delivered";        // the committed delivery (above)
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

// Hands a complete, checked upload of `size` bytes to 1C and records it, every
// step on the disk when it returns true. False (logged) when it could not be handed on within
// `waitMs` or not recorded; the handheld's next session then resumes it or has it recognised.
// The default upload (download.tmp) replaces `name` in one step; a named one (dwnldclt.tmp)
// is appended to name.clt, which is then copied over `name`.
// `crc` is the one the handheld declared (0: unchecked), `fileCrc` that of the data received.
bool HandOffUpload(const HandOffParty& party, const std::string& name, std::uint32_t size, std::uint32_t crc,
                   std::uint32_t fileCrc, long waitMs);
bool HandOffNamed(const HandOffParty& party, const std::string& name, std::uint32_t size, std::uint32_t crc,
                  long waitMs);
// Whether a 212 repeats the committed delivery (same kind, name, size and a non-zero CRC).
bool RepeatsDelivery(const std::string& deviceFolder, bool named, const std::string& name, std::uint32_t size,
                     std::uint32_t crc);
// Finishes a committed delivery found in the folder (a no-op without one); false (logged) when
// a step still fails.
bool FinishDelivery(const HandOffParty& party, long waitMs);
// The handheld went on after the +150: the delivery is confirmed and an equal upload is new.
void ConfirmDelivery(const std::string& deviceFolder);
// Lets go of the file a delivered upload replaced (kept aside until the +150 was sent, so that
// freeing its space does not delay the acknowledgement); also one left by a stop.
void ReleaseReplaced(const std::string& deviceFolder);
