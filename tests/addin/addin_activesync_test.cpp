// The handheld methods against the device emulator (tools/rapi), which the test puts on the
// PATH before the component loads, with its configuration in a scratch folder: connection,
// copies both ways, files, programs, the device registry, version, windows, guest-only mode,
// a connection that drops mid-copy, and the progress window.
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "activesync/copy_progress.h"
#include "addin_fixture.h"
#include "device_windows.h"
#include "exchange_folder.h"
#include "screenshot.h"

namespace {
// The numbers the tests pass to Func and CallFunc to call the component's methods.
enum {
  kPut = 5, kGet = 6, kDelete = 7, kExists = 8, kGuestOnly = 10, kBufferSize = 12, kExecute = 13, kInit = 14,
  kUninit = 15, kRegQuery = 16, kRegSet = 17, kVersion = 18, kFindWindow = 19
};
// The property numbers for the copy window's visibility and the connection state, used with
// SetProp and GetProp.
enum { kPropWindowVisible = 2, kPropInited = 3 };

// The emulator's folder first on the PATH, before any component is loaded.
class EmulatorOnPath : public ::testing::Environment {
 public:
  // Builds the emulator folder from the test program's folder and VELORA_RAPI_DIR, with forward
  // slashes turned into backslashes. It puts that folder ahead of the current PATH, so that the
  // emulator's rapi.dll is found before any other.
  void SetUp() override {
    std::wstring dir = ExeDir();
    for (const char* p = VELORA_RAPI_DIR; *p; ++p) dir += wchar_t(*p);
    for (wchar_t& c : dir)
      if (c == L'/') c = L'\\';
    wchar_t path[32768] = L"";
    GetEnvironmentVariableW(L"PATH", path, 32768);
    SetEnvironmentVariableW(L"PATH", (dir + L";" + path).c_str());
  }
};
// The environment is registered during static initialisation, so the PATH is already changed when
// the first test loads a component.
const ::testing::Environment* const onPath = ::testing::AddGlobalTestEnvironment(new EmulatorOnPath);

// Makes the same bytes for the same size on every call, so a test can compare a copy with a fresh
// call instead of keeping the original.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t x = 2463534242u;
  for (char& b : bytes) {
    // A xorshift step with a fixed seed; each byte takes the low 8 bits of the state.
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = char(x);
  }
  return bytes;
}

class Device : public AddInTest {
 protected:
  // The configuration is written before the component (and with it rapi.dll) loads.
  void SetUp() override {
    // Configure runs before AddInTest::SetUp, because that call loads the component, and with it
    // the emulator, which reads the file named in VELORA_RAPI_CONFIG.
    Configure("");
    AddInTest::SetUp();
  }
  void Configure(const std::string& extra) {
    // Root=device maps the device's root to the "device" subfolder of the scratch folder. The
    // extra text adds sections such as [Connection] or [Library]. Tests that call Configure again
    // later show that the next kInit picks up the new file.
    ASSERT_TRUE(dir.Write(L"rapi.ini", "[Device]\r\nRoot=device\r\n" + device + extra));
    SetEnvironmentVariableW(L"VELORA_RAPI_CONFIG", dir.File(L"rapi.ini").c_str());
  }
  // 0 is the success code of the device methods.
  void Connect() { ASSERT_EQ(0, Func(kInit, {})); }
  long Put(const std::wstring& pc, const std::wstring& onDevice) { return Func(kPut, {Variant(pc), Variant(onDevice)}); }
  long Get(const std::wstring& onDevice, const std::wstring& pc) { return Func(kGet, {Variant(onDevice), Variant(pc)}); }
  // The PC file behind a device path below the root.
  std::wstring OnDevice(const std::wstring& relative) { return dir.File(L"device\\" + relative); }
  // The emulator logs each call it serves. Tests search this log for a call and its arguments.
  std::string Log() { return dir.Read(L"rapi.log"); }
  // Without the progress window a copy needs no window to be pressed or watched.
  void HideCopyWindow() { ASSERT_EQ(S_OK, component.SetProp(kPropWindowVisible, Variant(0L))); }
  // EXPECT rather than ASSERT, so a failed call still returns the empty Variant for the caller to
  // check.
  Variant Query(const Variant& root, const Variant& key, const Variant& name) {
    Variant result;
    EXPECT_EQ(S_OK, CallFunc(kRegQuery, {root, key, name}, result));
    return result;
  }

  ExchangeFolder dir{L"rapi"};
  // The Windows key lists the window classes that kFindWindow can find. Major, Minor, Platform and
  // ServicePack are what kVersion reports: 5, 2, 3 and "Build 1236".
  std::string device = u8"Windows=HHTaskBar; Агент.Обмен\r\nMajor=5\r\nMinor=2\r\nPlatform=3\r\nServicePack=Build 1236\r\n";
};

