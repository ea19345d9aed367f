// The Map9 interop through the stand-in map program (velora-map9) and the host emulator:
// requests become "Map9" events raised from the listener thread and queued by the host,
// answers go back through the shared memory.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "addin_fixture.h"

namespace {
const long kEnable = 67, kDisable = 68, kEnd = 69;

std::wstring Map9Exe() {
  std::wstring path = ExeDir();
  for (const char* p = VELORA_MAP9_EXE; *p; ++p) path += *p == '/' ? L'\\' : wchar_t(*p);
  return L"\"" + path + L"\"";
}

size_t ThreadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof(entry);
  size_t count = 0;
  for (BOOL ok = Thread32First(snapshot, &entry); ok; ok = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  CloseHandle(snapshot);
  return count;
}

// The thread count once it has settled at `expected`, or what it is after `ms`.
size_t ThreadCountSettling(size_t expected, DWORD ms) {
  DWORD start = GetTickCount();
  size_t n = ThreadCount();
  while (n != expected && GetTickCount() - start < ms) {
    Sleep(50);
    n = ThreadCount();
  }
  return n;
}

// The stand-in program, run on a thread of its own while the test plays 1C.
class MapProgram {
 public:
  explicit MapProgram(const std::wstring& arguments, DWORD ms = 20000)
      : worker([this, arguments, ms] { result = RunProcess(Map9Exe() + L" " + arguments, ms); }) {}
  ProcessResult Finish() {
    worker.join();
    return result;
  }

 private:
  ProcessResult result;
  std::thread worker;
};

class Map9 : public AddInTest {
 protected:
  void SetUp() override {
    HostOptions options;
    options.eventBufferDepth = 16;
    Start(options);
    baseThreads = ThreadCount();
  }
  void Call(long method, std::vector<Variant> args = {}) {
    Variant result;
    EXPECT_EQ(S_OK, CallFunc(method, std::move(args), result));
    EXPECT_EQ(VT_EMPTY, result.Type());  // these methods set no value
  }
  bool NextEvent(HostEvent& event, DWORD ms) {
    DWORD start = GetTickCount();
    while (!connection->PopEvent(event)) {
      if (GetTickCount() - start > ms) return false;
      WaitForSingleObject(connection->EventSignal(), 50);
    }
    return true;
  }
  size_t baseThreads = 0;
};

TEST_F(Map9, RequestRaisesEventAndGetsTheAnswer) {
  Call(kEnable);
  MapProgram program(L"ПоказатьКонтрагента \"Код 000123; склад №2\"");
  HostEvent event;
  ASSERT_TRUE(NextEvent(event, 15000));
  EXPECT_EQ(L"Map9", event.source);
  EXPECT_EQ(L"ПоказатьКонтрагента", event.message);
  EXPECT_EQ(L"Код 000123; склад №2", event.data);
  Call(kEnd, {Variant(42)});
  ProcessResult r = program.Finish();
  EXPECT_EQ(0u, r.exitCode) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("result: 42")) << r.output;

  // The listener goes on: a second request, answered with a negative number.
  MapProgram second(L"Второй");
  ASSERT_TRUE(NextEvent(event, 15000));
  EXPECT_EQ(L"Второй", event.message);
  EXPECT_EQ(L"", event.data);
  Call(kEnd, {Variant(-7)});
  EXPECT_NE(std::string::npos, second.Finish().output.find("result: -7"));
  Call(kDisable);
}

TEST_F(Map9, EndOperationWithoutRequestOnlySignals) {
  HANDLE answer = OpenEventW(SYNCHRONIZE, FALSE, L"Map9ReturnEvent");
  ASSERT_NE(nullptr, answer);
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, L"Map9FileMapping");
  ASSERT_NE(nullptr, mapping);
  auto* view = static_cast<DWORD*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  view[0] = 0x12345678;
  Call(kEnd, {Variant(5)});
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(answer, 0));
  EXPECT_EQ(0x12345678u, view[0]);  // no request open: the memory is not touched
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  CloseHandle(answer);
}

