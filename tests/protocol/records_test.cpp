// TextTable, the transfer records Status.txt / Stack.txt, CleanStack and the directory listing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#ifdef _WIN32
#include <share.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "exchange/crc32.h"
#include "exchange/dir_listing.h"
#include "exchange/records.h"
#include "exchange/text_table.h"
#include "host/log.h"
#include "platform/files.h"
#include "support.h"

// Builds a four-row table, then walks selection, search, deletion, appending and saving on it. The
// saved file shows that `Save` writes CR LF after every row, including a row that had no line end
// when it was loaded.
TEST(TextTable, LoadFindSelectDeleteSave) {
    TempDir dir;
    // The rows are "a\tb" ending in CR LF, "c\t\td" ending in LF only, "e\x01" ending in CR LF,
    // and "last" with no line end. Each kind of line end must still close its own row, which gives
    // the count of 4.
    ASSERT_TRUE(WriteFile(dir / "t.txt", "a\tb\r\nc\t\td\ne\x01\r\nlast"));
    TextTable t;
    ASSERT_TRUE(t.Load(dir / "t.txt"));
    ASSERT_EQ(t.Count(), 4);
    t.Select(2);
    EXPECT_EQ(t.Current(), "e\x01");  // only one trailing control character is cut
    // The third argument is the row after which the search starts. With -1 the search begins at
    // row 0 and finds "c" in row 1. With 1 it skips row 1 itself and finds no other "c".
    EXPECT_EQ(t.Find(0, "c", -1), 1);
    EXPECT_EQ(t.Find(0, "c", 1), -1);
    EXPECT_EQ(t.Find(1, "d", -1), 1);  // consecutive TABs count as one
    // 5 modulo 4 rows is 1, so row 1 ("c\t\td") is selected.
    t.Select(5);                         // modulo the number of rows
    EXPECT_EQ(t.Current(), "c\t\td");
    // After the deletion the selection stays at index 1, which now holds the former row 2,
    // "e\x01".
    t.DeleteCurrent();
    EXPECT_EQ(t.Current(), "e\x01");
    // `Next` moves to "last" and returns true; the following `Next` passes the end and returns
    // false.
    EXPECT_TRUE(t.Next());
    EXPECT_FALSE(t.Next());
    EXPECT_TRUE(t.AtEnd());
    // The row added at the end starts empty and is filled by `SetCurrent`.
    t.Append();
    t.SetCurrent("new");
    ASSERT_TRUE(t.Save());
    // `Save` also empties the table, so `Count` is 0 afterwards.
    EXPECT_EQ(t.Count(), 0);
    EXPECT_EQ(ReadFile(dir / "t.txt"), "a\tb\r\ne\x01\r\nlast\r\nnew\r\n");

    // A missing file starts empty and is written afresh.
    EXPECT_FALSE(t.Load(dir / "none.txt"));
    // `Load` returned false for the missing file but left the table bound to that path, so `Save`
    // creates none.txt with the one appended row.
    t.Append();
    t.SetCurrent("x");
    ASSERT_TRUE(t.Save());
    EXPECT_EQ(ReadFile(dir / "none.txt"), "x\r\n");
}

// A 3000-character row must come back as a single row, not cut into pieces; the count stays 2.
TEST(TextTable, LongLinesStayWhole) {
    TempDir dir;
    std::string longLine(3000, 'z');
    ASSERT_TRUE(WriteFile(dir / "t.txt", longLine + "\r\nshort\r\n"));
    TextTable t;
    ASSERT_TRUE(t.Load(dir / "t.txt"));
    ASSERT_EQ(t.Count(), 2);
    EXPECT_EQ(t.Current(), longLine);
}

