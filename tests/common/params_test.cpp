// The parameters store itself: types, names without case, sizes, deleting a tree and, in the
// POSIX build, the file's format and its safety against concurrent writers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/params.h"
#include "test_support.h"

#ifndef _WIN32
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {
// Every key these tests write lies under SOFTWARE\VeloraTest, so the fixture's deletion of that
// tree removes all of it, except the separate VeloraTestOther key that one test makes and removes
// itself.
const char kKey[] = "SOFTWARE\\VeloraTest\\Store";

class Params : public ::testing::Test {
protected:
    // The fixture clears before each test as well as after it, so values left by a test that
    // stopped partway cannot make a later read succeed.
    void SetUp() override { ParamsDeleteTree("SOFTWARE\\VeloraTest"); }
    void TearDown() override { ParamsDeleteTree("SOFTWARE\\VeloraTest"); }
};

TEST_F(Params, StringsAndDwordsWithTheirFailures) {
    // The buffer is filled with "stale" so that the failed read below shows the buffer is emptied
    // rather than left holding old text.
    char buffer[32] = "stale";
    EXPECT_FALSE(ParamsReadString(kKey, "Name", buffer, sizeof buffer));
    EXPECT_STREQ("", buffer);

    ASSERT_TRUE(ParamsWriteString(kKey, "Name", "Value one"));
    ASSERT_TRUE(ParamsWriteDword(kKey, "Count", 0xDEADBEEF));
    // Value names and key paths both match without regard to case: "NAME" finds "Name", and the
    // next read spells the whole key path in lower case.
    ASSERT_TRUE(ParamsReadString(kKey, "NAME", buffer, sizeof buffer));  // names ignore case
    EXPECT_STREQ("Value one", buffer);
    std::uint32_t n = 0;
    ASSERT_TRUE(ParamsReadDword("software\\veloratest\\STORE", "count", &n));
    EXPECT_EQ(0xDEADBEEFu, n);

    // A value of the other type does not read.
    EXPECT_FALSE(ParamsReadDword(kKey, "Name", &n));
    // A dword read on a string value fails, and so does a string read on a dword value; neither
    // type is converted to the other.
    EXPECT_FALSE(ParamsReadString(kKey, "Count", buffer, sizeof buffer));

    // Exactly fitting, one byte short.
    EXPECT_TRUE(ParamsReadString(kKey, "Name", buffer, 10));
    EXPECT_FALSE(ParamsReadString(kKey, "Name", buffer, 9));
    EXPECT_STREQ("", buffer);

    // Overwrite, empty string.
    ASSERT_TRUE(ParamsWriteString(kKey, "Name", ""));
    // The buffer is set to "x" first, so the check below proves that the empty value was copied
    // out.
    std::strcpy(buffer, "x");
    EXPECT_TRUE(ParamsReadString(kKey, "Name", buffer, sizeof buffer));
    EXPECT_STREQ("", buffer);
}

TEST_F(Params, DeleteTreeRemovesSubkeysToo) {
    ASSERT_TRUE(ParamsWriteDword(kKey, "A", 1));
    ASSERT_TRUE(ParamsWriteDword("SOFTWARE\\VeloraTest\\Store\\Sub", "B", 2));
    ASSERT_TRUE(ParamsWriteDword("SOFTWARE\\VeloraTestOther", "C", 3));
    // Deleting Store also removes its Sub key, while VeloraTestOther stays even though its name
    // begins with "SOFTWARE\VeloraTest".
    EXPECT_TRUE(ParamsDeleteTree(kKey));
    std::uint32_t n = 0;
    EXPECT_FALSE(ParamsReadDword(kKey, "A", &n));
    EXPECT_FALSE(ParamsReadDword("SOFTWARE\\VeloraTest\\Store\\Sub", "B", &n));
    EXPECT_TRUE(ParamsReadDword("SOFTWARE\\VeloraTestOther", "C", &n));  // a sibling with a longer name stays
    EXPECT_EQ(3u, n);
    EXPECT_FALSE(ParamsDeleteTree(kKey));  // nothing left to delete
    // The fixture deletes only SOFTWARE\VeloraTest and what lies under it, so this key is removed
    // here, and the true result confirms it was still there.
    EXPECT_TRUE(ParamsDeleteTree("SOFTWARE\\VeloraTestOther"));
}

TEST_F(Params, AnsiTextSurvives) {
    // Every byte the ANSI code page can hold in a registry string (all but NUL).
    std::string all;
    // The string holds bytes 1 to 255 in order. NUL is left out because it would end the C string
    // passed to the write.
    for (int i = 1; i < 256; ++i) all.push_back(static_cast<char>(i));
#ifdef _WIN32
    all.erase(all.find('\x98'), 1);  // unassigned in Windows-1251; the registry stores UTF-16
#endif
    // Besides Cyrillic, these texts contain characters the POSIX file's own syntax uses: line
    // breaks, '=', ';', brackets and edge spaces. Every one must come back unchanged.
    const std::string texts[] = {all, "C:\\Обмен", "line\r\nbreak", "a=b;[c]%41", "  padded  "};
    for (const std::string& text : texts) {
        ASSERT_TRUE(ParamsWriteString(kKey, "Text", text.c_str()));
        // 512 bytes is more than the longest text, the 255-byte run plus its NUL.
        char buffer[512];
        ASSERT_TRUE(ParamsReadString(kKey, "Text", buffer, sizeof buffer));
        EXPECT_EQ(text, buffer);
    }
}

TEST_F(Params, ConcurrentWritersInOneProcessLoseNothing) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each of 4 threads writes 25 distinct names "Tt_i" with the value t*100+i. For example,
        // thread 2's fifth write is T2_4 = 204. A write lost while another thread was writing
        // shows up below as a missing or wrong value.
        threads.emplace_back([t] {
            for (int i = 0; i < 25; ++i)
                ParamsWriteDword(kKey, ("T" + std::to_string(t) + "_" + std::to_string(i)).c_str(),
                                 static_cast<std::uint32_t>(t * 100 + i));
        });
    }
    // All threads are joined before any read, so every write has finished.
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 25; ++i) {
            std::uint32_t n = 0;
            ASSERT_TRUE(ParamsReadDword(kKey, ("T" + std::to_string(t) + "_" + std::to_string(i)).c_str(), &n));
            EXPECT_EQ(static_cast<std::uint32_t>(t * 100 + i), n);
        }
    }
}

