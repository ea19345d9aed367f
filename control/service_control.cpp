/*
 * Drives the Windows service manager for one service: installing and removing its entry, starting,
 * stopping, pausing and continuing it, and reading its state as one of the app's state codes.
 * Handles are held in a ScHandles, which closes them on every return path. The four control
 * operations share RunOperation, which reads its steps from an Operation record. It sends the
 * request, shows the pending state, polls once a second until the state changes or the limit
 * passes, and reports any failure in a message box. Removal stops the service, deletes it and, for
 * the current service, waits until the manager no longer finds it.
 */
#include "service_control.h"

#include "app.h"
#include "message_box.h"
#include "service_values.h"
#include "status_line.h"
#include "text.h"

namespace {

// Both handles of one operation, closed in every outcome.
struct ScHandles {
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = nullptr;
    ~ScHandles() {
        if (service) CloseServiceHandle(service);
        if (manager) CloseServiceHandle(manager);
    }
};

// With report false, a failure shows no box, so periodic state queries do not raise one each time.
bool OpenManager(ScHandles& h, bool report = true) {
    h.manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (h.manager) return true;
    if (report) ShowBox(BoxKind::Error, Fmt(L"Не удалось открыть менеджер служб - %ls", ErrorText().c_str()));
    return false;
}

// On failure h keeps whatever did open, so the caller's ScHandles still closes the manager.
bool OpenManagerAndService(ScHandles& h) {
    if (!OpenManager(h)) return false;
    h.service = OpenServiceW(h.manager, kServiceNameW, SERVICE_ALL_ACCESS);
    if (h.service) return true;
    ShowBox(BoxKind::Error, Fmt(L"Не удалось открыть службу - %ls", ErrorText().c_str()));
    return false;
}

// How a wait ended: the state changed, a status query failed, or the limit passed while the
// service was still pending.
enum class PollEnd { Left, QueryFailed, TimedOut };

// Queries the service once a second, the first time a second after the request, while it
// reports `pending`; gives up after kPendingLimitSeconds.
PollEnd PollWhilePending(SC_HANDLE service, DWORD pending, SERVICE_STATUS* status) {
    // waited counts the completed sleeps, so at most kPendingLimitSeconds queries are made. The
    // state of the last query is tested before the limit, so a change in the final second still
    // counts as Left.
    for (unsigned waited = 0;;) {
        Sleep(1000);
        ++waited;
        // On failure the caller skips TakeServiceExitCode, so the query's own error stays as the
        // last error for the message.
        if (!QueryServiceStatus(service, status)) return PollEnd::QueryFailed;
        if (status->dwCurrentState != pending) return PollEnd::Left;
        if (waited >= kPendingLimitSeconds) return PollEnd::TimedOut;
    }
}

// A service that left the pending state for the wrong one tells why in its exit code
// (1066 for the service's own configuration and start failures); that code, not the
// status query that just succeeded, is the error the message should name. Without one the
// message names what happened instead of a stale or a success code.
void TakeServiceExitCode(const SERVICE_STATUS& status) {
    // Example: a start that ends in SERVICE_STOPPED with exit code NO_ERROR reports
    // ERROR_SERVICE_NOT_ACTIVE. A stop that ends in SERVICE_RUNNING with no exit code reports
    // ERROR_INVALID_SERVICE_CONTROL.
    if (status.dwWin32ExitCode != NO_ERROR)
        SetLastError(status.dwWin32ExitCode);
    else if (status.dwCurrentState == SERVICE_STOPPED)
        SetLastError(ERROR_SERVICE_NOT_ACTIVE);
    else
        SetLastError(ERROR_INVALID_SERVICE_CONTROL);
}

// One control operation as data. RunOperation reads from it the request, the code to show while
// waiting, the state to poll through, the one state that counts as success, and two printf formats
// for its messages.
struct Operation {
    DWORD control;         // 0: start the service
    // App state code shown in the status line once the request is accepted.
    int progressCode;
    DWORD pendingState;
    // Only this state after the pending one counts as success; any other state goes to the failure
    // message.
    DWORD targetState;
    const wchar_t* failure;  // display name, error text
    const wchar_t* timeout;  // display name, seconds
};

// A control of 0 makes RunOperation call StartServiceW instead of ControlService. Both kStart and
// kContinue end in SERVICE_RUNNING.
const Operation kStart = {0, kStateStartPending, SERVICE_START_PENDING, SERVICE_RUNNING,
                          L"Службу '%ls' не удалось запустить - %ls",
                          L"Служба '%ls' не запустилась за %u секунд и всё ещё запускается."};
const Operation kStop = {SERVICE_CONTROL_STOP, kStateStopPending, SERVICE_STOP_PENDING, SERVICE_STOPPED,
                         L"Службу '%ls' не удалось остановить - %ls",
                         L"Служба '%ls' не остановилась за %u секунд и всё ещё останавливается."};
const Operation kPause = {SERVICE_CONTROL_PAUSE, kStatePausePending, SERVICE_PAUSE_PENDING, SERVICE_PAUSED,
                          L"Службу '%ls' не удалось приостановить - %ls",
                          L"Служба '%ls' не приостановилась за %u секунд и всё ещё приостанавливается."};
const Operation kContinue = {SERVICE_CONTROL_CONTINUE, kStateContinuePending, SERVICE_CONTINUE_PENDING,
                             SERVICE_RUNNING, L"Службу '%ls' не удалось возобновить - %ls",
                             L"Служба '%ls' не возобновила работу за %u секунд и всё ещё возобновляет её."};

// Returns true only when the service leaves pendingState for targetState. Every other outcome
// shows exactly one error box and returns false.
bool RunOperation(const Operation& op) {
    ScHandles h;
    if (!OpenManagerAndService(h)) return false;
    // Zeroed because StartServiceW does not fill it. The poll overwrites it in every path that
    // reads it.
    SERVICE_STATUS status = {};
    BOOL accepted = op.control == 0 ? StartServiceW(h.service, 0, nullptr)
                                    : ControlService(h.service, op.control, &status);
    if (!accepted) {
        ShowBox(BoxKind::Error, Fmt(op.failure, kServiceDisplayName, ErrorText().c_str()));
        return false;
    }
    // Shown before the blocking poll, because ShowServiceState repaints at once while this thread
    // waits.
    ShowServiceState(op.progressCode);
    PollEnd end = PollWhilePending(h.service, op.pendingState, &status);
    if (end == PollEnd::Left && status.dwCurrentState == op.targetState) return true;
    if (end == PollEnd::TimedOut) {
        // The timeout message names the limit in seconds rather than an error text.
        ShowBox(BoxKind::Error, Fmt(op.timeout, kServiceDisplayName, kPendingLimitSeconds));
        return false;
    }
    // Only after a real state change does the service's exit code replace the last error.
    if (end == PollEnd::Left) TakeServiceExitCode(status);
    ShowBox(BoxKind::Error, Fmt(op.failure, kServiceDisplayName, ErrorText().c_str()));
    return false;
}

// Stop control for the removal paths: true when the service is stopped afterwards or was
// not running at all (the control refused).
bool StopForRemoval(SC_HANDLE service, bool showProgress) {
    SERVICE_STATUS status = {};
    // Any refusal of the stop control returns true, whatever the reason, so the caller goes on to
    // delete.
    if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) return true;
    // Progress is shown only for the current service; the legacy removal passes false.
    if (showProgress) ShowServiceState(kStateStopPending);
    PollEnd end = PollWhilePending(service, SERVICE_STOP_PENDING, &status);
    // A timeout or failed query gives false. Both callers then only warn and still delete the
    // service.
    return end == PollEnd::Left && status.dwCurrentState == SERVICE_STOPPED;
}

