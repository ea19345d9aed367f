// Which connections the service takes on, and how refusals are summarised in the log.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "host/admission.h"
#include "host/log.h"
#include "host/penalty_hold.h"
#include "host/waiting_room.h"
#include "support.h"

using namespace test;

namespace {
constexpr std::uint32_t A = 0x0A000001, B = 0x0A000002, C = 0x0A000003, D = 0x0A000004;

ConnectionLimits Small() {
    ConnectionLimits l;
    l.maxConnections = 16;
    l.maxPerAddress = 4;
    l.maxUnauthorized = 8;
    l.dropStart = 8;  // no early drop unless a test sets it
    l.dropRate = 30;
    return l;
}
}  // namespace

// The per-address limit and the pool count connections that have not authorized; an
// authorized session counts against the total only.
TEST(Admission, LimitsCountUnauthorizedConnectionsAndTheTotal) {
    Admission a;
    a.SetLimits(Small());
    Admission::Verdict v;
    std::vector<std::uint64_t> fromA;
    for (int i = 0; i < 4; ++i) fromA.push_back(a.Admit(A, 0, &v));
    for (std::uint64_t t : fromA) EXPECT_NE(t, 0u);
    EXPECT_EQ(a.Admit(A, 0, &v), 0u);
    EXPECT_EQ(v, Admission::OverAddress);
    // Behind one carrier address: each that authorizes makes room for the next.
    for (int i = 0; i < 12; ++i) {
        a.Authorized(fromA[0]);
        fromA[0] = a.Admit(A, 0, &v);
        ASSERT_NE(fromA[0], 0u) << i;
    }
    EXPECT_EQ(a.Total(), 16);
    EXPECT_EQ(a.Unauthorized(), 4);
    EXPECT_EQ(a.Admit(B, 0, &v), 0u);
    EXPECT_EQ(v, Admission::OverTotal);
    a.Release(fromA[1]);
    EXPECT_EQ(a.Unauthorized(), 3);
    EXPECT_NE(a.Admit(A, 0, &v), 0u);  // its address is below 4 again
}

namespace {
// Admission on a clock the test moves.
struct PenaltyClock {
    Admission::Clock::time_point now = Admission::Clock::now();
    void Advance(int ms) { now += std::chrono::milliseconds(ms); }
};
}  // namespace

// A full pool makes room by closing its oldest connection that has sent nothing for a few
// seconds, whatever its address: as many addresses as the pool holds, one silent connection
// each, cannot keep a handheld out. One that has begun its code, or is young, stays; and a
// connection closed to make room is no strike against its address.
TEST(Admission, FullPoolClosesItsOldestSilentConnection) {
    Admission a;
    ConnectionLimits l = Small();
    l.penaltySec = 60;
    a.SetLimits(l);
    PenaltyClock clock;
    a.SetClock([&] { return clock.now; });
    std::map<std::uint32_t, std::uint64_t> held;  // one connection per address
    Admission::Verdict v;
    // Admits one from `ip`; the session of one closed for it ends. Returns the address closed.
    auto admit = [&](std::uint32_t ip) -> std::uint32_t {
        std::uint32_t displaced = 0;
        std::uint64_t t = a.Admit(ip, 0, &v, &displaced);
        if (t) held[ip] = t;
        if (displaced) {
            a.Release(held[displaced]);
            held.erase(displaced);
        }
        return t ? displaced : 0xFFFFFFFF;
    };
    for (std::uint32_t i = 0; i < 8; ++i) {  // eight addresses, one each: the pool is full
        ASSERT_EQ(admit(A + i), 0u);
        clock.Advance(100);
    }
    std::atomic<bool> cancelled{false};
    a.Attach(held[A + 1], &cancelled);
    EXPECT_EQ(admit(0x0A0000FF), 0xFFFFFFFFu) << "none silent long enough yet";
    EXPECT_EQ(v, Admission::PoolFull);
    clock.Advance(Admission::kSilentSec * 1000 - 300);  // the first six are 3 s old now
    a.Heard(held[A]);  // the oldest is sending its code
    for (std::uint32_t i = 1; i <= 5; ++i)
        EXPECT_EQ(admit(0x0A0000F0 + i), A + i) << "the oldest silent one, not the one sending its code";
    EXPECT_TRUE(cancelled.load());
    EXPECT_EQ(admit(0x0A0000FE), 0xFFFFFFFFu) << "the rest are younger";
    EXPECT_TRUE(held.count(A));
    // Refused while the pool is full of others and it holds nothing there: no strike either.
    for (unsigned i = 0; i < 2 * Admission::kStrikes; ++i) EXPECT_EQ(admit(C), 0xFFFFFFFFu);
    EXPECT_EQ(v, Admission::PoolFull);
    EXPECT_EQ(a.PenaltyLeftMs(C), 0u);
    // An address that lost a silent connection so does not take another's place at once.
    clock.Advance(Admission::kSilentSec * 1000);
    EXPECT_EQ(admit(A + 1), 0xFFFFFFFFu) << "closed to make room a moment ago";
    // A code begun so long ago and not finished has stalled: it goes as a silent one does.
    EXPECT_EQ(admit(0x0A0000FD), A) << "a handheld's code comes in one piece";
    EXPECT_EQ(admit(0x0A0000FC), A + 6u) << "one that lost none takes the place";
    clock.Advance(Admission::kDisplacedWaitSec * 1000);
    EXPECT_NE(admit(A + 1), 0xFFFFFFFFu);
    // Closed again and again from one address (a carrier's, say): never penalized for it.
    std::uint32_t other = 0x0B000000;
    for (unsigned i = 0; i < 2 * Admission::kStrikes; ++i) {
        a.Release(held.begin()->second);  // room in the pool: B gets in without closing any
        held.erase(held.begin());
        ASSERT_NE(admit(B), 0xFFFFFFFFu) << i << " verdict " << v;
        clock.Advance(Admission::kSilentSec * 1000);
        for (std::uint32_t closed = 0; closed != B;) ASSERT_NE(closed = admit(++other), 0xFFFFFFFFu) << v;
        EXPECT_EQ(a.PenaltyLeftMs(B), 0u) << i;
    }
}