TEST_F(Map9, EnablingTwiceLeavesOneListener) {
  Call(kEnable);
  Call(kEnable);
  // The second listener gives up after waiting 1000 ms for the mutex.
  EXPECT_EQ(baseThreads + 1, ThreadCountSettling(baseThreads + 1, 3000));
  Sleep(300);
  EXPECT_EQ(baseThreads + 1, ThreadCount());
  MapProgram program(L"Один");
  HostEvent event;
  ASSERT_TRUE(NextEvent(event, 15000));
  Call(kEnd, {Variant(3)});
  EXPECT_NE(std::string::npos, program.Finish().output.find("result: 3"));
  EXPECT_FALSE(NextEvent(event, 300)) << "a second listener raised the request again";
  Call(kDisable);
  EXPECT_EQ(baseThreads, ThreadCountSettling(baseThreads, 3000));
}

// Requests that cannot be taken are answered at once with no event, and the listener goes
// on: shared memory that cannot be opened, strings without their zeros (read only within
// the view, never past it), strings beyond the bound over many pages, and memory the map
// program only reserved (reading it would fault and end 1C).
TEST_F(Map9, RequestsThatCannotBeTakenAreAnswered) {
  Call(kEnable);
  const struct {
    const wchar_t* arguments;
    const char* answer;
  } cases[] = {
      {L"--no-mapping Пусто", "answered without a result"},
      {L"--no-zeros --size 4096 Длинный", "result: -1"},
      {L"--no-zeros --size 16777216 Огромный", "result: -1"},  // 8 M characters, no zero
      {L"--reserve-only --size 1048576 Зарезервирован", "answered without a result"},
      {L"--reserve-only --no-zeros --size 1048576 Зарезервирован", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    MapProgram program(c.arguments);
    ProcessResult r = program.Finish();
    EXPECT_EQ(0u, r.exitCode) << r.output;
    EXPECT_NE(std::string::npos, r.output.find(c.answer)) << r.output;
    HostEvent event;
    EXPECT_FALSE(NextEvent(event, 300)) << "event " << event.message.size();
  }
  MapProgram program(L"ПослеОшибок данные");
  HostEvent event;
  ASSERT_TRUE(NextEvent(event, 15000));
  EXPECT_EQ(L"ПослеОшибок", event.message);
  Call(kEnd, {Variant(0)});
  EXPECT_NE(std::string::npos, program.Finish().output.find("result: 0"));
  Call(kDisable);
}

// The bytes of every view of a section mapped into this process, where the component runs.
SIZE_T MappedBytes() {
  SIZE_T total = 0;
  MEMORY_BASIC_INFORMATION info = {};
  for (char* p = nullptr; VirtualQuery(p, &info, sizeof(info)) == sizeof(info);
       p = static_cast<char*>(info.BaseAddress) + info.RegionSize) {
    if (info.Type == MEM_MAPPED && info.State != MEM_FREE) total += info.RegionSize;
    if (info.RegionSize == 0) break;
  }
  return total;
}

// A request played by the test itself over a section it made: "Имя", data "данные".
void WriteRequest(void* view) {
  static const wchar_t request[] = L"Имя\0данные";
  std::memcpy(view, request, sizeof(request));
}

// A section far larger than any request: the listener maps only what a request can use,
// not the whole of it, while the request waits for 1C's answer.
TEST_F(Map9, AHugeSectionIsNotMappedWhole) {
  Call(kEnable);
  ASSERT_EQ(baseThreads + 1, ThreadCountSettling(baseThreads + 1, 3000));
  const DWORD huge = 256u << 20;
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, huge, L"Map9FileMapping");
  ASSERT_NE(nullptr, mapping);
  void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 4096);
  ASSERT_NE(nullptr, view);
  WriteRequest(view);
  HANDLE command = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Map9CommandEvent");
  ASSERT_NE(nullptr, command);
  SIZE_T before = MappedBytes();
  SetEvent(command);
  HostEvent event;
  ASSERT_TRUE(NextEvent(event, 15000));
  EXPECT_EQ(L"Имя", event.message);
  EXPECT_EQ(L"данные", event.data);
  SIZE_T during = MappedBytes();
  EXPECT_LT(during, before + 64 * 1048576) << "mapped " << (during - before) / 1048576 << " MiB for the request";
  Call(kEnd, {Variant(9)});
  EXPECT_EQ(9, *static_cast<int32_t*>(view));
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  CloseHandle(command);
  Call(kDisable);
}