// A deleted service stays registered, marked for deletion, until every handle to it is
// closed, its stopping process's included; installing it again before that would fail.
// Waits a few seconds for that; beyond, the installation reports what is left.
void WaitUntilGone(SC_HANDLE manager, const wchar_t* name) {
    // 50 probes 200 ms apart, about ten seconds at most. The loop ends as soon as an open fails,
    // for any reason.
    for (int i = 0; i < 50; ++i) {
        // Query access is enough to learn whether the name still opens.
        SC_HANDLE service = OpenServiceW(manager, name, SERVICE_QUERY_STATUS);
        if (!service) return;
        CloseServiceHandle(service);
        Sleep(200);
    }
}

}  // namespace

// Covers the seven manager states; any other value maps to kStateError.
int MapServiceState(DWORD scmState) {
    switch (scmState) {
        case SERVICE_START_PENDING: return kStateStartPending;
        case SERVICE_STOP_PENDING: return kStateStopPending;
        case SERVICE_STOPPED: return kStateStopped;
        case SERVICE_RUNNING: return kStateRunning;
        case SERVICE_PAUSE_PENDING: return kStatePausePending;
        case SERVICE_PAUSED: return kStatePaused;
        case SERVICE_CONTINUE_PENDING: return kStateContinuePending;
        default: return kStateError;
    }
}