// An address that holds its whole share makes room for its newcomer only with a connection of
// its own that has been silent kSilentSec, or stalled in its code: not with one that has just
// come, nor one that is sending its code (another handheld behind the same carrier address).
TEST(Admission, AnAddressAtItsShareMakesRoomOnlyWithItsOwnStaleConnection) {
    Admission a;
    a.SetLimits(Small());  // 4 per address
    PenaltyClock clock;
    a.SetClock([&] { return clock.now; });
    std::uint64_t own[4];
    std::atomic<bool> closed[4];
    for (int i = 0; i < 4; ++i) {
        own[i] = a.Admit(A, 0);
        ASSERT_NE(own[i], 0u);
        closed[i] = false;
        a.Attach(own[i], &closed[i]);
        clock.Advance(100);
    }
    Admission::Verdict v = Admission::Admitted;
    EXPECT_EQ(a.Admit(A, 0, &v), 0u) << "none of its own silent long enough";
    EXPECT_EQ(v, Admission::OverAddress);
    clock.Advance(Admission::kSilentSec * 1000 - 100);
    a.Heard(own[0]);  // the oldest is sending its code
    clock.Advance(400);
    EXPECT_NE(a.Admit(A, 0, &v), 0u) << v;
    EXPECT_FALSE(closed[0].load()) << "its code is coming";
    EXPECT_TRUE(closed[1].load()) << "the oldest silent one";
    EXPECT_FALSE(closed[2].load() || closed[3].load());
}

// Reproduction of an attack by running (bench/attacks/timed_byte.py): a connection silent for
// just under kSilentSec, then one byte of its code and nothing more, is never closed to make
// room: too young while silent, then "began its code" for kSilentSec more, which outlasts the
// kLeastCodeSec a full pool gives it. As many addresses as the pool holds, each renewing such
// a connection, kept a handheld out for the whole run. A handheld's code comes whole one round
// trip after the greeting, so one that has not finished it well before the full pool's code
// time has stalled, byte or no byte.
TEST(Admission, FullPoolClosesAConnectionThatBeganItsCodeLateAndStalled) {
    Admission a;
    a.SetLimits(Small());
    PenaltyClock clock;
    a.SetClock([&] { return clock.now; });
    std::vector<std::uint64_t> held;
    for (std::uint32_t i = 0; i < 8; ++i) held.push_back(a.Admit(A + i, 0));
    for (std::uint64_t t : held) ASSERT_NE(t, 0u);
    clock.Advance(Admission::kSilentSec * 1000 - 100);
    for (std::uint64_t t : held) a.Heard(t);  // one byte each, just before silence would count
    clock.Advance(1600);                      // 4.5 s since they came: still short of kLeastCodeSec
    ASSERT_LT(Admission::kSilentSec * 1000 - 100 + 1600, static_cast<int>(Admission::kLeastCodeSec) * 1000);
    Admission::Verdict v = Admission::Admitted;
    std::uint32_t displaced = 0;
    EXPECT_NE(a.Admit(0x0A0000FF, 0, &v, &displaced), 0u) << "verdict " << v;
    EXPECT_EQ(displaced, A) << "the oldest stalled code goes";
}

