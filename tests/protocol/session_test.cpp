// Authorization, commands and downloads against sessions served in-process.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "protocol/device_code.h"
#include "config/config.h"
#include "host/admission.h"
#include "protocol/block_memory.h"
#include "protocol/protocol.h"
#include "protocol/device_sessions.h"
#include "session_fixture.h"

namespace {
typedef std::chrono::steady_clock Clock;
double Seconds(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The end of a download on the wire: the empty final block, its acknowledgement, the end of
// the session, and the service closing the connection.
void EndAfterTheLastBlock(RawClient& c) {
    EXPECT_EQ(c.Receive(30), BlockFrame(0, ""));
    c.Send(StatusFrame(150, "OK"));
    c.Send(StatusFrame(1, ""));
    EXPECT_TRUE(c.Closed());
}
}  // namespace

TEST_F(SessionTest, WelcomeAnnouncementAndEndOnTheWire) {
    RawClient c(server->Port());
    EXPECT_EQ(c.ReceiveStatus(), StatusFrame(100, "Authorization required"));
    c.Send(kDeviceA);
    EXPECT_EQ(c.ReceiveStatus(), std::string("+110 Welcome!\0", 14));
    EXPECT_EQ(c.ReceiveStatus(), StatusFrame(220, "0,0,0 No data file from 1C"));
    c.Send(StatusFrame(1, "bye"));
    EXPECT_TRUE(c.Closed());
    std::string log = Log();
    EXPECT_TRUE(Has(log, std::string(" 127.0.0.1 OUT ") + kDeviceA + " No data file from 1C\r\n")) << log;
    std::string stamp = ReadFile(In1("LastConnectionTime"));
    EXPECT_EQ(stamp.rfind(std::string(kDeviceA) + "|Agent A|", 0), 0u) << stamp;
    EXPECT_GT(std::stoul(stamp.substr(stamp.rfind('|') + 1)), 1600000000ul);
}

TEST_F(SessionTest, CodesDifferingInCaseAndBinaryCodes) {
    std::string lower = kDeviceB;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto h = Connected(lower.c_str());
    EXPECT_EQ(h->Announced().code, 220);
    EXPECT_TRUE(h->End());
    auto b = Connected(kDeviceA, true, 21);
    EXPECT_EQ(b->Announced().code, 220);
    EXPECT_TRUE(b->End());
}

TEST_F(SessionTest, TimePrefixNeedsVersion22) {
    Start(30000, true);
    WriteFile(In1("From1C.zip"), ZipBytes(22, 1));
    auto old = Connected(kDeviceA, true, 21);
    EXPECT_EQ(old->Announced().code, 210);
    auto text = Connected(kDeviceA, false);  // a text code counts as version 0
    EXPECT_EQ(text->Announced().code, 210);
    auto now = Connected(kDeviceA, true, 22);
    EXPECT_EQ(now->Announced().code, 240);
    const std::string& t = now->Announced().text;
    ASSERT_GE(t.size(), 17u);
    EXPECT_TRUE(t[2] == '.' && t[5] == '.' && t[10] == ' ' && t[13] == ':' && t[16] == ' ') << t;
    EXPECT_EQ(t.substr(17), "0,22,0,0,0 There is data from 1C");
    std::time_t clock = std::time(nullptr);
    std::tm utc = *std::gmtime(&clock);
    EXPECT_EQ(std::stoi(t.substr(6, 4)), utc.tm_year + 1900);
    EXPECT_EQ(now->Announced().dataSize, 22u);
    RemoveFile(In1("From1C.zip"));
    auto none = Connected(kDeviceA, true, 30);
    EXPECT_EQ(none->Announced().code, 250);
}

TEST_F(SessionTest, UnknownCodesAndMissingFoldersAreRefused) {
    // Unknown; configured without its folder; a "folder" that is the exchange folder's parent.
    const char* refused[] = {"00000000-0000-0000-0000-000000000000", kDeviceNoFolder, kDeviceDotDot};
    for (const char* id : refused) {
        RawClient c(server->Port());
        c.ReceiveStatus();
        c.Send(id);
        EXPECT_EQ(c.ReceiveStatus(), StatusFrame(-100, "Bad PPC code or server configuration error")) << id;
        EXPECT_TRUE(c.Closed());
    }
    std::vector<std::string> log = Lines(Log());
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(Has(log[1], std::string(" 127.0.0.1 ") + kDeviceNoFolder +
                                " Bad PPC code or server configuration error"))
        << log[1];
}

// The configuration template's sample row has the all-zero code: that code is "no
// identifier" and never authorizes, sent as text or in binary, even with its folder present.
TEST_F(SessionTest, AllZeroCodeNeverAuthorizes) {
    const char* zero = "00000000-0000-0000-0000-000000000000";
    server.reset(new SessionServer(ex.Path(), {{zero, "Agent1", "PPC1"}, {kDeviceA, "Agent A", "PPC2"}}, 30000,
                                   false));
    std::uint8_t binary[kDeviceCodeSize];
    ASSERT_TRUE(EncodeBinaryDeviceCode(zero, 30, binary));
    for (const std::string& code : {std::string(zero), std::string(reinterpret_cast<char*>(binary), kDeviceCodeSize)}) {
        RawClient c(server->Port());
        c.ReceiveStatus();
        c.Send(code);
        EXPECT_EQ(c.ReceiveStatus(), StatusFrame(-100, "Bad PPC code or server configuration error"));
        EXPECT_TRUE(c.Closed());
    }
    EXPECT_TRUE(Has(Log(), std::string(" 127.0.0.1 ") + zero + " Bad PPC code or server configuration error"));
    EXPECT_FALSE(Exists(In1("LastConnectionTime")));
    auto other = Connected(kDeviceA);  // the other rows are devices as before
    EXPECT_TRUE(other->End());
}

TEST_F(SessionTest, LockOf1C) {
    WriteFile(In1("lock"), "");
    Clock::time_point start = Clock::now();
    RawClient c(server->Port());
    c.ReceiveStatus();
    c.Send(kDeviceA);
    EXPECT_EQ(c.ReceiveStatus(20), StatusFrame(-300, "Data file exists but is locked by 1C"));
    EXPECT_GE(Seconds(start), 9.5);
    EXPECT_TRUE(Has(Log(), std::string(kDeviceA) + " Data file exists but is locked by 1C"));

    // A lock that goes away within the wait lets the session go on at once, not at the end
    // of the 10 s wait (it is looked at twice a second).
    std::thread unlock([this] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        RemoveFile(In1("lock"));
    });
    start = Clock::now();
    auto h = Connected();
    double waited = Seconds(start);
    unlock.join();
    EXPECT_GE(waited, 1.9);
    EXPECT_LT(waited, 7.0);
    EXPECT_EQ(h->Announced().code, 220);
}

