/*
 * Supplies the protocol tests with scratch folders, byte and text helpers, loopback TCP sockets
 * and an in-process session server. SessionServer's constructor publishes the device table, points
 * the log into the exchange folder and then starts an accept thread. Each accepted connection runs
 * a handheld session on a thread of its own, tracked by the active and finished counters. The
 * destructor stops the acceptor before it joins the session threads. A gtest listener, added
 * during static initialization, flushes refusal counts before every test.
 */
#include "support.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>

#include "config/config.h"
#include <gtest/gtest.h>

#include "host/admission.h"
#include "host/connection.h"
#include "host/log.h"
#include "host/service.h"
#include "platform/files.h"
#include "exchange/crc32.h"
#include "protocol/frames.h"
#include "protocol/rdwr.h"
#include "protocol/session_entry.h"

namespace fs = std::filesystem;

namespace {
// The log's summary of a device's failing sessions counts them process-wide, over a minute:
// every test starts with none counted, so that the refusals earlier tests provoked do not
// hold back the lines a test looks for.
class FreshRefusalCounts : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { FlushRefusals(); }
};
// This runs once per process, before main, and gtest's listener list takes ownership of the new
// object.
const bool kFreshRefusalCounts = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshRefusalCounts);
    return true;
}();
}  // namespace

const char kDeviceA[] = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
const char kDeviceB[] = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    fs::path base = fs::temp_directory_path();
    for (;;) {
        // The random part and the process-wide counter keep names apart. create_directory returns
        // false when the name is taken, so the loop tries again with a new name.
        fs::path p = base / ("velora-proto-" + std::to_string(rd()) + "-" + std::to_string(counter++));
        std::error_code ec;
        if (fs::create_directory(p, ec)) {
            path = p.string();
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    fs::remove_all(path, ec);
}

std::string TempDir::operator/(const std::string& name) const { return (fs::path(path) / name).string(); }

std::string ReadFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    // A missing or unreadable file returns the same empty string as an empty file.
    if (!f) return "";
    std::string out;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose is checked as well, because buffered bytes may only fail to write when they are
    // flushed at close.
    return std::fclose(f) == 0 && ok;
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(gen() & 0xFF);
    return out;
}

std::string ZipBytes(std::size_t n, unsigned seed) {
    // Needs n >= 22. The tail is a 4-byte signature plus 18 zero bytes, so n = 100 gives 78 random
    // bytes before it.
    return RandomBytes(n - 22, seed) + std::string("PK\x05\x06", 4) + std::string(18, '\0');
}

::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                         << ", first difference at " << i;
}

bool IsStamp(const std::string& text) {
    const char pattern[] = "dddd-dd-dd dd-dd-dd";
    // sizeof counts the terminating NUL, so the text must be exactly 19 characters.
    if (text.size() != sizeof pattern - 1) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        // A 'd' position needs a digit, and every other position must equal the pattern's
        // character.
        if (pattern[i] == 'd' ? !digit : text[i] != pattern[i]) return false;
    }
    return true;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
        // A last line without a newline still counts, and a trailing newline adds no empty line.
        // For example, "a\r\n\nb" gives "a", "" and "b".
        start = nl + 1;
    }
    return out;
}

namespace {
NetSocket Listen(std::uint16_t* port) {
    NetSocket s = NetTcpSocket();
    if (!s) return 0;
    std::uint32_t loopback = 0;
    NetParseAddress("127.0.0.1", &loopback);
    // Port 0 lets the system choose a free port, which is then read back from the socket's local
    // address.
    if (!NetBind(s, loopback, 0) || !NetListen(s, 256)) {
        NetClose(s);
        return 0;
    }
    NetAddress a;
    NetLocalAddress(s, &a);
    *port = a.port;
    return s;
}

struct NetInit {
    NetInit() { NetStartup(); }
};
// A function-local static runs NetStartup once, on first use, even when several threads get here
// together.
void EnsureNet() { static NetInit once; }
}  // namespace

SocketPair::SocketPair() {
    EnsureNet();
    std::uint16_t port = 0;
    NetSocket l = Listen(&port);
    a = NetTcpSocket();
    std::uint32_t loopback = 0;
    NetParseAddress("127.0.0.1", &loopback);
    // The backlog holds the pending connection, so one thread can connect first and accept
    // afterwards.
    NetConnect(a, loopback, port);
    NetAddress peer;
    b = NetAccept(l, &peer);
    NetClose(l);
}

SocketPair::~SocketPair() {
    if (a) NetClose(a);
    if (b) NetClose(b);
}

