/*
 * Lets the tests read and reset what the control panel leaves on Windows or Wine: services through
 * the Service Control Manager, values under the service's registry key and its Parameters subkey,
 * the service executable in the system directory, and files under the test root. Each Service
 * Control Manager helper opens its own manager handle, acts and closes it, so the calls share no
 * state and may come in any order. Failures show as false, zero, an unfilled ServiceConfigInfo, or
 * are ignored. RemoveService waits until a deleted entry is gone, so a service of the same name
 * can be created right after CleanMachine.
 */
#include "machine.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Defined outside the anonymous namespace to match the extern declaration in the header;
// CleanMachine removes the whole tree under it.
const wchar_t kTestRoot[] = L"C:\\VeloraSrvRoot";

namespace {
// Root of the service's key under HKEY_LOCAL_MACHINE; ParamsKey, ReadServiceConfig's names and
// CleanMachine's deletion all rest on this path.
const wchar_t kServiceKey[] = L"SYSTEM\\CurrentControlSet\\Services\\VeloraService";

// A null subkey gives the Parameters key itself; otherwise the subkey is appended after a
// backslash, e.g. L"X" gives ...\VeloraService\Parameters\X.
std::wstring ParamsKey(const wchar_t* subkey) {
    std::wstring key = std::wstring(kServiceKey) + L"\\Parameters";
    if (subkey) key += std::wstring(L"\\") + subkey;
    return key;
}

// Stops the service and waits at most 100 × 100 ms = 10 s for SERVICE_STOPPED, then deletes it and
// polls at most 150 × 100 ms = 15 s until it can no longer be opened. Does nothing when the
// manager or the service cannot be opened.
void RemoveService(const wchar_t* name) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) return;
    if (SC_HANDLE service = OpenServiceW(manager, name, SERVICE_ALL_ACCESS)) {
        SERVICE_STATUS status;
        if (ControlService(service, SERVICE_CONTROL_STOP, &status)) {
            // The wait also ends as soon as a status query fails; a refused stop control, e.g. for
            // a service already stopped, skips it entirely.
            for (int i = 0; i < 100 && QueryServiceStatus(service, &status) &&
                            status.dwCurrentState != SERVICE_STOPPED;
                 ++i)
                Sleep(100);
        }
        // Deletion is attempted even when the stop failed or timed out.
        DeleteService(service);
        CloseServiceHandle(service);
        // The entry goes only when no handle is left (the service's process among them); a
        // new one of the same name cannot be made before.
        for (int i = 0; i < 150; ++i, Sleep(100)) {
            // Each probe handle is closed at once, so the probing itself does not keep the entry
            // alive.
            SC_HANDLE again = OpenServiceW(manager, name, SERVICE_QUERY_STATUS);
            if (!again) break;
            CloseServiceHandle(again);
        }
    }
    CloseServiceHandle(manager);
}
}  // namespace

// The directory as this process sees it, which is the form that gets registered; in a 32-bit
// process on 64-bit Windows, file access through this path is redirected to SysWOW64. If the call
// fails, dir stays empty and only the file name with its backslash is returned.
std::wstring SystemExePath() {
    wchar_t dir[MAX_PATH] = L"";
    GetSystemDirectoryW(dir, MAX_PATH);
    return std::wstring(dir) + L"\\VeloraService.exe";
}

