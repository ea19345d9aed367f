// velora-devices' text table and CSV on the exchange folder fixture.
#include <gtest/gtest.h>

#include <ctime>

#include "device_rows.h"
#include "devices_tool.h"
#include "exchange_fixture.h"
#include "platform/files.h"
#include "test_support.h"

namespace {
// One row per line with its cells in column order; row 0 holds the titles.
typedef std::vector<std::vector<std::string>> Grid;

// Splits at each end marker and drops the markers; e.g. "a\nb\n" gives {"a","b"}. Text after the
// last marker records a test failure and is dropped.
std::vector<std::string> Lines(const std::string& text, const std::string& end) {
    std::vector<std::string> lines;
    std::size_t start = 0, at;
    while ((at = text.find(end, start)) != std::string::npos) {
        lines.push_back(text.substr(start, at - start));
        start = at + end.size();
    }
    EXPECT_EQ(start, text.size()) << "text after the last line end";
    return lines;
}

// Strips the trailing spaces that a cell's slice up to the next column carries.
std::string Trim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Each test gets a fresh exchange folder built for one fixed moment, plus the table expected from
// it; Run hands the tool the same moment.
class DevicesTool : public ::testing::Test {
protected:
    void SetUp() override {
        now_ = FixtureLocalMoment(2026, 12, 11, 14, 30, 5);  // apart from the files' own times
        BuildExchangeFixture(exchange_.Path(), now_);
        expected_ = FixtureTable(exchange_.Path(), now_, RowLanguage::English);
    }
    ToolOutput Run(std::vector<std::string> args) { return RunDevicesTool(args, now_); }

    TempFolder exchange_;
    std::int64_t now_ = 0;
    Grid expected_;
};

// The cells are read back from where the titles stand, so a cell out of its column shows.
TEST_F(DevicesTool, TextTableOnTheFixture) {
    ToolOutput r = Run({exchange_.Path()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines = Lines(r.out, "\n");
    // Lines are the folder line and a blank, the header, the rule, one line per data row, then a
    // blank and the note. Since expected_ holds the titles plus the rows, 5 rows give 2 + 6 + 1 +
    // 2 = 11 lines.
    ASSERT_EQ(lines.size(), 2 + expected_.size() + 1 + 2);
    EXPECT_EQ(lines[0], "Exchange folder: " + exchange_.Path());
    EXPECT_EQ(lines[1], "");
    const std::string& header = lines[2];
    std::vector<std::size_t> starts;
    for (const std::string& title : expected_[0]) {
        // Each title is searched after the previous title's start, so text repeated in an earlier
        // column cannot claim a later one.
        std::size_t at = header.find(title, starts.empty() ? 0 : starts.back() + 1);
        ASSERT_NE(at, std::string::npos) << title;
        starts.push_back(at);
    }
    // The rule line is all dashes and spaces.
    EXPECT_EQ(lines[3].find_first_not_of("- "), std::string::npos);
    Grid grid;
    // Covers the header and the data lines; the header becomes grid row 0, to match the titles in
    // expected_.
    for (std::size_t i = 2; i < 2 + expected_.size() + 1; ++i) {
        if (i == 3) continue;  // the rule
        std::vector<std::string> cells;
        for (std::size_t c = 0; c < starts.size(); ++c) {
            // The last column runs to the end of the line, because npos minus its start makes
            // substr take the rest.
            std::size_t end = c + 1 < starts.size() ? starts[c + 1] : std::string::npos;
            // A line too short to reach a column gives an empty cell instead of making substr
            // throw.
            cells.push_back(starts[c] < lines[i].size() ? Trim(lines[i].substr(starts[c], end - starts[c])) : "");
        }
        grid.push_back(cells);
    }
    EXPECT_EQ(grid, expected_);
    // The morning order puts PPC4 (three days ago) second and PPC2 (today) third.
    ASSERT_GE(grid.size(), 4u);
    EXPECT_EQ(grid[2][3], "2026-12-08 14:30:05");
    EXPECT_EQ(grid[3][3], "2026-12-11 14:30:05");
    EXPECT_EQ(lines[lines.size() - 2], "");
    // The note reports the skipped lines of files still being written, here one.
    EXPECT_EQ(lines.back(), "1 line(s) of Status.txt/Stack.txt were being written and are left out.");
}

TEST_F(DevicesTool, CsvOnTheFixture) {
    // An agent name with the separator and a quote is quoted as a spreadsheet reads it.
    std::string config = ReadBytes(exchange_.File("config.xml"));
    // config.xml holds UTF-16, so the name is searched as its code units' bytes in this machine's
    // order; &quot; is XML's escape for a double quote.
    std::u16string from = u"Попов", to = u"Попов; &quot;П&quot;";
    std::string fromBytes(reinterpret_cast<const char*>(from.data()), from.size() * 2),
        toBytes(reinterpret_cast<const char*>(to.data()), to.size() * 2);
    config.replace(config.find(fromBytes), fromBytes.size(), toBytes);
    ASSERT_TRUE(WriteBytes(exchange_.File("config.xml"), config));

    ToolOutput r = Run({"--csv", exchange_.Path()});
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> lines = Lines(r.out, "\r\n");
    // There is one line per expected row, titles included, and each line ends in \r\n.
    ASSERT_EQ(lines.size(), expected_.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string joined;
        for (std::size_t c = 0; c < expected_[i].size(); ++c) {
            // Row 4, column 0 holds the changed name: the whole cell is quoted and each inner
            // quote doubled, while ';' separates cells.
            std::string cell = i == 4 && c == 0 ? "\"Попов; \"\"П\"\"\"" : expected_[i][c];
            joined += (c ? ";" : "") + cell;
        }
        EXPECT_EQ(lines[i], joined);
    }
}

TEST_F(DevicesTool, ArgumentsAndFailures) {
    // Without config.xml, the tool exits 1 with nothing on stdout and one line on stderr.
    ASSERT_TRUE(RemoveFile(exchange_.File("config.xml")));
    ToolOutput missing = Run({exchange_.Path()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "velora-devices: no config.xml in " + exchange_.Path() + "\n");

    // For a cut-off file, only the fixed start of the message is compared, because the reader's
    // own reason follows it.
    ASSERT_TRUE(WriteBytes(exchange_.File("config.xml"), "<VeloraServer><PPC"));
    ToolOutput cut = Run({exchange_.Path()});
    EXPECT_EQ(cut.exitCode, 1);
    EXPECT_EQ(cut.err.find("velora-devices: config.xml in " + exchange_.Path() + " cannot be read: "), 0u) << cut.err;

    // An unknown option and two folders are both usage errors: exit 2, with the usage text first
    // on stderr.
    for (auto args : {std::vector<std::string>{"--tsv"}, {"a", "b"}}) {
        ToolOutput bad = Run(args);
        EXPECT_EQ(bad.exitCode, 2);
        EXPECT_EQ(bad.err.find("usage: velora-devices"), 0u);
    }
    EXPECT_EQ(Run({"--help"}).exitCode, 0);
}
}  // namespace
