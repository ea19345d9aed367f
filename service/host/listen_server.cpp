#include "host/listen_server.h"

#include <chrono>
#include <cstdio>
#include <new>

#include "host/admission.h"
#include "host/connection.h"
#include "host/error_texts.h"
#include "host/events.h"
#include "host/log.h"
#include "host/penalty_hold.h"
#include "host/waiting_room.h"
#include "platform/thread.h"
#include "platform/codepage.h"
#include "registry.h"

namespace {
constexpr int kBacklog = 0x7fffffff;  // SOMAXCONN of Winsock 2: the largest the system allows

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void CloseListening(ListenerEntry* entry) {
    if (!entry->socket) return;
    NetShutdown(entry->socket);
    NetClose(entry->socket);
    entry->socket = 0;
}

struct SessionStart {
    SessionFunction fn;
    CConnection* connection;
};
void RunSession(void* p) {
    SessionStart s = *static_cast<SessionStart*>(p);
    delete static_cast<SessionStart*>(p);
    s.fn(s.connection);
}

void StoreAndPrint(const char* text) {
    SetErrorText(text);
    ConsolePrintf("%s\n", text);
}
}  // namespace

const char* ListenErrorText(int error) {
    switch (error) {
        case NET_EACCES: return ErrorTexts::kPermissionDenied;
        case NET_EALREADY: return ErrorTexts::kAlreadyInProgress;
        case NET_EAFNOSUPPORT: return ErrorTexts::kFamilyNotSupported;
        case NET_EADDRINUSE: return ErrorTexts::kAddressInUse;
        case NET_EADDRNOTAVAIL: return ErrorTexts::kAddressNotAvailable;
        default: return ErrorTexts::kOtherSocketError;
    }
}

CListenServer::~CListenServer() {
    std::map<std::uint16_t, std::unique_ptr<ListenerEntry>> entries;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries.swap(entries_);
    }
    for (auto& item : entries) {
        ListenerEntry* entry = item.second.get();
        entry->running.store(false);
        // The accept thread notices within its 0.5 s wait; joining it (rather than only
        // sleeping) means the entry is never freed under a thread still using it.
        if (entry->acceptThread.joinable()) entry->acceptThread.join();
        CloseListening(entry);
    }
}

bool CListenServer::Start(std::uint16_t port, bool startNow) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (entries_.count(port)) return false;
        entries_[port].reset(new ListenerEntry);
    }
    if (!startNow) return true;
    SetTimeout(port, 30000);
    return Listen(port);
}

ListenerEntry* CListenServer::Find(std::uint16_t port) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(port);
    return it == entries_.end() ? nullptr : it->second.get();
}

void CListenServer::Fail(std::uint16_t port, ListenerEntry* entry, const char* text) {
    StoreAndPrint(text);
    CloseListening(entry);
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(port);
}

bool CListenServer::Listen(std::uint16_t port) {
    ListenerEntry* entry = Find(port);
    if (!entry || entry->running.exchange(true)) return false;
    entry->address.ip = 0;
    entry->address.port = port;

    entry->socket = NetTcpSocket();
    bool ok = entry->socket != 0;
    // POSIX keeps a closed listener's port in TIME_WAIT for a while; this lets a restarted
    // service take it at once. It never lets two listeners share a port (Linux refuses a bind
    // to a port that has a listening socket), and on Windows it does nothing.
    if (ok) NetSetReuseAddress(entry->socket, true);
    ok = ok && NetBind(entry->socket, 0, port) && NetSetNonBlocking(entry->socket, true);
    if (!ok) {
        int error = NetLastError();
        char text[160];
        std::snprintf(text, sizeof text, ErrorTexts::kServerStart, ListenErrorText(error), error);
        Fail(port, entry, text);
        return false;
    }
    // Listening before the service reports RUNNING means the port answers as soon as the
    // service says it runs, and a failing listen fails the start instead of leaving a
    // running service that accepts nothing.
    if (!NetListen(entry->socket, kBacklog)) {
        char text[16];
        std::snprintf(text, sizeof text, ErrorTexts::kListenFailed, NetLastError());
        Fail(port, entry, text);
        return false;
    }
    try {
        entry->acceptThread = std::thread(&CListenServer::AcceptLoop, this, entry);
    } catch (...) {
        char text[160];
        std::snprintf(text, sizeof text, ErrorTexts::kServerStart, ListenErrorText(NET_EOTHER), NET_EOTHER);
        Fail(port, entry, text);
        return false;
    }
    return true;
}