// Before kInit every device method answers 3, and kUninit answers 100.
TEST_F(Device, NothingWorksUntilTheConnectionIsInitialised) {
  ASSERT_TRUE(dir.Write(L"pc.txt", "x"));
  Variant inited;
  ASSERT_EQ(S_OK, component.GetProp(kPropInited, inited));
  EXPECT_EQ(0, inited.Long());
  EXPECT_EQ(3, Put(dir.File(L"pc.txt"), L"\\a.txt"));
  EXPECT_EQ(3, Get(L"\\a.txt", dir.File(L"b.txt")));
  EXPECT_EQ(3, Func(kDelete, {Variant(L"\\a.txt")}));
  EXPECT_EQ(3, Func(kExists, {Variant(L"\\a.txt")}));
  EXPECT_EQ(3, Func(kExecute, {Variant(L"\\Windows\\a.exe"), Variant(L"")}));
  EXPECT_EQ(3, Func(kFindWindow, {Variant(L"HHTaskBar")}));
  // Closing a connection that was never opened answers 100.
  EXPECT_EQ(100, Func(kUninit, {}));

  EXPECT_EQ(0, Func(kInit, {}));
  ASSERT_EQ(S_OK, component.GetProp(kPropInited, inited));
  EXPECT_EQ(1, inited.Long());
  // A second kInit on an open connection still answers 0. After that, one kUninit closes it.
  EXPECT_EQ(0, Func(kInit, {})) << "already initialised";
  EXPECT_EQ(0, Func(kUninit, {}));
  EXPECT_EQ(100, Func(kUninit, {}));
  ASSERT_EQ(S_OK, component.GetProp(kPropInited, inited));
  EXPECT_EQ(0, inited.Long());
}

// With State=never, kInit gives up after about five seconds. The bounds allow for a slow test
// machine.
TEST_F(Device, AConnectionThatNeverComesUpFailsAfterFiveSecondsAndALaterOneWorks) {
  Configure("[Connection]\r\nState=never\r\n");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(3, Func(kInit, {}));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 4.8);
  EXPECT_LT(seconds, 9.0);
  // With State=fail the device reports its failure at once, so kInit returns well within two
  // seconds.
  Configure("[Connection]\r\nState=fail\r\n");
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(3, Func(kInit, {})) << "the device reports a failure";
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
  // The failed requests were let go, so the library accepts a new one.
  Configure("");
  EXPECT_EQ(0, Func(kInit, {}));
}

TEST_F(Device, FilesCopyByteForByteBothWays) {
  // The size is 3 MiB plus 17, an odd number, so no power-of-two buffer divides it and the last
  // block is always partial.
  const std::string big = Pattern(3 * 1024 * 1024 + 17);
  ASSERT_TRUE(dir.Write(L"big.bin", big));
  ASSERT_TRUE(dir.Write(L"empty.bin", ""));
  ASSERT_TRUE(dir.Write(L"back\\keep.txt", "k"));
  Connect();
  // Into a device folder: the file keeps its name there.
  EXPECT_EQ(0, Put(dir.File(L"big.bin"), L"\\My Documents"));
  EXPECT_EQ(big, dir.Read(L"device\\My Documents\\big.bin"));
  // A trailing backslash also names a folder, and an empty file is still created there.
  EXPECT_EQ(0, Put(dir.File(L"empty.bin"), L"\\My Documents\\"));
  EXPECT_TRUE(dir.Exists(L"device\\My Documents\\empty.bin"));
  EXPECT_EQ(0, Put(dir.File(L"big.bin"), L"\\Копия.bin"));
  EXPECT_EQ(big, dir.Read(L"device\\Копия.bin"));

  // Back to the PC: into a folder, and under a name of its own.
  EXPECT_EQ(0, Get(L"\\Копия.bin", dir.File(L"back")));
  EXPECT_EQ(big, dir.Read(L"back\\Копия.bin"));
  EXPECT_EQ(0, Get(L"\\My Documents\\empty.bin", dir.File(L"back\\empty-copy.bin")));
  EXPECT_TRUE(dir.Exists(L"back\\empty-copy.bin"));
  EXPECT_EQ("", dir.Read(L"back\\empty-copy.bin"));
  HideCopyWindow();
  // Forward slashes are accepted in device paths.
  EXPECT_EQ(0, Get(L"/My Documents/big.bin", dir.File(L"back\\big.bin")));
  EXPECT_EQ(big, dir.Read(L"back\\big.bin"));
}