namespace {
// A failed IsWow64Process call counts as not WOW64.
bool IsWow64() {
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

// Sysnative under the Windows directory lets a WOW64 process reach the real system32 without
// redirection; in any other process, the system directory is already the native one.
std::wstring NativeSystemDir() {
    wchar_t dir[MAX_PATH] = L"";
    if (IsWow64()) {
        GetWindowsDirectoryW(dir, MAX_PATH);
        return std::wstring(dir) + L"\\Sysnative";
    }
    GetSystemDirectoryW(dir, MAX_PATH);
    return dir;
}
}  // namespace

std::wstring SystemExeFile() { return NativeSystemDir() + L"\\VeloraService.exe"; }

// Copies from the native system32 to the redirected one, overwriting any earlier copy. In a
// process that is not WOW64, both paths name the same file, so no copy is made.
void MirrorServiceExeForWineWow64() {
    if (IsWow64()) CopyFileW(SystemExeFile().c_str(), SystemExePath().c_str(), FALSE);
}

// Asks the cmd.exe found in the native system directory to test the path, so the check runs
// without redirection; exit code 0 means found and 3 means missing. If the start fails the result
// is false, and the same holds for a wait longer than 30 s, since code keeps its initial 1.
bool ExistsFor64BitProgram(const std::wstring& path) {
    std::wstring command = L"\"" + NativeSystemDir() + L"\\cmd.exe\" /c if exist \"" + path +
                           L"\" (exit 0) else (exit 3)";
    STARTUPINFOW si = {sizeof si};
    PROCESS_INFORMATION pi = {};
    // The command is passed through &command[0] because CreateProcessW requires a writable
    // command-line buffer.
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        return false;
    DWORD code = 1;
    if (WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code == 0;
}

// Services are removed first, so their processes release the executable before the file deletions
// below.
void CleanMachine() {
    RemoveService(L"VeloraService");
    RemoveService(L"VeloraServer");
    // Results are ignored, so a key that is already gone is no failure.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kServiceKey);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kServiceKey);
    // Both paths are tried: under WOW64 they are different files, the native one and the mirror
    // copy, and otherwise the second finds nothing left. Each is retried up to 30 × 200 ms = 6 s
    // while it exists and cannot be deleted.
    for (const std::wstring& exe : {SystemExeFile(), SystemExePath()})
        for (int i = 0; i < 30 && PathExists(exe) && !DeleteFileW(exe.c_str()); ++i) Sleep(200);
    // The error_code overload is used, so a missing or undeletable folder does not throw.
    std::error_code ignored;
    std::filesystem::remove_all(kTestRoot, ignored);
}

namespace {
// The service's status with its process; all zero when it cannot be read.
SERVICE_STATUS_PROCESS QueryStatus(const wchar_t* name) {
    // Zero-initialised, so every failure returns dwCurrentState 0, which no SERVICE_* state uses,
    // and dwProcessId 0.
    SERVICE_STATUS_PROCESS status = {};
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return status;
    if (SC_HANDLE service = OpenServiceW(manager, name, SERVICE_QUERY_STATUS)) {
        DWORD needed = 0;
        // A failed query resets the status to zeros, so it reads the same as a missing service.
        if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                  &needed))
            status = SERVICE_STATUS_PROCESS{};
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return status;
}
}  // namespace

DWORD ServiceState(const wchar_t* name) { return QueryStatus(name).dwCurrentState; }

DWORD ServiceProcessId(const wchar_t* name) { return QueryStatus(name).dwProcessId; }

// Checks once before any timing, so a timeout of 0 still makes one check, then checks every 100
// ms. The unsigned subtraction of tick counts stays correct across GetTickCount's wrap. For a
// missing service, state 0 matches.
bool WaitServiceState(const wchar_t* name, DWORD state, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    do {
        if (ServiceState(name) == state) return true;
        Sleep(100);
    } while (GetTickCount() - start < timeoutMs);
    return false;
}

// The name doubles as display name; null account and password run the service as LocalSystem, with
// no group or dependencies. Creation fails, among other cases, when the name exists or is still
// marked for deletion.
bool CreateTestService(const wchar_t* name, const std::wstring& exePath) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) return false;
    SC_HANDLE service = CreateServiceW(manager, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, exePath.c_str(), nullptr,
                                       nullptr, nullptr, nullptr, nullptr);
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return service != nullptr;
}