bool CListenServer::Pause(std::uint16_t port, bool on) {
    ListenerEntry* entry = Find(port);
    if (!entry) return false;
    entry->paused.store(on);
    return true;
}

bool CListenServer::Stop(std::uint16_t port) {
    ListenerEntry* entry = Find(port);
    if (!entry) return false;
    entry->running.store(false);
    return true;
}

void CListenServer::Remove(std::uint16_t port) {
    std::unique_ptr<ListenerEntry> entry;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(port);
        if (it == entries_.end()) return;
        entry = std::move(it->second);
        entries_.erase(it);
    }
    entry->running.store(false);
    if (entry->acceptThread.joinable()) entry->acceptThread.join();
    CloseListening(entry.get());
}

void CListenServer::SetTimeout(std::uint16_t port, int ms) {
    if (ListenerEntry* entry = Find(port)) entry->timeoutMs.store(ms);
}

namespace {
// A failing accept (no descriptors or handles left, no buffers) is retried after a pause that
// doubles from 10 ms up to 1 s, so the loop never takes a core; it is logged once a minute.
constexpr int kFirstBackOffMs = 10;
constexpr int kMostBackOffMs = 1000;
constexpr int kFailureLogSec = 60;

}  // namespace

bool AcceptErrorOfOneConnection(int error) {
    switch (error) {
        case NET_EINTR:
        case 10053:  // aborted before the accept
        case NET_ECONNRESET:
        case 10050:  // network errors pending on the new connection (Linux passes them on)
        case 10051:
        case 10060:
        case 10065:
            return true;
        default:
            return false;
    }
}

namespace {
const char* AcceptErrorText(int error) {
    switch (error) {
        case 10024: return "Too many open files.";
        case 10055: return "No buffer space available.";
        default: return ListenErrorText(error);
    }
}

const char* VerdictText(Admission::Verdict v) {
    switch (v) {
        case Admission::DroppedEarly: return "too many unauthorized connections, dropped at random";
        case Admission::PoolFull: return "too many unauthorized connections";
        case Admission::Penalized: return "penalized, its connections keep ending unauthorized";
        default: return "too many connections";
    }
}

void LogRefusal(const std::string& address, const char* why) {
    if (!LogRefusalNow(address)) return;
    std::string text = "Connection from " + address + " refused: " + why;
    LogMessage(text.c_str());
}

// One line when an address is first penalized; the longer penalties that follow while it goes
// on are not logged one by one (its refusals are, within the refusal log's bound).
void LogPenalties(Admission* admission) {
    for (std::uint32_t ip : admission->TakeNewPenalties()) {
        char text[160];
        std::snprintf(text, sizeof text, "Address %s penalized: its connections keep ending unauthorized",
                      NetAddressText(ip).c_str());
        LogSummary(text);
    }
}

// Connections that waited for a place in vain: refused now, a line each within the bound.
void RefuseWaited(WaitingRoom::Refused refused, const char* why) {
    for (auto& c : refused) LogRefusal(c->PeerAddressText(), why);
}

void LogDisplaced(const std::string& address) {
    if (!LogRefusalNow(address)) return;
    std::string text = "Connection from " + address + " closed to make room for another address";
    LogMessage(text.c_str());
}
}  // namespace

NetSocket CListenServer::Accept(NetSocket listener, NetAddress* peer, int* error) {
    if (AcceptCall call = accept_.load()) return call(listener, peer, error);
    NetSocket s = NetAccept(listener, peer);
    *error = s ? 0 : NetLastError();
    return s;
}

void CListenServer::AcceptLoop(ListenerEntry* entry) {
    for (;;) {
        try {
            AcceptUntilStopped(entry);
            return;
        } catch (const std::bad_alloc&) {
            // One connection failed for want of memory (its socket is closed on the way out);
            // the listener goes on after a moment.
            Sleep(100);
        }
    }
}