TEST_F(SessionTest, SilenceAfterTheRequestTimesOutWithoutALogLine) {
    Start(2000, false);
    RawClient c(server->Port());
    EXPECT_EQ(c.ReceiveStatus(), StatusFrame(100, "Authorization required"));
    Clock::time_point start = Clock::now();
    EXPECT_EQ(c.ReceiveStatus(10), StatusFrame(-130, "Timed out"));
    EXPECT_GE(Seconds(start), 1.5);
    EXPECT_TRUE(c.Closed());
    EXPECT_EQ(Log(), "");
}

TEST_F(SessionTest, MalformedAndUnknownCommands) {
    RawClient c(server->Port());
    c.ReceiveStatus();
    c.Send(kDeviceA);
    c.ReceiveStatus();
    c.ReceiveStatus();
    c.Send(StatusFrame(300, "unknown"));  // ignored: the loop waits for the next command
    c.Send(std::string("+211X0,0,0,0\0", 13));
    EXPECT_EQ(c.ReceiveStatus(), StatusFrame(-140, "Command received with error(s)"));
    EXPECT_TRUE(c.Closed());
    std::string log = Log();
    EXPECT_TRUE(Has(log, std::string(kDeviceA) + " ProtocolError. Client sent code: 300, comment: \r\n")) << log;
}