#ifndef _WIN32
TEST_F(Params, ConcurrentWriterProcessesLoseNothing) {
    const int kProcesses = 4, kWrites = 20;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        // fork gives each writer its own copy of memory, so between processes the store is the
        // only thing they share.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            for (int i = 0; i < kWrites; ++i)
                ok = ParamsWriteDword(kKey, ("P" + std::to_string(p) + "_" + std::to_string(i)).c_str(), i) && ok;
            // _exit ends the child here, so it never returns into the test framework to run the
            // remaining tests a second time.
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        // A child exits with 0 only when every one of its writes returned true.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int p = 0; p < kProcesses; ++p) {
        for (int i = 0; i < kWrites; ++i) {
            // 99 lies outside the written values 0 to 19, so a read that reports success without
            // storing a value is caught.
            std::uint32_t n = 99;
            ASSERT_TRUE(ParamsReadDword(kKey, ("P" + std::to_string(p) + "_" + std::to_string(i)).c_str(), &n));
            EXPECT_EQ(static_cast<std::uint32_t>(i), n);
        }
    }
}

TEST_F(Params, FileIsReadableTextAndToleratesDamage) {
    ASSERT_TRUE(ParamsWriteString(kKey, "Folder", "/srv/Обмен"));
    ASSERT_TRUE(ParamsWriteDword(kKey, "Count", 7));
    // The file is read directly rather than through the Params calls, so the checks below see its
    // text format.
    std::string text = ReadBytes(ParamsLocation());
    // A key is written as a bracketed section line. Values are written as Name=type:data: a string
    // as sz: followed by its raw text, and a dword as dword: followed by 8 hex digits, so 7
    // becomes 00000007.
    EXPECT_NE(std::string::npos, text.find("[SOFTWARE\\VeloraTest\\Store]\n")) << text;
    EXPECT_NE(std::string::npos, text.find(u8"Folder=sz:/srv/Обмен\n")) << text;
    EXPECT_NE(std::string::npos, text.find("Count=dword:00000007\n")) << text;

    // Lines an editor may leave behind are skipped; the rest still reads.
    text += "garbage line\nBroken=dword:xyz\n[unterminated\nOrphan=sz:1\n";
    ASSERT_TRUE(WriteBytes(ParamsLocation(), text));
    std::uint32_t n = 0;
    EXPECT_TRUE(ParamsReadDword(kKey, "Count", &n));
    EXPECT_EQ(7u, n);
    EXPECT_FALSE(ParamsReadDword(kKey, "Broken", &n));
    // The rewrite happens after the damage; reading Folder afterwards checks that the rewrite did
    // not drop the good value.
    ASSERT_TRUE(ParamsWriteDword(kKey, "Count", 8));  // a write after damage keeps the good values
    char buffer[64];
    EXPECT_TRUE(ParamsReadString(kKey, "Folder", buffer, sizeof buffer));
    EXPECT_STREQ("/srv/Обмен", buffer);
}

