// Every acknowledged upload delivered once: a repeat whose +150 was lost, a record that fails
// after the file is in place, data beyond the declared size or the disk's reserve, and 1C's
// lock held without sharing.
#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>

#include "exchange/file_ops.h"
#include "exchange/handoff.h"
#include "exchange/records.h"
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

// A record that cannot be written once the files are in place (default and named): the upload
// is not acknowledged, and there is no rollback; the committed hand-off stays. The device's
// next authorization writes the record, and the handheld's retry of the same upload is taken
// as the repeat it is: one copy in the files, one record, one log line.
TEST_F(SessionTest, RecordFailureIsFinishedAtTheNextSessionAndDeliveredOnce) {
    WriteFile(ex / "r2", "second");
    struct Case {
        const char* name;
        bool named;
        const char* blocked;    // the record file's side file, a folder in its way
        const char* collected;  // the file that collects what was delivered
        const char* want;
    } cases[] = {{"", false, "Status.txt.new", "To1C.zip", "second"},
                 {"report.dat", true, "Stack.txt.new", "report.dat.clt", "first;second"}};
    for (const Case& c : cases) {
        WriteFile(In1("To1C.zip"), "previous upload");
        WriteFile(In1("report.dat.clt"), "first;");
        WriteFile(In1("report.dat"), "first;");
        WriteFile(ex / "Status.txt", std::string(kDeviceA) + "\tAgent A\tPPC1\\To1C.zip\t2024-01-01 00-00-00\t1\r\n");
        std::filesystem::remove(ex / "Stack.txt");
        std::string recorded = std::string(" IN ") + kDeviceA + " Agent A PPC1\\" + (c.named ? c.name : "To1C.zip") + " ";
        std::size_t before = Count(Log(), recorded);
        CreateFolder(ex / c.blocked);
        {
            auto h = Connected();
            EXPECT_FALSE(h->Upload(ex / "r2", c.name, c.named, 2048, false)) << c.collected;
        }
        EXPECT_TRUE(Has(Log(), "record of PPC1\\")) << Log();
        EXPECT_EQ(ReadFile(In1(c.collected)), c.want);
        EXPECT_TRUE(Exists(In1("HandOff")));
        std::filesystem::remove(ex / c.blocked);
        for (int session = 0; session < 2; ++session) {  // the second one has its +150
            auto h = Connected();
            EXPECT_FALSE(h->Announced().partialSize) << c.collected;  // nothing left to resume
            ASSERT_TRUE(h->Upload(ex / "r2", c.name, c.named, 2048, false)) << h->error;
            EXPECT_TRUE(h->End());
            server->WaitIdle();
        }
        std::string log = Log();
        EXPECT_EQ(Count(log, recorded), before + 2) << c.collected << "\n" << log;  // the repeat, then a new one
        std::string twice = c.named ? "first;secondsecond" : "second";
        EXPECT_EQ(ReadFile(In1(c.collected)), twice);
        std::string records = ReadFile(ex / (c.named ? "Stack.txt" : "Status.txt"));
        EXPECT_TRUE(Has(records, "\t" + std::to_string(Crc32(twice.data(), twice.size())) + "\r\n")) << records;
        for (const char* gone : {"HandOff", "replaced.tmp", "replaced.cpy", "report.dat.clt.new", "report.dat.new",
                                 "download.tmp", "CRC"})
            EXPECT_FALSE(Exists(In1(gone))) << gone;
    }
    EXPECT_EQ(Count(Log(), "repeats the delivery before it; acknowledged without delivering it again"), 2u);
}

// A delivery whose link drops after the +150, followed by a session that only authorizes and
// ends: that session is the handheld's next command, so a later upload of the same bytes is new
// and delivered again (not taken for a repeat).
TEST_F(SessionTest, HandOffIsLetGoOfAtTheNextSessionsFirstCommand) {
    WriteFile(ex / "up.bin", "part;");
    {
        auto h = Connected();
        ASSERT_TRUE(h->Upload(ex / "up.bin", "report.dat", true, 2048, false)) << h->error;
    }  // the link drops before the next command
    server->WaitIdle();
    EXPECT_TRUE(Exists(In1("HandOff")));
    {
        auto h = Connected();
        EXPECT_TRUE(h->End());
    }
    server->WaitIdle();
    EXPECT_FALSE(Exists(In1("HandOff")));
    auto h = Connected();
    ASSERT_TRUE(h->Upload(ex / "up.bin", "report.dat", true, 2048, false)) << h->error;
    EXPECT_TRUE(h->End());
    server->WaitIdle();
    EXPECT_EQ(ReadFile(In1("report.dat.clt")), "part;part;");
    EXPECT_EQ(ReadFile(In1("report.dat")), "part;part;");
}