// The time for the device code is the configured one up to half the pool, then shrinks to the
// least as the pool fills.
TEST(Admission, CodeTimeShrinksAsThePoolFills) {
    Admission a;
    a.SetLimits(Small());  // a pool of 8
    std::vector<std::uint32_t> seen;
    for (int i = 0; i < 8; ++i) {
        ASSERT_NE(a.Admit(A + i, 0), 0u);
        seen.push_back(a.CodeTimeSec(30));
    }
    std::vector<std::uint32_t> expected = {30, 30, 30, 30, 23, 17, 11, Admission::kLeastCodeSec};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(a.CodeTimeSec(3), 3u) << "a shorter configured time is kept";
}

// Between the start and the cap new connections are dropped at random, from the rate up to
// every one; an address with nothing waiting is spared.
TEST(Admission, EarlyDropBetweenStartAndCap) {
    Admission a;
    ConnectionLimits l = Small();
    l.dropStart = 4;
    l.maxPerAddress = 8;
    a.SetLimits(l);
    unsigned roll = 0;
    a.SetRandom([&] { return roll; });
    for (int i = 0; i < 4; ++i) ASSERT_NE(a.Admit(A, 0), 0u);  // below the start: never
    struct Case {
        unsigned roll;
        std::uint32_t from;
        bool admitted;
    } cases[] = {
        {29, A, false},  // at the start 30 % are dropped
        {30, A, true},
        {46, A, false},  // 5 of 8: 30 + 70 * 1 / 4 = 47 %
        {47, A, true},
        {0, B, true},    // B has nothing waiting
    };
    for (const Case& c : cases) {
        roll = c.roll;
        Admission::Verdict v;
        EXPECT_EQ(a.Admit(c.from, 0, &v) != 0, c.admitted) << c.roll;
        if (!c.admitted) EXPECT_EQ(v, Admission::DroppedEarly);
    }
}

// The pool is at most half of the total, so silent connections always leave room to
// sessions that authorize.
TEST(Admission, PoolIsAtMostHalfOfTheTotal) {
    Admission a;
    ConnectionLimits l = Small();
    l.maxUnauthorized = 100;
    l.dropStart = 100;
    l.maxPerAddress = 100;
    a.SetLimits(l);
    int admitted = 0;
    while (a.Admit(A, 0) != 0) ++admitted;
    EXPECT_EQ(admitted, 8);
}