RawClient::RawClient(std::uint16_t port) {
    EnsureNet();
    s = NetTcpSocket();
    std::uint32_t loopback = 0;
    NetParseAddress("127.0.0.1", &loopback);
    // s is left at 0 on failure, so the destructor skips closing it.
    if (!NetConnect(s, loopback, port)) {
        NetClose(s);
        s = 0;
    }
}

RawClient::~RawClient() {
    if (s) NetClose(s);
}

void RawClient::Send(const std::string& bytes) {
    ResultCode status = Ok;
    // The status is discarded, so a failed send shows up only in what the test receives later.
    SendAll(bytes.data(), bytes.size(), status, s, 10);
}

std::string RawClient::Receive(std::size_t n, int timeoutSec) {
    std::string out(n, '\0');
    ResultCode status = Ok;
    // The count ReceiveAll returns trims the buffer, so a timeout or a closed peer yields fewer
    // than n bytes.
    out.resize(ReceiveAll(&out[0], n, status, s, timeoutSec));
    return out;
}

std::string RawClient::ReceiveStatus(int timeoutSec) {
    // Five bytes are read first, then one byte at a time up to and including the NUL. A short read
    // returns whatever has arrived.
    std::string out = Receive(5, timeoutSec);
    if (out.size() < 5) return out;
    for (;;) {
        std::string c = Receive(1, timeoutSec);
        out += c;
        if (c.empty() || c[0] == '\0') return out;
    }
}

bool RawClient::Closed(int timeoutSec) {
    char c;
    ResultCode status = Ok;
    std::size_t n = ReceiveOnce(&c, 1, timeoutSec * 1000L, status, s);
    // A read that succeeds with zero bytes, or fails with a socket error, counts as closed. A byte
    // arriving or any other status counts as open.
    return status == Ok ? n == 0 : status == SocketError;
}

std::string StatusFrame(int code, const std::string& text) { return FormatStatus(code, text.c_str()); }

std::string BlockFrame(std::uint32_t number, const std::string& data) {
    char h[31];
    FormatBlockHeader(number, static_cast<std::uint32_t>(data.size()), Crc32(data.data(), data.size()), h);
    // h has room for a 30-byte header plus a terminator, and only those 30 bytes go before the
    // data.
    return std::string(h, 30) + data;
}

std::shared_ptr<const DeviceTable> MakeDevices(const std::vector<TestDevice>& rows) {
    // The three vectors run in parallel: index i of each belongs to the same device, in row order.
    auto table = std::make_shared<DeviceTable>();
    for (const TestDevice& d : rows) {
        table->deviceIds.push_back(d.id);
        table->agentNames.push_back(d.agent);
        table->directories.push_back(d.directory);
    }
    return table;
}

SessionServer::SessionServer(const std::string& exchangeFolder, const std::vector<TestDevice>& devices,
                             int timeout, bool sync)
    : folder(exchangeFolder), timeoutMs(timeout), syncTime(sync) {
    EnsureNet();
    config.PublishDevices(MakeDevices(devices));
    SetLogPath(JoinPath(exchangeFolder, "log.txt"));
    listener = Listen(&port);
    acceptor = std::thread([this] { AcceptLoop(); });
}

void SessionServer::AcceptLoop() {
    while (running) {
        // The short wait lets the loop check running again, so the destructor's join returns soon
        // after running is cleared.
        if (NetWaitReadable(listener, 0, 100000) != 1) continue;
        NetAddress peer;
        NetSocket s = NetAccept(listener, &peer);
        if (!s) continue;
        CConnection* c = new CConnection;
        c->peer = peer;
        c->SetSocket(s);
        c->SetTimeout(timeoutMs);
        // active rises before the session thread starts, so WaitIdle cannot see zero between
        // accept and the start of the session.
        ++active;
        std::lock_guard<std::mutex> hold(threadsLock);
        threads.emplace_back([this, c] {
            RunHandheldSession(c, folder, syncTime);
            // The thread owns c. finished rises before active falls, so once WaitIdle sees zero,
            // Sessions already counts this session.
            delete c;
            ++finished;
            --active;
        });
    }
}

void SessionServer::WaitIdle() {
    // Polls every 50 ms for at most 1200 rounds, about a minute, and then returns even if sessions
    // remain.
    for (int i = 0; i < 1200 && active.load() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

SessionServer::~SessionServer() {
    running = false;
    // The acceptor may still add threads, so it is joined before the vector is walked. The
    // listener is closed last, once nothing accepts on it.
    acceptor.join();
    std::lock_guard<std::mutex> hold(threadsLock);
    for (std::thread& t : threads) t.join();
    NetClose(listener);
}
