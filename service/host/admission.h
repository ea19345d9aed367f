// Which connections the service takes on. Connections that have not authorized yet have a
// pool of their own below the total, bounded per peer address, with new ones dropped at random
// as the pool nears its cap; a full pool makes room by closing its oldest connection that has
// sent nothing for kSilentSec (a handheld sends its code one round trip after the greeting), or
// that began its code kStallSec ago and has not finished it (a handheld's code comes in one
// piece), but not for an address that lost one so lately; the time allowed for the code shrinks as the
// pool fills. An authorized session
// counts only against the total (its device has one session at a time). An address whose
// connections keep ending unauthorized or being refused is penalized for a time that doubles
// with each repeat (an address one of whose handhelds authorized recently never is); while it
// lasts its connections are refused before they take anything. Refusals from one address are
// summarised in the log instead of one line each.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net.h"
#include "service_params.h"

// Descriptors kept for the log, the records and the files a session transfers, whatever the
// connections hold: a process out of descriptors cannot write its log nor open a device's files.
constexpr long kReservedDescriptors = 16;

class Admission {
public:
    enum Verdict { Admitted, OverTotal, OverAddress, DroppedEarly, PoolFull, Penalized };
    typedef std::chrono::steady_clock Clock;

    // Strikes (a refusal for the address's own excess, or a connection that ends without
    // authorizing) that bring a penalty, and how long they are remembered.
    static constexpr unsigned kStrikes = 16;
    static constexpr int kStrikeMemorySec = 60;
    static constexpr int kFirstPenaltySec = 2;
    // An address whose handheld authorized is spared penalties for this long.
    static constexpr int kGoodStandingSec = 600;
    // Addresses tracked for penalties at most.
    static constexpr std::size_t kMostSources = 4096;
    // A connection silent this long may be closed to make room in a full pool.
    static constexpr int kSilentSec = 3;
    // A connection that began its code this long ago and has not finished it has stalled; the
    // time counts from its first byte, once: however late that came, it keeps a place to no
    // more than kSilentSec + kStallSec, short of the full pool's time for the code.
    static constexpr int kStallSec = 1;
    // An address that lost a silent connection to make room takes no other's place this long.
    static constexpr int kDisplacedWaitSec = 30;
    // The least time for the device code, in a full pool.
    static constexpr std::uint32_t kLeastCodeSec = 5;

    void SetLimits(const ConnectionLimits& l);
    ConnectionLimits Limits();
    // Takes on a connection from `ip` on `socket` as not yet authorized. Returns its ticket (not
    // 0), or 0 with the reason in *verdict. A connection closed to make room for it has its
    // socket shut down (and its cancel flag raised, once attached); *displaced gets its address.
    std::uint64_t Admit(std::uint32_t ip, NetSocket socket, Verdict* verdict = nullptr,
                        std::uint32_t* displaced = nullptr);
    // Admit for a connection that came when the pool was full and has waited for a place since:
    // the same limits, but no early drop and no strike (it was judged when it came).
    std::uint64_t AdmitWaiting(std::uint32_t ip, NetSocket socket, Verdict* verdict = nullptr,
                               std::uint32_t* displaced = nullptr);
    // Admit for a connection that waited and has sent its whole device code meanwhile: it takes
    // a place in the total but none in the pool, whose places are for connections yet to speak
    // (within the address's penalty and the total; no strike). A code known to be a configured
    // device's is let in through a penalty too (a carrier's address is shared).
    std::uint64_t AdmitAnswered(std::uint32_t ip, NetSocket socket, Verdict* verdict = nullptr, bool known = false);
    // Whether a silent connection of `ip` was closed to make room within kDisplacedWaitSec:
    // such an address takes no other's place, and waits behind the others for a free one.
    bool LostPlaceLately(std::uint32_t ip);
    // Whether a handheld authorized from `ip` within kGoodStandingSec.
    bool InGoodStanding(std::uint32_t ip);
    // The session's cancel flag, raised when the connection is closed to make room.
    void Attach(std::uint64_t ticket, std::atomic<bool>* cancel);
    // The connection sent the first byte of its code: it is no longer silent, for kStallSec.
    void Heard(std::uint64_t ticket);
    // The connection presented a known device code: it leaves the unauthorized pool.
    void Authorized(std::uint64_t ticket);
    // Seconds a new connection has for its device code: `configured` while the pool is at most
    // half full, less as it fills, down to kLeastCodeSec when it is full.
    std::uint32_t CodeTimeSec(std::uint32_t configured);
    void Release(std::uint64_t ticket);
    int Total();
    int Unauthorized();
    // The connections held at most: MaxConnections, or fewer when the descriptor limit is low
    // (each connection may hold a socket and a file).
    std::uint32_t EffectiveMax();
    // Random numbers in [0, 100) for the early drop; tests replace them.
    void SetRandom(std::function<unsigned()> percent);
    // Milliseconds left of the address's penalty (0: none).
    std::uint32_t PenaltyLeftMs(std::uint32_t ip);
    // Refused connections of penalized addresses that may be held open (unread, no thread)
    // until their penalty ends, so that a peer that reconnects at once is kept waiting rather
    // than served refusals as fast as it can connect: what the descriptors leave, at most kMostHeld
    // (shared with the connections waiting for a place in the pool).
    std::size_t HoldRoom();
    static constexpr std::size_t kMostHeld = 4096;
    // Addresses penalized since the last call that were not penalized just before (for the
    // log: one line per address, not one per doubling; at most 64 kept).
    std::vector<std::uint32_t> TakeNewPenalties();
    // Forgets every address's strikes, penalty and standing (at stop: a service started again
    // begins afresh).
    void ForgetPenalties();
    // The clock of the penalties; tests replace it.
    void SetClock(std::function<Clock::time_point()> now);