// An address refused for its own excess sixteen times is penalized: it loses what it holds in
// the pool and is refused outright for 2 s, then 4, 8 ... up to UnauthorizedPenalty; its
// connections ending without a known code count the same. A present 0 switches it off.
TEST(Admission, AddressThatKeepsMisbehavingIsPenalizedForAGrowingTime) {
    for (std::uint32_t most : {7u, 0u}) {
        SCOPED_TRACE(most);
        Admission a;
        ConnectionLimits l = Small();
        l.penaltySec = most;
        a.SetLimits(l);
        PenaltyClock clock;
        a.SetClock([&] { return clock.now; });
        std::atomic<bool> cancelled{false};
        std::vector<std::uint64_t> held;
        for (int i = 0; i < 4; ++i) held.push_back(a.Admit(A, 0));
        a.Attach(held[0], &cancelled);
        Admission::Verdict v = Admission::Admitted;
        for (unsigned i = 1; i < Admission::kStrikes; ++i) {
            EXPECT_EQ(a.Admit(A, 0, &v), 0u);
            ASSERT_EQ(v, Admission::OverAddress) << i;
        }
        EXPECT_EQ(a.Admit(A, 0, &v), 0u);
        if (!most) {
            EXPECT_EQ(v, Admission::OverAddress);
            EXPECT_EQ(a.PenaltyLeftMs(A), 0u);
            EXPECT_EQ(a.Unauthorized(), 4);
            continue;
        }
        EXPECT_EQ(v, Admission::Penalized);
        EXPECT_EQ(a.PenaltyLeftMs(A), 2001u);
        EXPECT_EQ(a.Unauthorized(), 0) << "its pool connections are closed";
        EXPECT_TRUE(cancelled.load());
        for (std::uint64_t t : held) a.Release(t);  // no strikes while penalized
        EXPECT_EQ(a.Admit(A, 0, &v), 0u);
        EXPECT_EQ(v, Admission::Penalized);
        EXPECT_NE(a.Admit(B, 0), 0u) << "other addresses are not touched";
        // Each repeat within the longest penalty doubles it, up to that: 4, then 7 (not 8).
        for (std::uint32_t expected : {4000u, 7000u, 7000u}) {
            clock.Advance(2000 + 5000);
            ASSERT_EQ(a.PenaltyLeftMs(A), 0u);
            // Now connections that end without a known code: silent ones, bad codes.
            for (unsigned i = 0; i < Admission::kStrikes; ++i) {
                std::uint64_t t = a.Admit(A, 0, &v);
                ASSERT_NE(t, 0u) << i << " verdict " << v;
                a.Release(t);
            }
            EXPECT_EQ(a.PenaltyLeftMs(A), expected + 1);
            EXPECT_EQ(a.Admit(A, 0, &v), 0u);
            EXPECT_EQ(v, Admission::Penalized);
        }
    }
}

// Fifty agents behind one carrier address: however many of its connections are refused or end
// unauthorized, once one of its handhelds has authorized the address is never penalized.
TEST(Admission, AddressWhoseHandheldAuthorizedIsNeverPenalized) {
    Admission a;
    ConnectionLimits l = Small();
    a.SetLimits(l);
    PenaltyClock clock;
    a.SetClock([&] { return clock.now; });
    std::uint64_t agent = a.Admit(A, 0);
    a.Authorized(agent);
    std::vector<std::uint64_t> share;
    for (int i = 0; i < 4; ++i) share.push_back(a.Admit(A, 0));
    for (std::uint64_t t : share) ASSERT_NE(t, 0u);
    Admission::Verdict v;
    for (unsigned i = 0; i < 10 * Admission::kStrikes; ++i) {
        EXPECT_EQ(a.Admit(A, 0, &v), 0u);
        ASSERT_EQ(v, Admission::OverAddress) << i;
    }
    for (unsigned i = 0; i < 10 * Admission::kStrikes; ++i) {
        a.Release(a.Admit(B, 0));  // B has authorized nothing: penalized at the 16th
    }
    EXPECT_EQ(a.PenaltyLeftMs(A), 0u);
    EXPECT_GT(a.PenaltyLeftMs(B), 0u);
    // The standing lasts ten minutes from the last authorization.
    clock.Advance(Admission::kGoodStandingSec * 1000);
    for (std::uint64_t t : share) a.Heard(t);  // codes coming: none of them makes room
    for (unsigned i = 0; i < Admission::kStrikes; ++i) EXPECT_EQ(a.Admit(A, 0, &v), 0u);
    EXPECT_EQ(v, Admission::Penalized);
}

// With every entry of the penalty table in use, a new address that misbehaves is still
// penalized: the oldest entry that is neither penalized nor in good standing makes room, or
// one in good standing when a few looked at are all in it.
TEST(Admission, FullPenaltyTableStillPenalizesANewAddress) {
    Admission a;
    a.SetLimits(Small());
    PenaltyClock clock;
    a.SetClock([&] { return clock.now; });
    std::uint64_t good = a.Admit(D, 0);
    a.Authorized(good);  // the oldest entry, in good standing
    for (std::uint32_t i = 0; i < Admission::kMostSources; ++i) a.Release(a.Admit(0x0C000000 + i, 0));
    for (unsigned i = 0; i < Admission::kStrikes; ++i) a.Release(a.Admit(A, 0));
    EXPECT_GT(a.PenaltyLeftMs(A), 0u);
    // D's standing was kept: its connections that end unauthorized are not held against it.
    for (unsigned i = 0; i < Admission::kStrikes; ++i) a.Release(a.Admit(D, 0));
    EXPECT_EQ(a.PenaltyLeftMs(D), 0u);
    // A table full of addresses in good standing (each presented a code once: a stolen one
    // will do) still takes a new address, and penalizes it.
    for (std::uint32_t i = 0; i < Admission::kMostSources; ++i) {
        std::uint64_t t = a.Admit(0x0D000000 + i, 0);
        ASSERT_NE(t, 0u) << i;
        a.Authorized(t);
        a.Release(t);
    }
    for (unsigned i = 0; i < Admission::kStrikes; ++i) a.Release(a.Admit(B, 0));
    EXPECT_GT(a.PenaltyLeftMs(B), 0u);
}

