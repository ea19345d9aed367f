// The running service against hostile peers: a flood of silent connections and of bad device
// codes from one address, a peer that trickles bytes, and a stop while sessions hang on.
// POSIX only: the flood comes from a second loopback address (127.0.0.2).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "handheld.h"
#include "host/admission.h"
#include "host/runtime.h"
#include "host/service.h"
#include "host/status.h"
#include "params_env.h"
#include "protocol/protocol.h"
#include "platform/files.h"
#include "platform/params.h"
#include "registry.h"
#include "support.h"

using namespace test;

namespace {
::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new ParamsEnvironment);
typedef std::chrono::steady_clock Clock;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void SetParameter(const char* name, std::uint32_t value) {
    ASSERT_TRUE(ParamsWriteDword(FormatParametersKey(nullptr).c_str(), name, value));
}

// A connection to the service from a loopback address; -1 when it cannot be made.
int ConnectFrom(std::uint32_t ip, std::uint16_t port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(ip);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(0x7f000001);
    if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}
int ConnectFromSecondAddress(std::uint16_t port) { return ConnectFrom(0x7f000002, port); }

// Whether the service closes the connection within `ms` (data that comes first is skipped).
bool ClosedWithin(int s, int ms) {
    Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        long left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd p{s, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char buffer[256];
        if (::recv(s, buffer, sizeof buffer, 0) <= 0) return true;
    }
}

// Waits (up to 5 s) for the service to close the connection.
void WaitForEnd(int s) {
    char c;
    while (::recv(s, &c, 1, 0) > 0) {
    }
}

int CountLinesWith(const std::string& log, const std::string& text) {
    int n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

class ServiceUnderAttack : public ::testing::Test {
protected:
    TempFolder exchange{"exchange"};
    ReservedPort port;
    std::thread service;
    Device device = Devices(1)[0];

    void SetUp() override {
        debugMode = true;
        CProtocol::SetConsoleEvents(false);
        FlushRefusals();  // each test starts with no refusals counted
        ResetServiceStatus();
        ResetConfigurationRecord();
        SetErrorText("");
        SetExchFolder(exchange.Path().c_str());
        // The floods below measure the limits alone; the penalties have a test of their own.
        SetParameter("UnauthorizedPenalty", 0);
        CreateFolder(exchange.File(device.folder));
        ASSERT_TRUE(WriteFile(exchange.File("config.xml"), ConfigXml(port, {device})));
    }
    void TearDown() override {
        if (service.joinable()) {
            if (CurrentState() != kStopped) ServiceStop();
            service.join();
        }
        for (const char* name : {"MaxConnections", "MaxConnectionsPerAddress", "AuthTimeout", "DrainTimeout",
                                 "MaxUnauthorized", "UnauthorizedDropStart", "UnauthorizedDropRate",
                                 "SessionIdleTimeout", "SessionTimeLimit"})
            ParamsWriteDword(FormatParametersKey(nullptr).c_str(), name, 0);
        SetExchFolder("");
    }
    bool StartRunning() {
        service = std::thread([] { ServiceStart(0, nullptr); });
        return WaitUntil([] { return CurrentState() == kRunning; }, 10000);
    }
    // The configured handheld from 127.0.0.1 trying every half second, for 10 s at most, to
    // authorize and end; whether it did, and its tries in *tries.
    bool HandheldGetsIn(int* tries) {
        Clock::time_point start = Clock::now();
        bool in = false;
        while (!in && Since(start) < 10) {
            Handheld h;
            h.timeoutSec = 3;
            ++*tries;
            in = h.Connect("127.0.0.1", port) && h.Authorize(device.id, false, 22) && h.End();
            if (!in) std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return in;
    }
    // A complete session of the configured handheld from 127.0.0.1; its duration in seconds.
    double HandheldSession() {
        Handheld h;
        h.timeoutSec = 15;
        Clock::time_point start = Clock::now();
        EXPECT_TRUE(h.Connect("127.0.0.1", port));
        EXPECT_TRUE(h.Authorize(device.id, false, 22)) << h.error;
        EXPECT_TRUE(h.End());
        return Since(start);
    }
    std::string Log() const { return ReadFile(exchange.File("log.txt")); }
};
}  // namespace

// 2000 silent connections from one address hold exactly that address's share; the excess is
// closed at once, and a handheld from another address is served without delay.
TEST_F(ServiceUnderAttack, SilentFloodFromOneAddressLeavesOthersServed) {
    ASSERT_TRUE(StartRunning());
    std::vector<int> flood;
    Clock::time_point start = Clock::now();
    for (int i = 0; i < 2000; ++i) {
        int s = ConnectFromSecondAddress(port);
        if (s >= 0) flood.push_back(s);
    }
    double opened = Since(start);
    double session = HandheldSession();
    int held = 0, refused = 0;
    for (int s : flood) {
        std::string frame = ReadFrame(s);
        if (frame == std::string("+100 Authorization required", 28)) ++held;
        else if (frame.empty()) ++refused;
    }
    std::printf("[ measure  ] 2000 silent connections opened in %.2f s (%zu connected); a handheld "
                "from another address completed its session in %.2f s; held %d, refused %d\n",
                opened, flood.size(), session, held, refused);
    EXPECT_LT(session, 10.0);
    EXPECT_EQ(held, 32);  // MaxConnectionsPerAddress
    EXPECT_EQ(refused, 2000 - 32);
    for (int s : flood) ::close(s);
    std::string log = Log();
    EXPECT_LE(CountLinesWith(log, "refused"), 6) << log;
}

// An address refused for its excess sixteen times is penalized: what it holds is closed, and its
// next connection is held open for the 2 s of the penalty instead of being closed at once (a
// flood that reconnects on every refusal waits), greeted but unanswered when its code is of no
// device; other addresses are served meanwhile.
TEST_F(ServiceUnderAttack, AddressThatKeepsBeingRefusedIsHeldOffForItsPenalty) {
    SetParameter("MaxConnectionsPerAddress", 4);
    SetParameter("UnauthorizedPenalty", 60);
    ASSERT_TRUE(StartRunning());
    std::vector<int> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(ConnectFromSecondAddress(port));
        ASSERT_EQ(ReadFrame(held.back()), std::string("+100 Authorization required", 28));
    }
    for (int i = 1; i < 16; ++i) {
        int s = ConnectFromSecondAddress(port);
        EXPECT_TRUE(ClosedWithin(s, 2000)) << "refused at once: " << i;
        ::close(s);
    }
    Clock::time_point start = Clock::now();
    int penalized = ConnectFromSecondAddress(port);
    for (int s : held) EXPECT_TRUE(ClosedWithin(s, 2000));
    // Greeted, for a handheld behind the same address would be let in; a wrong code changes
    // nothing: no answer, held open.
    EXPECT_EQ(ReadFrame(penalized), std::string("+100 Authorization required", 28));
    const char wrong[] = "BAD00000-0000-4000-8000-000000000000";
    ASSERT_EQ(::send(penalized, wrong, sizeof wrong - 1, 0), static_cast<long>(sizeof wrong - 1));
    pollfd p{penalized, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 500), 0) << "held open, unanswered";
    EXPECT_LT(HandheldSession(), 10.0);
    EXPECT_TRUE(ClosedWithin(penalized, 5000));
    double heldFor = Since(start);
    std::printf("[ measure  ] the 16th refused connection was held %.2f s\n", heldFor);
    EXPECT_GT(heldFor, 1.5);
    for (int s : held) ::close(s);
    ::close(penalized);
    EXPECT_EQ(CountLinesWith(Log(), "Address 127.0.0.2 penalized: its connections keep ending unauthorized"), 1)
        << Log();
}