// The administrator's read-only file (the Debian package's /etc/velora/params.ini): its values
// stand over the writable file's, writes never go to it, and its comments are skipped.
TEST_F(Params, SettingsFileIsReadFirstAndNeverWritten) {
    std::string settings = ParamsLocation() + ".settings";
    const std::string text =
        "; the administrator's values\n"
        "[SOFTWARE\\VeloraTest\\Store]\n"
        ";Folder=sz:/commented/out\n"
        "Folder=sz:/srv/velora\n"
        "Limit=dword:00000040\n";
    ASSERT_TRUE(WriteBytes(settings, text));
    // VELORA_SETTINGS names the read-only settings file. The third argument, 1, replaces any value
    // already in the environment.
    setenv("VELORA_SETTINGS", settings.c_str(), 1);
    ASSERT_TRUE(ParamsWriteString(kKey, "Folder", "/written/by/service"));
    ASSERT_TRUE(ParamsWriteString(kKey, "Error", "config_error"));
    char buffer[64];
    // "folder" in lower case finds the settings file's Folder, and that value wins over the one
    // the service just wrote.
    EXPECT_TRUE(ParamsReadString(kKey, "folder", buffer, sizeof buffer));
    EXPECT_STREQ("/srv/velora", buffer);
    EXPECT_TRUE(ParamsReadString(kKey, "Error", buffer, sizeof buffer));  // only in the service's file
    EXPECT_STREQ("config_error", buffer);
    std::uint32_t n = 0;
    EXPECT_TRUE(ParamsReadDword(kKey, "Limit", &n));
    EXPECT_EQ(0x40u, n);
    // After two writes the settings file is unchanged byte for byte.
    EXPECT_EQ(text, ReadBytes(settings));
    // A settings file that is missing leaves the service's own values.
    ASSERT_EQ(0, ::unlink(settings.c_str()));
    EXPECT_TRUE(ParamsReadString(kKey, "Folder", buffer, sizeof buffer));
    EXPECT_STREQ("/written/by/service", buffer);
    unsetenv("VELORA_SETTINGS");
}

TEST(ParamsLocationTest, EnvironmentOverrides) {
    // The current value is saved so it can be put back at the end. Without a saved value, the
    // empty string is restored.
    const char* saved = std::getenv("VELORA_PARAMS");
    std::string keep = saved ? saved : "";
    setenv("VELORA_PARAMS", "/tmp/some/params.ini", 1);
    EXPECT_EQ("/tmp/some/params.ini", ParamsLocation());
    unsetenv("VELORA_PARAMS");
    std::string fallback = ParamsLocation();
    // Without VELORA_PARAMS the location is one of two fallbacks; which one is used is not
    // asserted here.
    EXPECT_TRUE(fallback == "/var/lib/velora/params.ini" || fallback.find("/.velora/params.ini") != std::string::npos)
        << fallback;
    setenv("VELORA_PARAMS", keep.c_str(), 1);
}
#endif
}  // namespace