namespace {
// Real loopback connections for the waiting room: the service's side of each, its peer address
// set by the test, and the client's side to close.
struct Pair {
    std::unique_ptr<CConnection> served;
    NetSocket client = 0;
};
class Loopback {
public:
    Loopback() {
        NetStartup();
        listener = NetTcpSocket();
        NetBind(listener, 0x7F000001, 0);
        NetListen(listener, 16);
        NetLocalAddress(listener, &address);
    }
    ~Loopback() {
        for (NetSocket s : clients) NetClose(s);
        NetClose(listener);
    }
    Pair Connect(std::uint32_t as) {
        Pair p;
        p.client = NetTcpSocket();
        EXPECT_TRUE(NetConnect(p.client, 0x7F000001, address.port));
        clients.push_back(p.client);
        p.served.reset(new CConnection);
        NetAddress peer;
        p.served->SetSocket(NetAccept(listener, &peer));
        EXPECT_NE(p.served->socket, 0u);
        NetSetNonBlocking(p.served->socket, true);
        p.served->peer.ip = as;
        return p;
    }

private:
    NetSocket listener = 0;
    NetAddress address;
    std::vector<NetSocket> clients;
};
}  // namespace

// Connections that came to a full pool wait for a place instead of being refused: a place that
// frees goes first to an address that has not lost a silent connection to make room lately,
// then to the others in the order they came; a full room lets such an address's connection go
// first, or else the oldest; one whose peer gave up is dropped unseen,
// a wait ends at its time, and its looks at a place cost its address no strikes.
TEST(WaitingRoom, PlacesGoFirstToAddressesThatLostNone) {
    Admission a;
    a.SetLimits(Small());  // a pool of 8, 4 per address
    PenaltyClock clock;
    a.SetClock([&] { return clock.now; });
    Loopback net;
    std::vector<std::uint64_t> pool;
    for (std::uint32_t i = 0; i < 8; ++i) pool.push_back(a.Admit(A + i, 0));
    clock.Advance(Admission::kSilentSec * 1000);
    std::uint32_t displaced = 0;
    pool.push_back(a.Admit(0x0B000001, 0, nullptr, &displaced));  // A's silent one is closed for it
    ASSERT_EQ(displaced, A);
    a.Release(pool[0]);
    ASSERT_TRUE(a.LostPlaceLately(A));
    WaitingRoom room;
    auto now = WaitingRoom::Clock::now();
    Pair fromA = net.Connect(A), fromE = net.Connect(0x0E000001), gaveUp = net.Connect(0x0E000002);
    CConnection* a1 = fromA.served.get();
    CConnection* e1 = fromE.served.get();
    for (Pair* p : {&fromA, &gaveUp, &fromE}) EXPECT_FALSE(room.Enter(std::move(p->served), now, 3, 2, &a));
    NetClose(gaveUp.client);
    // A place made by closing another's silent connection: not for A, which lost one.
    WaitingRoom::Refused refused;
    std::unique_ptr<CConnection> placed = room.Place(&a, &displaced, &refused);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed.get(), e1) << "came last, but its address lost no place";
    EXPECT_EQ(displaced, A + 1);
    EXPECT_EQ(room.Size(), 1u) << "the one whose peer left is gone unseen";
    EXPECT_TRUE(refused.empty());
    EXPECT_FALSE(room.Place(&a, &displaced, &refused)) << "A takes no other's place";
    // A free place is A's too.
    a.Release(pool[1]);
    a.Release(placed->ticket);
    placed->admitted = nullptr;
    placed = room.Place(&a, &displaced, &refused);
    EXPECT_EQ(placed.get(), a1);
    placed->admitted = nullptr;
    EXPECT_TRUE(room.Empty());
    // Full (3): A's goes for a newcomer, then the oldest; never the newcomer, unless its
    // address has its share already.
    Pair more[6] = {net.Connect(0x0F000001), net.Connect(A), net.Connect(0x0F000001),
                    net.Connect(0x0C000001), net.Connect(0x0C000002), net.Connect(0x0F000001)};
    CConnection* oldest[2] = {more[0].served.get(), more[2].served.get()};
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(room.Enter(std::move(more[i].served), now, 3, 2, &a)) << i;
    auto later = now + std::chrono::seconds(WaitingRoom::kAnswerSec);  // A's has had its time to answer
    EXPECT_EQ(room.Enter(std::move(more[5].served), later, 3, 2, &a)->peer.ip, 0x0F000001u) << "its address has 2";
    EXPECT_EQ(room.Enter(std::move(more[3].served), later, 3, 2, &a)->peer.ip, A);
    EXPECT_EQ(room.Enter(std::move(more[4].served), later, 3, 2, &a).get(), oldest[0]);
    Pair last = net.Connect(0x0C000003);
    EXPECT_EQ(room.Enter(std::move(last.served), later, 3, 2, &a).get(), oldest[1]);
    EXPECT_EQ(room.Expire(later + std::chrono::seconds(WaitingRoom::kWaitSec - 1)).size(), 0u);
    EXPECT_EQ(room.Expire(later + std::chrono::seconds(WaitingRoom::kWaitSec)).size(), 3u);
    EXPECT_TRUE(room.Empty());
    // Judged when it came, it is not struck for each look at a place, though its address holds
    // one in the pool already.
    Admission b;
    ConnectionLimits l = Small();
    l.penaltySec = 60;
    b.SetLimits(l);
    for (std::uint32_t i = 0; i < 8; ++i) ASSERT_NE(b.Admit(C + i, 0), 0u);
    Pair again = net.Connect(C);
    EXPECT_FALSE(room.Enter(std::move(again.served), now, 3, 2, &b));
    for (unsigned i = 0; i < 2 * Admission::kStrikes; ++i) EXPECT_FALSE(room.Place(&b, &displaced, &refused));
    EXPECT_EQ(b.PenaltyLeftMs(C), 0u);
    EXPECT_EQ(room.Size(), 1u);
}