// Codes traced below: 1 for a missing source, 2 for a folder as source, 5 for a destination that
// cannot be made, 4 for a source that cannot be opened, 111 for a non-string argument.
TEST_F(Device, CopyFailuresAnswerTheirCodes) {
  ASSERT_TRUE(dir.Write(L"a.txt", "abc"));
  ASSERT_TRUE(dir.Write(L"device\\My Documents\\d.txt", "def"));
  HideCopyWindow();
  Connect();
  struct Case {
    const char* what;
    long method;
    std::wstring source, destination;
    long code;
  } cases[] = {
      {"missing PC source", kPut, dir.File(L"none.txt"), L"\\x.txt", 1},
      {"PC folder as source", kPut, dir.Path(), L"\\x.txt", 2},
      {"device folder missing", kPut, dir.File(L"a.txt"), L"\\No such\\x.txt", 5},
      {"device path climbing out", kPut, dir.File(L"a.txt"), L"\\..\\x.txt", 5},
      {"device path too long", kPut, dir.File(L"a.txt"), L"\\" + std::wstring(300, L'n'), 5},
      // Names the PC would take for its own devices, not files below the device's root.
      {"DOS device name", kPut, dir.File(L"a.txt"), L"\\NUL", 5},
      {"DOS device name with extension", kPut, dir.File(L"a.txt"), L"\\My Documents\\com1.txt", 5},
      {"DOS device folder", kPut, dir.File(L"a.txt"), L"\\Aux \\x.txt", 5},
      {"missing device source", kGet, L"\\none.txt", dir.File(L"x.txt"), 1},
      {"device folder as source", kGet, L"\\My Documents", dir.File(L"x.txt"), 2},
      {"PC folder missing", kGet, L"\\My Documents\\d.txt", dir.File(L"no such\\x.txt"), 5},
  };
  // Each case is checked on its own, and its description is printed when it fails.
  for (const Case& c : cases)
    EXPECT_EQ(c.code, Func(c.method, {Variant(c.source), Variant(c.destination)})) << c.what;
  // None of the failed copies to the PC leaves a file behind.
  EXPECT_FALSE(dir.Exists(L"x.txt"));
  // A number where a path is expected answers 111.
  EXPECT_EQ(111, Func(kPut, {Variant(1L), Variant(L"\\x.txt")}));

  // A PC source that another program holds exclusively cannot be opened.
  HANDLE held = CreateFileW(dir.File(L"a.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  // A handle opened with share mode 0 blocks every other open, so the copy answers 4. Once the
  // handle is closed, the same copy succeeds.
  EXPECT_EQ(4, Put(dir.File(L"a.txt"), L"\\x.txt"));
  CloseHandle(held);
  EXPECT_EQ(0, Put(dir.File(L"a.txt"), L"\\x.txt"));
}

// The answer is the size in force before the call. The default is 131072. Calls with 1000 and with
// the string "65536" leave it unchanged; 65536 sets it. The last call, with -5, answers 65536,
// showing the size is still 65536.
TEST_F(Device, TheBufferSizeChangesOnlyToFourKilobytesOrMore) {
  EXPECT_EQ(131072, Func(kBufferSize, {Variant(1000L)}));
  EXPECT_EQ(131072, Func(kBufferSize, {Variant(L"65536")}));
  EXPECT_EQ(131072, Func(kBufferSize, {Variant(65536L)}));
  EXPECT_EQ(65536, Func(kBufferSize, {Variant(-5L)}));
  ASSERT_TRUE(dir.Write(L"blocks.bin", Pattern(200000)));
  HideCopyWindow();
  Connect();
  ASSERT_EQ(0, Put(dir.File(L"blocks.bin"), L"\\blocks.bin"));
  // 200000 bytes in blocks of at most 65536 take 4 writes: three full ones and one of 3392. The
  // file is written under its name plus ".vl~".
  EXPECT_NE(std::string::npos, Log().find("CeCloseHandle \\blocks.bin.vl~ written 200000 in 4 writes of at most 65536"))
      << Log();
}

TEST_F(Device, DeleteAndExists) {
  ASSERT_TRUE(dir.Write(L"device\\My Documents\\order.txt", "1"));
  ASSERT_TRUE(dir.Write(L"device\\held.txt", "2"));
  Connect();
  // Exists answers 0 for a file that is there, with names compared in any case.
  EXPECT_EQ(0, Func(kExists, {Variant(L"\\My Documents\\order.txt")}));
  EXPECT_EQ(0, Func(kExists, {Variant(L"\\my documents\\ORDER.TXT")}));
  EXPECT_EQ(100, Func(kExists, {Variant(L"\\My Documents\\none.txt")}));
  HANDLE held = CreateFileW(OnDevice(L"held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  // 99 means the file is there but cannot be opened, here because the test holds it with share
  // mode 0.
  EXPECT_EQ(99, Func(kExists, {Variant(L"\\held.txt")})) << "there, but cannot be opened";
  CloseHandle(held);
  EXPECT_EQ(0, Func(kDelete, {Variant(L"\\My Documents\\order.txt")}));
  EXPECT_FALSE(dir.Exists(L"device\\My Documents\\order.txt"));
  EXPECT_EQ(100, Func(kExists, {Variant(L"\\My Documents\\order.txt")}));
  // A second delete of the same file answers 100, as for a missing file; a number as path answers
  // 111.
  EXPECT_EQ(100, Func(kDelete, {Variant(L"\\My Documents\\order.txt")}));
  EXPECT_EQ(111, Func(kDelete, {Variant(3L)}));
}

TEST_F(Device, ExecuteStartsAProgramOrShowsTheDevicesError) {
  ASSERT_TRUE(dir.Write(L"device\\Windows\\agent.exe", "MZ"));
  Connect();
  // The arguments reach CeCreateProcess unchanged, quotes and non-ASCII characters included, as
  // the log shows.
  EXPECT_EQ(0, Func(kExecute, {Variant(L"\\Windows\\agent.exe"), Variant(L"/sync \"Агент 1\"")}));
  EXPECT_NE(std::string::npos, Log().find("CeCreateProcess \\Windows\\agent.exe | /sync \"\xD0\x90\xD0\xB3\xD0\xB5\xD0\xBD\xD1\x82 1\""))
      << Log();
  // MessageBoxPresser finds the box the component shows and presses it, so the call can return.
  // Join waits for it.
  MessageBoxPresser box;
  // A program the device cannot start answers 100 and shows a box with the device's error code,
  // here 2.
  EXPECT_EQ(100, Func(kExecute, {Variant(L"\\Windows\\none.exe"), Variant(L"")}));
  box.Join();
  ASSERT_TRUE(box.found);
  EXPECT_EQ(L"Failed run application on Pocket PC device! Errorcode = 2\n", box.text);
  EXPECT_EQ(nullptr, box.owner) << "no property page, no owner";
}

// With the property page open, the message box belongs to the page's top-level window.
TEST_F(Device, MessageBoxesAreOwnedByThePropertyPage) {
  // A top-level window stands in for the host's frame. The page is activated inside it.
  HWND frame = CreateWindowExW(0, L"STATIC", L"1C", WS_OVERLAPPEDWINDOW, 0, 0, 500, 400, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, frame);
  IPropertyPage* page = nullptr;
  ASSERT_EQ(S_OK, Ext()->QueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&page)));
  RECT rect = {0, 0, 400, 300};
  ASSERT_EQ(S_OK, page->Activate(frame, &rect, FALSE));
  Connect();
  MessageBoxPresser box;
  EXPECT_EQ(100, Func(kExecute, {Variant(L"\\none.exe"), Variant(L"")}));
  box.Join();
  ASSERT_TRUE(box.found);
  // The box's owner is the frame holding the page, not the page's own window.
  EXPECT_EQ(frame, box.owner);
  // The page is deactivated and released before its frame is destroyed.
  page->Deactivate();
  page->Release();
  DestroyWindow(frame);
}

TEST_F(Device, RegistryValuesAreReadAndWritten) {
  std::string unterminated = "\"Full\"=hex(1):";
  // Each "41,00" is one UTF-16 character; 512 of them fill 1024 bytes with no terminating zero.
  for (int i = 0; i < 512; ++i) unterminated += i ? ",41,00" : "41,00";
  std::string tooLong = "\"TooLong\"=hex(1):";
  // 600 characters make 1200 bytes, more than the 1024 the component reads.
  for (int i = 0; i < 600; ++i) tooLong += i ? ",42,00" : "42,00";
  ASSERT_TRUE(dir.Write(L"device\\registry.txt",
                        u8"[HKEY_LOCAL_MACHINE\\Software\\Velora]\r\n\"Agent\"=\"Иванов \\\"1\\\"\"\r\n"
                        "\"Count\"=dword:0000002a\r\n\"Blob\"=hex:01,02,03\r\n\"Cut\"=hex(1):41,00,42,00\r\n" +
                            unterminated + "\r\n" + tooLong + "\r\n"));
  const Variant hklm(L"HKEY_LOCAL_MACHINE"), key(L"Software\\Velora");
  // Before the connection a query answers an empty string.
  EXPECT_EQ(L"", Query(hklm, key, Variant(L"Agent")).String()) << "nothing before the connection";
  Connect();
  EXPECT_EQ(L"Иванов \"1\"", Query(hklm, key, Variant(L"Agent")).String());
  // Root, key and value name all match in any case.
  EXPECT_EQ(L"Иванов \"1\"", Query(Variant(L"hkey_local_machine"), Variant(L"SOFTWARE\\velora"), Variant(L"agent")).String());
  Variant count = Query(hklm, key, Variant(L"Count"));
  ASSERT_TRUE(count.IsLong());
  // A dword value comes back as a number, not as text.
  EXPECT_EQ(42, count.Long());
  struct Empty {
    const char* what;
    Variant root, key, name;
  } empties[] = {
      {"binary value", hklm, key, Variant(L"Blob")},
      {"missing value", hklm, key, Variant(L"None")},
      {"missing key", hklm, Variant(L"Software\\None"), Variant(L"Agent")},
      {"unknown root", Variant(L"HKEY_USERS"), key, Variant(L"Agent")},
      {"value over 1024 bytes", hklm, key, Variant(L"TooLong")},
      {"name no string", hklm, key, Variant(1L)},
  };
  // Every failed query gives an empty string, not an empty Variant, so callers can always read a
  // string.
  for (const Empty& e : empties) {
    Variant v = Query(e.root, e.key, e.name);
    EXPECT_TRUE(v.IsString()) << e.what;
    EXPECT_EQ(L"", v.String()) << e.what;
  }
  // Strings the device leaves unterminated end with their bytes.
  EXPECT_EQ(L"AB", Query(hklm, key, Variant(L"Cut")).String());
  EXPECT_EQ(std::wstring(512, L'A'), Query(hklm, key, Variant(L"Full")).String());

  const Variant hkcu(L"HKEY_CURRENT_USER"), own(L"Software\\Velora\\Обмен");
  // kRegSet writes a string or a number. -7 reads back as -7.
  EXPECT_EQ(0, Func(kRegSet, {hkcu, own, Variant(L"Склад"), Variant(L"Основной")}));
  EXPECT_EQ(0, Func(kRegSet, {hkcu, own, Variant(L"Period"), Variant(-7L)}));
  // An empty value name sets the key's default value.
  EXPECT_EQ(0, Func(kRegSet, {Variant(L"hkey_classes_root"), Variant(L".vlr"), Variant(L""), Variant(L"Velora")}));
  EXPECT_EQ(L"Основной", Query(hkcu, own, Variant(L"Склад")).String());
  EXPECT_EQ(-7, Query(hkcu, own, Variant(L"Period")).Long());
  EXPECT_EQ(L"Velora", Query(Variant(L"HKEY_CLASSES_ROOT"), Variant(L".vlr"), Variant(L"")).String());
  // A deep key is made with every key above it, as the device makes it.
  const std::string registry = dir.Read(L"device\\registry.txt");
  // The emulator's registry file must contain every key on the way down to the new one.
  for (const char* section : {"[HKEY_CURRENT_USER\\Software]", "[HKEY_CURRENT_USER\\Software\\Velora]",
                              u8"[HKEY_CURRENT_USER\\Software\\Velora\\Обмен]"})
    EXPECT_NE(std::string::npos, registry.find(section)) << section << "\n" << registry;
  // kRegSet answers 100 for an unknown root, for a double as value and for a number as key.
  EXPECT_EQ(100, Func(kRegSet, {Variant(L"HKEY_USERS"), own, Variant(L"x"), Variant(1L)}));
  EXPECT_EQ(100, Func(kRegSet, {hkcu, own, Variant(L"x"), Variant(1.5)}));
  EXPECT_EQ(100, Func(kRegSet, {hkcu, Variant(2L), Variant(L"x"), Variant(1L)}));
  // What was there before stays.
  EXPECT_EQ(42, Query(hklm, key, Variant(L"Count")).Long());
}

// Counts the task allocator's blocks that are allocated and not freed while it is registered
// (BSTRs come from it).
class LiveBlocks : public IMallocSpy {
 public:
  // Answers only for IUnknown and IMallocSpy.
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMallocSpy)) {
      *object = static_cast<IMallocSpy*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are fixed because the object lives on the test's stack and must never be freed
  // through Release.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }  // it lives on the test's stack
  // Sizes and blocks pass through unchanged; the spy only counts.
  STDMETHODIMP_(SIZE_T) PreAlloc(SIZE_T size) override { return size; }
  // Counts each allocation that succeeded while the spy was registered.
  STDMETHODIMP_(void*) PostAlloc(void* block) override {
    if (block) ++live;
    return block;
  }
  // spied is true only for blocks allocated while a spy was registered. Only those are counted
  // down in PostFree, so blocks from before registration do not drive the count below its true
  // value.
  STDMETHODIMP_(void*) PreFree(void* block, BOOL spied) override {
    freeing = block && spied;
    return block;
  }
  STDMETHODIMP_(void) PostFree(BOOL) override {
    if (freeing) --live;
    freeing = false;
  }
  // A reallocation keeps its block and is not counted.
  STDMETHODIMP_(SIZE_T) PreRealloc(void* block, SIZE_T size, void** request, BOOL) override {
    *request = block;
    return size;
  }
  STDMETHODIMP_(void*) PostRealloc(void* block, BOOL) override { return block; }
  STDMETHODIMP_(void*) PreGetSize(void* block, BOOL) override { return block; }
  STDMETHODIMP_(SIZE_T) PostGetSize(SIZE_T size, BOOL) override { return size; }
  STDMETHODIMP_(void*) PreDidAlloc(void* block, BOOL) override { return block; }
  STDMETHODIMP_(int) PostDidAlloc(void*, BOOL, int actual) override { return actual; }
  STDMETHODIMP_(void) PreHeapMinimize() override {}
  STDMETHODIMP_(void) PostHeapMinimize() override {}

  // live is the number of allocations not yet freed since registration.
  std::atomic<long> live{0};
  bool freeing = false;
};

// A query answers one value: the empty string it starts with is freed when the value is set.
TEST_F(Device, RegistryQueriesLeaveNoStringBehind) {
  // The first two queries fill the component's caches, so allocations made once per value are made
  // before the spy is registered.
  ASSERT_TRUE(dir.Write(L"device\\registry.txt",
                        "[HKEY_LOCAL_MACHINE\\Software\\Velora]\r\n\"Agent\"=\"A\"\r\n\"Count\"=dword:00000001\r\n"));
  Connect();
  const Variant hklm(L"HKEY_LOCAL_MACHINE"), key(L"Software\\Velora"), agent(L"Agent"), count(L"Count");
  EXPECT_EQ(L"A", Query(hklm, key, agent).String());  // the first calls fill the caches
  EXPECT_EQ(1, Query(hklm, key, count).Long());
  LiveBlocks spy;
  ASSERT_EQ(S_OK, CoRegisterMallocSpy(&spy));
  // 400 rounds make 800 queries. Losing one block per query would leave at least 800; the bound of
  // 200 allows for blocks freed only later.
  const int calls = 400;
  for (int i = 0; i < calls; ++i) {
    Query(hklm, key, agent);
    Query(hklm, key, count);
  }
  // The spy is revoked before the check, so the count no longer changes.
  CoRevokeMallocSpy();
  EXPECT_LT(spy.live, calls / 2) << "blocks left after " << 2 * calls << " queries";
}

TEST_F(Device, VersionIsWrittenIntoTheParameters) {
  // kVersion writes into its arguments, so they are passed by reference through Call, and the test
  // reads them afterwards.
  std::vector<Variant> args = {Variant(9L), Variant(9L), Variant(9L), Variant(L"old")};
  Variant result;
  ASSERT_EQ(S_OK, component.Call(kVersion, args, result));
  // Without a connection the answer is 100, and the numbers and text are overwritten with 0 and
  // "".
  EXPECT_EQ(100, result.Long()) << "no connection: the device does not answer";
  EXPECT_EQ(0, args[0].Long());
  EXPECT_EQ(0, args[2].Long());
  EXPECT_EQ(L"", args[3].String());
  Connect();
  ASSERT_EQ(S_OK, component.Call(kVersion, args, result));
  EXPECT_EQ(0, result.Long());
  // The connected device reports Major 5, Minor 2, Platform 3 and its service-pack text.
  EXPECT_EQ(5, args[0].Long());
  EXPECT_EQ(2, args[1].Long());
  EXPECT_EQ(3, args[2].Long());
  EXPECT_EQ(L"Build 1236", args[3].String());
}

TEST_F(Device, AServicePackTextThatFillsItsFieldIsCut) {
  // A 140-character service-pack text comes back as its first 128 characters.
  Configure("ServicePack=" + std::string(140, 'S') + "\r\n");
  Connect();
  std::vector<Variant> args = {Variant(), Variant(), Variant(), Variant()};
  Variant result;
  ASSERT_EQ(S_OK, component.Call(kVersion, args, result));
  EXPECT_EQ(0, result.Long());
  EXPECT_EQ(std::wstring(128, L'S'), args[3].String());
}

TEST_F(Device, WindowsAreFoundByClassInAnyCase) {
  Connect();
  // Class names match in any case, Cyrillic ones too.
  EXPECT_EQ(0, Func(kFindWindow, {Variant(L"hhtaskbar")}));
  EXPECT_EQ(0, Func(kFindWindow, {Variant(L"АГЕНТ.обмен")}));
  // "Агент" only begins a listed class name and is not found; it answers 57. A number as name
  // answers 100.
  EXPECT_EQ(57, Func(kFindWindow, {Variant(L"Агент")}));
  EXPECT_EQ(100, Func(kFindWindow, {Variant(5L)}));
}

// GuestOnly is read by the connection software, a 64-bit program on 64-bit Windows: the
// value is kept in the 64-bit view of the registry, also by the 32-bit component.
TEST_F(Device, GuestOnlyIsKeptInThePcRegistry) {
  // The test removes GuestOnly from both registry views first, so it starts with no value.
  const wchar_t* key = L"Software\\Microsoft\\Windows CE Services";
  auto Remove = [&](REGSAM view) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_SET_VALUE | view, &k) != ERROR_SUCCESS) return;
    RegDeleteValueW(k, L"GuestOnly");
    RegCloseKey(k);
  };
  auto Read = [&](REGSAM view, DWORD& value) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE | view, &k) != ERROR_SUCCESS) return false;
    DWORD size = sizeof(value), type = 0;
    LONG status = RegQueryValueExW(k, L"GuestOnly", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(k);
    return status == ERROR_SUCCESS && type == REG_DWORD;
  };
  Remove(KEY_WOW64_64KEY);
  Remove(KEY_WOW64_32KEY);
  // -1 reads the value: 100 while there is none, otherwise the value itself.
  EXPECT_EQ(100, Func(kGuestOnly, {Variant(-1L)})) << "no value yet";
  EXPECT_EQ(0, Func(kGuestOnly, {Variant(1L)}));
  EXPECT_EQ(1, Func(kGuestOnly, {Variant(-1L)}));
  // Only 0 and 1 are written. 2 and the string "0" answer 100 and leave the value as it was.
  EXPECT_EQ(100, Func(kGuestOnly, {Variant(2L)}));
  EXPECT_EQ(100, Func(kGuestOnly, {Variant(L"0")}));
  EXPECT_EQ(1, Func(kGuestOnly, {Variant(-1L)})) << "2 and a string touched nothing";
  EXPECT_EQ(0, Func(kGuestOnly, {Variant(0L)}));
  EXPECT_EQ(0, Func(kGuestOnly, {Variant(-1L)}));
  DWORD value = 7;
  // The value must be in the 64-bit view, whatever the component's bitness.
  ASSERT_TRUE(Read(KEY_WOW64_64KEY, value));
  EXPECT_EQ(0u, value);
  BOOL wow64 = FALSE;
  IsWow64Process(GetCurrentProcess(), &wow64);
  // Only a 32-bit process on 64-bit Windows has a separate 32-bit view to check.
  if (wow64) {
    EXPECT_FALSE(Read(KEY_WOW64_32KEY, value)) << "written to the 32-bit view";
  }
}