// reportErrors governs only the manager box. A service that cannot be opened reads as
// kStateNotInstalled without a box, whatever the cause, and a failed query reads as kStateError.
int GetServiceStateCode(bool reportErrors) {
    ScHandles h;
    if (!OpenManager(h, reportErrors)) return kStateError;
    h.service = OpenServiceW(h.manager, kServiceNameW, SERVICE_ALL_ACCESS);
    if (!h.service) return kStateNotInstalled;
    SERVICE_STATUS status = {};
    if (!QueryServiceStatus(h.service, &status)) return kStateError;
    return MapServiceState(status.dwCurrentState);
}

// When the system directory cannot be read or does not fit MAX_PATH, JoinPathW gets an empty
// folder and only kServiceExeName remains.
std::wstring ServiceExePath() {
    wchar_t dir[MAX_PATH] = L"";
    UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) dir[0] = L'\0';
    return JoinPathW(dir, kServiceExeName);
}

// A 32-bit process on 64-bit Windows has the system directory redirected, so a registered path
// under it is mapped to the Sysnative alias to reach the real file. Example: system
// C:\Windows\System32 (n = 19) and C:\Windows\System32\x.exe give C:\Windows\Sysnative\x.exe.
// Native processes and other paths are returned unchanged.
std::wstring FileOfRegisteredPath(const std::wstring& registered) {
    BOOL wow64 = FALSE;
    if (!IsWow64Process(GetCurrentProcess(), &wow64) || !wow64) return registered;
    wchar_t system[MAX_PATH] = L"", windows[MAX_PATH] = L"";
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    UINT w = GetWindowsDirectoryW(windows, MAX_PATH);
    if (n == 0 || n >= MAX_PATH || w == 0 || w >= MAX_PATH) return registered;
    // The separator check keeps a folder that merely begins with the same letters from matching.
    // The prefix comparison ignores case.
    if (registered.size() <= n || registered[n] != L'\\' ||
        CompareStringOrdinal(registered.c_str(), int(n), system, int(n), TRUE) != CSTR_EQUAL)
        return registered;
    return JoinPathW(windows, L"Sysnative") + registered.substr(n);
}

// Creates a demand-start, own-process service that runs the system-directory executable and
// depends on TCPIP. On success it writes a Description value under the service's registry key.
bool InstallServiceEntry() {
    ScHandles h;
    if (!OpenManager(h)) return false;
    std::wstring path = ServiceExePath();
    SC_HANDLE created = CreateServiceW(h.manager, kServiceNameW, kServiceDisplayName, SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                       SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr,
                                       L"TCPIP\0", nullptr, nullptr);
    if (!created) {
        ShowBox(BoxKind::Error, Fmt(L"Службу '%ls' установить не удалось - %ls", kServiceDisplayName,
                                    ErrorText().c_str()));
        return false;
    }
    CloseServiceHandle(created);
    ShowBox(BoxKind::Plain, Fmt(L"Служба '%ls' установлена.", kServiceDisplayName));
    // Failing to open the key or to set the value is ignored; the installation still returns true.
    std::wstring keyPath = std::wstring(L"SYSTEM\\CurrentControlSet\\Services\\") + kServiceNameW;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegSetValueExA(key, "Description", 0, REG_SZ, reinterpret_cast<const BYTE*>(kServiceDescription),
                       sizeof kServiceDescription);
        RegCloseKey(key);
    }
    return true;
}