// `GetField` counts fields from 0, and a run of TABs counts as one separator, so leading or
// doubled TABs make no empty fields. The \x01 byte stands for a field that is present but empty.
TEST(TextTable, Fields) {
    EXPECT_EQ(TextTable::GetField("a\tb\tc", 1), "b");
    EXPECT_EQ(TextTable::GetField("\ta\t\tb", 1), "b");
    // An index past the last field gives an empty string rather than failing.
    EXPECT_EQ(TextTable::GetField("a", 3), "");
    EXPECT_EQ(TextTable::GetField("a\t\x01\tc", 1), "");
    // The missing fields 0 and 1 are padded with \x01 placeholders, so "x" lands at index 2.
    EXPECT_EQ(TextTable::SetField("", 2, "x"), "\x01\t\x01\tx");
    EXPECT_EQ(TextTable::SetField("a\tb\tc", 1, "B"), "a\tB\tc");
    // An empty value or one with TABs would shift the fields after it.
    std::string row = TextTable::SetField("a\tb\tc", 1, "");
    // The empty value is stored as a placeholder, so it reads back as empty and "c" stays at index
    // 2.
    EXPECT_EQ(TextTable::GetField(row, 1), "");
    EXPECT_EQ(TextTable::GetField(row, 2), "c");
    row = TextTable::SetField("a\tb\tc", 1, "x\ty");
    // TABs inside the value come back as spaces, which keeps the value a single field.
    EXPECT_EQ(TextTable::GetField(row, 1), "x y");
    EXPECT_EQ(TextTable::GetField(row, 2), "c");
}

namespace {
// Records the file as it now is, as the hand-off does with the CRC and size it received.
bool RecordFile(const char* id, const char* agent, const std::string& ex, const char* dir, const char* name,
                int direction, const char* peer) {
    // The file's path is the exchange folder, then the device folder, then the name.
    std::string path = JoinPath(JoinPath(ex, dir), name);
    FileItem item;
    // A file that cannot be examined is recorded with size 0 rather than making the call fail.
    std::uint64_t size = GetFileItem(path, &item) ? item.size : 0;
    // The CRC is taken from the file as it is on disk now. A test that rewrites the file before
    // recording therefore gets the CRC of the new content.
    return RecordTransfer(id, agent, ex, dir, name, direction, peer, FileCrc32(path), size);
}


// Each test gets its own temporary exchange folder holding log.txt and a PPC1 device folder. The
// hand-off queue is recreated in `SetUp` and released in `TearDown`.
struct RecordsFixture : ::testing::Test {
    TempDir dir;
    void SetUp() override {
        InitExchangeLock();
        RecreateHandoffQueue();
        SetLogPath(dir / "log.txt");
        CreateFolder(dir / "PPC1");
    }
    void TearDown() override { ReleaseHandoffQueue(); }
    // Returns the first six TAB-separated fields of a record line. Fields past the end come back
    // empty, so a shorter line still yields six entries.
    std::vector<std::string> Fields(const std::string& line) {
        std::vector<std::string> f;
        for (int i = 0; i < 6; ++i) f.push_back(TextTable::GetField(line, i));
        return f;
    }
};
}  // namespace