TEST_F(SessionTest, DownloadOnTheWire) {
    std::string data = ZipBytes(2500, 7);
    std::uint32_t crc = Crc32(data.data(), data.size());
    WriteFile(In1("From1C.zip"), data);
    RawClient c(server->Port());
    c.ReceiveStatus();
    c.Send(kDeviceA);
    c.ReceiveStatus();
    EXPECT_EQ(c.ReceiveStatus(), StatusFrame(210, "0,2500,0,0,0 There is data from 1C"));
    c.Send(StatusFrame(211, "0,0,0,1000"));
    EXPECT_EQ(c.ReceiveStatus(), StatusFrame(214, "0,2500," + std::to_string(crc) + ",0"));
    EXPECT_EQ(c.Receive(1030), BlockFrame(1, data.substr(0, 1000)));
    c.Send(StatusFrame(150, "OK"));
    EXPECT_EQ(c.Receive(1030), BlockFrame(2, data.substr(1000, 1000)));
    c.Send(StatusFrame(150, "OK"));
    EXPECT_EQ(c.Receive(530), BlockFrame(3, data.substr(2000)));
    c.Send(StatusFrame(150, "OK"));
    EndAfterTheLastBlock(c);
    std::string log = Log();
    EXPECT_FALSE(Exists(In1("From1C.zip")));
    EXPECT_FALSE(Exists(In1("From1C_trans.zip")));
    EXPECT_TRUE(Has(log, std::string(" OUT ") + kDeviceA + " Agent A PPC1\\From1C.zip ")) << log;
    EXPECT_TRUE(Has(log, " " + std::to_string(crc) + " 2500\r\n")) << log;
    EXPECT_FALSE(Has(log, "No data file")) << log;
}

// A handheld that asks for the largest blocks of a small file and then stalls its
// acknowledgement holds no more of the block memory than the file needs.
TEST_F(SessionTest, DownloadHoldsNoMoreThanTheFileNeeds) {
    std::string data = ZipBytes(100 * 1024, 9);
    WriteFile(In1("From1C.zip"), data);
    std::size_t base = BlockMemoryInUse();
    RawClient c(server->Port());
    c.ReceiveStatus();
    c.Send(kDeviceA);
    c.ReceiveStatus();
    c.ReceiveStatus();
    c.Send(StatusFrame(211, "0,0,0,16777216"));
    c.ReceiveStatus();
    EXPECT_EQ(c.Receive(30 + data.size()), BlockFrame(1, data));  // one block: the whole file
    std::size_t held = BlockMemoryInUse() - base;  // while the acknowledgement is awaited
    EXPECT_LE(held, 3 * data.size());
    c.Send(StatusFrame(150, "OK"));
    EndAfterTheLastBlock(c);
    EXPECT_EQ(BlockMemoryInUse(), base);
}

// Blocks above 1 MiB (the protocol allows 16 MiB) are stored, not refused for want of space
// the disk has.
TEST_F(SessionTest, UploadOfBlocksOverOneMebibyte) {
    std::string data = RandomBytes(3 * 1048577 + 5, 11);
    WriteFile(ex / "up.bin", data);
    auto h = Connected();
    EXPECT_TRUE(h->Upload(ex / "up.bin", "", false, 1048577, false)) << h->error;
    EXPECT_TRUE(h->End());
    EXPECT_TRUE(SameBytes(ReadFile(In1("To1C.zip")), data));
    EXPECT_FALSE(Has(Log(), "Upload refused")) << Log();
}