    static Admission& Service();  // the running service's

private:
    struct Slot {
        std::uint32_t ip = 0;
        NetSocket socket = 0;
        std::atomic<bool>* cancel = nullptr;
        bool authorized = false;
        bool displaced = false;
        bool heard = false;
        bool pooled = true;         // counted in the pool of unauthorized connections
        Clock::time_point since;    // admitted
        Clock::time_point heardAt;  // the first byte of its code came
    };
    std::uint32_t EffectiveMaxLocked() const;
    std::uint32_t UnauthorizedCapLocked() const;
    struct Source {
        unsigned strikes = 0;
        Clock::time_point lastStrike, goodUntil, penaltyUntil;
        int penaltySec = 0;  // of the last penalty
        Clock::time_point displacedUntil;  // a silent connection of it was closed to make room
    };
    std::uint64_t AdmitLocked(std::uint32_t ip, NetSocket socket, Verdict* verdict, std::uint32_t* displaced,
                              bool waited);
    // A new slot's ticket; `pooled`: counted in the pool of unauthorized connections.
    std::uint64_t AddSlotLocked(std::uint32_t ip, NetSocket socket, Clock::time_point now, bool pooled);
    // Whether the slot may be closed to make room: silent kSilentSec, or its code stalled.
    bool Stale(const Slot& slot, Clock::time_point now) const;
    bool DisplaceOwnStale(std::uint32_t ip, Clock::time_point now);
    bool DisplaceSilent(std::uint32_t ip, Clock::time_point now, std::uint32_t* displaced);
    void Displace(Slot& slot);
    void LeavePool(Slot& slot);
    Clock::time_point Now() const;
    Source* Track(std::uint32_t ip, Clock::time_point now);
    // Counts a strike against the address; true when it brings a penalty.
    bool Strike(std::uint32_t ip, Clock::time_point now);

    std::mutex lock;
    ConnectionLimits limits;
    std::map<std::uint64_t, Slot> slots;                  // by ticket: oldest first
    std::map<std::uint32_t, std::uint32_t> unauthorized;  // per address
    std::uint32_t unauthorizedTotal = 0;
    std::uint64_t nextTicket = 1;
    std::function<unsigned()> random;
    std::function<Clock::time_point()> clock;
    std::map<std::uint32_t, Source> sources;
    std::deque<std::uint32_t> trackOrder;  // the addresses of `sources`, oldest first
    std::vector<std::uint32_t> newPenalties;
};

// Whether a refusal of `address` gets its own log line: the first five of an interval do; the
// rest of the interval are counted and written as one line ("N more refusals from ...") with
// the first refusal after it, so a flood adds a bounded number of lines.
bool LogRefusalNow(const std::string& address);
// Sessions of one device that authorize and then fail: the first five of an interval are
// logged as they come. While DeviceKeepsFailing, a session of the device holds its lines back
// (LogHoldLines) and, when it fails too, reports them with CountDeviceFailure instead: they are
// one line at the end of the interval ("N more lines of failed sessions of device ...").
bool DeviceKeepsFailing(const std::string& id);
void CountDeviceFailure(const std::string& id, unsigned linesNotLogged);
// Writes the summaries still pending (at stop) and forgets every window.
void FlushRefusals();
// The interval, for tests (60 s by default).
void SetRefusalInterval(int seconds);
// The most addresses whose windows are kept (4096 by default, for tests); past it the oldest
// windows are closed early.
void SetRefusalTracking(std::size_t addresses);