TEST_F(RecordsFixture, UploadsGoToStatusThenStack) {
    std::string data = "first";
    ASSERT_TRUE(WriteFile(JoinPath(dir / "PPC1", "To1C.zip"), data));
    // Direction 1 with the name To1C.zip is an upload, and it is recorded in Status.txt.
    RecordFile(kDeviceA, "Agent One", dir.Path(), "PPC1", "To1C.zip", 1, "127.0.0.1");
    std::vector<std::string> status = Lines(ReadFile(dir / "Status.txt"));
    ASSERT_EQ(status.size(), 1u);
    std::vector<std::string> f = Fields(status[0]);
    EXPECT_EQ(f[0], kDeviceA);
    EXPECT_EQ(f[1], "Agent One");
    // The stored path joins folder and name with a backslash on every platform.
    EXPECT_EQ(f[2], "PPC1\\To1C.zip");
    EXPECT_TRUE(IsStamp(f[3])) << f[3];
    EXPECT_EQ(f[4], std::to_string(Crc32(data.data(), data.size())));
    // A record has five fields, so the sixth reads as empty.
    EXPECT_EQ(f[5], "");
    // The only thing after the record's text is a single CR LF.
    EXPECT_EQ(ReadFile(dir / "Status.txt").substr(status[0].size()), "\r\n");

    // A second upload replaces the record in place; another device gets its own.
    ASSERT_TRUE(WriteFile(JoinPath(dir / "PPC1", "To1C.zip"), "second"));
    RecordFile(kDeviceA, "Agent One", dir.Path(), "PPC1", "To1C.zip", 1, "127.0.0.1");
    CreateFolder(dir / "PPC2");
    ASSERT_TRUE(WriteFile(JoinPath(dir / "PPC2", "To1C.zip"), "b"));
    RecordFile(kDeviceB, "Agent Two", dir.Path(), "PPC2", "To1C.zip", 1, "127.0.0.1");
    status = Lines(ReadFile(dir / "Status.txt"));
    ASSERT_EQ(status.size(), 2u);
    // The first row now holds the CRC of "second" (6 bytes), not of "first".
    EXPECT_EQ(Fields(status[0])[4], std::to_string(Crc32("second", 6)));
    EXPECT_EQ(Fields(status[1])[0], kDeviceB);

    // A named upload goes to Stack.txt; Status.txt is written back unchanged.
    std::string before = ReadFile(dir / "Status.txt");
    ASSERT_TRUE(WriteFile(JoinPath(dir / "PPC1", "report.dat"), "r1"));
    // report.dat is recorded twice: the second record replaces the first row, and other.dat is
    // appended after it. That is why Stack.txt ends with 2 rows, and the first of them carries the
    // CRC of "r2".
    RecordFile(kDeviceA, "Agent One", dir.Path(), "PPC1", "report.dat", 1, "127.0.0.1");
    ASSERT_TRUE(WriteFile(JoinPath(dir / "PPC1", "report.dat"), "r2"));
    RecordFile(kDeviceA, "Agent One", dir.Path(), "PPC1", "report.dat", 1, "127.0.0.1");
    ASSERT_TRUE(WriteFile(JoinPath(dir / "PPC1", "other.dat"), "o"));
    RecordFile(kDeviceA, "Agent One", dir.Path(), "PPC1", "other.dat", 1, "127.0.0.1");
    EXPECT_EQ(ReadFile(dir / "Status.txt"), before);
    std::vector<std::string> stack = Lines(ReadFile(dir / "Stack.txt"));
    ASSERT_EQ(stack.size(), 2u);
    EXPECT_EQ(Fields(stack[0])[2], "PPC1\\report.dat");
    EXPECT_EQ(Fields(stack[0])[4], std::to_string(Crc32("r2", 2)));
    EXPECT_EQ(Fields(stack[1])[2], "PPC1\\other.dat");

    std::vector<std::string> log = Lines(ReadFile(dir / "log.txt"));
    // There are six `RecordFile` calls (three for To1C.zip, three for named files), and each
    // writes one log line, whichever record file it went to.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_NE(log[0].find(std::string(" 127.0.0.1 IN ") + kDeviceA + " Agent One PPC1\\To1C.zip "),
              std::string::npos)
        << log[0];
    // The log line ends with the CRC and the byte count, which is 5 for "first".
    EXPECT_NE(log[0].find(" " + std::to_string(Crc32("first", 5)) + " 5"), std::string::npos) << log[0];
}