// Connections that never authorize hold at most half of MaxConnections: the other half stays
// for handhelds, which need not share the per-address limit once they have authorized (fifty
// agents behind one carrier address). A full pool of silent ones gives way to a handheld from
// an address holding fewer.
TEST_F(ServiceUnderAttack, SilentConnectionsLeaveRoomForHandhelds) {
    std::vector<Device> devices = Devices(5);
    for (const Device& d : devices) CreateFolder(exchange.File(d.folder));
    ASSERT_TRUE(WriteFile(exchange.File("config.xml"), ConfigXml(port, devices)));
    SetParameter("MaxConnections", 8);
    SetParameter("MaxConnectionsPerAddress", 2);
    SetParameter("MaxUnauthorized", 6);  // more than half: four it is
    ASSERT_TRUE(StartRunning());
    std::vector<int> silent;
    int held = 0;
    for (int i = 0; i < 2; ++i) {
        silent.push_back(ConnectFromSecondAddress(port));
        if (ReadFrame(silent.back()) == std::string("+100 Authorization required", 28)) ++held;
    }
    for (int i = 0; i < 10; ++i) {
        int s = ConnectFromSecondAddress(port);  // over its address's limit
        EXPECT_EQ(ReadFrame(s), "");
        ::close(s);
    }
    EXPECT_EQ(held, 2);
    // Four handhelds from 127.0.0.1, more than its limit of 2, authorize and stay.
    std::vector<std::unique_ptr<Handheld>> agents;
    for (int i = 0; i < 4; ++i) {
        agents.emplace_back(new Handheld);
        agents.back()->timeoutSec = 15;
        ASSERT_TRUE(agents.back()->Connect("127.0.0.1", port));
        ASSERT_TRUE(agents.back()->Authorize(devices[i].id, false, 22)) << i << agents.back()->error;
    }
    EXPECT_EQ(Admission::Service().Total(), 6);
    EXPECT_EQ(Admission::Service().Unauthorized(), 2);
    for (auto& h : agents) EXPECT_TRUE(h->End());
    agents.clear();
    WaitUntil([] { return Admission::Service().Total() == 2; }, 5000);
    // The pool full of silent ones from 127.0.0.2 and .3: a handheld from 127.0.0.1 still
    // gets in, and the oldest connection silent for a few seconds is closed for it.
    std::vector<int> others;
    for (int i = 0; i < 2; ++i) {
        others.push_back(ConnectFrom(0x7f000003, port));
        ASSERT_EQ(ReadFrame(others.back()), std::string("+100 Authorization required", 28));
    }
    EXPECT_EQ(Admission::Service().Unauthorized(), 4);
    FlushRefusals();  // 127.0.0.2's refusals above used up its lines of this minute
    std::this_thread::sleep_for(std::chrono::seconds(Admission::kSilentSec));
    Handheld last;
    last.timeoutSec = 15;
    ASSERT_TRUE(last.Connect("127.0.0.1", port));
    EXPECT_TRUE(last.Authorize(devices[4].id, false, 22)) << last.error;
    EXPECT_TRUE(last.End());
    EXPECT_TRUE(ClosedWithin(silent[0], 2000));
    EXPECT_EQ(CountLinesWith(Log(), "Connection from 127.0.0.2 closed to make room for another address"), 1) << Log();
    for (int s : {silent[1], others[0], others[1]}) EXPECT_FALSE(ClosedWithin(s, 200));
    for (int s : silent) ::close(s);
    for (int s : others) ::close(s);
}

