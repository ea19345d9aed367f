// Connections that came while the pool of unauthorized connections was full, held open
// without a thread until a place frees for them or their wait ends. A peer refused at once
// reconnects at once: a few addresses that renew silent connections as soon as they are closed
// would get refusals as fast as they can connect, each accept and close dear (under Wine a
// round trip to the wineserver that every session waits behind), and a handheld would get a
// place only if it happened to come at the moment one freed. Waiting, they cost a descriptor
// each. When a greeting is set, each is greeted as it comes in: a handheld answers with its
// device code at once, and one that has sent it whole needs no place in the pool (it is
// admitted as soon as the total allows, its code checked by its session as any other's), so
// silent connections filling the pool do not keep it waiting. The places that free go to the
// silent ones, first to addresses that have not lately lost a silent connection to make room
// (an attacker's), in the order they came.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/connection.h"

class Admission;

class WaitingRoom {
public:
    typedef std::chrono::steady_clock Clock;
    // How long a connection waits for a place at most (a handheld waits 30 s for the greeting).
    static constexpr int kWaitSec = 10;
    // Connections that wait at most, whatever the descriptors allow. A room renewed as fast as
    // connections can be made lets each go after room / rate seconds: it must outlast a slow
    // link's round trip (GPRS: up to a second) at the rates an attacker reaches.
    static constexpr std::size_t kMost = 2048;
    // Of the oldest, those looked at before one is let go for a newcomer.
    static constexpr int kPeeks = 8;
    // Addresses whose connection was let go for a newcomer are remembered this long, at most
    // this many: their connections are let go first (an attacker renewing its connections from
    // a few addresses is soon all remembered, a handheld's address not). Kept here, not in the
    // penalty table, so that a ring from fresh addresses churns no strikes out of it.
    static constexpr int kLetGoSec = 30;
    static constexpr std::size_t kMostLetGo = 4096;
    // The time a waiting connection has to answer before its address's mark counts against it.
    static constexpr int kAnswerSec = 1;
    typedef std::vector<std::unique_ptr<CConnection>> Refused;

    // The greeting each connection gets as it comes in, and the length of a whole answer to
    // it (the device code); none by default.
    void SetGreeting(const std::string& frame, std::size_t answerBytes);

    // Takes `c` in at `now` to wait kWaitSec at most, `room` waiting at most, `perAddress` of one
    // address. When the room is full, one of the oldest goes for it: first one of its own
    // address, then one of an address that lost a place lately (in the pool, or here), each of
    // them once it has waited kAnswerSec, then the oldest of all; but not one that has answered
    // whole (it is let in at the next Place), and no one when one of them has left. Returns the
    // one that cannot wait (`c` itself when its address has its share, the one that went, or
    // none): the caller refuses it.
    std::unique_ptr<CConnection> Enter(std::unique_ptr<CConnection> c, Clock::time_point now, std::size_t room,
                                       std::uint32_t perAddress, Admission* admission);
    // Takes out those whose wait has ended.
    Refused Expire(Clock::time_point now);
    // The next connection that gets a place (admitted: ticket set, `greeted` when it was), or
    // none: first one that has answered whole, then one for a place in the pool. Connections
    // whose peer left while they waited are closed; those of an address penalized meanwhile go
    // to *refused. *displaced gets the address of a connection closed to make room, as Admit's.
    std::unique_ptr<CConnection> Place(Admission* admission, std::uint32_t* displaced, Refused* refused);
    bool Empty() const { return entries.empty(); }
    std::size_t Size() const { return entries.size(); }

private:
    struct Entry {
        std::unique_ptr<CConnection> connection;
        Clock::time_point since;
        bool marked;  // its address lost a place lately (as of the last look)
    };
    struct LetGo {
        std::uint32_t ip;
        Clock::time_point until;
    };
    typedef std::list<Entry>::iterator Iterator;
    std::unique_ptr<CConnection> Remove(Iterator it);
    // For a full room and a newcomer of `ip` at `now`: the one to let go (entries.end() when
    // one that left made room).
    Iterator Victim(std::uint32_t ip, Clock::time_point now);
    // Whether `ip` lost a place lately: in the pool (the admission's mark) or here.
    bool Marked(std::uint32_t ip, Clock::time_point now, Admission* admission);
    void RememberLetGo(std::uint32_t ip, Clock::time_point now);
    // Drops those whose peer left and renews the marks; returns those that have answered
    // whole, oldest first.
    std::vector<Iterator> Look(Admission* admission);
    std::string greeting;
    std::size_t answerBytes = 0;
    std::list<Entry> entries;  // in the order they came
    std::map<std::uint32_t, std::uint32_t> waitingOf;  // per address
    std::map<std::uint32_t, Clock::time_point> letGoUntil;
    std::deque<LetGo> letGoOrder;  // in the order they were let go
};