namespace {
// The intent a hand-off commits, as a stop right after its commit leaves it.
std::string Intent(const std::string& data, const char* stamp) {
    std::string crc = std::to_string(Crc32(data.data(), data.size())), size = std::to_string(data.size());
    return std::string("device\t") + kDeviceA + "\nagent\tAgent A\ndirectory\tPPC1\nupload\t0\t" + size + "\t" + crc +
           "\tTo1C.zip\nmove\t" + size + "\t" + crc + "\tdownload.tmp\tTo1C.zip\nrecord\t" + crc + "\t" + size + "\t" +
           stamp + "\nend\n";
}
}  // namespace

// A hand-off committed when the service stopped is rolled forward by content at the device's
// next authorization. Its side file there: moved (after 1C's lock goes), recorded, and the
// handheld's resume of it is acknowledged as the repeat it is. Its side file gone (its target
// never got the bytes): the intent is dropped and nothing recorded, so the retry is new.
TEST_F(SessionTest, CommittedHandOffIsRolledForwardByContent) {
    std::string data = RandomBytes(7000, 65);
    std::uint32_t crc = Crc32(data.data(), data.size());
    WriteFile(ex / "up.bin", data);
    const std::string old = std::string(kDeviceA) + "\tAgent A\tPPC1\\To1C.zip\t2024-01-01 00-00-00\t1\r\n";
    for (bool sideThere : {true, false}) {
        WriteFile(ex / "Status.txt", old);
        WriteFile(In1("To1C.zip"), "previous upload");
        WriteFile(In1("CRC"), std::to_string(crc));  // as a stop may leave it: any content
        if (sideThere) WriteFile(In1("download.tmp"), data);
        WriteFile(In1("HandOff"), Intent(data, "2026-02-03 04-05-06"));
        // The target held open (a folder in its way) keeps the roll-forward from moving it at
        // authorization; the handheld then resumes from the announced size.
        if (sideThere) {
            RemoveFile(In1("To1C.zip"));
            CreateFolder(In1("To1C.zip"));
        }
        CProtocol::handOffWaitMs = 300;
        auto h = Connected();
        CProtocol::handOffWaitMs = 10000;
        if (!sideThere) {
            EXPECT_TRUE(h->End());
            server->WaitIdle();
            EXPECT_FALSE(Exists(In1("HandOff")));
            EXPECT_EQ(ReadFile(ex / "Status.txt"), old);
            EXPECT_EQ(ReadFile(In1("To1C.zip")), "previous upload");
            EXPECT_TRUE(Has(Log(), "To1C.zip: the hand-off could not be completed (download.tmp is gone)")) << Log();
            continue;
        }
        EXPECT_EQ(h->Announced().partialSize, 7000u);
        std::filesystem::remove(In1("To1C.zip"));
        WriteFile(In1("lock"), "");  // 1C takes its lock: nothing moves until it goes
        std::thread unlock([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            EXPECT_FALSE(Exists(In1("To1C.zip")));
            RemoveFile(In1("lock"));
        });
        bool ok = h->Upload(ex / "up.bin", "", false, 2048, true);
        unlock.join();
        ASSERT_TRUE(ok) << h->error;
        EXPECT_EQ(h->blockNumbers, (std::vector<std::uint32_t>{0}));
        EXPECT_TRUE(h->End());
        server->WaitIdle();
        EXPECT_TRUE(SameBytes(ReadFile(In1("To1C.zip")), data));
        EXPECT_EQ(ReadFile(ex / "Status.txt"), std::string(kDeviceA) + "\tAgent A\tPPC1\\To1C.zip\t2026-02-03 04-05-06\t" +
                                                    std::to_string(crc) + "\r\n");
        EXPECT_TRUE(Has(Log(), "To1C.zip repeats the delivery before it")) << Log();
        for (const char* gone : {"HandOff", "download.tmp", "CRC", "lock"}) EXPECT_FALSE(Exists(In1(gone))) << gone;
    }
}