// rapi.dll comes with the first component object and goes with the last one, whose release
// also closes the connection; loading the component's DLL alone does not touch it.
TEST_F(Device, TheLibraryLivesWithTheObjects) {
  // Stop releases the fixture's object. With no object alive, rapi.dll must be unloaded.
  Stop();
  EXPECT_EQ(nullptr, GetModuleHandleW(L"rapi.dll")) << "held with no object alive";
  HostComponent second;
  // Creating a second object loads rapi.dll again.
  ASSERT_EQ(S_OK, second.CreateFromDll(AddInDllPath(), CLSID_AddIn));
  EXPECT_NE(nullptr, GetModuleHandleW(L"rapi.dll"));
  Start(HostOptions());  // two objects
  Connect();
  // Releasing one of two objects keeps the library, and the other object's connection stays open.
  second.Release();
  EXPECT_NE(nullptr, GetModuleHandleW(L"rapi.dll")) << "let go while an object is alive";
  Variant inited;
  ASSERT_EQ(S_OK, component.GetProp(kPropInited, inited));
  EXPECT_EQ(1, inited.Long());
  Stop();
  EXPECT_EQ(nullptr, GetModuleHandleW(L"rapi.dll"));
  // Releasing the last object also closes the connection, as CeRapiUninit in the log shows.
  EXPECT_NE(std::string::npos, Log().find("CeRapiUninit")) << Log();
  Start(HostOptions());  // and back with a new object, not yet connected
  ASSERT_EQ(S_OK, component.GetProp(kPropInited, inited));
  // A new object starts unconnected, even though an earlier object was connected.
  EXPECT_EQ(0, inited.Long());
  Connect();
}

