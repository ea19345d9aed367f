// velora-holders as the setup program runs it: it names the program that has a file loaded
// (a DLL, or its own program file) and its process, and says nothing of free or missing files.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screenshot.h"

namespace {
// Runs the helper on `files`, bounded; the exit code (or -1) and what it printed.
int RunHolders(const std::vector<std::wstring>& files, std::string* output) {
  std::wstring command = L"\"" + HostPath(HOLDERS_EXE) + L"\"";
  for (const std::wstring& f : files) command += L" \"" + f + L"\"";
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, &inherit, 0)) return -1;
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = startup.hStdError = write;
  PROCESS_INFORMATION process = {};
  BOOL started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                                &startup, &process);
  CloseHandle(write);
  if (!started) {
    CloseHandle(read);
    return -1;
  }
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(read, buffer, sizeof buffer, &n, nullptr) && n) output->append(buffer, n);
  CloseHandle(read);
  DWORD code = DWORD(-1);
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return int(code);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
}  // namespace

TEST(Holders, NameTheProgramHoldingTheFilesAndNothingElse) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring dir = std::wstring(temp) + L"velora-holders-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
  CreateDirectoryW(dir.c_str(), nullptr);
  std::wstring held = dir + L"held.dll", free = dir + L"free.dll", missing = dir + L"missing.dll";
  ASSERT_TRUE(CopyFileW(HostPath(RAPI_DLL).c_str(), held.c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(HostPath(RAPI_DLL).c_str(), free.c_str(), FALSE));
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring selfPath = self;
  std::wstring selfName = selfPath.substr(selfPath.find_last_of(L"\\/") + 1);
  std::string selfNarrow(selfName.begin(), selfName.end());
  std::string process = selfNarrow + " (процесс " + std::to_string(GetCurrentProcessId()) + "): ";

  HMODULE module = LoadLibraryW(held.c_str());
  ASSERT_NE(nullptr, module);
  std::string output;
  EXPECT_EQ(1, RunHolders({free, held, missing}, &output));
  EXPECT_TRUE(Has(output, process + "held.dll\r\n")) << output;
  EXPECT_FALSE(Has(output, "free.dll")) << output;
  EXPECT_FALSE(Has(output, "missing.dll")) << output;

  // A running program holds its own file; one line names all a process holds.
  output.clear();
  EXPECT_EQ(1, RunHolders({held, selfPath}, &output));
  EXPECT_TRUE(Has(output, process)) << output;
  EXPECT_TRUE(Has(output, selfNarrow + ", held.dll") || Has(output, "held.dll, " + selfNarrow)) << output;

  FreeLibrary(module);
  output.clear();
  EXPECT_EQ(0, RunHolders({free, held, missing}, &output));
  EXPECT_EQ("", output);
  DeleteFileW(held.c_str());
  DeleteFileW(free.c_str());
  RemoveDirectoryW(dir.c_str());
}