// The first query, without a buffer, only reports the needed size. The second fills a struct whose
// string pointers point into the same buffer, so every string is copied out before the buffer is
// freed. If the manager, the service or the second query fails, found stays false.
ServiceConfigInfo ReadServiceConfig(const wchar_t* name) {
    ServiceConfigInfo info;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return info;
    if (SC_HANDLE service = OpenServiceW(manager, name, SERVICE_QUERY_CONFIG)) {
        DWORD needed = 0;
        QueryServiceConfigW(service, nullptr, 0, &needed);
        std::vector<BYTE> buffer(needed + 16);
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
        if (QueryServiceConfigW(service, config, static_cast<DWORD>(buffer.size()), &needed)) {
            info.found = true;
            info.type = config->dwServiceType;
            info.startType = config->dwStartType;
            info.errorControl = config->dwErrorControl;
            info.binaryPath = config->lpBinaryPathName ? config->lpBinaryPathName : L"";
            info.account = config->lpServiceStartName ? config->lpServiceStartName : L"";
            info.displayName = config->lpDisplayName ? config->lpDisplayName : L"";
            // Wine's QueryServiceConfig leaves the dependency list empty, so it is read from
            // the service's key: names each ended by a zero, the list by a second; "|" between.
            wchar_t list[512] = L"";
            // Offers 510 wchar_t of the zero-filled array, so even a value stored without its
            // terminators is followed by two zeros and the loop stops. For example, stored A, B
            // gives "A|B".
            DWORD bytes = sizeof list - 2 * sizeof(wchar_t);
            std::wstring key = std::wstring(L"SYSTEM\\CurrentControlSet\\Services\\") + name;
            if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"DependOnService", RRF_RT_REG_MULTI_SZ, nullptr, list,
                             &bytes) == ERROR_SUCCESS)
                for (const wchar_t* d = list; *d; d += wcslen(d) + 1) {
                    // The separator goes only between names, never before the first.
                    if (!info.dependencies.empty()) info.dependencies += L"|";
                    info.dependencies += d;
                }
        }
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return info;
}

// A missing value, another type than REG_SZ, or more than 1024 wchar_t including the terminator
// returns false and leaves *value untouched.
bool ReadParamString(const wchar_t* subkey, const wchar_t* name, std::wstring* value) {
    wchar_t buffer[1024] = L"";
    DWORD bytes = sizeof buffer;
    LONG r = RegGetValueW(HKEY_LOCAL_MACHINE, ParamsKey(subkey).c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &bytes);
    if (r != ERROR_SUCCESS) return false;
    *value = buffer;
    return true;
}

// Only a REG_DWORD value is accepted.
bool ReadParamDword(const wchar_t* subkey, const wchar_t* name, DWORD* value) {
    DWORD bytes = sizeof *value;
    return RegGetValueW(HKEY_LOCAL_MACHINE, ParamsKey(subkey).c_str(), name, RRF_RT_REG_DWORD, nullptr, value,
                        &bytes) == ERROR_SUCCESS;
}

// The size counts the terminating zero as well.
void WriteParamString(const wchar_t* subkey, const wchar_t* name, const std::wstring& value) {
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, ParamsKey(subkey).c_str(), name, REG_SZ, value.c_str(),
                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

void WriteParamDword(const wchar_t* subkey, const wchar_t* name, DWORD value) {
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, ParamsKey(subkey).c_str(), name, REG_DWORD, &value, sizeof value);
}

// Errors are ignored, so deleting an absent value reports nothing.
void DeleteParam(const wchar_t* subkey, const wchar_t* name) {
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, ParamsKey(subkey).c_str(), name);
}

// Reads the service key itself, not Parameters, through the ANSI API. On return, bytes counts the
// terminating zero, so the string keeps it as its last char; for example, "Ab" gives three bytes.
bool ReadServiceKeyAnsi(const char* name, std::string* value) {
    char buffer[512] = "";
    DWORD bytes = sizeof buffer;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\VeloraService", name, RRF_RT_REG_SZ,
                     nullptr, buffer, &bytes) != ERROR_SUCCESS)
        return false;
    value->assign(buffer, bytes);
    return true;
}

// Opens the key only to test for it; any failure to open, access denied included, counts as
// absent.
bool ParametersKeyExists() {
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ParamsKey(nullptr).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Binary mode keeps line ends as stored; the result is false only when the file cannot be opened.
bool ReadFileBytes(const std::wstring& path, std::string* bytes) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// The parent folders are created first, and create_directories throws if that fails; write errors
// are not reported.
void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(std::filesystem::path(path), std::ios::binary);
    out << bytes;
}

// Any readable attributes count, so a folder also exists by this test.
bool PathExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