// Greeted as it comes in, a connection that sends its whole device code while the pool is full
// of young silent connections is admitted at once, outside the pool; part of a code is not
// enough, and an address sitting out a penalty is refused.
TEST(WaitingRoom, AConnectionThatAnsweredNeedsNoPlaceInThePool) {
    Admission a;
    ConnectionLimits l = Small();
    l.penaltySec = 60;
    a.SetLimits(l);
    for (std::uint32_t i = 0; i < 8; ++i) ASSERT_NE(a.Admit(A + i, 0), 0u);
    Loopback net;
    WaitingRoom room;
    room.SetGreeting("+100 hi", 4);
    auto now = WaitingRoom::Clock::now();
    Pair e = net.Connect(0x0E000001), bad = net.Connect(B);
    for (Pair* p : {&e, &bad}) EXPECT_FALSE(room.Enter(std::move(p->served), now, 8, 4, &a));
    char got[8] = {};
    ASSERT_EQ(NetRecv(e.client, got, 7), 7);
    EXPECT_EQ(std::string(got, 7), "+100 hi");
    WaitingRoom::Refused refused;
    std::uint32_t displaced = 0;
    ASSERT_EQ(NetSend(e.client, "AB", 2), 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(room.Place(&a, &displaced, &refused)) << "half a code";
    ASSERT_EQ(NetSend(e.client, "CD", 2), 2);
    std::unique_ptr<CConnection> placed;
    for (int i = 0; i < 100 && !placed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        placed = room.Place(&a, &displaced, &refused);
    }
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->peer.ip, 0x0E000001u);
    EXPECT_TRUE(placed->greeted);
    EXPECT_EQ(a.Unauthorized(), 8) << "outside the pool";
    EXPECT_EQ(a.Total(), 9);
    char left[4];
    EXPECT_EQ(NetRecv(placed->socket, left, 4), 4) << "the code is left for its session";
    // Penalized while it waited: refused, whatever it sent.
    for (unsigned i = 0; i < Admission::kStrikes; ++i) a.Release(a.Admit(B, 0));
    ASSERT_GT(a.PenaltyLeftMs(B), 0u);
    ASSERT_EQ(NetSend(bad.client, "WXYZ", 4), 4);
    for (int i = 0; i < 100 && refused.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(room.Place(&a, &displaced, &refused));
    }
    EXPECT_EQ(refused.size(), 1u);
    EXPECT_TRUE(room.Empty());
    placed->admitted = nullptr;
}