// 1C's component reads Status.txt with a plain fopen while the service works: Windows refuses
// to replace a file held open that way, so the record is written once the reader lets go
// (within the bound) instead of being lost and the upload left unacknowledged.
TEST_F(RecordsFixture, RecordWaitsForAReaderOfStatusTxt) {
    ASSERT_TRUE(WriteFile(JoinPath(dir / "PPC1", "To1C.zip"), "first"));
    ASSERT_TRUE(RecordFile(kDeviceA, "Agent One", dir.Path(), "PPC1", "To1C.zip", 1, "127.0.0.1"));
    // The reader holds Status.txt open in the plain fopen share mode while the second record is
    // written.
    std::FILE* reader = std::fopen((dir / "Status.txt").c_str(), "rb");
    ASSERT_NE(reader, nullptr);
    std::thread closer([reader] {
        // The reader is released only after 800 ms, so the record must keep trying instead of
        // giving up at the first refusal.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        std::fclose(reader);
    });
    ASSERT_TRUE(WriteFile(JoinPath(dir / "PPC1", "To1C.zip"), "second"));
    bool recorded = RecordFile(kDeviceA, "Agent One", dir.Path(), "PPC1", "To1C.zip", 1, "127.0.0.1");
    // The thread is joined before the checks, so the file is known to be closed when it is read
    // back.
    closer.join();
    EXPECT_TRUE(recorded);
    std::vector<std::string> status = Lines(ReadFile(dir / "Status.txt"));
    ASSERT_EQ(status.size(), 1u);
    // The single row is replaced and carries the CRC of the new content.
    EXPECT_EQ(Fields(status[0])[4], std::to_string(Crc32("second", 6)));
}

TEST_F(RecordsFixture, DownloadWritesOnlyTheLogLine) {
    ASSERT_TRUE(WriteFile(JoinPath(dir / "PPC1", "From1C.zip"), "data"));
    // Direction -1 is a download: it writes a log line marked OUT and touches neither record file.
    RecordFile(kDeviceA, "Agent", dir.Path(), "PPC1", "From1C.zip", -1, "10.0.0.5");
    EXPECT_FALSE(Exists(dir / "Status.txt"));
    EXPECT_FALSE(Exists(dir / "Stack.txt"));
    std::string log = ReadFile(dir / "log.txt");
    EXPECT_NE(log.find(std::string(" 10.0.0.5 OUT ") + kDeviceA + " Agent PPC1\\From1C.zip "), std::string::npos);
    // The log line ends with the CRC, the size 4 and CR LF.
    EXPECT_NE(log.find(" " + std::to_string(Crc32("data", 4)) + " 4\r\n"), std::string::npos) << log;
}

TEST_F(RecordsFixture, CrcIsUnsigned) {
    // Find content whose CRC has the top bit set.
    std::string data;
    // Seeds are tried in turn until a CRC has its top bit set. Such a value would print negative
    // if it were handled as a signed 32-bit number.
    for (unsigned seed = 0;; ++seed) {
        data = RandomBytes(16, seed);
        if (Crc32(data.data(), data.size()) >= 0x80000000u) break;
    }
    ASSERT_TRUE(WriteFile(JoinPath(dir / "PPC1", "To1C.zip"), data));
    RecordFile(kDeviceA, "A", dir.Path(), "PPC1", "To1C.zip", 1, "p");
    // The field must equal the decimal form of the unsigned value.
    EXPECT_EQ(TextTable::GetField(Lines(ReadFile(dir / "Status.txt"))[0], 4),
              std::to_string(Crc32(data.data(), data.size())));
}

