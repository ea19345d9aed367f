// The parts the component's file writers share, linked into the test: the side file that
// replaces a destination only when complete, file identity, the zip writer's choice of zip64
// and of an entry name's coding, and the FTP session's proxy options read back.
#include <windows.h>
#include <wininet.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ftp/ftp_state.h"
#include "util/side_file.h"
#include "zip/entry_name.h"
#include "zip/zip_writer.h"

namespace {
class Folder {
 public:
  Folder() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    static int made = 0;  // a folder of its own for each test: side files are swept once a folder
    path = std::wstring(temp) + L"velora-writers-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++made);
    CreateDirectoryW(path.c_str(), nullptr);
  }
  ~Folder() {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        std::wstring item = path + L"\\" + found.cFileName;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          RemoveDirectoryW(item.c_str());
        else
          DeleteFileW(item.c_str());
      } while (FindNextFileW(find, &found));
      FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
  }
  std::wstring File(const wchar_t* name) const { return path + L"\\" + name; }
  void Write(const wchar_t* name, const std::string& bytes) const {
    HANDLE f = CreateFileW(File(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n = 0;
    WriteFile(f, bytes.data(), DWORD(bytes.size()), &n, nullptr);
    CloseHandle(f);
  }
  std::string Read(const wchar_t* name) const {
    HANDLE f = CreateFileW(File(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return "(missing)";
    char buffer[256];
    DWORD n = 0;
    ReadFile(f, buffer, sizeof buffer, &n, nullptr);
    CloseHandle(f);
    return std::string(buffer, n);
  }
  int Count() const {
    int n = 0;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return 0;
    do n += found.cFileName[0] != L'.';
    while (FindNextFileW(find, &found));
    FindClose(find);
    return n;
  }
  std::wstring path;
};

TEST(SideFileTest, ReplacesOnlyWhenCommitted) {
  Folder dir;
  dir.Write(L"target.txt", "old");
  {
    SideFile side(dir.File(L"target.txt"));
    ASSERT_TRUE(side.Create());
    ASSERT_TRUE(side.Write("new", 3));
    EXPECT_EQ("old", dir.Read(L"target.txt")) << "not before the commit";
    EXPECT_EQ(2, dir.Count());
  }
  EXPECT_EQ("old", dir.Read(L"target.txt")) << "an uncommitted side file is dropped";
  EXPECT_EQ(1, dir.Count());

  SideFile side(dir.File(L"target.txt"));
  ASSERT_TRUE(side.Create());
  FILE* stream = side.Stream();
  ASSERT_NE(nullptr, stream);
  fputs("through stdio", stream);
  ASSERT_TRUE(side.Commit());
  EXPECT_EQ("through stdio", dir.Read(L"target.txt"));
  EXPECT_EQ(1, dir.Count());

  // A target that cannot be replaced (a folder of that name): false, and nothing left.
  CreateDirectoryW(dir.File(L"folder").c_str(), nullptr);
  SideFile blocked(dir.File(L"folder"));
  ASSERT_TRUE(blocked.Create());
  ASSERT_TRUE(blocked.Write("x", 1));
  EXPECT_FALSE(blocked.Commit());
  EXPECT_EQ(2, dir.Count());
  EXPECT_NE(0u, GetFileAttributesW(dir.File(L"folder").c_str()) & FILE_ATTRIBUTE_DIRECTORY);
}

// A replaced target stays what it was (hidden here); this component's side files that a
// process left behind more than a day ago go when the next side file is made there, and
// nothing else does.
TEST(SideFileTest, KeepsTheTargetsAttributesAndSweepsStaleSideFiles) {
  Folder dir;
  dir.Write(L"hidden.txt", "old");
  ASSERT_TRUE(SetFileAttributesW(dir.File(L"hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_NE(0u, GetFileAttributesW(dir.File(L"hidden.txt").c_str()) & FILE_ATTRIBUTE_HIDDEN)
      << "this file system keeps no hidden attribute";
  const wchar_t* names[] = {L"vl~OLD1.tmp", L"vl~NEW1.tmp", L"other.tmp"};
  FILETIME now, old;
  GetSystemTimeAsFileTime(&now);
  ULONGLONG twoDaysAgo = ((ULONGLONG(now.dwHighDateTime) << 32) | now.dwLowDateTime) - 2ULL * 86400 * 10000000;
  old.dwLowDateTime = DWORD(twoDaysAgo);
  old.dwHighDateTime = DWORD(twoDaysAgo >> 32);
  for (const wchar_t* name : names) {
    dir.Write(name, "left");
    if (name == names[1]) continue;
    HANDLE f = CreateFileW(dir.File(name).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    ASSERT_TRUE(SetFileTime(f, nullptr, nullptr, &old));
    CloseHandle(f);
  }
  SideFile side(dir.File(L"hidden.txt"));
  ASSERT_TRUE(side.Create());
  ASSERT_TRUE(side.Write("new", 3));
  ASSERT_TRUE(side.Commit());
  EXPECT_EQ("new", dir.Read(L"hidden.txt"));
  EXPECT_NE(0u, GetFileAttributesW(dir.File(L"hidden.txt").c_str()) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ("(missing)", dir.Read(L"vl~OLD1.tmp"));
  EXPECT_EQ("left", dir.Read(L"vl~NEW1.tmp"));
  EXPECT_EQ("left", dir.Read(L"other.tmp"));
}

TEST(SideFileTest, SameFileUnderOtherSpellings) {
  Folder dir;
  dir.Write(L"Name.txt", "x");
  dir.Write(L"other.txt", "x");
  std::wstring slashes = dir.File(L"NAME.TXT");
  for (wchar_t& c : slashes)
    if (c == L'\\') c = L'/';
  EXPECT_TRUE(SameFile(dir.File(L"Name.txt"), slashes));
  EXPECT_TRUE(SameFile(dir.File(L"Name.txt"), dir.path + L"\\.\\Name.txt"));
  EXPECT_FALSE(SameFile(dir.File(L"Name.txt"), dir.File(L"other.txt")));
  EXPECT_FALSE(SameFile(dir.File(L"Name.txt"), dir.File(L"missing.txt")));
}

TEST(ZipWriterTest, Zip64ForWhatCanReach4GiB) {
  const struct {
    unsigned long long size;
    bool zip64;
  } cases[] = {
      {0, false},
      {4000000000ULL, false},
      // incompressible, deflate's stored blocks and the encryption header pass 4 GiB
      {0xFFFFFFFFULL - 1000000, true},
      {0xFFFFFFFFULL - 1, true},
      {0xFFFFFFFFULL, true},
      {5ULL << 30, true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.zip64, EntryNeedsZip64(c.size)) << c.size;
}

// An encrypted entry is written in two passes over its file (the CRC first, for the
// encryption header): a file that another program changes in between fails the pack.
TEST(ZipWriterTest, AFileChangedBetweenTheTwoPassesFailsItsEntry) {
  Folder dir;
  dir.Write(L"data.txt", "the first content");
  for (bool change : {false, true}) {
    SCOPED_TRACE(change);
    ZipWriter writer(dir.File(L"out.zip"), "tajna");
    writer.betweenPasses = [&] {
      if (!change) return;
      HANDLE f = CreateFileW(dir.File(L"data.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
      DWORD n = 0;
      WriteFile(f, "THE", 3, &n, nullptr);
      CloseHandle(f);
    };
    EXPECT_EQ(change ? 51 : 0, writer.AddFile(dir.File(L"data.txt"), L"data.txt"));
    writer.Abandon();
  }
}

TEST(EntryNameTest, AnsiWhenItHoldsTheNameElseFlaggedUtf8) {
  ASSERT_EQ(1251u, GetACP()) << "run with the office's code page";
  const struct {
    std::wstring name;
    std::string stored;
    unsigned long flags;
  } cases[] = {
      {L"Отчёт\\a.txt", "\xCE\xF2\xF7\xB8\xF2\\a.txt", 0},
      {L"plain.txt", "plain.txt", 0},
      {L"Ελληνικά.txt", u8"Ελληνικά.txt", kUtf8NameFlag},
      {L"ქართული.txt", u8"ქართული.txt", kUtf8NameFlag},
      {L"中文名.txt", u8"中文名.txt", kUtf8NameFlag},
      // a best-fit mapping would make this "a" in 1251
      {L"\x0101.txt", u8"\u0101.txt", kUtf8NameFlag},
  };
  for (const auto& c : cases) {
    unsigned long flags = 0;
    EXPECT_EQ(c.stored, EncodeEntryName(c.name, &flags));
    EXPECT_EQ(c.flags, flags);
    EXPECT_EQ(c.name, DecodeEntryName(c.stored, flags, 0));
  }
  // Unflagged UTF-8 from a Unix tool (Info-ZIP) reads as UTF-8; from an MS-DOS host as ANSI,
  // as do names that are no UTF-8.
  const std::wstring greek = L"Ελλ\\x";  // not in a macro: its text would be cp1251
  const std::string greekStored = u8"Ελλ/x";
  EXPECT_EQ(greek, DecodeEntryName(greekStored, 0, 3 << 8));
  EXPECT_EQ(L"\x0415", DecodeEntryName("\xD0\x95", 0, 3 << 8));
  EXPECT_EQ(L"\x0420\x2022", DecodeEntryName("\xD0\x95", 0, 0));
  EXPECT_EQ(L"\x041E\x0442", DecodeEntryName("\xCE\xF2", 0, 3 << 8));
}

// The proxy server is read back from the session. Its user and password go in as session
// options where the system takes them there (Wine 8 refuses them with 12009; WinINet documents
// them on the connection, where FtpConnect sets them and reports a refusal): the session is
// kept either way.
TEST(FtpProxyTest, TheSessionCarriesTheProxyOrReportsARefusedOption) {
  BYTE buffer[1024] = {};
  auto* info = reinterpret_cast<INTERNET_PROXY_INFO*>(buffer);
  DWORD size = sizeof(buffer);
  FtpState direct;
  HINTERNET session = FtpOpenInternet(direct);
  ASSERT_NE(nullptr, session);
  ASSERT_TRUE(InternetQueryOptionW(session, INTERNET_OPTION_PROXY, buffer, &size));
  EXPECT_EQ(DWORD(INTERNET_OPEN_TYPE_DIRECT), info->dwAccessType);
  InternetCloseHandle(session);

  FtpState state;
  state.proxy = L"127.0.0.1:3128";
  session = FtpOpenInternet(state);
  ASSERT_NE(nullptr, session) << GetLastError();
  size = sizeof(buffer);
  ASSERT_TRUE(InternetQueryOptionW(session, INTERNET_OPTION_PROXY, buffer, &size)) << GetLastError();
  EXPECT_EQ(DWORD(INTERNET_OPEN_TYPE_PROXY), info->dwAccessType);
  EXPECT_STREQ(L"127.0.0.1:3128", reinterpret_cast<const wchar_t*>(info->lpszProxy));
  InternetCloseHandle(session);

  state.proxyUser = L"agent";
  state.proxyPassword = L"secret";
  session = FtpOpenInternet(state);
  ASSERT_NE(nullptr, session) << GetLastError();
  if (!FtpSetProxyCredentials(session, state)) {
    EXPECT_EQ(DWORD(ERROR_INTERNET_INVALID_OPTION), GetLastError()) << "the system's own refusal";
    std::printf("this system takes the proxy's user and password only on a connection\n");
    InternetCloseHandle(session);
    return;
  }
  wchar_t text[128] = L"";
  size = sizeof(text);
  ASSERT_TRUE(InternetQueryOptionW(session, INTERNET_OPTION_PROXY_USERNAME, text, &size)) << GetLastError();
  EXPECT_STREQ(L"agent", text);
  size = sizeof(text);
  ASSERT_TRUE(InternetQueryOptionW(session, INTERNET_OPTION_PROXY_PASSWORD, text, &size)) << GetLastError();
  EXPECT_STREQ(L"secret", text);
  InternetCloseHandle(session);
}
}  // namespace
