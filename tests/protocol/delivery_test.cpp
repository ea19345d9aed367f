// Every acknowledged upload delivered once: a repeat whose +150 was lost, a record that fails
// after the file is in place, data beyond the declared size or the disk's reserve, and 1C's
// lock held without sharing.
#include <chrono>
#include <filesystem>
#include <thread>

#include "exchange/file_ops.h"
#include "exchange/handoff.h"
#include "protocol/frames.h"
#include "protocol/protocol.h"
#include "session_fixture.h"
#include "small_disk.h"

#ifdef _WIN32
#include <share.h>
#endif

namespace {
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

struct Reserve {
    explicit Reserve(std::uint32_t mb) { SetFreeSpaceReserve(mb); }
    ~Reserve() { SetFreeSpaceReserve(0); }
};
}  // namespace

// The handheld loses the +150 of a delivery (its session ends before its next command) and
// sends the same upload again: it is acknowledged without a second record or a second
// append. Once a session went on after the +150, the same bytes are a new delivery.
TEST_F(SessionTest, RepeatedUploadIsRecognisedUntilTheHandheldGoesOn) {
    std::string data = RandomBytes(5000, 60);
    WriteFile(ex / "up.bin", data);
    struct Case {
        const char* name;
        bool named;
        const char* delivered;  // the file that collects what was delivered
    } cases[] = {{"", false, "To1C.zip"}, {"report.dat", true, "report.dat.clt"}};
    for (const Case& c : cases) {
        std::string recorded = std::string(" IN ") + kDeviceA + " Agent A PPC1\\" + (c.named ? c.name : "To1C.zip") + " ";
        std::size_t before = Count(Log(), recorded);
        for (int session = 0; session < 3; ++session) {  // the +150 lost twice, then confirmed
            auto h = Connected();
            ASSERT_TRUE(h->Upload(ex / "up.bin", c.name, c.named, 2048, false)) << h->error;
            if (session == 2) EXPECT_TRUE(h->End());
            h->Close();
            server->WaitIdle();
        }
        std::string log = Log();
        EXPECT_EQ(Count(log, recorded), before + 1) << c.delivered << "\n" << log;
        EXPECT_TRUE(SameBytes(ReadFile(In1(c.delivered)), data)) << c.delivered;
        EXPECT_FALSE(Exists(In1("Delivered"))) << c.delivered;
        // After the confirmed session the same bytes are delivered again.
        auto h = Connected();
        ASSERT_TRUE(h->Upload(ex / "up.bin", c.name, c.named, 2048, false)) << h->error;
        EXPECT_TRUE(h->End());
        log = Log();
        EXPECT_EQ(Count(log, recorded), before + 2) << c.delivered;
        EXPECT_TRUE(SameBytes(ReadFile(In1(c.delivered)), c.named ? data + data : data)) << c.delivered;
    }
    EXPECT_EQ(Count(Log(), "repeats the delivery before it; acknowledged without delivering it again"), 4u);
}

// A record that cannot be written once the file is in place: the upload is not acknowledged,
// the file goes back to download.tmp beside its CRC and the file it replaced comes back under
// its old record (1C must not take the new one under the old record), and the next session
// resumes and delivers it, letting go of the replaced file after the +150.
TEST_F(SessionTest, RecordFailureLeavesTheUploadResumable) {
    WriteFile(In1("To1C.zip"), "previous upload");
    WriteFile(ex / "Status.txt", std::string(kDeviceA) + "\tAgent A\tPPC1\\To1C.zip\t2024-01-01 00-00-00\t1\r\n");
    std::string data = RandomBytes(7000, 61);
    std::uint32_t crc = Crc32(data.data(), data.size());
    WriteFile(ex / "up.bin", data);
    CreateFolder(ex / "Status.txt.new");  // the new Status.txt cannot be written
    {
        auto h = Connected();
        EXPECT_FALSE(h->Upload(ex / "up.bin", "", false, 2048, false));
    }
    std::string log = Log();
    EXPECT_TRUE(Has(log, "Could not write Status.txt: record of PPC1\\To1C.zip not written")) << log;
    EXPECT_TRUE(SameBytes(ReadFile(In1("download.tmp")), data));
    EXPECT_EQ(ReadFile(In1("CRC")), std::to_string(crc));
    EXPECT_EQ(ReadFile(In1("To1C.zip")), "previous upload");
    EXPECT_FALSE(Exists(In1("Delivered")));
    std::filesystem::remove(ex / "Status.txt.new");
    WriteFile(In1("replaced.cpy"), "kept aside by a session that was stopped");
    {
        auto h = Connected();
        EXPECT_FALSE(Exists(In1("replaced.cpy")));  // let go of at authorization
        EXPECT_TRUE(h->End());
    }
    server->WaitIdle();
    EXPECT_EQ(ResumeAndExpectDelivered(ex / "up.bin", data, 7000), (std::vector<std::uint32_t>{0}));
    EXPECT_FALSE(Exists(In1("replaced.tmp")));
}