// A section backed by a file is answered at once, unread and unwritten, with no event.
TEST_F(Map9, AFileBackedSectionIsRefused) {
  Call(kEnable);
  ASSERT_EQ(baseThreads + 1, ThreadCountSettling(baseThreads + 1, 3000));
  wchar_t folder[MAX_PATH], path[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  ASSERT_NE(0u, GetTempFileNameW(folder, L"m9", 0, path));
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 4096, L"Map9FileMapping");
  ASSERT_NE(nullptr, mapping);
  void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
  ASSERT_NE(nullptr, view);
  WriteRequest(view);
  HANDLE command = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Map9CommandEvent");
  HANDLE answer = OpenEventW(SYNCHRONIZE, FALSE, L"Map9ReturnEvent");
  ASSERT_TRUE(command && answer);
  SetEvent(command);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(answer, 15000));
  HostEvent event;
  EXPECT_FALSE(NextEvent(event, 300)) << "an event was raised";
  EXPECT_EQ(0, std::memcmp(view, L"Имя", 6)) << "the file's memory was written";
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  CloseHandle(file);
  CloseHandle(command);
  CloseHandle(answer);
  Call(kDisable);
}

// 1C holds one event at a time: a request whose event it refuses is answered at once with
// -1, not left open for an answer that never comes.
TEST_F(Map9, RefusedEventIsAnsweredWithMinusOne) {
  Stop();
  HostOptions options;
  options.eventBufferDepth = 1;
  Start(options);
  Call(kEnable);
  BSTR source = SysAllocString(L"Other"), message = SysAllocString(L"fills the buffer"), data = SysAllocString(L"");
  EXPECT_EQ(S_OK, connection->ExternalEvent(source, message, data));
  SysFreeString(source);
  SysFreeString(message);
  SysFreeString(data);
  ProcessResult r = MapProgram(L"--timeout 10000 Отказ").Finish();
  EXPECT_EQ(0u, r.exitCode) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("result: -1")) << r.output;
  EXPECT_EQ(1u, connection->DroppedEvents());

  // With the buffer free again, requests are taken as before.
  HostEvent event;
  ASSERT_TRUE(NextEvent(event, 1000));
  EXPECT_EQ(L"Other", event.source);
  MapProgram program(L"Принят");
  ASSERT_TRUE(NextEvent(event, 15000));
  EXPECT_EQ(L"Принят", event.message);
  Call(kEnd, {Variant(5)});
  EXPECT_NE(std::string::npos, program.Finish().output.find("result: 5"));
  Call(kDisable);

  // A host that gave no IAsyncEvent takes no event at all.
  Stop();
  options.asyncEvent = false;
  Start(options);
  Call(kEnable);
  r = MapProgram(L"--timeout 10000 НетПриёмника").Finish();
  EXPECT_NE(std::string::npos, r.output.find("result: -1")) << r.output;
  Call(kDisable);
}

TEST_F(Map9, DisableDuringRequestAnswersOne) {
  Call(kEnable);
  MapProgram program(L"Ждёт");
  HostEvent event;
  ASSERT_TRUE(NextEvent(event, 15000));
  Call(kDisable);
  ProcessResult r = program.Finish();
  EXPECT_NE(std::string::npos, r.output.find("result: 1")) << r.output;
  EXPECT_EQ(baseThreads, ThreadCountSettling(baseThreads, 3000));
  // Disabled: a request finds no listener and goes unanswered.
  ProcessResult late = MapProgram(L"--timeout 500 Поздно").Finish();
  EXPECT_EQ(2u, late.exitCode) << late.output;
}