// 1C took the delivered To1C.zip (its record there) before the handheld's +150 got through, and
// the service stopped: the roll-forward at the next authorization finds the target gone and its
// side file moved, yet the record proves the hand-off complete. The handheld's retry is the
// repeat it is: no second To1C.zip for 1C, no second record.
TEST_F(SessionTest, HandOffWhoseFileOneCTookIsNotDeliveredAgain) {
    std::string data = RandomBytes(6000, 66);
    std::uint32_t crc = Crc32(data.data(), data.size());
    WriteFile(ex / "up.bin", data);
    const std::string record = std::string(kDeviceA) + "\tAgent A\tPPC1\\To1C.zip\t2026-02-03 04-05-06\t" +
                               std::to_string(crc) + "\r\n";
    WriteFile(ex / "Status.txt", record);
    WriteFile(In1("HandOff"), Intent(data, "2026-02-03 04-05-06"));  // To1C.zip taken, download.tmp moved
    auto h = Connected();
    ASSERT_TRUE(h->Upload(ex / "up.bin", "", false, 2048, false)) << h->error;
    EXPECT_TRUE(h->End());
    server->WaitIdle();
    EXPECT_FALSE(Exists(In1("To1C.zip"))) << Log();
    EXPECT_EQ(ReadFile(ex / "Status.txt"), record);
    EXPECT_TRUE(Has(Log(), "To1C.zip repeats the delivery before it")) << Log();
    EXPECT_FALSE(Exists(In1("HandOff")));
}

// A named part whose record failed is recorded at the next authorization, whose link then drops;
// 1C takes report.dat under that record, and a configuration load (the service started again)
// cleans Stack.txt before the handheld's retry. The record that proves the hand-off complete
// stays while the hand-off is committed: the retry is the repeat, not a second append. Once the
// hand-off is let go of, the next load drops the record of the file 1C took.
TEST_F(SessionTest, RecordOfANamedCopyOneCTookOutlivesAStackCleanWhileCommitted) {
    WriteFile(ex / "r2", "second");
    WriteFile(In1("report.dat.clt"), "first;");
    WriteFile(In1("report.dat"), "first;");
    WriteFile(ex / "Status.txt", std::string(kDeviceA) + "\tAgent A\tPPC1\\To1C.zip\t2024-01-01 00-00-00\t1\r\n");
    CreateFolder(ex / "Stack.txt.new");  // the record fails once
    {
        auto h = Connected();
        EXPECT_FALSE(h->Upload(ex / "r2", "report.dat", true, 2048, false));
    }
    server->WaitIdle();
    std::filesystem::remove(ex / "Stack.txt.new");
    Connected()->Close();  // authorized (the record is written), then the link drops
    server->WaitIdle();
    ASSERT_TRUE(Has(ReadFile(ex / "Stack.txt"), "PPC1\\report.dat\t")) << Log();
    std::filesystem::remove(In1("report.dat"));  // 1C takes the copy its record names
    CleanStack(ex.Path());
    auto h = Connected();
    ASSERT_TRUE(h->Upload(ex / "r2", "report.dat", true, 2048, false)) << h->error;
    EXPECT_TRUE(h->End());
    server->WaitIdle();
    EXPECT_EQ(ReadFile(In1("report.dat.clt")), "first;second") << Log();
    EXPECT_FALSE(Exists(In1("report.dat")));
    EXPECT_TRUE(Has(Log(), "report.dat repeats the delivery before it")) << Log();
    EXPECT_FALSE(Exists(In1("HandOff")));
    CleanStack(ex.Path());
    EXPECT_FALSE(Exists(ex / "Stack.txt"));
}

// Records: a device identifier sent in other letters is the same device (one Status.txt row);
// a Status.txt that a delete-then-rename replacement (FAT) left only as its complete side file
// keeps every other device's row; and replacing a To1C.zip whose record 1C has not processed
// yet (the file still there) is logged.
TEST_F(SessionTest, RecordsKeepOneRowPerDeviceAndEveryOtherRow) {
    const std::string other = std::string(kDeviceB) + "\tAgent B\tppc2\\To1C.zip\t2024-01-01 00-00-00\t5\r\n";
    WriteFile(ex / "Status.txt.new", other);  // Status.txt deleted, the rename not done
    WriteFile(ex / "a.bin", "first");
    WriteFile(ex / "b.bin", "second upload");
    {
        auto h = Connected();
        ASSERT_TRUE(h->Upload(ex / "a.bin", "", false, 2048, false)) << h->error;
        EXPECT_TRUE(h->End());
    }
    std::string lower = kDeviceA;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    {
        auto h = Connected(lower.c_str());
        ASSERT_TRUE(h->Upload(ex / "b.bin", "", false, 2048, false)) << h->error;
        EXPECT_TRUE(h->End());
    }
    server->WaitIdle();
    std::string status = ReadFile(ex / "Status.txt");
    EXPECT_TRUE(Has(status, other)) << status;
    EXPECT_EQ(Lines(status).size(), 2u) << status;
    EXPECT_TRUE(Has(status, "\t" + std::to_string(Crc32("second upload", 13)) + "\r\n")) << status;
    EXPECT_TRUE(Has(Log(), "To1C.zip replaced before 1C took it: CRC " + std::to_string(Crc32("first", 5)) +
                               " size 5")) << Log();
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