TEST_F(RecordsFixture, CleanStackDropsRecordsOfTakenFiles) {
    ASSERT_TRUE(WriteFile(JoinPath(dir / "PPC1", "kept.dat"), "k"));
    std::string stack = std::string(kDeviceA) + "\tA\tPPC1\\gone.dat\t2024-01-01 00-00-00\t1\r\n" +
                        kDeviceA + "\tA\tPPC1\\kept.dat\t2024-01-01 00-00-00\t2\r\n" + kDeviceB +
                        "\tB\tPPC2\\gone.dat\t2024-01-01 00-00-00\t3\r\n";
    ASSERT_TRUE(WriteFile(dir / "Stack.txt", stack));
    // gone.dat exists in neither PPC1 nor PPC2, so only the kept.dat row stays.
    CleanStack(dir.Path());
    std::vector<std::string> rows = Lines(ReadFile(dir / "Stack.txt"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(TextTable::GetField(rows[0], 2), "PPC1\\kept.dat");

    RemoveFile(JoinPath(dir / "PPC1", "kept.dat"));
    CleanStack(dir.Path());
    // Once its last row goes, Stack.txt is deleted rather than left empty.
    EXPECT_FALSE(Exists(dir / "Stack.txt"));
    CleanStack(dir.Path());  // no Stack.txt: nothing happens
    EXPECT_FALSE(Exists(dir / "Stack.txt"));
}

TEST(DirListing, TreeAndFindChild) {
    TempDir dir;
    CreateFolder(dir / "PPC1");
    CreateFolder(JoinPath(dir / "PPC1", "From1C.zip"));  // a folder is not 1C's data
    CreateFolder(dir / "PPC2");
    ASSERT_TRUE(WriteFile(JoinPath(dir / "PPC2", "FROM1C.ZIP"), "12345"));
    ASSERT_TRUE(WriteFile(dir / "PPC3", "a file named like a device folder"));
    DirListing listing;
    ASSERT_TRUE(listing.List(dir.Path()));
    // Only the three top-level entries are counted: two folders and one file. What lies inside the
    // folders is reached through `FindChild`.
    ASSERT_EQ(listing.Count(), 3);
    for (const DirEntry& e : listing.Entries()) {
        if (e.name == "PPC1") {
            EXPECT_EQ(e.type, 'd');
            // `FindChild` matches names regardless of case but also by type. The folder named
            // From1C.zip is therefore not found as a file 'f', yet is found as a folder 'd' under
            // its lower-case name.
            EXPECT_EQ(DirListing::FindChild(e, "From1C.zip", 'f'), nullptr);
            EXPECT_NE(DirListing::FindChild(e, "from1c.zip", 'd'), nullptr);
        } else if (e.name == "PPC2") {
            // The upper-case FROM1C.ZIP file is found by its mixed-case name, and its size of 5
            // comes from the listing itself.
            const DirEntry* data = DirListing::FindChild(e, "From1C.zip", 'f');
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(data->findData.size, 5u);
        } else {
            EXPECT_EQ(e.type, 'f');
        }
    }
    DirListing none;
    // Listing a missing path returns false and leaves the count at 0.
    EXPECT_FALSE(none.List(dir / "missing"));
    EXPECT_EQ(none.Count(), 0);
}

// A record file that is there but cannot be read (no handles left, a reader allowing no
// sharing) fails the record: written afresh it would lose every other device's record.
TEST_F(RecordsFixture, RecordFileThatCannotBeReadFailsTheRecord) {
    ASSERT_TRUE(WriteFile(JoinPath(dir / "PPC1", "To1C.zip"), "data"));
#ifdef _WIN32
    ASSERT_TRUE(WriteFile(dir / "Status.txt", "other device's record\r\n"));
    // `_SH_DENYRW` shares nothing, so every other open of Status.txt fails while `reader` is held.
    FILE* reader = _fsopen((dir / "Status.txt").c_str(), "rb", _SH_DENYRW);
    ASSERT_NE(reader, nullptr);
#else
    // A link pointing at itself exists as a directory entry, but every attempt to open it fails.
    ASSERT_EQ(::symlink("Status.txt", (dir / "Status.txt").c_str()), 0);  // opens with ELOOP
#endif
    EXPECT_FALSE(RecordFile(kDeviceA, "Agent One", dir.Path(), "PPC1", "To1C.zip", 1, "127.0.0.1"));
#ifdef _WIN32
    std::fclose(reader);
    // The other device's line is still there: the file was not replaced by one holding only the
    // new record.
    EXPECT_EQ(ReadFile(dir / "Status.txt"), "other device's record\r\n");
#else
    struct stat st;
    // `lstat` shows the entry is still the link and was not replaced by a regular file.
    ASSERT_EQ(::lstat((dir / "Status.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
#endif
    std::string log = ReadFile(dir / "log.txt");
    // The log line names both the unreadable file and the record that was not written.
    EXPECT_NE(log.find("Could not read Status.txt: record of PPC1\\To1C.zip not written"), std::string::npos) << log;
}