// Whether anything comes on the connection within `ms` (data or its end).
bool AnsweredWithin(int s, int ms) {
    pollfd p{s, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

// As many addresses as the pool holds, one silent connection each (the attack that once kept
// every handheld out), every other one having sent the first byte of a code and nothing after
// it. A connection that comes to the full pool waits, asked for its code at once: a handheld
// answers and is served without waiting for a place, and nothing is closed for it. One that
// stays silent gets the place of the oldest once the pool's have been silent a few seconds.
// The attacker renews the one closed: its address, having lost a place, takes no other's. No
// address is penalized for a connection closed so.
TEST_F(ServiceUnderAttack, PoolFullOfOneSilentConnectionPerAddressLetsAHandheldIn) {
    SetParameter("UnauthorizedPenalty", 60);
    ASSERT_TRUE(StartRunning());
    std::uint32_t cap = ConnectionLimits().maxUnauthorized;
    const std::string greeting("+100 Authorization required", 28);
    std::vector<int> silent;
    for (std::uint32_t i = 0; i < cap; ++i) {
        silent.push_back(ConnectFrom(0x7f000010 + i, port));
        ASSERT_EQ(ReadFrame(silent.back()), greeting) << i;
        if (i % 2 == 0) ASSERT_EQ(::send(silent.back(), "0", 1, 0), 1);  // a code begun, then stalled
    }
    ASSERT_EQ(Admission::Service().Unauthorized(), static_cast<int>(cap));
    int late = ConnectFrom(0x7f0000f0, port);
    EXPECT_EQ(ReadFrame(late), greeting) << "asked for its code while it waits";
    EXPECT_LT(HandheldSession(), 10.0);
    EXPECT_FALSE(ClosedWithin(silent[0], 200)) << "none closed for the handheld";
    std::this_thread::sleep_for(std::chrono::seconds(Admission::kSilentSec));
    EXPECT_TRUE(ClosedWithin(silent[0], 2000)) << "the oldest went for the silent one that waited";
    // The attacker renews it at once: it waits, and takes no place made by closing another's.
    ::close(silent[0]);
    silent[0] = ConnectFrom(0x7f000010, port);
    EXPECT_EQ(ReadFrame(silent[0]), greeting);
    EXPECT_FALSE(ClosedWithin(silent[1], 1000)) << "silent 3 s and more, yet not closed for it";
    // Taken into a full pool, `late` had 5 s for its code, not AuthTimeout's 30.
    EXPECT_TRUE(ClosedWithin(late, 9000));
    ::close(late);
    for (int s : silent) ::close(s);
    std::string log = Log();
    EXPECT_EQ(CountLinesWith(log, "closed to make room for another address"), 1) << log;
    EXPECT_EQ(CountLinesWith(log, "penalized"), 0) << log;
}

// The process's soft descriptor limit, set for a test: the rooms where refused connections wait
// follow it, and the tests below fill them.
struct DescriptorLimit {
    rlimit saved{};
    bool set = false;
    explicit DescriptorLimit(rlim_t soft) {
        if (getrlimit(RLIMIT_NOFILE, &saved) != 0 || (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < soft)) return;
        rlimit r = saved;
        r.rlim_cur = soft;
        set = setrlimit(RLIMIT_NOFILE, &r) == 0;
    }
    ~DescriptorLimit() {
        if (set) setrlimit(RLIMIT_NOFILE, &saved);
    }
};

// The pool (4) full of silent connections, and the room where connections wait for a place full
// of one connection from each of as many other addresses (`width` in all), each renewed from a
// new address as soon as the service lets it go, `rate` a second at most (0: as fast as it can;
// bench/attacks/timed_byte.py with 256 spares, bench/attacks/slow_link.py); `handhelds` runs
// while the ring turns. Returns the connections renewed.
int RenewedRing(std::uint16_t port, std::uint32_t width, int rate, const std::function<void()>& handhelds) {
    std::vector<int> held;
    struct CloseAll {
        std::vector<int>& sockets;
        ~CloseAll() {
            for (int s : sockets) ::close(s);
        }
    } closeAll{held};
    for (std::uint32_t i = 0; i < 4; ++i) {
        held.push_back(ConnectFrom(0x7f000010 + i, port));
        EXPECT_EQ(ReadFrame(held.back()), std::string("+100 Authorization required", 28)) << i;
    }
    for (std::uint32_t i = 0; i < width; ++i) {
        int s = ConnectFrom(0x7f020000 + i, port);
        EXPECT_GE(s, 0) << i;
        held.push_back(s);
    }
    std::atomic<bool> attacking{true};
    std::atomic<int> renewed{0};
    std::thread renew([&] {
        std::uint32_t next = 0x7f100000;
        std::vector<pollfd> polled(held.size());
        Clock::time_point due = Clock::now();
        while (attacking) {
            for (std::size_t i = 0; i < held.size(); ++i) polled[i] = pollfd{held[i], POLLIN, 0};
            if (::poll(polled.data(), polled.size(), 100) <= 0) continue;
            for (std::size_t i = 4; i < held.size() && attacking; ++i) {
                if (!(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buffer[64];
                if (::recv(held[i], buffer, sizeof buffer, MSG_DONTWAIT) > 0) continue;  // its greeting
                ::close(held[i]);
                if (rate) {
                    due += std::chrono::microseconds(1000000 / rate);
                    if (due > Clock::now()) std::this_thread::sleep_until(due);
                    else due = Clock::now();
                }
                int s = ConnectFrom(next++, port);
                held[i] = s >= 0 ? s : ::socket(AF_INET, SOCK_STREAM, 0);
                ++renewed;
            }
        }
    });
    if (WaitUntil([&] { return renewed.load() > 0; }, 5000)) {
        handhelds();
    } else {
        ADD_FAILURE() << "the room is not full";
    }
    attacking = false;
    renew.join();
    return renewed.load();
}

// A handheld that comes is let into the room, not refused at the door (which kept a real
// handheld out for 36 s), and its code is taken before the room, turning over with every
// accept, lets it go.
TEST_F(ServiceUnderAttack, WaitingRoomFullOfOneConnectionPerAddressLetsAHandheldIn) {
    DescriptorLimit limit(1100);  // a room of (1100 - 16 - 2 * 256) / 2 = 286
    ASSERT_TRUE(limit.set);
    SetParameter("MaxUnauthorized", 4);
    SetParameter("UnauthorizedPenalty", 60);
    ASSERT_TRUE(StartRunning());
    int renewed = RenewedRing(port, 300, 0, [&] {
        for (int i = 0; i < 3; ++i) EXPECT_LT(HandheldSession(), 10.0) << i;
    });
    std::printf("[ measure  ] %d connections renewed as the room let them go\n", renewed);
}

// Found by an attack (bench/attacks/slow_link.py): the same ring at 1000 connections a second,
// and a handheld on a slow link (GPRS) whose code comes a round trip (here 1 s) after the
// greeting. A full room lets its oldest go for each newcomer: with room for 256 it was let go
// before its code came (0 of 14 tries in 30 s at a 0.4 s round trip). The room now holds 2048
// where descriptors allow: two seconds of the ring.
TEST_F(ServiceUnderAttack, WaitingRoomKeepsAHandheldOnASlowLinkUntilItsCodeComes) {
    DescriptorLimit limit(6000);  // 4096 for the rooms (2048 to wait), the ring's own on both ends
    ASSERT_TRUE(limit.set);
    SetParameter("MaxUnauthorized", 4);
    SetParameter("UnauthorizedPenalty", 60);
    ASSERT_TRUE(StartRunning());
    int welcomed = 0;
    Clock::time_point start = Clock::now();
    int renewed = RenewedRing(port, 2100, 1000, [&] {
        for (int i = 0; i < 3; ++i) {
            int s = ConnectFrom(0x7f000001, port);
            ASSERT_GE(s, 0);
            if (ReadFrame(s) == std::string("+100 Authorization required", 28)) {
                std::this_thread::sleep_for(std::chrono::seconds(1));  // the link's round trip
                std::string code = device.id.substr(0, 36);
                code.resize(36, ' ');
                if (::send(s, code.data(), code.size(), MSG_NOSIGNAL) == 36 &&
                    ReadFrame(s).compare(0, 4, "+110") == 0)
                    ++welcomed;
            }
            ::close(s);
        }
    });
    std::printf("[ measure  ] %d of 3 slow handhelds welcomed, %d connections renewed in %.1f s\n", welcomed,
                renewed, Since(start));
    EXPECT_EQ(welcomed, 3);
}

// Reproduction of an attack by running (bench/attacks/shared_burst.py): an attacker behind the
// same address as a handheld (a carrier's NAT) that has not authorized lately keeps that
// address penalized, striking again as soon as each penalty ends; a penalized address's
// connections are refused before they can present a code, so the handheld, whose code is
// known, never gets in (0 of 19 tries in 50 s).
TEST_F(ServiceUnderAttack, HandheldGetsInThoughItsSharedAddressIsKeptPenalized) {
    SetParameter("UnauthorizedPenalty", 60);
    ASSERT_TRUE(StartRunning());
    std::atomic<bool> attacking{true};
    std::vector<std::thread> attackers;
    for (int t = 0; t < 20; ++t)
        attackers.emplace_back([&] {
            while (attacking) {
                int s = ConnectFrom(0x7f000001, port);  // the handheld's own address
                if (s < 0) continue;
                pollfd p{s, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0 && ReadFrame(s) == std::string("+100 Authorization required", 28)) {
                    const char wrong[] = "BAD00000-0000-4000-8000-000000000000";
                    if (::send(s, wrong, sizeof wrong - 1, 0) > 0) ReadFrame(s);
                }
                ::close(s);
            }
        });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    int tries = 0;
    bool in = HandheldGetsIn(&tries);
    attacking = false;
    for (std::thread& t : attackers) t.join();
    EXPECT_TRUE(in) << "kept out for " << tries << " tries";
}

// An attacker behind the same address as a handheld holds the address's whole share with silent
// connections, renewed as the code time ends them (bench/attacks/shared_ring.py --standing --ring
// 32: 0 of 15 tries in 30 s, no penalty, no line, once the address was in good standing). Its
// own oldest silent one makes room for the address's newcomer, before and after the handheld's
// first authorization (after it, the address is spared penalties, and its newcomers over the
// share are also held, greeted, for their code).
TEST_F(ServiceUnderAttack, SilentConnectionsHoldingASharedAddressShareDoNotKeepItsHandheldOut) {
    SetParameter("MaxConnectionsPerAddress", 4);
    SetParameter("UnauthorizedPenalty", 60);
    ASSERT_TRUE(StartRunning());
    for (const char* standing : {"not yet in good standing", "in good standing"}) {
        std::vector<int> silent;
        for (int i = 0; i < 4; ++i) {
            silent.push_back(ConnectFrom(0x7f000001, port));
            ASSERT_EQ(ReadFrame(silent.back()), std::string("+100 Authorization required", 28)) << i;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3500));  // silent longer than a round trip or two
        Handheld h;
        h.timeoutSec = 15;
        bool in = h.Connect("127.0.0.1", port) && h.Authorize(device.id, false, 22) && h.End();
        for (int s : silent) ::close(s);
        EXPECT_TRUE(in) << standing << ": " << h.error;
    }
}

// Found by an attack (bench/attacks/shared_ring.py): once its handheld has authorized, the
// shared address is in good standing and never penalized, so an attacker behind it that renews
// its silent connections as soon as they are refused keeps the address's share full of young
// ones, and the handheld's next connection was refused at the door (2 of 13 tries in 25 s, the
// two before its first authorization). Over its share, such an address's newcomers are held,
// greeted, and a configured device's code lets one in.
TEST_F(ServiceUnderAttack, HandheldGetsInThoughItsStandingAddressShareIsKeptFull) {
    SetParameter("MaxConnectionsPerAddress", 4);
    SetParameter("UnauthorizedPenalty", 60);
    ASSERT_TRUE(StartRunning());
    EXPECT_LT(HandheldSession(), 10.0);  // the address is in good standing from now on
    std::atomic<bool> attacking{true};
    std::atomic<int> renewed{0};
    std::thread ring([&] {
        std::vector<int> open;
        for (int i = 0; i < 64; ++i) open.push_back(ConnectFrom(0x7f000001, port));
        std::vector<pollfd> polled(open.size());
        while (attacking) {
            for (std::size_t i = 0; i < open.size(); ++i) polled[i] = pollfd{open[i], POLLIN, 0};
            if (::poll(polled.data(), polled.size(), 50) <= 0) continue;
            for (std::size_t i = 0; i < open.size(); ++i) {
                if (!(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buffer[64];
                if (::recv(open[i], buffer, sizeof buffer, MSG_DONTWAIT) > 0) continue;  // a greeting
                ::close(open[i]);
                open[i] = ConnectFrom(0x7f000001, port);
                if (open[i] < 0) open[i] = ::socket(AF_INET, SOCK_STREAM, 0);
                ++renewed;
            }
        }
        for (int s : open) ::close(s);
    });
    std::this_thread::sleep_for(std::chrono::seconds(4));  // the share's first ones grow stale and go
    int tries = 0;
    bool in = HandheldGetsIn(&tries);
    attacking = false;
    ring.join();
    std::printf("[ measure  ] %d tries, %d ring connections renewed\n", tries, renewed.load());
    EXPECT_TRUE(in) << "kept out for " << tries << " tries";
}

// Reproduction of an attack by running (bench/attacks/shared_ring.py --standing --ring 40
// --lanes 1 --rate 50: 0 of 11 tries in 22 s, no penalty, 415 bytes of log): the attacker of
// the test above renews each of its silent connections as soon as the service closes or
// refuses it. A place made by its own silent connection (3 s) goes to whichever newcomer of the
// address comes first: the ring, 50 a second, takes each before a handheld that tries every 2 s.
TEST_F(ServiceUnderAttack, SilentRingFromASharedAddressInGoodStandingDoesNotKeepItsHandheldOut) {
    SetParameter("MaxConnectionsPerAddress", 4);
    SetParameter("UnauthorizedPenalty", 60);
    ASSERT_TRUE(StartRunning());
    EXPECT_LT(HandheldSession(), 10.0);  // the address is in good standing from now on
    std::atomic<bool> attacking{true};
    std::thread ring([&] {
        std::vector<int> open(6, -1);
        while (attacking) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            for (int& s : open) {
                char buffer[64];
                if (s >= 0) {
                    pollfd p{s, POLLIN, 0};
                    if (::poll(&p, 1, 0) <= 0 || ::recv(s, buffer, sizeof buffer, MSG_DONTWAIT) > 0) continue;
                    ::close(s);
                }
                s = ConnectFrom(0x7f000001, port);  // the handheld's own address
                break;  // one renewal a tick: 50 a second at most
            }
        }
        for (int s : open)
            if (s >= 0) ::close(s);
    });
    std::this_thread::sleep_for(std::chrono::seconds(Admission::kSilentSec + 1));
    int in = 0;
    for (int i = 0; i < 5; ++i) {
        Clock::time_point tried = Clock::now();
        Handheld h;
        h.timeoutSec = 5;
        if (h.Connect("127.0.0.1", port) && h.Authorize(device.id, false, 22) && h.End()) ++in;
        std::this_thread::sleep_for(std::chrono::milliseconds(2000) - (Clock::now() - tried));
    }
    attacking = false;
    ring.join();
    EXPECT_GT(in, 0) << "0 of 5 tries in 10 s";
}

// Reproduction of an attack by running (bench/attacks/marked_address.py --delay 0.005 --rate
// 300: 1 of 11 tries in 22 s at a 10 ms round trip; the same ring and link without the marked
// address: 11 of 11): an attacker behind the handheld's address lets one silent connection be
// closed to make room in the pool. For 30 s the address has "lost a place lately", and a full
// waiting room lets go of that address's connections before any other's: the handheld's at the
// next newcomer, before its code has come back.
TEST_F(ServiceUnderAttack, WaitingRoomKeepsAHandheldWhoseAddressLostAPlaceUntilItsCodeComes) {
    DescriptorLimit limit(1100);  // a room of (1100 - 16 - 2 * 256) / 2 = 286
    ASSERT_TRUE(limit.set);
    SetParameter("MaxUnauthorized", 4);
    SetParameter("UnauthorizedPenalty", 60);
    ASSERT_TRUE(StartRunning());
    const std::string greeting("+100 Authorization required", 28);
    int shared = ConnectFrom(0x7f000001, port);  // the attacker's, first in the pool
    ASSERT_EQ(ReadFrame(shared), greeting);
    bool marked = false;
    int welcomed = 0;
    RenewedRing(port, 300, 300, [&] {
        marked = WaitUntil([] { return Admission::Service().LostPlaceLately(0x7f000001); }, 8000);
        for (int i = 0; i < 3; ++i) {
            int s = ConnectFrom(0x7f000001, port);
            ASSERT_GE(s, 0);
            if (ReadFrame(s) == greeting) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the link's round trip
                std::string code = device.id.substr(0, 36);
                code.resize(36, ' ');
                if (::send(s, code.data(), code.size(), MSG_NOSIGNAL) == 36 && ReadFrame(s).compare(0, 4, "+110") == 0)
                    ++welcomed;
            }
            ::close(s);
        }
    });
    ::close(shared);
    EXPECT_TRUE(marked) << "the attacker's silent connection was not closed to make room";
    EXPECT_EQ(welcomed, 3);
}

// Reproduction of an attack by running (bench/attacks/hold_order.py: under a ring of 26 000 a
// second from one address, half the greeted connections of that address were let go of the
// full penalty hold within 0.04 ms, 83 % within 1 ms): the hold is keyed by the penalty's end,
// reached from the milliseconds left rounded up, so all of one address fall in one millisecond
// in an order set by where in it each came, and a full hold lets go of one that came early in a
// millisecond, however new, and the longer the penalty has run, the more surely. A handheld
// behind the ring's address, greeted, answers a round trip later: a hold of 4096 that let the
// oldest go would keep each 0.4 s under a ring of 10 000 a second.
TEST_F(ServiceUnderAttack, PenaltyHoldKeepsAHandheldOfTheRingsAddressUntilItsCodeComes) {
    DescriptorLimit limit(10000);  // a hold of 4096, the ring's 4300 on both ends
    ASSERT_TRUE(limit.set);
    SetParameter("MaxConnectionsPerAddress", 4);
    SetParameter("UnauthorizedPenalty", 60);
    ASSERT_TRUE(StartRunning());
    const std::string greeting("+100 Authorization required", 28);
    std::atomic<bool> attacking{true};
    std::atomic<int> renewed{0};
    std::thread ring([&] {
        std::vector<int> held(4300);
        for (int& s : held) s = ConnectFrom(0x7f000001, port);  // the handheld's own address
        std::vector<pollfd> polled(held.size());
        while (attacking) {  // as fast as it goes
            for (std::size_t i = 0; i < held.size(); ++i) polled[i] = pollfd{held[i], POLLIN, 0};
            if (::poll(polled.data(), polled.size(), 100) <= 0) continue;
            for (std::size_t i = 0; i < held.size() && attacking; ++i) {
                if (!(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buffer[64];
                if (held[i] >= 0 && ::recv(held[i], buffer, sizeof buffer, MSG_DONTWAIT) > 0) continue;  // greeted
                if (held[i] >= 0) ::close(held[i]);
                held[i] = ConnectFrom(0x7f000001, port);
                ++renewed;
            }
        }
        for (int s : held)
            if (s >= 0) ::close(s);
    });
    struct StopRing {
        std::atomic<bool>& attacking;
        std::thread& ring;
        ~StopRing() {
            attacking = false;
            ring.join();
        }
    } stop{attacking, ring};
    // The address penalized for a while (its penalties double from 2 s), its hold full again
    // and turning over.
    ASSERT_TRUE(WaitUntil([] { return Admission::Service().PenaltyLeftMs(0x7f000001) > 6000; }, 25000));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    int before = renewed.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_GT(renewed.load() - before, 100) << "the hold is not full";
    // Connections of the address, greeted, each watched for 50 ms: one closed within them is a
    // handheld's that answers 50 ms after its greeting let go before its code came.
    int greeted = 0, kept = 0;
    for (int i = 0; i < 20; ++i) {
        int s = ConnectFrom(0x7f000001, port);
        ASSERT_GE(s, 0);
        if (ReadFrame(s) == greeting) {
            ++greeted;
            if (!ClosedWithin(s, 50)) ++kept;
        }
        ::close(s);
    }
    EXPECT_GE(kept, 15) << kept << " of " << greeted << " greeted kept 50 ms";
}

// An authorized session that only sends status messages ends after SessionIdleTimeout, and
// any session after SessionTimeLimit, each with a line in log.txt.
TEST_F(ServiceUnderAttack, SessionsEndAtTheirIdleAndTotalLimits) {
    struct Case {
        const char* parameter;
        std::uint32_t seconds;
        const char* line;
    } cases[] = {{"SessionIdleTimeout", 1, "Session closed: no transfer for 1 s"},
                 {"SessionTimeLimit", 2, "Session closed: it reached its limit of 2 s"}};
    for (const Case& c : cases) {
        SetParameter(c.parameter, c.seconds);
        ASSERT_TRUE(StartRunning());
        Handheld h;
        h.timeoutSec = 15;
        ASSERT_TRUE(h.Connect("127.0.0.1", port));
        ASSERT_TRUE(h.Authorize(device.id, false, 22)) << h.error;
        Clock::time_point start = Clock::now();
        // A status message every 0.2 s: each would renew a per-read deadline.
        std::atomic<bool> sending{true};
        std::thread pinger([&] {
            while (sending && Since(start) < 8 && h.SendCommand(300, "still here"))
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        });
        int code = 0;
        std::string text;
        EXPECT_TRUE(h.ReadStatus(code, text)) << h.error;
        double took = Since(start);
        sending = false;
        pinger.join();
        EXPECT_EQ(code, -130) << text;
        EXPECT_GE(took, c.seconds - 0.5) << c.parameter;
        EXPECT_LT(took, c.seconds + 3.0) << c.parameter;
        // The session writes its line after the -130 it sends.
        WaitUntil([&] { return CountLinesWith(Log(), c.line) > 0; }, 5000);
        EXPECT_EQ(CountLinesWith(Log(), c.line), 1) << Log();
        ServiceStop();
        service.join();
        SetParameter(c.parameter, 0);
    }
}

// With no descriptor left accept fails: the listener waits longer after each failure (up to
// 1 s) instead of retrying at once, says so in the log, and serves the waiting handheld once
// descriptors are free again.
TEST_F(ServiceUnderAttack, AcceptBacksOffWhileDescriptorsRunOut) {
    ASSERT_TRUE(StartRunning());
    Handheld h;
    h.timeoutSec = 15;
    int client = ::socket(AF_INET, SOCK_STREAM, 0);  // made now: none can be made later
    ASSERT_GE(client, 0);
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    std::vector<int> filler;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) {
        filler.push_back(fd);
        if (filler.size() == 1) {  // the rest up to a low limit
            rlimit low = saved;
            low.rlim_cur = static_cast<rlim_t>(fd) + 64;
            setrlimit(RLIMIT_NOFILE, &low);
        }
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(0x7f000001);
    bool connected = ::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    unsigned before = AcceptFailures();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    unsigned failures = AcceptFailures() - before;
    for (int fd : filler) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(connected);
    std::printf("[ measure  ] %u failed accepts in 1.5 s without descriptors\n", failures);
    EXPECT_GE(failures, 2u);
    EXPECT_LE(failures, 12u);  // 10 ms doubling up to 1 s: about 8 in 1.5 s
    EXPECT_EQ(ReadFrame(client), std::string("+100 Authorization required", 28));
    ::close(client);
    EXPECT_LT(HandheldSession(), 10.0);
    std::string log = Log();
    // The line of the first failure could not be written: log.txt needs a descriptor too.
    EXPECT_EQ(CountLinesWith(log, "failed attempts (Too many open files. (10024))"), 1) << log;
}

// 2000 bad device codes from one address add a bounded number of log lines, and the limits
// and the time allowed before a device code come from the registry parameters.
TEST_F(ServiceUnderAttack, BadCodesFromOneAddressAddBoundedLogLines) {
    SetParameter("MaxConnectionsPerAddress", 4);
    ASSERT_TRUE(StartRunning());
    Clock::time_point start = Clock::now();
    int refused = 0;
    for (int i = 0; i < 2000; ++i) {
        int s = ConnectFromSecondAddress(port);
        if (s < 0) continue;
        if (ReadFrame(s) == std::string("+100 Authorization required", 28)) {
            char code[37];
            std::snprintf(code, sizeof code, "BAD%033d", i);
            ::send(s, code, 36, MSG_NOSIGNAL);
            if (ReadFrame(s).rfind("-100 ", 0) == 0) ++refused;
            WaitForEnd(s);  // as a script would: the next one once the service has let go
        }
        ::close(s);
    }
    double took = Since(start);
    FlushRefusals();
    std::string log = Log();
    int lines = static_cast<int>(std::count(log.begin(), log.end(), '\n'));
    int badLines = CountLinesWith(log, "Bad PPC code");
    std::printf("[ measure  ] %d bad device codes refused in %.2f s; log.txt has %d lines, %d of them "
                "for bad codes\n", refused, took, lines, badLines);
    EXPECT_EQ(refused, 2000);
    EXPECT_EQ(badLines, 5);
    // The rest as one line (the very last refusals may still be on their way at the flush).
    EXPECT_EQ(CountLinesWith(log, " more refusals from 127.0.0.2 not logged one by one"), 1) << log;
    EXPECT_LT(lines, 20) << log;

    // Four silent ones from that address are held; the fifth is closed at once.
    std::vector<int> held;
    for (int i = 0; i < 4; ++i) held.push_back(ConnectFromSecondAddress(port));
    for (int s : held) EXPECT_EQ(ReadFrame(s), std::string("+100 Authorization required", 28));
    int fifth = ConnectFromSecondAddress(port);
    EXPECT_EQ(ReadFrame(fifth), "");
    ::close(fifth);
    for (int s : held) ::close(s);
}

// The device code has AuthTimeout in all, however its bytes come: one a second would renew a
// per-read deadline for ever.
TEST_F(ServiceUnderAttack, DeviceCodeMustComeWithinTheAuthTimeout) {
    SetParameter("AuthTimeout", 2);
    ASSERT_TRUE(StartRunning());
    int s = ConnectFromSecondAddress(port);
    ASSERT_EQ(ReadFrame(s), std::string("+100 Authorization required", 28));
    Clock::time_point start = Clock::now();
    std::atomic<bool> trickling{true};
    std::thread trickle([&] {
        for (int i = 0; i < 36 && trickling; ++i) {
            ::send(s, "0", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    });
    std::string reply = ReadFrame(s);
    double took = Since(start);
    trickling = false;
    trickle.join();
    EXPECT_EQ(reply, std::string("-130 Timed out", 15));
    EXPECT_LT(took, 4.0);
    ::close(s);
}

// A slow link that keeps sending: an upload that outlasts SessionIdleTimeout completes, since
// the idle time counts between transfers, not within one.
TEST_F(ServiceUnderAttack, SlowSteadyUploadOutlastsTheIdleLimit) {
    SetParameter("SessionIdleTimeout", 1);
    ASSERT_TRUE(StartRunning());
    TempFolder local{"slow"};
    ASSERT_TRUE(WriteFile(local.File("To1C.zip"), std::string(8 * 1024, 'x')));
    Handheld h;
    h.timeoutSec = 15;
    h.faults.blockDelayMs = 300;  // 9 blocks: 2.7 s
    ASSERT_TRUE(h.Connect("127.0.0.1", port));
    ASSERT_TRUE(h.Authorize(device.id, false, 22)) << h.error;
    Clock::time_point start = Clock::now();
    EXPECT_TRUE(h.Upload(local.File("To1C.zip"), "", false, 1024, false)) << h.error;
    EXPECT_GT(Since(start), 2.0);
    EXPECT_TRUE(h.End()) << h.error;
    EXPECT_EQ(CountLinesWith(Log(), "Session closed"), 0) << Log();
}

// Pause and stop do not wait for ever on sessions that hang on: after the drain time they are
// cancelled and the service is paused or stopped.
TEST_F(ServiceUnderAttack, PauseAndStopCancelSessionsAfterTheDrainTime) {
    SetParameter("DrainTimeout", 2);
    ASSERT_TRUE(StartRunning());
    struct Case {
        void (*sequence)();
        ServiceState reached;
    } cases[] = {{ServicePause, kPaused}, {ServiceStop, kStopped}};
    int n = 0;
    for (const Case& c : cases) {
        if (c.reached == kStopped) ServiceContinue();
        Handheld h;
        h.timeoutSec = 30;
        ASSERT_TRUE(h.Connect("127.0.0.1", port));
        ASSERT_TRUE(h.Authorize(device.id, false, 22)) << h.error;
        // Trickles a command, one byte a second: each byte would renew a per-read deadline.
        std::atomic<bool> trickling{true};
        std::thread trickle([&] {
            for (char ch : std::string("+211 0,0,0,2048")) {
                if (!trickling || !h.SendRaw(std::string(1, ch))) break;
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Clock::time_point start = Clock::now();
        c.sequence();
        double took = Since(start);
        trickling = false;
        trickle.join();
        EXPECT_EQ(CurrentState(), c.reached);
        EXPECT_LT(took, 6.0);
        EXPECT_EQ(CountMessage(exchange.File("log.txt"), "Cancelled 1 sessions still running"), ++n);
    }
    service.join();
}
