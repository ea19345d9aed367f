// host1c: runs 1C:Enterprise 7's side of an external component from the command line, so
// that a method can be tried without 1C. See Usage() for the options, script.h for host1c's
// own statements and module1c.h for the part of 1C's language it runs.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host_component.h"
#include "hresult_text.h"
#include "module1c.h"
#include "script.h"

namespace {
// Process exit codes, matching the ones Usage() lists. Run maps the interpreters' results onto
// them at its end.
enum ExitCode { kExitOk = 0, kExitScript = 1, kExitComponent = 2, kExitNoEvent = 3, kExitUsage = 64 };

// Lines go to the console as UTF-16, or as UTF-8 when the output is a file or a pipe.
void Print(const std::wstring& line) {
  HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  std::wstring text = line + L"\n";
  DWORD mode = 0, written = 0;
  // GetConsoleMode succeeds only for a console handle, which WriteConsoleW fills with UTF-16
  // directly. Files and pipes fail that test and get UTF-8 bytes instead.
  if (GetConsoleMode(handle, &mode)) {
    WriteConsoleW(handle, text.data(), DWORD(text.size()), &written, nullptr);
    return;
  }
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(size_t(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &bytes[0], size, nullptr, nullptr);
  WriteFile(handle, bytes.data(), DWORD(bytes.size()), &written, nullptr);
}

void Usage() {
  Print(L"usage: host1c [options] [-e STATEMENT]... [SCRIPT]\n"
        L"  Creates the component, calls Init with a connection object (IAsyncEvent,\n"
        L"  IStatusLine, IErrorLog, IPropertyProfile), runs the statements of -e and of the\n"
        L"  SCRIPT file (\"-\" for standard input) in order, prints results and events, and\n"
        L"  calls Done.\n"
        L"options:\n"
        L"  --dll PATH       load the component from its DLL (no registration needed)\n"
        L"  --progid NAME    create the registered component NAME (default AddIn.AddInObject)\n"
        L"  --profile FILE   keep the component's profile in this INI file (default: memory)\n"
        L"  --depth N        event buffer depth (default 1, as in 1C)\n"
        L"  --no-async-event, --no-status-line, --no-error-log, --no-profile\n"
        L"                   leave that host interface out of the connection object\n"
        L"  --list           print the component's properties and methods\n"
        L"  --events N       (1C's language) wait after the module's statements until its\n"
        L"                   ОбработкаВнешнегоСобытия has handled N events (exit code 3 if not)\n"
        L"  --wait MS        ... for at most MS ms (default 30000 with --events, else 0)\n"
        L"statements (one a line; # starts a comment):\n"
        L"  Enable()    text = CeErrDescription(3)    IsEnabled = 1    print IsEnabled, text\n"
        L"  wait MS    waitevent MS    events    reinit\n"
        L"  or a module in 1C's language, known by ЗагрузитьВнешнююКомпоненту or СоздатьОбъект:\n"
        L"  ЗагрузитьВнешнююКомпоненту(\"VeloraAddIn.dll\"); К = СоздатьОбъект(\"AddIn.CeDataExch\");\n"
        L"  Сообщить(К.КпкОписаниеОшибки(3));\n"
        L"exit codes: 0 done, 1 script error, 2 component not created or Init failed,\n"
        L"  3 waitevent saw no event (or fewer events than --events), 64 bad command line");
}

// Script files: UTF-8 (with or without BOM), UTF-16 with BOM, else the ANSI code page.
bool ReadScript(const std::wstring& path, std::vector<std::wstring>& lines) {
  std::string bytes;
  if (path == L"-") {
    char buffer[4096];
    DWORD n = 0;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    while (ReadFile(in, buffer, sizeof(buffer), &n, nullptr) && n > 0) bytes.append(buffer, n);
  } else {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &n, nullptr) && n > 0) bytes.append(buffer, n);
    CloseHandle(file);
  }
  std::wstring text;
  // A leading FF FE is the UTF-16 little-endian byte order mark. The bytes after it are taken as
  // wchar_t as they stand.
  if (bytes.size() >= 2 && (unsigned char)bytes[0] == 0xFF && (unsigned char)bytes[1] == 0xFE) {
    text.assign(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
  } else {
    size_t skip = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    const char* data = bytes.data() + skip;
    int size = int(bytes.size() - skip);
    UINT page = CP_UTF8;
    // MB_ERR_INVALID_CHARS makes the UTF-8 attempt return 0 on any invalid sequence, and that
    // switches the whole file to the ANSI code page. An empty file keeps length 0.
    int length = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, data, size, nullptr, 0);
    if (length == 0 && size > 0) {
      page = CP_ACP;
      length = MultiByteToWideChar(page, 0, data, size, nullptr, 0);
    }
    text.resize(size_t(length));
    if (length > 0) MultiByteToWideChar(page, 0, data, size, &text[0], length);
  }
  size_t start = 0;
  // Splits at LF and strips one trailing CR. Because of the <= test, text ending in LF adds a
  // final empty line, and empty text still yields one empty line.
  while (start <= text.size()) {
    size_t end = text.find(L'\n', start);
    std::wstring line = text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    // Lines are appended to the caller's vector, so -e statements and script files pile up in
    // command-line order.
    lines.push_back(line);
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return true;
}

// Prints each property and each method by index with both of its names, asked with 0 and then 1 as
// the second argument. A name the component does not supply prints as empty.
void List(HostComponent& component) {
  ILanguageExtender* e = component.Extender();
  long props = 0, methods = 0;
  e->GetNProps(&props);
  e->GetNMethods(&methods);
  for (long i = 0; i < props; ++i) {
    BSTR a = nullptr, b = nullptr;
    BOOL writable = FALSE;
    e->GetPropName(i, 0, &a);
    e->GetPropName(i, 1, &b);
    e->IsPropWritable(i, &writable);
    Print(L"property " + std::to_wstring(i) + L"  " + (a ? a : L"") + L" / " + (b ? b : L"") +
          (writable ? L"  (read, write)" : L"  (read only)"));
    SysFreeString(a);
    SysFreeString(b);
  }
  for (long i = 0; i < methods; ++i) {
    BSTR a = nullptr, b = nullptr;
    long params = 0;
    BOOL result = FALSE;
    e->GetMethodName(i, 0, &a);
    e->GetMethodName(i, 1, &b);
    e->GetNParams(i, &params);
    e->HasRetVal(i, &result);
    std::wstring defaults;
    for (long p = 0; p < params; ++p) {
      VARIANT value;
      VariantInit(&value);
      // A default is shown only when the component answers S_OK with a non-empty value that
      // converts to a string. VariantChangeType converts in place, so the same VARIANT is cleared
      // afterwards.
      if (e->GetParamDefValue(i, p, &value) == S_OK && V_VT(&value) != VT_EMPTY &&
          SUCCEEDED(VariantChangeType(&value, &value, 0, VT_BSTR)))
        defaults += L", default of parameter " + std::to_wstring(p + 1) + L": " + V_BSTR(&value);
      VariantClear(&value);
    }
    Print(L"method " + std::to_wstring(i) + L"  " + (a ? a : L"") + L" / " + (b ? b : L"") + L"  (parameters: " +
          std::to_wstring(params) + (result ? L", result" : L"") + defaults + L")");
    SysFreeString(a);
    SysFreeString(b);
  }
}

// The DLL registered for a ProgID (what ЗагрузитьВнешнююКомпоненту is checked against).
std::wstring ServerPath(const std::wstring& progId) {
  CLSID clsid;
  wchar_t guid[64], path[MAX_PATH * 2] = {};
  // Any failure to resolve the ProgID or to read its InprocServer32 value returns the ProgID
  // itself. ЗагрузитьВнешнююКомпоненту is then compared against that name.
  if (FAILED(CLSIDFromProgID(progId.c_str(), &clsid)) || !StringFromGUID2(clsid, guid, 64)) return progId;
  // RegQueryValueW takes the buffer size in bytes, hence sizeof rather than MAX_PATH * 2.
  LONG size = sizeof(path);
  std::wstring key = std::wstring(L"CLSID\\") + guid + L"\\InprocServer32";
  if (RegQueryValueW(HKEY_CLASSES_ROOT, key.c_str(), path, &size) != ERROR_SUCCESS) return progId;
  return path;
}

int Run(int argc, wchar_t** argv) {
  HostOptions options;
  std::wstring dll, progId = L"AddIn.AddInObject";
  bool list = false;
  std::vector<std::wstring> lines;
  WaitOptions wait;
  bool waitGiven = false;
  if (argc < 2) {  // nothing to do: say how it is used rather than create and drop a component
    Usage();
    return kExitUsage;
  }
  for (int i = 1; i < argc; ++i) {
    std::wstring arg = argv[i];
    // A valued option given last on the line matches none of the branches below. It falls through
    // to the error branch, which reports that it needs a value.
    bool hasValue = i + 1 < argc;
    if (arg == L"--dll" && hasValue) dll = argv[++i];
    else if (arg == L"--progid" && hasValue) progId = argv[++i];
    else if (arg == L"--profile" && hasValue) options.profileFile = argv[++i];
    else if (arg == L"--depth" && hasValue) options.eventBufferDepth = wcstol(argv[++i], nullptr, 10);
    else if (arg == L"--no-async-event") options.asyncEvent = false;
    else if (arg == L"--no-status-line") options.statusLine = false;
    else if (arg == L"--no-error-log") options.errorLog = false;
    else if (arg == L"--no-profile") options.profile = false;
    else if (arg == L"--list") list = true;
    else if (arg == L"--events" && hasValue) wait.events = wcstol(argv[++i], nullptr, 10);
    else if (arg == L"--wait" && hasValue) { wait.ms = DWORD(wcstoul(argv[++i], nullptr, 10)); waitGiven = true; }
    else if (arg == L"-e" && hasValue) lines.push_back(argv[++i]);
    else if (arg == L"-h" || arg == L"--help") { Usage(); return kExitOk; }
    else if (arg.empty() || (arg[0] == L'-' && arg != L"-")) {
      // Reached by a word starting with '-' other than a lone "-" (which goes to ReadScript as
      // standard input), by an empty argument, and by a valued option with nothing after it.
      bool valued = arg == L"--dll" || arg == L"--progid" || arg == L"--profile" || arg == L"--depth" || arg == L"-e" ||
                    arg == L"--events" || arg == L"--wait";
      Print(L"host1c: " + (valued ? arg + L" needs a value" : L"unknown option " + arg) +
            L" (host1c --help lists the options)");
      return kExitUsage;
    }
    else if (!ReadScript(arg, lines)) {
      // Any other argument is a script path. Its lines join the list at this point, between
      // whatever -e statements come before and after it.
      Print(L"host1c: cannot read the script " + arg);
      return kExitUsage;
    }
  }
  // Checked after the loop so that option order does not matter. wcstol gives 0 for non-numeric
  // text, so "--depth x" is refused here as well.
  if (options.eventBufferDepth < 1) {
    Print(L"host1c: the event buffer depth must be at least 1");
    return kExitUsage;
  }

  HostComponent component;
  // --dll wins over --progid. With a DLL the component is made from it using CLSID_AddIn, and the
  // ProgID is not used to create it.
  HRESULT hr = dll.empty() ? component.CreateByProgId(progId) : component.CreateFromDll(dll, CLSID_AddIn);
  if (FAILED(hr)) {
    Print(L"host1c: " + component.FailedStep() + L": " + HresultText(hr));
    return kExitComponent;
  }
  HostConnection* connection = HostConnection::Create(options);
  // A connection that cannot be created ends the run with exit code 2 and no message.
  if (!connection) return kExitComponent;
  // Notes the connection reports are printed indented by two spaces, between the script's own
  // output lines.
  connection->onNote = [](const std::wstring& note) { Print(L"  " + note); };
  hr = component.Init(connection);
  connection->Release();  // the component holds it from here
  if (FAILED(hr)) {
    Print(L"host1c: " + component.FailedStep() + L": " + HresultText(hr));
    return kExitComponent;
  }
  Print(L"component " + component.ExtensionName() + L", version " + std::to_wstring(component.Version()));
  if (list) List(component);

  int result;
  // The module interpreter is chosen when any line, outside a // comment, names
  // ЗагрузитьВнешнююКомпоненту or СоздатьОбъект. Otherwise the lines run as host1c's own
  // statements.
  if (IsModule1C(lines)) {
    // --events without --wait waits up to 30000 ms. An explicit --wait 0 is kept, because
    // waitGiven records that it was given.
    if (!waitGiven && wait.events > 0) wait.ms = 30000;
    // The module compares ЗагрузитьВнешнююКомпоненту's argument with the --dll path, or with the
    // registered server path when the component came from a ProgID.
    Module1C module(component, dll.empty() ? ServerPath(progId) : dll, Print);
    result = module.Run(lines, wait);
  } else {
    ScriptRunner runner(component, Print);
    result = runner.Run(lines);
  }
  // Done and Release run whichever interpreter ran and whether or not it failed. The result is
  // turned into an exit code only afterwards.
  component.Done();
  component.Release();
  switch (result) {
    case kScriptOk: return kExitOk;
    case kScriptNoEvent: return kExitNoEvent;
    default: return kExitScript;
  }
}
}  // namespace

int main() {
  int argc = 0;
  // Arguments come from the wide command line so that Cyrillic paths and statements survive. The
  // array must be freed with LocalFree.
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return kExitUsage;
  // COM stays initialised, apartment-threaded, for the whole of Run, so every component call
  // happens inside this apartment.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int code = Run(argc, argv);
  CoUninitialize();
  LocalFree(argv);
  return code;
}