void CListenServer::PlaceWaiting(Admission* admission, PenaltyHold* held, WaitingRoom* waiting) {
    // A configured device's code from a penalized address: in all the same.
    for (std::unique_ptr<CConnection>& c : held->Answered()) {
        c->ticket = admission->AdmitAnswered(c->peer.ip, c->socket, nullptr, true);
        if (!c->ticket) continue;  // the total is full: closed
        c->admitted = admission;
        StartSession(std::move(c));
    }
    WaitingRoom::Refused penalized;
    std::uint32_t displaced = 0;
    while (std::unique_ptr<CConnection> placed = waiting->Place(admission, &displaced, &penalized)) {
        if (displaced) LogDisplaced(NetAddressText(displaced));
        displaced = 0;
        StartSession(std::move(placed));
    }
    if (displaced) LogDisplaced(NetAddressText(displaced));
    RefuseWaited(std::move(penalized), VerdictText(Admission::Penalized));
}

bool CListenServer::StartSession(std::unique_ptr<CConnection> connection) {
    SessionFunction fn = session_.load();
    std::atomic<int>* counter = counter_.load();
    if (counter) ++*counter;
    std::unique_ptr<SessionStart> start;
    bool started = false;
    try {
        if (fn) start.reset(new SessionStart{fn, connection.get()});
        started = start && StartDetachedThread(RunSession, start.get(), kSessionStackBytes);
    } catch (const std::bad_alloc&) {
    }
    if (!started) {
        if (counter) --*counter;
        return false;
    }
    start.release();  // the session thread owns both from now on
    connection.release();
    return true;
}