TEST_F(Device, AWriteThatFailsMidCopyIsShownAndEveryHandleIsClosed) {
  // The connection drops after 100000 bytes of a 300000-byte file. With 65536-byte blocks that is
  // one full write and one of 34464.
  Configure("[Connection]\r\nDropAfterBytes=100000\r\n");
  ASSERT_TRUE(dir.Write(L"drop.bin", Pattern(300000)));
  ASSERT_TRUE(dir.Write(L"device\\drop.bin", "the device's old copy"));
  // The answer 131072 shows that the buffer size starts at its default in this test.
  ASSERT_EQ(131072, Func(kBufferSize, {Variant(65536L)}));
  Connect();
  MessageBoxPresser box;
  // A failed write answers 6 and shows a box with the device's error code.
  EXPECT_EQ(6, Put(dir.File(L"drop.bin"), L"\\drop.bin"));
  box.Join();
  ASSERT_TRUE(box.found);
  EXPECT_EQ(L"Ошибка записи файла в КПК. Код ошибки в WinCE: 1F", box.text);
  // The progress window is closed even after a failure.
  EXPECT_EQ(nullptr, FindOwnDialog(L"Копирование")) << "the progress window is gone";
  // Both files are free: the PC source and the partly written device file can be deleted.
  EXPECT_TRUE(DeleteFileW(dir.File(L"drop.bin").c_str()));
  EXPECT_EQ("the device's old copy", dir.Read(L"device\\drop.bin")) << "the old copy is kept";
  // The old device copy stays under its name, and the part written stays under the temporary
  // ".vl~" name.
  EXPECT_EQ(100000u, dir.Read(L"device\\drop.bin.vl~").size()) << "the part written, under its temporary name";
  EXPECT_TRUE(DeleteFileW(OnDevice(L"drop.bin.vl~").c_str()));
  EXPECT_NE(std::string::npos, Log().find("CeCloseHandle \\drop.bin.vl~ written 100000 in 2 writes")) << Log();
  // The dropped connection can be closed and opened again.
  EXPECT_EQ(0, Func(kUninit, {}));
  EXPECT_EQ(0, Func(kInit, {}));
}

