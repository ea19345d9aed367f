/*
 * Support code for the add-in tests. A global gtest environment puts the test thread in a
 * single-threaded COM apartment for the whole run. Paths to the add-in DLL and the host program
 * are resolved against the test executable's folder. RunProcess starts a child process with its
 * standard output and error on one pipe, collects the bytes until the pipe closes or the time-out
 * passes, and decodes them as UTF-8. AddInTest::Start loads the component and initialises it with
 * a host connection before any call; Stop undoes this in reverse order.
 */
#include "addin_fixture.h"

#include <objbase.h>

namespace {
// COM for the test thread, as 1C's main thread has it.
class ComEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  void TearDown() override { CoUninitialize(); }
};
// The static initialiser registers the environment before main runs, so SetUp comes before the
// first test and TearDown after the last; gtest deletes the object.
const ::testing::Environment* const com = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

std::wstring Relative(const char* path) {
  std::wstring result = ExeDir();
  // Each byte is widened on its own, so the configured path must be ASCII; "bin/a.dll" becomes
  // ExeDir() + L"bin\\a.dll".
  for (const char* p = path; *p; ++p) result += *p == '/' ? L'\\' : wchar_t(*p);
  return result;
}
}  // namespace

std::wstring ExeDir() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path, n);
  // With no separator, find_last_of gives npos, npos + 1 wraps to 0, and the result is empty.
  return dir.substr(0, dir.find_last_of(L"\\/") + 1);
}

std::wstring AddInDllPath() { return Relative(VELORA_ADDIN_DLL); }
std::wstring Host1cPath() { return Relative(VELORA_HOST1C_EXE); }

// Takes ownership: the string is freed after copying, and a null BSTR yields an empty string.
std::wstring Bstr(BSTR text) {
  std::wstring result = text ? std::wstring(text, SysStringLen(text)) : std::wstring();
  SysFreeString(text);
  return result;
}

SAFEARRAY* ParamArray(const std::vector<Variant>& args) { return MakeParamArray(args); }

ProcessResult RunProcess(const std::wstring& commandLine, DWORD ms) {
  ProcessResult result;
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return result;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process = {};
  std::wstring line = commandLine;
  // CreateProcessW may write into the command-line buffer, so it gets a writable copy.
  BOOL started = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                nullptr, &startup, &process);
  // The child holds the only write end after this, so PeekNamedPipe fails once the child and
  // anything it spawned close it, which ends the loop.
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    return result;
  }
  // Read until the child closes its end (it ends), bounded by the time-out.
  DWORD start = GetTickCount();
  char buffer[4096];
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr)) break;
    if (available) {
      DWORD n = 0;
      if (!ReadFile(readEnd, buffer, sizeof(buffer), &n, nullptr) || n == 0) break;
      result.output.append(buffer, n);
      continue;
    }
    // Unsigned subtraction keeps the elapsed time right across a GetTickCount wrap.
    if (GetTickCount() - start > ms) {
      TerminateProcess(process.hProcess, 0xDEAD);
      break;
    }
    Sleep(20);
  }
  if (WaitForSingleObject(process.hProcess, 5000) != WAIT_OBJECT_0) {
    // Its output closed, yet it goes on: it must not outlive the test, holding the handles it
    // inherited (the test's own output among them, which ctest reads to its end).
    TerminateProcess(process.hProcess, 0xDEAD);
    WaitForSingleObject(process.hProcess, 5000);
  }
  GetExitCodeProcess(process.hProcess, &result.exitCode);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  CloseHandle(readEnd);
  int length = MultiByteToWideChar(CP_UTF8, 0, result.output.data(), int(result.output.size()), nullptr, 0);
  result.text.resize(size_t(length));
  if (length > 0)
    MultiByteToWideChar(CP_UTF8, 0, result.output.data(), int(result.output.size()), &result.text[0], length);
  return result;
}

void AddInTest::Start(const HostOptions& options) {
  ASSERT_EQ(S_OK, component.CreateFromDll(AddInDllPath(), CLSID_AddIn)) << "cannot load the add-in DLL";
  connection = HostConnection::Create(options);
  ASSERT_NE(nullptr, connection);
  ASSERT_EQ(S_OK, component.Init(connection));
}

void AddInTest::Stop() {
  // Done is called only after Init succeeded, and Stop can run after a failed Start.
  if (component.Created() && component.Connection()) component.Done();
  component.Release();
  if (connection) connection->Release();
  connection = nullptr;
}

long AddInTest::FindMethod(const std::wstring& name, HRESULT* hr) {
  // If FindMethod leaves the out value untouched, the caller gets this value back instead of
  // garbage.
  long number = 12345;
  BSTR text = SysAllocStringLen(name.data(), UINT(name.size()));
  HRESULT result = Ext()->FindMethod(text, &number);
  SysFreeString(text);
  if (hr) *hr = result;
  return number;
}

std::wstring AddInTest::MethodName(long number, long alias, HRESULT* hr) {
  BSTR name = nullptr;
  HRESULT result = Ext()->GetMethodName(number, alias, &name);
  if (hr) *hr = result;
  return Bstr(name);
}

HRESULT AddInTest::CallFunc(long number, std::vector<Variant> args, Variant& result) {
  SAFEARRAY* array = ParamArray(args);
  VARIANT value;
  VariantInit(&value);
  HRESULT hr = Ext()->CallAsFunc(number, &value, &array);
  // The callee may replace the array, so it is destroyed only after the call, through the updated
  // pointer.
  result = Variant::Adopt(value);
  if (array) SafeArrayDestroy(array);
  return hr;
}

long AddInTest::Func(long number, std::vector<Variant> args) {
  Variant result;
  EXPECT_EQ(S_OK, CallFunc(number, std::move(args), result));
  EXPECT_TRUE(result.IsLong());
  return result.Long();
}

HRESULT AddInTest::CallProc(long number, std::vector<Variant> args) {
  SAFEARRAY* array = ParamArray(args);
  HRESULT hr = Ext()->CallAsProc(number, &array);
  if (array) SafeArrayDestroy(array);
  return hr;
}