bool RemoveServiceEntry() {
    ScHandles h;
    if (!OpenManagerAndService(h)) return false;
    // A failed stop only warns; the deletion still goes ahead.
    if (!StopForRemoval(h.service, true))
        ShowBox(BoxKind::Error, Fmt(L"Службу '%ls' не удалось остановить.", kServiceDisplayName));
    if (!DeleteService(h.service)) {
        ShowBox(BoxKind::Error, Fmt(L"Службу удалить не удалось - %ls", ErrorText().c_str()));
        return false;
    }
    // Closed before the wait because an open handle here would itself keep the entry registered.
    // Clearing it keeps ScHandles from closing it a second time.
    CloseServiceHandle(h.service);
    h.service = nullptr;
    WaitUntilGone(h.manager, kServiceNameW);
    ShowBox(BoxKind::Plain, Fmt(L"Служба '%ls' удалена.", kServiceDisplayName));
    return true;
}

// An absent legacy service returns false with no box. Unlike RemoveServiceEntry, it does not wait
// for the entry to disappear.
bool RemoveLegacyService() {
    ScHandles h;
    if (!OpenManager(h)) return false;
    h.service = OpenServiceW(h.manager, kLegacyServiceName, SERVICE_ALL_ACCESS);
    if (!h.service) return false;
    if (!StopForRemoval(h.service, false))
        ShowBox(BoxKind::Error, Fmt(L"Старую службу %ls не удалось остановить.", kLegacyServiceName));
    if (!DeleteService(h.service)) {
        ShowBox(BoxKind::Error, Fmt(L"Старую службу удалить не удалось - %ls", ErrorText().c_str()));
        return false;
    }
    ShowBox(BoxKind::Plain, Fmt(L"Старая служба %ls удалена.", kLegacyServiceName));
    return true;
}

bool StartServiceAndWait() { return RunOperation(kStart); }
bool StopServiceAndWait() { return RunOperation(kStop); }
bool PauseServiceAndWait() { return RunOperation(kPause); }
bool ContinueServiceAndWait() { return RunOperation(kContinue); }

std::wstring FormatServiceVersion(unsigned version) {
    // Example: 1234 gives "1.234", and 2005 gives "2.5" because the part after the dot is not
    // zero-padded.
    return Fmt(L"%u.%u", version / 1000, version % 1000);
}

// Tries eleven times, with 300 ms pauses, while the delete is refused for access or sharing. A
// missing file counts as deleted. The error that ends the loop is left as the last error for the
// caller's message.
bool DeleteServiceExe(const std::wstring& path) {
    std::wstring file = FileOfRegisteredPath(path);
    for (int attempt = 0;; ++attempt) {
        if (DeleteFileW(file.c_str())) return true;
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return true;
        bool busy = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
        if (!busy || attempt >= 10) {
            SetLastError(error);
            return false;
        }
        Sleep(300);
    }
}

// Returns 1 when there is nothing to remove, when the version is current or when removal of the
// entry fails. Returns 0 when the user declines or the file stays, and -1 when both the entry and
// the file are gone.
int CheckOldServiceVersion() {
    int state = GetServiceStateCode();
    if (state == kStateNotInstalled) return 1;
    unsigned version = ReadVersionValue();
    // 0xFFFFFFFF is taken as 1000, which FormatServiceVersion shows as 1.0, so it is always older
    // than a kCurrentVersion above 1000.
    if (version == 0xFFFFFFFFu) version = 1000;
    if (version >= kCurrentVersion) return 1;
    if (!AskYesNo(Fmt(L"Обнаружена служба '%ls' старой версии (ver. %ls). Удалить службу?", kCaption,
                      FormatServiceVersion(version).c_str())))
        return 0;
    // Only a running service is stopped here; RemoveServiceEntry then sends its own stop in any
    // state.
    if (state == kStateRunning) {
        StopServiceAndWait();
        Sleep(2000);
    }
    if (!RemoveServiceEntry()) return 1;
    std::wstring path = ServiceExePath();
    if (DeleteServiceExe(path)) return -1;
    ShowBox(BoxKind::Plain, Fmt(L"Файл %ls службы '%ls' удалить не удалось - %ls", path.c_str(),
                                kServiceDisplayName, ErrorText().c_str()));
    return 0;
}