TEST_F(SessionTest, BrokenDownloadResumesByPositionAndCrc) {
    std::string data = ZipBytes(10000, 8);
    WriteFile(In1("From1C.zip"), data);
    std::string local = ex / "local.zip";
    {
        auto h = Connected();
        h->faults.closeAfterBlocks = 3;
        EXPECT_FALSE(h->Download(local, 1024, false, 0));
    }
    server->WaitIdle();
    EXPECT_TRUE(SameBytes(ReadFile(In1("From1C.zip")), data));  // not sent whole: kept
    EXPECT_FALSE(Exists(In1("From1C_trans.zip")));
    EXPECT_EQ(ReadFile(local).size(), 3072u);

    auto h = Connected();
    ASSERT_TRUE(h->Download(local, 1024, true, Crc32(data.data(), data.size()))) << h->error;
    EXPECT_EQ(h->downloadPosition, 3072u);
    EXPECT_EQ(h->blockNumbers.front(), 1u);
    EXPECT_TRUE(SameBytes(ReadFile(local), data));
    EXPECT_TRUE(h->End());
    server->WaitIdle();
    EXPECT_FALSE(Exists(In1("From1C.zip")));

    // A partial copy of another file: the service starts over from 0.
    std::string next = ZipBytes(5000, 9);
    WriteFile(In1("From1C.zip"), next);
    WriteFile(local, data.substr(0, 2048));
    auto again = Connected();
    ASSERT_TRUE(again->Download(local, 2048, true, Crc32(data.data(), data.size()))) << again->error;
    EXPECT_EQ(again->downloadPosition, 0u);
    EXPECT_TRUE(SameBytes(ReadFile(local), next));
}

TEST_F(SessionTest, RejectedBlockIsSentAgain) {
    std::string data = ZipBytes(9000, 10);
    WriteFile(In1("From1C.zip"), data);
    auto h = Connected();
    h->faults.corruptBlock = 2;
    ASSERT_TRUE(h->Download(ex / "local.zip", 2048, false, 0)) << h->error;
    EXPECT_EQ(h->blockNumbers, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 0}));
    EXPECT_TRUE(SameBytes(ReadFile(ex / "local.zip"), data));
}

TEST_F(SessionTest, MissingDataFileAndStaleTransferCopy) {
    WriteFile(In1("From1C_trans.zip"), "left over from an earlier run");
    RawClient c(server->Port());
    Welcomed(c);
    c.Send(StatusFrame(211, "0,0,0,0"));
    EXPECT_EQ(c.ReceiveStatus(), StatusFrame(214, "0,0,0,0"));
    EXPECT_TRUE(c.Closed());
    std::string log = Log();
    EXPECT_TRUE(Has(log, std::string(" OUT ") + kDeviceA + " No data file from 1C\r\n")) << log;
    EXPECT_FALSE(Exists(In1("From1C_trans.zip")));
}

// 1C writes new data during the download: a file of another size, or one of the same size and
// write time (a coarse clock) that only its zip end record tells apart. Either is kept.
TEST_F(SessionTest, DataReplacedDuringTheDownloadIsKept) {
    for (int round = 0; round < 2; ++round) {
        const bool sameSizeAndTime = round == 1;
        SCOPED_TRACE(sameSizeAndTime ? "same size and write time" : "another size");
        std::string fresh = ZipBytes(sameSizeAndTime ? 3000 : 4321, 12);
        if (sameSizeAndTime) fresh[fresh.size() - 14] = 1;  // another entry count in the end record
        WriteFile(In1("From1C.zip"), ZipBytes(3000, 11));
        const std::filesystem::file_time_type written = std::filesystem::last_write_time(In1("From1C.zip"));
        RawClient c(server->Port());
        Welcomed(c);
        c.Send(StatusFrame(211, "0,0,0,2048"));
        c.ReceiveStatus();
        c.Receive(30 + 2048);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        WriteFile(In1("From1C.zip"), fresh);
        if (sameSizeAndTime) std::filesystem::last_write_time(In1("From1C.zip"), written);
        c.Send(StatusFrame(150, "OK"));
        c.Receive(30 + 952);
        c.Send(StatusFrame(150, "OK"));
        EndAfterTheLastBlock(c);
        std::string log = Log();
        EXPECT_TRUE(SameBytes(ReadFile(In1("From1C.zip")), fresh));
        std::size_t kept = 0;
        for (std::size_t at = 0; (at = log.find("From1C.zip was replaced during the transfer and is kept", at)) !=
                                 std::string::npos; ++at)
            ++kept;
        EXPECT_EQ(kept, static_cast<std::size_t>(round + 1)) << log;
    }
}