// The same for a named upload: name.clt and its copy come back as they were (the new part is
// not left under the old record of Stack.txt), and the handheld's next try delivers it once.
TEST_F(SessionTest, NamedRecordFailurePutsTheCollectedFilesBack) {
    WriteFile(In1("report.dat.clt"), "first;");
    WriteFile(In1("report.dat"), "first;");
    WriteFile(ex / "r2", "second");
    // The device's default upload is in Status.txt, so the named one goes to Stack.txt.
    WriteFile(ex / "Status.txt", std::string(kDeviceA) + "\tAgent A\tPPC1\\To1C.zip\t2024-01-01 00-00-00\t1\r\n");
    CreateFolder(ex / "Stack.txt.new");  // the new Stack.txt cannot be written
    {
        auto h = Connected();
        EXPECT_FALSE(h->Upload(ex / "r2", "report.dat", true, 2048, false));
    }
    server->WaitIdle();
    EXPECT_TRUE(Has(Log(), "Could not write Stack.txt")) << Log();
    EXPECT_EQ(ReadFile(In1("report.dat.clt")), "first;");
    EXPECT_EQ(ReadFile(In1("report.dat")), "first;");
    for (const char* gone : {"Delivered", "replaced.tmp", "replaced.cpy", "report.dat.clt.new", "report.dat.new"})
        EXPECT_FALSE(Exists(In1(gone))) << gone;
    std::filesystem::remove(ex / "Stack.txt.new");
    auto h = Connected();
    ASSERT_TRUE(h->Upload(ex / "r2", "report.dat", true, 2048, false)) << h->error;
    EXPECT_TRUE(h->End());
    server->WaitIdle();
    EXPECT_EQ(ReadFile(In1("report.dat.clt")), "first;second");
    EXPECT_EQ(ReadFile(In1("report.dat")), "first;second");
    EXPECT_FALSE(Exists(In1("replaced.tmp")));
    EXPECT_TRUE(Has(ReadFile(ex / "Stack.txt"), "\t" + std::to_string(Crc32("first;second", 12)) + "\r\n"))
        << ReadFile(ex / "Stack.txt");
}

// A handheld may not send more than it declared; no upload, declared or not, takes the free
// space of the disk below its reserve. Both are refused as they happen ("Upload refused").
TEST_F(SessionTest, DataBeyondTheDeclaredSizeIsRefused) {
    std::string data = RandomBytes(6000, 62);
    auto h = Connected();
    ASSERT_TRUE(h->SendCommand(212, "0,3000," + std::to_string(Crc32(data.data(), 3000)) + ",0,"));
    int code = 0;
    std::string text;
    ASSERT_TRUE(h->SendRaw(BlockFrame(1, data.substr(0, 2048))));
    ASSERT_TRUE(h->ReadStatus(code, text));
    EXPECT_EQ(code, 150);
    ASSERT_TRUE(h->SendRaw(BlockFrame(2, data.substr(2048, 2048))));
    ASSERT_TRUE(h->ReadStatus(code, text));
    EXPECT_EQ(code, -140);
    EXPECT_TRUE(h->PeerClosed(5));
    std::string log = Log();
    EXPECT_TRUE(Has(log, "Upload refused: more data than declared")) << log;
    EXPECT_EQ(ReadFile(In1("download.tmp")).size(), 2048u);
    EXPECT_FALSE(Exists(In1("To1C.zip")));
}

#ifndef _WIN32
TEST(FullDisk, UploadsLeaveTheReserveFree) {
    SmallDisk disk(4 << 20);
    REQUIRE_SMALL_DISK(disk);
    CreateFolder(disk / "PPC1");
    Reserve reserve(1);  // 1 MiB
    SessionServer server(disk.Path(), {{kDeviceA, "Agent A", "PPC1"}});
    std::string data = RandomBytes(3500 << 10, 63);  // fits the disk, not beside the reserve
    for (const char* declared : {"declared", "undeclared"}) {
        Handheld h;
        h.timeoutSec = 15;
        ASSERT_TRUE(h.Connect("127.0.0.1", server.Port()));
        ASSERT_TRUE(h.Authorize(kDeviceA, false, 22)) << h.error;
        std::string size = std::string(declared) == "declared" ? std::to_string(data.size()) : "0";
        ASSERT_TRUE(h.SendCommand(212, "0," + size + ",0,0,"));
        int code = 150;
        std::string text;
        std::uint32_t number = 1;
        for (std::size_t at = 0; code == 150 && at < data.size(); at += 65536, ++number) {
            if (!h.SendRaw(BlockFrame(number, data.substr(at, 65536))) || !h.ReadStatus(code, text)) break;
        }
        EXPECT_EQ(code, -140) << declared;
        server.WaitIdle();
        std::uint64_t free = 0;
        ASSERT_TRUE(FreeDiskSpace(disk.Path(), &free));
        EXPECT_GE(free, 1u << 20) << declared;
        RemoveFile(JoinPath(disk / "PPC1", "download.tmp"));
    }
    std::string log = ReadFile(disk / "log.txt");
    EXPECT_TRUE(SessionTest::Has(log, "Upload refused: 3584000 bytes declared, ")) << log;
    EXPECT_TRUE(SessionTest::Has(log, "Upload refused: the disk's free space would fall below its reserve")) << log;
}
#endif

#ifdef _WIN32
// 1C holds its lock open without read sharing: the folder is locked all the same, and a
// finished upload is not handed on (nor acknowledged) while it is.
TEST_F(SessionTest, LockHeldWithoutSharingLocksTheFolder) {
    WriteFile(In1("To1C.zip"), "being processed by 1C");
    WriteFile(ex / "up.bin", RandomBytes(3000, 64));
    auto h = Connected();
    CProtocol::handOffWaitMs = 500;
    FILE* lock = _fsopen(In1("lock").c_str(), "wb", _SH_DENYRW);
    ASSERT_NE(lock, nullptr);
    EXPECT_FALSE(h->Upload(ex / "up.bin", "", false, 2048, false));
    std::string log = Log();
    std::fclose(lock);
    CProtocol::handOffWaitMs = 10000;
    EXPECT_TRUE(Has(log, "To1C.zip could not be handed to 1C")) << log;
    EXPECT_EQ(ReadFile(In1("To1C.zip")), "being processed by 1C");
}
#endif