// A device taken out while a file comes from it: the PC's old copy stays, nothing else is
// left; and a copy to the device replaces its old copy only once whole.
TEST_F(Device, ACopyFromADeviceThatGoesKeepsThePcsOldCopy) {
  // The connection drops after 100000 bytes have been read from the device, and the copy answers
  // 7.
  Configure("[Connection]\r\nDropAfterReadBytes=100000\r\n");
  ASSERT_TRUE(dir.Write(L"device\\My Documents\\big.bin", Pattern(300000)));
  ASSERT_TRUE(dir.Write(L"pc\\big.bin", "the PC's old copy"));
  HideCopyWindow();
  Connect();
  EXPECT_EQ(7, Get(L"\\My Documents\\big.bin", dir.File(L"pc\\big.bin")));
  EXPECT_EQ("the PC's old copy", dir.Read(L"pc\\big.bin"));
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(dir.File(L"pc\\*.tmp").c_str(), &found);
  // No ".tmp" file from the broken copy is left in the PC folder.
  EXPECT_EQ(INVALID_HANDLE_VALUE, find) << "a side file is left";
  if (find != INVALID_HANDLE_VALUE) FindClose(find);
  // Up again, the copies both ways replace the old ones whole.
  EXPECT_EQ(0, Func(kUninit, {}));
  Configure("");
  Connect();
  // With the connection back, the copy from the device replaces the PC's old copy whole.
  EXPECT_EQ(0, Get(L"\\My Documents\\big.bin", dir.File(L"pc\\big.bin")));
  EXPECT_TRUE(Pattern(300000) == dir.Read(L"pc\\big.bin"));
  ASSERT_TRUE(dir.Write(L"pc\\new.txt", "new"));
  ASSERT_TRUE(dir.Write(L"device\\My Documents\\new.txt", "old"));
  EXPECT_EQ(0, Put(dir.File(L"pc\\new.txt"), L"\\My Documents\\new.txt"));
  EXPECT_EQ("new", dir.Read(L"device\\My Documents\\new.txt"));
  // A finished copy to the device leaves no ".vl~" file behind.
  EXPECT_FALSE(dir.Exists(L"device\\My Documents\\new.txt.vl~"));
}