TEST_F(SessionTest, NewConnectionOfTheSameDeviceSupersedesTheStaleOne) {
    auto stale = Connected();
    auto fresh = Connected();  // the stale session is shut down first
    EXPECT_TRUE(stale->PeerClosed(5));
    WriteFile(ex / "up.bin", RandomBytes(5000, 13));
    ASSERT_TRUE(fresh->Upload(ex / "up.bin", "", false, 2048, false)) << fresh->error;
    EXPECT_TRUE(fresh->End());
    std::string log = Log();
    EXPECT_TRUE(Has(log, std::string(kDeviceA) + " Previous session of this device superseded")) << log;
    EXPECT_TRUE(SameBytes(ReadFile(In1("To1C.zip")), ReadFile(ex / "up.bin")));
    // The other device is not affected by either.
    auto other = Connected(kDeviceB);
    EXPECT_FALSE(other->PeerClosed(1));
}

// A device whose old session does not let go (stuck on its disk, say) and two new sessions of
// it: only the newest waits for the folder, the older one ends at once with a line that says
// why (a stolen code used again and again piles up no waiting sessions).
TEST_F(SessionTest, OnlyTheNewestSessionWaitsForAStuckOne) {
    std::atomic<bool> stuckCancelled{false};
    std::uint64_t stuck = DeviceSessions::Service().Claim("PPC1", 0, &stuckCancelled, 0, nullptr);
    ASSERT_NE(stuck, 0u);
    auto older = std::make_unique<Handheld>(), newer = std::make_unique<Handheld>();
    older->timeoutSec = newer->timeoutSec = 15;
    ASSERT_TRUE(older->Connect("127.0.0.1", server->Port()));
    ASSERT_TRUE(newer->Connect("127.0.0.1", server->Port()));
    bool olderIn = true, newerIn = false;
    std::thread first([&] { olderIn = older->Authorize(kDeviceA, false, 22); });
    for (int i = 0; i < 200 && !stuckCancelled.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(stuckCancelled.load()) << "the older one waits";
    auto came = std::chrono::steady_clock::now();
    std::thread second([&] { newerIn = newer->Authorize(kDeviceA, false, 22); });
    first.join();
    EXPECT_FALSE(olderIn);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - came).count(), 10.0)
        << "ended by the newer claim, not by its 30 s wait nor the handheld's 15";
    DeviceSessions::Service().Release(stuck);
    second.join();
    EXPECT_TRUE(newerIn) << newer->error;
    EXPECT_TRUE(newer->End());
    std::string log = Log();
    EXPECT_TRUE(Has(log, std::string(kDeviceA) + " A newer session of this device came while this one waited")) << log;
    EXPECT_FALSE(Has(log, "Previous session of this device did not end")) << log;
}

// A status message whose bytes trickle in has one deadline in all, not one per byte: a peer
// sending a byte now and then cannot hold its session (and with it a stop) for ever.
TEST_F(SessionTest, TricklingCommandEndsAtOneDeadline) {
    Start(2000, false);
    auto h = Connected();
    Clock::time_point start = Clock::now();
    std::atomic<bool> trickling{true};
    std::thread trickle([&] {
        for (char c : std::string("+211 0,0,0,2048 and more and more")) {
            if (!trickling || !h->SendRaw(std::string(1, c))) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
    });
    int code = 0;
    std::string text;
    EXPECT_TRUE(h->ReadStatus(code, text));
    double took = Seconds(start);
    trickling = false;
    trickle.join();
    EXPECT_EQ(code, -140) << text;
    EXPECT_LT(took, 4.0);
    EXPECT_TRUE(Has(Log(), std::string(kDeviceA) + " Timeout")) << Log();
}

// With a thousand devices a code of no row is refused at once: it costs no more than finding a
// configured device (once it listed the exchange folder and compared every folder with every
// row, 35 times the cost of a right code).
TEST(FindDevice, WrongCodeCostsNoMoreThanARightOne) {
    TempDir dir;
    auto table = std::make_shared<DeviceTable>();
    char id[40];
    for (int i = 0; i < 1000; ++i) {
        std::snprintf(id, sizeof id, "D%035d", i);
        table->deviceIds.push_back(id);
        table->agentNames.push_back("Agent");
        table->directories.push_back("PPC" + std::to_string(i));
        ASSERT_TRUE(CreateFolder(dir / table->directories.back()));
    }
    CProtocol p(nullptr, "test");
    p.SetDevices(table);
    auto costOf = [&](const char* first) {
        Clock::time_point start = Clock::now();
        for (int i = 0; i < 100; ++i) {
            std::snprintf(id, sizeof id, "%s%035d", first, i * 7);
            const DirEntry* entry = nullptr;
            char agent[128];
            EXPECT_EQ(p.FindDevice(dir.Path(), id, 36, entry, agent) == Ok, *first == 'D') << id;
        }
        return Seconds(start);
    };
    double right = costOf("D"), wrong = costOf("W");
    std::printf("[ measure  ] 100 right codes %.4f s, 100 wrong codes %.4f s (1000 devices)\n", right, wrong);
    EXPECT_LT(wrong, 3 * right + 0.05);
}

namespace {
int Occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}
}  // namespace

