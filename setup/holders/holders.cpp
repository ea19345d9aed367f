// velora-holders FILE...: names the running programs that hold any of the files, so that the
// setup program can ask for them to be closed before it replaces the files. One line a
// program, "name.exe (процесс N): file, file", and one for a file that cannot be written while
// no program is seen holding it (a program of the other bitness, or one that keeps it open).
// Exit code: 0 no file is held, 1 some are (the lines say which), 64 bad command line.
// Output is in the ANSI code page, as the setup program reads it.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

namespace {
struct FileId {
  DWORD volume = 0, high = 0, low = 0;
  bool operator==(const FileId& o) const { return volume == o.volume && high == o.high && low == o.low; }
};

bool IdOf(const std::wstring& path, FileId* id) {
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info = {};
  bool ok = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (ok) *id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return ok;
}

std::wstring NameOf(const std::wstring& path) {
  std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

struct Target {
  std::wstring path, name;
  FileId id;
  bool held = false;
};

// The modules (the program and its DLLs) of process `pid` that are among the targets; the
// targets found get held = true. A process this one cannot look into (another bitness, no
// rights) gives nothing.
std::wstring HeldBy(DWORD pid, std::vector<Target>& targets) {
  HANDLE snapshot = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 5 && snapshot == INVALID_HANDLE_VALUE; ++attempt) {
    snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, pid);
    if (snapshot == INVALID_HANDLE_VALUE && GetLastError() != ERROR_BAD_LENGTH) break;
  }
  if (snapshot == INVALID_HANDLE_VALUE) return L"";
  std::wstring files;
  MODULEENTRY32W module = {};
  module.dwSize = sizeof module;
  for (BOOL more = Module32FirstW(snapshot, &module); more; more = Module32NextW(snapshot, &module)) {
    std::wstring path = module.szExePath;
    for (Target& t : targets) {
      // Names first, so that only the likely modules are opened.
      if (lstrcmpiW(NameOf(path).c_str(), t.name.c_str()) != 0) continue;
      FileId id;
      if (!IdOf(path, &id) || !(id == t.id)) continue;
      t.held = true;
      if (!files.empty()) files += L", ";
      files += t.name;
    }
  }
  CloseHandle(snapshot);
  return files;
}

// A file that cannot be opened for writing for a sharing or lock violation is held by
// someone (a running program, a loaded DLL, a file kept open without sharing).
bool HeldOpen(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return false;
  }
  DWORD error = GetLastError();
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

void Print(const std::wstring& line) {
  std::wstring text = line + L"\r\n";
  int size = WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(std::size_t(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), &bytes[0], size, nullptr, nullptr);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), DWORD(bytes.size()), &written, nullptr);
}
}  // namespace

int Run(int argc, wchar_t** argv) {
  if (argc < 2) {
    Print(L"usage: velora-holders FILE...");
    return 64;
  }
  // The paths as given: a 32-bit program on 64-bit Windows sees the real system folder too.
  PVOID redirection = nullptr;
  Wow64DisableWow64FsRedirection(&redirection);
  std::vector<Target> targets;
  for (int i = 1; i < argc; ++i) {
    Target t;
    t.path = argv[i];
    t.name = NameOf(t.path);
    if (IdOf(t.path, &t.id)) targets.push_back(t);  // a file not there yet is held by nobody
  }
  bool any = false;
  HANDLE processes = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (processes != INVALID_HANDLE_VALUE) {
    PROCESSENTRY32W process = {};
    process.dwSize = sizeof process;
    for (BOOL more = Process32FirstW(processes, &process); more; more = Process32NextW(processes, &process)) {
      if (process.th32ProcessID == GetCurrentProcessId() || process.th32ProcessID == 0) continue;
      std::wstring files = HeldBy(process.th32ProcessID, targets);
      if (files.empty()) continue;
      Print(std::wstring(process.szExeFile) + L" (процесс " + std::to_wstring(process.th32ProcessID) + L"): " + files);
      any = true;
    }
    CloseHandle(processes);
  }
  for (const Target& t : targets) {
    if (t.held || !HeldOpen(t.path)) continue;
    Print(L"другая программа: " + t.name);
    any = true;
  }
  return any ? 1 : 0;
}

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return 64;
  int code = Run(argc, argv);
  LocalFree(argv);
  return code;
}
