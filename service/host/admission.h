// Which connections the service takes on. Connections that have not authorized yet have a
// pool of their own below the total, bounded per peer address, with new ones dropped at random
// as the pool nears its cap; a full pool makes room for an address that holds fewer of them by
// closing the oldest connection of the address that holds the most. An authorized session
// counts only against the total (its device has one session at a time). Refusals from one
// address are summarised in the log instead of one line each.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/net.h"
#include "service_params.h"

// Descriptors kept for the log, the records and the files a session transfers, whatever the
// connections hold: a process out of descriptors cannot write its log nor open a device's files.
constexpr long kReservedDescriptors = 16;

class Admission {
public:
    enum Verdict { Admitted, OverTotal, OverAddress, DroppedEarly, PoolFull };

    void SetLimits(const ConnectionLimits& l);
    ConnectionLimits Limits();
    // Takes on a connection from `ip` on `socket` as not yet authorized. Returns its ticket (not
    // 0), or 0 with the reason in *verdict. A connection closed to make room for it has its
    // socket shut down (and its cancel flag raised, once attached); *displaced gets its address.
    std::uint64_t Admit(std::uint32_t ip, NetSocket socket, Verdict* verdict = nullptr,
                        std::uint32_t* displaced = nullptr);
    // The session's cancel flag, raised when the connection is closed to make room.
    void Attach(std::uint64_t ticket, std::atomic<bool>* cancel);
    // The connection presented a known device code: it leaves the unauthorized pool.
    void Authorized(std::uint64_t ticket);
    void Release(std::uint64_t ticket);
    int Total();
    int Unauthorized();
    // The connections held at most: MaxConnections, or fewer when the descriptor limit is low
    // (each connection may hold a socket and a file).
    std::uint32_t EffectiveMax();
    // Random numbers in [0, 100) for the early drop; tests replace them.
    void SetRandom(std::function<unsigned()> percent);

    static Admission& Service();  // the running service's

private:
    struct Slot {
        std::uint32_t ip = 0;
        NetSocket socket = 0;
        std::atomic<bool>* cancel = nullptr;
        bool authorized = false;
        bool displaced = false;
    };
    std::uint32_t EffectiveMaxLocked() const;
    std::uint32_t UnauthorizedCapLocked() const;
    bool DisplaceFor(std::uint32_t ip, std::uint32_t* displaced);
    void LeavePool(Slot& slot);

    std::mutex lock;
    ConnectionLimits limits;
    std::map<std::uint64_t, Slot> slots;                  // by ticket: oldest first
    std::map<std::uint32_t, std::uint32_t> unauthorized;  // per address
    std::uint32_t unauthorizedTotal = 0;
    std::uint64_t nextTicket = 1;
    std::function<unsigned()> random;
};

// Whether a refusal of `address` gets its own log line: the first five of an interval do; the
// rest of the interval are counted and written as one line ("N more refusals from ...") with
// the first refusal after it, so a flood adds a bounded number of lines.
bool LogRefusalNow(const std::string& address);
// Writes the summaries still pending (at stop) and forgets every window.
void FlushRefusals();
// The interval, for tests (60 s by default).
void SetRefusalInterval(int seconds);
// The most addresses whose windows are kept (4096 by default, for tests); past it the oldest
// windows are closed early.
void SetRefusalTracking(std::size_t addresses);