// A valid code whose sessions keep failing (here: a refused upload name, again and again):
// five sessions a minute are logged line by line, the lines of the rest are one summary; a
// session that succeeds meanwhile is logged whole.
TEST_F(SessionTest, FailingSessionsOfOneDeviceAreSummarised) {
    FlushRefusals();
    WriteFile(ex / "up.bin", "data");
    for (int i = 0; i < 20; ++i) {
        auto h = Connected();
        EXPECT_FALSE(h->Upload(ex / "up.bin", "..\\evil", true, 2048, false));
        server->WaitIdle();
    }
    EXPECT_EQ(Occurrences(Log(), "Upload name refused"), 5) << Log();
    auto h = Connected();
    EXPECT_TRUE(h->End());
    std::string log = Log();
    EXPECT_EQ(Occurrences(log, "No data file from 1C"), 1) << log;
    FlushRefusals();
    log = Log();
    EXPECT_EQ(Occurrences(log, std::string(" more lines of failed sessions of device ") + kDeviceA +
                                   " not logged one by one"), 1) << log;
    EXPECT_LT(Lines(log).size(), 20u) << log;
}

// An unfinished upload untouched for longer than the age limit (7 days) is deleted at the
// device's next session, with a line; a younger one is kept for its resume. (A named upload's
// part, dwnldclt.tmp, is never resumed: it starts over at every try.)
TEST_F(SessionTest, UnfinishedUploadsPastTheAgeLimitAreDeleted) {
    namespace fs = std::filesystem;
    auto Ex = [this](const char* folder, const char* name) { return JoinPath(ex / folder, name); };
    std::string young(5000, 'y');
    WriteFile(In1("download.tmp"), "old part");
    fs::create_directories(ex / "ppc2");
    WriteFile(Ex("ppc2", "download.tmp"), young);
    WriteFile(Ex("ppc2", "CRC"), std::to_string(Crc32(young.data(), young.size())));
    fs::last_write_time(In1("download.tmp"), fs::file_time_type::clock::now() - std::chrono::hours(24 * 8));
    fs::last_write_time(Ex("ppc2", "download.tmp"), fs::file_time_type::clock::now() - std::chrono::hours(24 * 6));
    auto h = Connected();
    EXPECT_EQ(h->Announced().partialSize, 0u);
    EXPECT_TRUE(h->End());
    EXPECT_FALSE(Exists(In1("download.tmp")));
    EXPECT_TRUE(Has(Log(), std::string(" IN ") + kDeviceA +
                               " Unfinished upload download.tmp of 8 bytes deleted: untouched for more than 7 days"))
        << Log();
    auto b = Connected(kDeviceB);
    EXPECT_EQ(b->Announced().partialSize, young.size());
    EXPECT_TRUE(b->End());
    EXPECT_EQ(ReadFile(Ex("ppc2", "download.tmp")), young);
}