TEST_F(Map9, DestroyingTheObjectEndsTheListener) {
  Call(kEnable);
  EXPECT_EQ(baseThreads + 1, ThreadCountSettling(baseThreads + 1, 3000));
  Stop();
  EXPECT_EQ(baseThreads, ThreadCountSettling(baseThreads, 3000));
  // A new object takes the session's listener over.
  Start(HostOptions());
  Call(kEnable);
  MapProgram program(L"Снова");
  HostEvent event;
  ASSERT_TRUE(NextEvent(event, 15000));
  Call(kEnd, {Variant(9)});
  EXPECT_NE(std::string::npos, program.Finish().output.find("result: 9"));
}

// A connection whose IAsyncEvent holds the caller inside ExternalEvent until the test lets
// it go, as a busy 1C would.
class HoldingSink : public IDispatch, public IAsyncEvent {
 public:
  HoldingSink()
      : entered(CreateEventW(nullptr, TRUE, FALSE, nullptr)), release(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~HoldingSink() {
    CloseHandle(entered);
    CloseHandle(release);
  }
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) *object = static_cast<IDispatch*>(this);
    else if (IsEqualIID(iid, IID_IAsyncEvent)) *object = static_cast<IAsyncEvent*>(this);
    else return *object = nullptr, E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }  // it lives on the test's stack
  STDMETHODIMP GetTypeInfoCount(UINT* count) override { return *count = 0, S_OK; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP SetEventBufferDepth(long) override { return S_OK; }
  STDMETHODIMP GetEventBufferDepth(long* depth) override { return *depth = 1, S_OK; }
  STDMETHODIMP ExternalEvent(BSTR, BSTR, BSTR) override {
    SetEvent(entered);
    WaitForSingleObject(release, 30000);
    return S_OK;
  }
  STDMETHODIMP CleanBuffer() override { return S_OK; }

  HANDLE entered, release;
  std::atomic<ULONG> refs{1};
};

bool ModuleGoneWithin(const std::wstring& path, DWORD ms) {
  DWORD start = GetTickCount();
  while (GetModuleHandleW(path.c_str())) {
    if (GetTickCount() - start > ms) return false;
    Sleep(50);
  }
  return true;
}

// The object released and the DLL freed while the listener is still inside the host's
// ExternalEvent: the listener keeps the DLL and its state until it has ended.
TEST(Map9Lifetime, ListenerBusyInTheHostKeepsTheDllUntilItEnds) {
  const std::wstring path = AddInDllPath();
  ASSERT_TRUE(ModuleGoneWithin(path, 10000)) << "the DLL is still held from an earlier test";
  HMODULE dll = LoadLibraryW(path.c_str());
  ASSERT_NE(nullptr, dll);
  typedef HRESULT(STDAPICALLTYPE * GetClassObject)(REFCLSID, REFIID, void**);
  GetClassObject get = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
  ASSERT_NE(nullptr, get);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(S_OK, get(CLSID_AddIn, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
  IInitDone* initDone = nullptr;
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IInitDone, reinterpret_cast<void**>(&initDone)));
  factory->Release();
  HoldingSink sink;
  ASSERT_EQ(S_OK, initDone->Init(&sink));
  ILanguageExtender* extender = nullptr;
  ASSERT_EQ(S_OK, initDone->QueryInterface(IID_ILanguageExtender, reinterpret_cast<void**>(&extender)));
  SAFEARRAY* none = ParamArray({});
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(S_OK, extender->CallAsFunc(kEnable, &result, &none));
  if (none) SafeArrayDestroy(none);

  MapProgram program(L"--timeout 3000 Занят");
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(sink.entered, 15000));
  initDone->Done();
  extender->Release();
  initDone->Release();  // waits a while for the listener, then lets the object go
  FreeLibrary(dll);
  EXPECT_EQ(dll, GetModuleHandleW(path.c_str())) << "the busy listener does not hold the DLL";
  SetEvent(sink.release);
  EXPECT_TRUE(ModuleGoneWithin(path, 5000)) << "the listener did not end and let the DLL go";
  program.Finish();
}
}  // namespace
