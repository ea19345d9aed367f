// velora-map9: plays the outside map program of the Map9 interop, so that 1C code (or the
// host emulator) can be tried against it: it writes an event name and data into
// "Map9FileMapping", signals "Map9CommandEvent", waits for "Map9ReturnEvent" and prints the
// result that 1C gave through Map9EndOperation.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "map9/map9_request.h"

namespace {
enum ExitCode { kAnswered = 0, kFailed = 1, kNoAnswer = 2, kUsage = 64 };

// Converts the line and a newline to UTF-8 in two passes, measuring then filling, and writes the
// bytes straight to the standard output handle with WriteFile.
void Print(const std::wstring& line) {
  std::wstring text = line + L"\n";
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(size_t(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &bytes[0], size, nullptr, nullptr);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), DWORD(bytes.size()), &written, nullptr);
}

// Returns kUsage so that each caller can end with `return Usage();`.
int Usage() {
  Print(L"usage: velora-map9 [--timeout MS] [--size BYTES] [--no-zeros] [--reserve-only] [--no-mapping]\n"
        L"                   EVENT [DATA]\n"
        L"  Sends one request to the component's Map9 listener: EVENT and DATA (UTF-16, each\n"
        L"  ending with a zero) in the shared memory \"Map9FileMapping\", then \"Map9CommandEvent\";\n"
        L"  waits for \"Map9ReturnEvent\" and prints \"result: N\", the number 1C answered.\n"
        L"options:\n"
        L"  --timeout MS   how long to wait for the answer (default 60000)\n"
        L"  --size BYTES   size of the shared memory (default: what the request needs)\n"
        L"  --no-zeros     fill the whole shared memory with text, no terminating zeros\n"
        L"  --reserve-only reserve the shared memory without committing it (with --no-zeros\n"
        L"                 the first page is committed and filled with text), so that\n"
        L"                 reading past what is committed faults\n"
        L"  --no-mapping   put an event where the shared memory should be, so that the\n"
        L"                 listener cannot open it\n"
        L"exit codes: 0 answered, 1 the named objects could not be made, 2 no answer in time,\n"
        L"  64 bad command line");
  return kUsage;
}

// Must be built right after the failing call, before anything else can change the thread's last
// error.
std::wstring LastError() { return L" (error " + std::to_wstring(GetLastError()) + L")"; }
}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  DWORD timeout = 60000, size = 0;
  bool noZeros = false, noMapping = false, reserveOnly = false;
  std::vector<std::wstring> words;
  // Options may stand anywhere; "--timeout" as the last word has no value, fails the `i + 1 <
  // argc` test and falls to the "--" check, giving usage; a value that is not a number reads as 0.
  for (int i = 1; i < argc; ++i) {
    std::wstring a = argv[i];
    if (a == L"--timeout" && i + 1 < argc) timeout = DWORD(wcstoul(argv[++i], nullptr, 10));
    else if (a == L"--size" && i + 1 < argc) size = DWORD(wcstoul(argv[++i], nullptr, 10));
    else if (a == L"--no-zeros") noZeros = true;
    else if (a == L"--no-mapping") noMapping = true;
    else if (a == L"--reserve-only") reserveOnly = true;
    else if (a.compare(0, 2, L"--") == 0) return Usage();
    else words.push_back(a);
  }
  // One or two positional words: the event name and optional data, which stays empty when absent.
  if (words.empty() || words.size() > 2) return Usage();
  // Each wchar_t becomes one char16_t, which keeps the text because wchar_t holds UTF-16 on
  // Windows.
  std::u16string name(words[0].begin(), words[0].end());
  std::u16string data;
  if (words.size() == 2) data.assign(words[1].begin(), words[1].end());

  // Auto-reset events; when the listener already made them, CreateEventW opens the existing
  // objects and their own reset mode stays.
  HANDLE command = CreateEventW(nullptr, FALSE, FALSE, L"Map9CommandEvent");
  HANDLE answer = CreateEventW(nullptr, FALSE, FALSE, L"Map9ReturnEvent");
  if (!command || !answer) {
    Print(L"cannot create the events" + LastError());
    return kFailed;
  }
  HANDLE mapping = nullptr;
  void* view = nullptr;
  // An event takes the name "Map9FileMapping", so the listener cannot open a mapping of that name;
  // view stays null and the answer is printed without a result.
  if (noMapping) {
    mapping = CreateEventW(nullptr, FALSE, FALSE, L"Map9FileMapping");
  } else if (reserveOnly) {
    // SEC_RESERVE only reserves the section; the request is not formatted on this path, so 64 KiB
    // is the default size.
    if (size == 0) size = 65536;
    mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_RESERVE, 0, size,
                                 L"Map9FileMapping");
    view = mapping ? MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0) : nullptr;
    if (!view) {
      Print(L"cannot create the shared memory" + LastError());
      return kFailed;
    }
    if (noZeros) {
      SYSTEM_INFO system = {};
      GetSystemInfo(&system);
      if (!VirtualAlloc(view, system.dwPageSize, MEM_COMMIT, PAGE_READWRITE)) {
        Print(L"cannot commit the first page" + LastError());
        return kFailed;
      }
      // Every even byte gets 'A' while the odd bytes are left as they are; `i + 1 < dwPageSize`
      // keeps each pair inside the page, so a 4096-byte page gets bytes 0, 2, ... 4094, and a
      // reader running past it reaches reserved memory.
      for (size_t i = 0; i + 1 < system.dwPageSize; i += 2) static_cast<char*>(view)[i] = 'A';
    } else {
      // With view null, the printing below reports "answered without a result" and skips
      // UnmapViewOfFile.
      view = nullptr;  // nothing committed: not even the answer can be read
    }
  } else {
    // The request is formatted first so that its byte length (UTF-16 units times two) can size the
    // mapping when --size is not given.
    std::u16string request = FormatMap9Request(name, data);
    DWORD needed = DWORD(request.size() * 2);
    if (size == 0) size = needed;
    mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, L"Map9FileMapping");
    view = mapping ? MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0) : nullptr;
    if (!view) {
      Print(L"cannot create the shared memory" + LastError());
      return kFailed;
    }
    // A view covers whole pages: fill them all when there are to be no zeros.
    MEMORY_BASIC_INFORMATION info = {};
    // The region size is page-rounded and bounds both the fill and the copy; so with --size 10 and
    // a 40-byte request all 40 bytes still land, because the view spans a whole page.
    VirtualQuery(view, &info, sizeof(info));
    if (noZeros) {
      for (size_t i = 0; i + 1 < info.RegionSize; i += 2) static_cast<char*>(view)[i] = 'A';
    } else {
      memcpy(view, request.data(), needed < info.RegionSize ? needed : info.RegionSize);
    }
  }
  // Clearing the return event before signalling keeps an answer left from an earlier request from
  // being taken for this one.
  ResetEvent(answer);
  SetEvent(command);
  DWORD wait = WaitForSingleObject(answer, timeout);
  if (wait != WAIT_OBJECT_0) {
    Print(L"no answer within " + std::to_wstring(timeout) + L" ms");
    return kNoAnswer;
  }
  // The number is read from the same view after the answer, while the view is still mapped, so the
  // listener's write is seen.
  if (view) Print(L"result: " + std::to_wstring(ReadMap9Result(view)));
  else Print(L"answered without a result");
  if (view) UnmapViewOfFile(view);
  if (mapping) CloseHandle(mapping);
  LocalFree(argv);
  return kAnswered;
}
