/*
 * Carries the handheld protocol's bytes over a socket, each call bounded by a deadline. The free
 * functions SendAll, ReceiveOnce and ReceiveAll each fix their deadline when they start. WaitFor
 * cuts waits into slices so that a raised cancel flag is seen within about 250 ms. CServerRdWr
 * wraps one connection and makes its socket non-blocking. Its Read serves bytes from a 64 KiB
 * pending buffer and refills it through ReceiveOnce, and its Write goes through SendAll. Both end
 * by the earliest of the connection time-out, the frame deadline and the session deadline, and a
 * Write sets answerDue, which the next Read uses.
 */
#include "protocol/rdwr.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "host/connection.h"

namespace {
typedef std::chrono::steady_clock Clock;

// Clamped at 0, so callers test 0 as "expired"; a deadline 1.5 s ahead gives 1500.
long RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<long>(left.count()) : 0;
}

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr long kSliceMs = 250;

// One wait of at most `left` ms; with a cancel flag in slices, so a raised flag is seen soon.
// 1 ready, 0 time-out, -1 error, -2 cancelled.
int WaitFor(NetSocket socket, bool writable, long left, const std::atomic<bool>* cancel) {
    for (;;) {
        if (cancel && cancel->load()) return -2;
        // With a cancel flag and 700 ms left, the waits are 250, 250 and then 200 ms; without a
        // flag there is one wait of the whole time.
        long slice = cancel && left > kSliceMs ? kSliceMs : left;
        // Milliseconds split into seconds and microseconds: 1250 becomes 1 s and 250000 µs.
        int ready = writable ? NetWaitWritable(socket, slice / 1000, (slice % 1000) * 1000)
                             : NetWaitReadable(socket, slice / 1000, (slice % 1000) * 1000);
        // Returns ready (1), an error (-1), or 0 once the last slice, the one equal to what was
        // left, has run out.
        if (ready != 0 || slice == left) return ready;
        left -= slice;
    }
}
}  // namespace

bool SetBlocking(NetSocket socket, bool nonBlocking) { return NetSetNonBlocking(socket, nonBlocking); }

std::size_t SendAll(const void* data, std::size_t length, ResultCode& status, NetSocket socket,
                    int timeoutSec, const std::atomic<bool>* cancel, bool switchMode) {
    status = ZeroSocket;
    if (socket == 0) return 0;
    status = Ok;
    std::size_t sent = 0;
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeoutSec);
    // Puts the socket into non-blocking mode first; if that fails, nothing is sent and the status
    // is SocketError.
    if (switchMode && !SetBlocking(socket, true)) {
        status = SocketError;
        return 0;
    }
    const char* p = static_cast<const char*>(data);
    // A socket the caller keeps non-blocking is tried at once: its buffer usually has room.
    bool wait = switchMode;
    while (sent < length) {
        long left = RemainingMs(deadline);
        if (left == 0) {
            status = Timeout;
            break;
        }
        if (wait) {
            int ready = WaitFor(socket, true, left, cancel);
            if (ready != 1) {
                // A socket error (-1) and a cancel (-2) both become SocketError; 0 becomes
                // Timeout.
                status = ready < 0 ? SocketError : Timeout;
                return sent;
            }
        }
        long n = NetSend(socket, p + sent, length - sent);
        if (n < 0) {
            if (NetLastError() != NET_EWOULDBLOCK) {
                status = SocketError;
                return sent;
            }
            // Full: wait for room; if select said there was room, a moment more.
            if (wait) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // After a would-block, the next pass waits for writability before it sends again.
            wait = true;
            continue;
        }
        sent += static_cast<std::size_t>(n);
        // After progress, a socket the caller keeps non-blocking is tried again at once.
        wait = switchMode;
    }
    return sent;
}

std::size_t ReceiveOnce(void* buffer, std::size_t length, long remainingMs, ResultCode& status,
                        NetSocket socket, const std::atomic<bool>* cancel, bool nonBlocking) {
    status = ZeroSocket;
    if (socket == 0) return 0;
    status = Ok;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(remainingMs);
    for (bool first = true;; first = false) {
        // The wait-free recv happens only on the first pass, and not when cancel is raised, so the
        // wait below reports the cancel as SocketError.
        if (first && nonBlocking && !(cancel && cancel->load())) {
            long n = NetRecv(socket, buffer, length);  // what is there already, without a wait
            if (n >= 0) return static_cast<std::size_t>(n);
            if (NetLastError() != NET_EWOULDBLOCK) {
                status = SocketError;
                return 0;
            }
        }
        long left = RemainingMs(deadline);
        // No time left gives 0, so the call reports Timeout without a wait.
        int ready = left > 0 ? WaitFor(socket, false, left, cancel) : 0;
        if (ready != 1) {
            status = ready < 0 ? SocketError : Timeout;
            return 0;
        }
        long n = NetRecv(socket, buffer, length);
        // A recv of 0 bytes returns 0 with status Ok: the peer has closed.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (NetLastError() != NET_EWOULDBLOCK) {
            status = SocketError;
            return 0;
        }
        // A readiness report without data (possible on a non-blocking socket): wait again.
    }
}