// A full room lets one of its oldest go for a newcomer, but not one whose code came in since the
// last look (it is let in at the next), and none when one of them has left: its place is free.
TEST(WaitingRoom, AFullRoomKeepsOneThatAnsweredAndFirstDropsOneThatLeft) {
    Admission a;
    a.SetLimits(Small());
    Loopback net;
    WaitingRoom room;
    room.SetGreeting("+100 hi", 4);
    auto now = WaitingRoom::Clock::now();
    Pair x = net.Connect(0x0E000001), y = net.Connect(0x0E000002), z = net.Connect(0x0E000003),
         w = net.Connect(0x0E000004);
    CConnection* answering = x.served.get();
    CConnection* silent = y.served.get();
    for (Pair* p : {&x, &y}) EXPECT_FALSE(room.Enter(std::move(p->served), now, 2, 4, &a));
    ASSERT_EQ(NetSend(x.client, "CODE", 4), 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(room.Enter(std::move(z.served), now, 2, 4, &a).get(), silent) << "the oldest has answered";
    NetClose(z.client);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(room.Enter(std::move(w.served), now, 2, 4, &a)) << "the one that left made room";
    EXPECT_EQ(room.Size(), 2u);
    WaitingRoom::Refused refused;
    std::uint32_t displaced = 0;
    std::unique_ptr<CConnection> placed = room.Place(&a, &displaced, &refused);
    EXPECT_EQ(placed.get(), answering);
    if (placed) placed->admitted = nullptr;
}

// A full room remembers the addresses it let a connection go from: an attacker that renews its
// silent connections from a few addresses has them let go again and again, and the handheld's,
// among them since before, stays (it used to be let go when its turn as the oldest came). A
// connection of such an address has its second to answer first (a handheld behind an
// attacker's address).
TEST(WaitingRoom, AFullRoomLetsGoFirstFromAddressesItLetGoBefore) {
    Admission a;
    a.SetLimits(Small());
    for (std::uint32_t i = 0; i < 8; ++i) ASSERT_NE(a.Admit(0x0D000000 + i, 0), 0u);  // the pool is full
    Loopback net;
    WaitingRoom room;
    room.SetGreeting("+100 hi", 4);
    auto now = WaitingRoom::Clock::now();
    auto at = [&](int tenths) { return now + std::chrono::milliseconds(100 * tenths); };
    Pair first = net.Connect(0x0E000001), handheld = net.Connect(0x0E0000AA), second = net.Connect(0x0E000002);
    CConnection* kept = handheld.served.get();
    for (Pair* p : {&first, &handheld, &second}) EXPECT_FALSE(room.Enter(std::move(p->served), at(0), 3, 4, &a));
    int t = 0;
    for (int i = 0; i < 12; ++i) {
        Pair renewed = net.Connect(0x0E000001 + i % 2);
        t += 10;  // a second apart: each has had its time to answer
        std::unique_ptr<CConnection> gone = room.Enter(std::move(renewed.served), at(t), 3, 4, &a);
        ASSERT_TRUE(gone) << i;
        EXPECT_NE(gone.get(), kept) << i;
        EXPECT_NE(gone->peer.ip, 0x0E0000AAu) << i;
        if (i == 5) {  // a look renews the marks of those that came before
            WaitingRoom::Refused refused;
            std::uint32_t displaced = 0;
            EXPECT_FALSE(room.Place(&a, &displaced, &refused));
        }
    }
    // Then from addresses with none waiting: those let go before go first, but not one that has
    // just come; then the oldest.
    Pair marked = net.Connect(0x0E000001), fresh[3] = {net.Connect(0x0E000003), net.Connect(0x0E000004),
                                                       net.Connect(0x0E000005)};
    CConnection* young = marked.served.get();
    std::unique_ptr<CConnection> gone = room.Enter(std::move(marked.served), at(t + 10), 3, 4, &a);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->peer.ip, 0x0E000001u) << "its own address's, waiting a second";
    gone = room.Enter(std::move(fresh[0].served), at(t + 15), 3, 4, &a);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->peer.ip, 0x0E000002u) << "one let go before, waiting 1.5 s";
    gone = room.Enter(std::move(fresh[1].served), at(t + 16), 3, 4, &a);
    EXPECT_EQ(gone.get(), kept) << "the oldest: the one let go before came 0.6 s ago";
    gone = room.Enter(std::move(fresh[2].served), at(t + 21), 3, 4, &a);
    EXPECT_EQ(gone.get(), young) << "its second is up";
}

