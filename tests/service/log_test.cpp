// log.txt stays bounded: moved aside by size, and only summaries below the disk's reserve.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "exchange/handoff.h"
#include "host/log.h"
#include "platform/files.h"
#include "support.h"

using namespace test;

namespace {
class LogBounds : public ::testing::Test {
protected:
    TempFolder dir{"logbounds"};
    void SetUp() override { SetLogPath(dir.File("log.txt")); }
    void TearDown() override {
        SetLogRotation(0, 0);
        SetFreeSpaceReserve(0);
        SetLogPath("");
    }
    std::uint64_t SizeOf(const std::string& name) {
        FileItem item;
        return GetFileItem(dir.File(name), &item) ? item.size : 0;
    }
};
}  // namespace

// Past its size log.txt becomes log.1.txt, the older ones move on, and only `files` are kept:
// every line is in the newest files, in order, none beyond the bound.
TEST_F(LogBounds, RotatedBySizeKeepingTheNumberOfFiles) {
    SetLogRotation(1000, 3);
    for (int i = 0; i < 100; ++i) LogMessage(("line " + std::to_string(i) + std::string(30, '.')).c_str());
    for (const char* name : {"log.txt", "log.1.txt", "log.2.txt"}) {
        EXPECT_GT(SizeOf(name), 0u) << name;
        EXPECT_LE(SizeOf(name), 1000u) << name;
    }
    EXPECT_FALSE(FileExists(dir.File("log.3.txt")));
    std::vector<std::string> newest = LogMessages(dir.File("log.txt"));
    ASSERT_FALSE(newest.empty());
    EXPECT_EQ(newest.back().substr(0, 8), "line 99.");
    std::vector<std::string> older = LogMessages(dir.File("log.1.txt"));
    ASSERT_FALSE(older.empty());
    std::string last = older.back();
    std::string next = newest.front();
    EXPECT_EQ(std::stoi(last.substr(5)) + 1, std::stoi(next.substr(5))) << last << " / " << next;
    // One file only: log.txt begins afresh.
    SetLogRotation(1000, 1);
    for (int i = 0; i < 40; ++i) LogMessage(std::string(50, 'x').c_str());
    EXPECT_LE(SizeOf("log.txt"), 1000u);
}

// Below the free-space reserve only summary lines are written, ten a minute at most (addresses
// new each time earn one each); once space is back, one line says how many were left out.
TEST_F(LogBounds, BelowTheReserveOnlySummariesAreWritten) {
    SetFreeSpaceReserve(0xFFFFFFFFu);  // more than any disk has
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the free space is looked at once a second
    for (int i = 0; i < 10; ++i) LogTraffic("127.0.0.1", 1, "DEV", "traffic %d", i);
    std::vector<std::string> expected = {"Free disk space below its reserve: only summaries are logged"};
    for (int i = 0; i < 15; ++i) {
        std::string summary = "3 more refusals from 10.0.0." + std::to_string(i) + " not logged one by one";
        LogSummary(summary.c_str());
        if (i < 10) expected.push_back(summary);
    }
    std::vector<std::string> lines = LogMessages(dir.File("log.txt"));
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(ReadFile(dir.File("log.txt")).find("traffic"), std::string::npos);
    SetFreeSpaceReserve(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    LogMessage("back");
    lines = LogMessages(dir.File("log.txt"));
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[11], "15 lines not logged while the free disk space was below its reserve");
    EXPECT_EQ(lines[12], "back");
}

// Reproduction of an attack by running (bench/attacks/held_lines.py): the lines a session holds
// back while its device keeps failing are written when it ends well, and that write does not
// look at the reserve: a stolen code's empty sessions wrote 2 MB in 30 s below the reserve
// (none without the hold). Held or not, below the reserve only summaries are written.
TEST_F(LogBounds, HeldLinesAreNotWrittenBelowTheReserve) {
    SetFreeSpaceReserve(0xFFFFFFFFu);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the free space is looked at once a second
    LogTraffic("127.0.0.1", -1, "DEV", "before the hold");
    LogHoldLines();
    for (int i = 0; i < 10; ++i) LogTraffic("127.0.0.1", -1, "DEV", "held %d", i);
    LogEndHold(true);  // the session ended well
    std::string text = ReadFile(dir.File("log.txt"));
    EXPECT_EQ(text.find("before the hold"), std::string::npos);
    EXPECT_EQ(text.find("held"), std::string::npos) << text;
    SetFreeSpaceReserve(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    LogMessage("back");  // the count of lines left out is written now, not in the next test
}