void CListenServer::AcceptUntilStopped(ListenerEntry* entry) {
    PenaltyHold held;
    held.SetGreeting(greeting_, answerBytes_, knownCode_);
    WaitingRoom waiting;
    waiting.SetGreeting(greeting_, answerBytes_);
    std::chrono::steady_clock::time_point lastPlace;
    int backOffMs = 0;
    unsigned failures = 0;  // since the last success
    int lastError = 0;
    std::chrono::steady_clock::time_point lastFailureLog;
    // After an accept that took a connection the next is tried without a wait: a flood fills
    // the backlog, and one wait per connection would halve what the loop gets through.
    bool more = false;
    while (entry->running.load()) {
        while (entry->paused.load()) {
            auto now = std::chrono::steady_clock::now();
            held.Expire(now);  // a pause does not prolong a penalty
            RefuseWaited(waiting.Expire(now), VerdictText(Admission::PoolFull));
            Sleep(100);
            if (!entry->running.load()) return;
        }
        if (backOffMs) {
            // In slices, so a stop or pause is still seen within the listener's 0.5 s.
            for (int waited = 0; waited < backOffMs && entry->running.load(); waited += 100)
                Sleep(backOffMs - waited < 100 ? backOffMs - waited : 100);
        }
        auto now = std::chrono::steady_clock::now();
        held.Expire(now);
        Admission* admission = admission_.load();
        if (!waiting.Empty()) RefuseWaited(waiting.Expire(now), VerdictText(Admission::PoolFull));
        // Places free as sessions authorize or end and silent ones grow old, and codes come:
        // looked for a few times a second, not after every accept of a flood.
        if ((!waiting.Empty() || held.Size()) && admission && now - lastPlace >= std::chrono::milliseconds(50)) {
            lastPlace = now;
            PlaceWaiting(admission, &held, &waiting);
        }
        bool waited = !more;
        more = false;
        if (waited) {
            // Shorter while connections wait for a place, so they get one soon after it frees.
            int ready = NetWaitReadable(entry->socket, 0, waiting.Empty() && !held.Size() ? 500000 : 100000);
            if (ready < 0) Sleep(100);  // a broken wait must not spin
            // A pause that came during the wait holds: the client stays in the backlog.
            if (ready <= 0 || entry->paused.load()) continue;
        }

        std::unique_ptr<CConnection> connection;
        NetSocket s = 0;
        int error = 0;
        try {
            connection.reset(new CConnection);
            connection->listener = entry->address;
            s = Accept(entry->socket, &connection->peer, &error);
            if (!s && error == NET_EWOULDBLOCK && waited) {  // ready, yet nothing to take
                Sleep(200);
                s = Accept(entry->socket, &connection->peer, &error);
            }
        } catch (const std::bad_alloc&) {
            error = 10055;  // no buffer space: as a failing accept
        }
        if (!s) {
            if (error == NET_EWOULDBLOCK) continue;  // the peer went away before the accept
            if (AcceptErrorOfOneConnection(error)) {
                more = true;  // that connection is lost, the listener is fine: the next at once
                continue;
            }
            ++failures;
            ++entry->acceptFailures;
            lastError = error;
            backOffMs = backOffMs ? (backOffMs * 2 > kMostBackOffMs ? kMostBackOffMs : backOffMs * 2)
                                  : kFirstBackOffMs;
            now = std::chrono::steady_clock::now();
            if (failures == 1 || now - lastFailureLog >= std::chrono::seconds(kFailureLogSec)) {
                lastFailureLog = now;
                char text[160];
                std::snprintf(text, sizeof text, "Cannot accept connections: %s (%d); retrying",
                              AcceptErrorText(error), error);
                LogMessage(text);
                ReportSeriousEvent(SeriousEvent::CannotAccept, text);
            }
            continue;
        }
        if (failures) {
            // Also says why: without descriptors the line of the first failure cannot be written.
            char text[200];
            std::snprintf(text, sizeof text, "Accepting connections again after %u failed attempts (%s (%d))",
                          failures, AcceptErrorText(lastError), lastError);
            LogMessage(text);
            failures = 0;
        }
        backOffMs = 0;
        more = true;
        connection->SetSocket(s);
        connection->SetTimeout(entry->timeoutMs.load());
        if (admission) {
            Admission::Verdict verdict = Admission::Admitted;
            std::uint32_t displaced = 0;
            connection->ticket = admission->Admit(connection->peer.ip, s, &verdict, &displaced);
            if (displaced) LogDisplaced(NetAddressText(displaced));
            if (verdict == Admission::Penalized) LogPenalties(admission);
            if (verdict == Admission::PoolFull) {
                // Waits for a place, greeted; when it cannot (its address's share of the room
                // taken), it or the one that gives way to it is refused.
                std::size_t room = admission->HoldRoom() / 2;
                if (room > WaitingRoom::kMost) room = WaitingRoom::kMost;
                std::unique_ptr<CConnection> refused = waiting.Enter(std::move(connection), std::chrono::steady_clock::now(),
                                                                     room, admission->Limits().maxPerAddress, admission);
                if (refused) LogRefusal(refused->PeerAddressText(), VerdictText(verdict));
                continue;
            }
            if (!connection->ticket) {
                // Closed at once, or held unread while its address is penalized: a flood from one
                // address holds neither a thread nor a slot (nor the call that would make the
                // socket blocking first).
                LogRefusal(connection->PeerAddressText(), VerdictText(verdict));
                std::uint32_t penaltyMs =
                    verdict == Admission::Penalized ? admission->PenaltyLeftMs(connection->peer.ip) : 0;
                // An address in good standing is a handheld's (a carrier's, maybe shared with an
                // attacker's connections renewed as fast as they are refused): its newcomers
                // over its share are held as a penalized address's are, for the room's wait,
                // and one that sends a configured device's code is let in.
                if (verdict == Admission::OverAddress && admission->InGoodStanding(connection->peer.ip))
                    penaltyMs = WaitingRoom::kWaitSec * 1000;
                std::size_t holdRoom = admission->HoldRoom();
                holdRoom = holdRoom > waiting.Size() ? holdRoom - waiting.Size() : 0;
                if (penaltyMs) {
                    held.Hold(std::move(connection),
                              std::chrono::steady_clock::now() + std::chrono::milliseconds(penaltyMs), holdRoom);
                    if (held.AnyAnswered()) PlaceWaiting(admission, &held, &waiting);
                } else {
                    // Closed as it is, without the call that would make it blocking first: a
                    // flood's refusals cost one call each (under Wine a round trip each).
                    NetClose(s);
                    connection->socket = 0;
                }
                continue;
            }
            connection->admitted = admission;
        }
        // No thread for this one: the connection is dropped, the next is accepted after a moment.
        if (!StartSession(std::move(connection))) Sleep(200);
    }
}