namespace {
bool KnownForTest(const std::uint8_t* code, std::size_t length) {
    return std::string(reinterpret_cast<const char*>(code), length) == "GOOD";
}
}  // namespace

// Turned over by a ring of connections from its address, a full penalty hold looks at the one it
// lets go: a known code on it lets it in; a wrong one, or none, is closed.
TEST(PenaltyHold, AFullHoldLetsInTheOneItLetsGoWhenItsCodeIsKnown) {
    Loopback net;
    PenaltyHold hold;
    hold.SetGreeting("+100 hi", 4, KnownForTest);
    auto until = PenaltyHold::Clock::now() + std::chrono::seconds(60);
    Pair good = net.Connect(A), wrong = net.Connect(A), more[2] = {net.Connect(A), net.Connect(A)};
    CConnection* handheld = good.served.get();
    hold.Hold(std::move(good.served), until, 2);
    hold.Hold(std::move(wrong.served), until, 2);
    ASSERT_EQ(NetSend(good.client, "GOOD", 4), 4);
    ASSERT_EQ(NetSend(wrong.client, "BAD!", 4), 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    hold.Hold(std::move(more[0].served), until, 2);
    EXPECT_TRUE(hold.AnyAnswered());
    hold.Hold(std::move(more[1].served), until, 2);
    EXPECT_EQ(hold.Size(), 2u);
    std::vector<std::unique_ptr<CConnection>> in = hold.Answered();
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].get(), handheld);
    EXPECT_TRUE(in[0]->greeted);
    EXPECT_FALSE(hold.AnyAnswered());
    char got[16];
    EXPECT_EQ(NetRecv(wrong.client, got, 7), 7) << "greeted";
    EXPECT_LE(NetRecv(wrong.client, got, 1), 0) << "closed (reset: its code unread), unanswered";
}

#ifndef _WIN32
// A low descriptor limit bounds the connections too: each may hold a socket and a file, and
// the log and the records keep descriptors of their own.
TEST(Admission, DescriptorLimitBoundsTheConnections) {
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    Admission a;
    a.SetLimits(ConnectionLimits());
    std::uint32_t most = a.EffectiveMax();
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(most, (64u - kReservedDescriptors) / 2);
    EXPECT_EQ(a.EffectiveMax(), 256u);
}
#endif

namespace {
class RefusalLog : public ::testing::Test {
protected:
    TempFolder dir{"refusals"};
    void SetUp() override {
        FlushRefusals();
        SetLogPath(dir.File("log.txt"));
    }
    void TearDown() override {
        FlushRefusals();
        SetRefusalInterval(60);
        SetRefusalTracking(0);
        SetLogPath("");
    }
    std::vector<std::string> Lines() { return LogMessages(dir.File("log.txt")); }
};
}  // namespace

// Five refusals of an interval get their own line; the rest are one line, written when the
// interval has passed and the next refusal comes.
TEST_F(RefusalLog, IntervalRollsOver) {
    SetRefusalInterval(1);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(LogRefusalNow("10.0.0.1"));
    EXPECT_FALSE(LogRefusalNow("10.0.0.1"));
    EXPECT_FALSE(LogRefusalNow("10.0.0.1"));
    EXPECT_TRUE(Lines().empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_TRUE(LogRefusalNow("10.0.0.1"));
    EXPECT_EQ(Lines(), std::vector<std::string>{"2 more refusals from 10.0.0.1 not logged one by one"});
}

// Past the number of addresses kept, the oldest window is closed, not the first by name.
TEST_F(RefusalLog, TrackingEvictsTheOldestWindow) {
    SetRefusalTracking(2);
    for (const char* address : {"10.0.0.9", "10.0.0.1"})
        for (int i = 0; i < 6; ++i) LogRefusalNow(address);
    EXPECT_TRUE(Lines().empty());
    EXPECT_TRUE(LogRefusalNow("10.0.0.5"));
    EXPECT_EQ(Lines(), std::vector<std::string>{"1 more refusals from 10.0.0.9 not logged one by one"});
    EXPECT_FALSE(LogRefusalNow("10.0.0.1")) << "the window of 10.0.0.1 is still open";
}