std::size_t ReceiveAll(void* buffer, std::size_t length, ResultCode& status, NetSocket socket,
                       int timeoutSec) {
    status = ZeroSocket;
    if (socket == 0) return 0;
    status = Ok;
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeoutSec);
    std::size_t got = 0;
    char* p = static_cast<char*>(buffer);
    while (got < length) {
        long left = RemainingMs(deadline);
        if (left == 0) {
            status = Timeout;
            return got;
        }
        // Called without a cancel flag or nonBlocking, so every pass waits for readability before
        // its recv.
        std::size_t n = ReceiveOnce(p + got, length - got, left, status, socket);
        if (status != Ok) return got;
        if (n == 0) {
            status = SocketError;  // orderly close by the peer
            return got;
        }
        got += n;
    }
    return got;
}

CServerRdWr::CServerRdWr(CConnection* c) : connection(c) {
    NetSocket s = Socket();
    if (s) {
        // Block headers and acknowledgements are small writes; without this each one waits for
        // the peer's delayed acknowledgement.
        NetSetNoDelay(s, true);
        // Records whether the switch worked; Write passes !nonBlocking as switchMode, so if it
        // failed, SendAll tries the switch on every write.
        nonBlocking = SetBlocking(s, true);
    }
}

void CServerRdWr::BeginDeadline(int seconds) {
    // Zero or less falls back to the connection's time-out, and to 0 without a connection, which
    // makes the deadline now.
    if (seconds <= 0) seconds = connection ? connection->timeoutSec : 0;
    frameDeadline = true;
    frameEnd = Clock::now() + std::chrono::seconds(seconds);
}

int CServerRdWr::TimeoutSeconds() const {
    int timeout = connection ? connection->timeoutSec : 0;
    if (frameDeadline) {
        long left = RemainingMs(frameEnd);
        // Rounds up, so 1 ms left counts as 1 s. With a 30 s connection time-out and 4.2 s left on
        // the frame, the result is 5.
        int frame = static_cast<int>((left + 999) / 1000);
        if (frame < timeout) timeout = frame;
    }
    if (sessionDeadline) {
        int session = static_cast<int>((RemainingMs(sessionEnd) + 999) / 1000);
        if (session < timeout) timeout = session;
    }
    return timeout;
}

NetSocket CServerRdWr::Socket() const { return connection ? connection->socket : 0; }

std::uint8_t CServerRdWr::GetByte() {
    std::uint8_t b = 0;
    Read(&b, 1);
    return b;
}

void CServerRdWr::PutByte(std::uint8_t byte) { Write(&byte, 1); }

void CServerRdWr::Write(const void* buffer, std::size_t length) {
    // A cancelled session fails every write without touching the socket.
    if (cancelled.load()) {
        status = SocketError;
        return;
    }
    SendAll(buffer, length, status, Socket(), TimeoutSeconds(), &cancelled, !nonBlocking);
    answerDue = true;
}

void CServerRdWr::Read(void* buffer, std::size_t length) {
    NetSocket s = Socket();
    status = ZeroSocket;
    if (s == 0) return;
    status = SocketError;
    if (cancelled.load()) return;  // nothing more is read, not even what is buffered
    status = Ok;
    // Fixed once per Read: the connection's time-out, cut short by a frame or session deadline
    // that ends sooner.
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(connection->timeoutSec);
    if (frameDeadline && frameEnd < deadline) deadline = frameEnd;
    if (sessionDeadline && sessionEnd < deadline) deadline = sessionEnd;
    std::uint8_t* out = static_cast<std::uint8_t*>(buffer);
    std::size_t got = 0;
    while (got < length) {
        std::size_t have = pendingEnd - pendingStart;
        if (have > 0) {
            std::size_t n = have < length - got ? have : length - got;
            std::memcpy(out + got, pending.get() + pendingStart, n);
            pendingStart += n;
            got += n;
            continue;
        }
        long left = RemainingMs(deadline);
        if (left == 0) {
            status = Timeout;
            return;
        }
        std::size_t want = length - got;
        std::size_t n;
        // Right after a write, the peer's answer is unlikely to be there yet, so the read waits
        // instead of trying first. Clearing the flag limits this to the first refill after a
        // write.
        bool tryFirst = nonBlocking && !answerDue;
        answerDue = false;
        // Reads of 64 KiB or more go straight into the caller's buffer. Smaller ones refill
        // pending, and the loop copies from it.
        if (want >= kReadChunk) {
            n = ReceiveOnce(out + got, want, left, status, s, &cancelled, tryFirst);  // large data straight in
            if (status == Ok) got += n;
        } else {
            // Allocated on the first small read only.
            if (!pending) pending.reset(new std::uint8_t[kReadChunk]);
            n = ReceiveOnce(pending.get(), kReadChunk, left, status, s, &cancelled, tryFirst);
            pendingStart = 0;
            // A failed refill leaves pending empty, so stale bytes are never served.
            pendingEnd = status == Ok ? n : 0;
        }
        if (status != Ok) return;
        if (n == 0) {
            status = SocketError;  // orderly close by the peer
            return;
        }
    }
}