TEST_F(Device, TheProgressWindowFollowsASlowCopy) {
  DrawWindowFrames();  // for the picture
  // A 150 ms delay on each of sixteen 65536-byte writes of 1 MiB makes the copy take about 2.4 s,
  // so the watcher sees the window several times.
  Configure("[Connection]\r\nWriteDelayMs=150\r\n");
  ASSERT_TRUE(dir.Write(L"slow.bin", Pattern(1024 * 1024)));
  ASSERT_EQ(131072, Func(kBufferSize, {Variant(65536L)}));
  Connect();
  // The watcher records the window's text, client size and bar positions, and saves a picture to
  // the shots folder.
  ProgressWatcher watcher(std::string(VELORA_SHOTS) + "/activesync-copy.png");
  EXPECT_EQ(0, Put(dir.File(L"slow.bin"), L"\\My Documents"));
  watcher.Stop();
  ASSERT_TRUE(watcher.seen);
  EXPECT_TRUE(watcher.pictured);
  // The text gives the whole size in bytes, the source and the device path. The device path
  // includes the name the file takes in the folder.
  EXPECT_EQ(L"Копирование... (1048576 б.)\nИз: " + dir.File(L"slow.bin") + L"\nВ КПК: \\My Documents\\slow.bin",
            watcher.text);
  // 255 x 46 dialog units.
  EXPECT_GT(watcher.client.cx, 300);
  EXPECT_GT(watcher.client.cy, 50);
  // At least four readings that never go back, and at least one strictly between 0 and 100, show
  // that the bar moved during the copy.
  ASSERT_GE(watcher.positions.size(), 4u) << "the bar moved in steps";
  EXPECT_TRUE(std::is_sorted(watcher.positions.begin(), watcher.positions.end()));
  EXPECT_TRUE(std::any_of(watcher.positions.begin(), watcher.positions.end(), [](int p) { return p > 0 && p < 100; }));
  // The window is gone once the copy returns.
  EXPECT_EQ(nullptr, FindOwnDialog(L"Копирование"));
}

// A library without some entry points: those stay unresolved and are never called; the
// methods that need them fail with their codes, the others work.
class MissingEntryPoints : public Device {
 protected:
  // The emulator's library is built without the listed exports. Configure must come before
  // AddInTest::SetUp, which loads it.
  void SetUp() override {
    Configure("[Library]\r\nMissing=CeWriteFile, CeGetWindow\r\n");
    AddInTest::SetUp();
  }
};

TEST_F(MissingEntryPoints, AreNeverCalled) {
  HMODULE rapi = GetModuleHandleW(L"rapi.dll");
  ASSERT_NE(nullptr, rapi);
  // The missing export is really absent, while one that the other methods need is present.
  EXPECT_EQ(nullptr, GetProcAddress(rapi, "CeWriteFile"));
  EXPECT_NE(nullptr, GetProcAddress(rapi, "CeReadFile"));
  ASSERT_TRUE(dir.Write(L"a.txt", "abc"));
  ASSERT_TRUE(dir.Write(L"device\\b.txt", "def"));
  HideCopyWindow();
  Connect();
  // A method that needs a missing entry point answers its failure code. A copy to the device
  // answers 6 with error code 7F in its box.
  EXPECT_EQ(100, Func(kFindWindow, {Variant(L"HHTaskBar")}));
  MessageBoxPresser box;
  EXPECT_EQ(6, Put(dir.File(L"a.txt"), L"\\a.txt"));
  box.Join();
  EXPECT_EQ(L"Ошибка записи файла в КПК. Код ошибки в WinCE: 7F", box.text);
  // A copy from the device does not need CeWriteFile, so it still works.
  EXPECT_EQ(0, Get(L"\\b.txt", dir.File(L"b.txt")));
  EXPECT_EQ("def", dir.Read(L"b.txt"));
}

// 0 of 0 counts as done, and more than the size gives 100. Anything short of the size stays below
// 100: k4G-1 of k4G gives 99. UINT64_MAX/2 is 2^63-1, a little under half of UINT64_MAX, so it
// gives 49. Large values give correct results without overflow.
TEST(CopyProgressBar, PositionForAnySize) {
  const std::uint64_t k4G = std::uint64_t(1) << 32;
  struct Case {
    std::uint64_t done, size;
    unsigned percent;
  } cases[] = {
      {0, 0, 100},           {0, 10, 0},
      {5, 10, 50},           {10, 10, 100},
      {11, 10, 100},         {k4G / 2, k4G, 50},           // low 32 bits of the size are 0
      {k4G - 1, k4G, 99},    {k4G, k4G + 131072, 99},
      {3 * k4G, 4 * k4G, 75}, {UINT64_MAX / 2, UINT64_MAX, 49},
      {UINT64_MAX - 1, UINT64_MAX, 99},
  };
  for (const Case& c : cases) EXPECT_EQ(c.percent, CopyPercent(c.done, c.size)) << c.done << " of " << c.size;
}

TEST(CopyProgressText, WholeSizesAndLongPathsAreCut) {
  // 5 GiB is shown whole as 5368709120 bytes, not shortened to a unit.
  EXPECT_EQ(L"Копирование... (5368709120 б.)\nИз КПК: \\a.bin\nВ: C:\\a.bin",
            CopyText(5 * (std::uint64_t(1) << 30), L"Из КПК:", L"\\a.bin", L"В:", L"C:\\a.bin"));
  std::wstring text = CopyText(1, L"Из:", std::wstring(5000, L'p'), L"В КПК:", std::wstring(5000, L'd'));
  // Two 5000-character paths are cut so that the whole text is exactly kCopyTextMax characters.
  EXPECT_EQ(kCopyTextMax, text.size());
}
}  // namespace
