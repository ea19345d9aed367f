// -install and -remove: the service's registration with the Service Control Manager.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "host/events.h"
#include "host/names.h"
#include "host/shell.h"
#include "last_error.h"
#include "service_recovery.h"

namespace {
// Each call to ErrorText passes this same 256-byte buffer to LastErrorText.
char errorTextBuffer[256];

const char* ErrorText() { return LastErrorText(errorTextBuffer, sizeof errorTextBuffer); }

// The Description value of the service key; a failure is silent.
void WriteDescription() {
    char key[128];
    // The key is the service's own key under Services. snprintf cuts it to 127 characters, and
    // RegOpenKeyExA then fails and nothing is written.
    std::snprintf(key, sizeof key, "SYSTEM\\CurrentControlSet\\Services\\%s", kServiceName);
    HKEY h;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_SET_VALUE, &h) != ERROR_SUCCESS) return;
    // The length counts the terminator, as a REG_SZ value expects.
    RegSetValueExA(h, "Description", 0, REG_SZ, reinterpret_cast<const BYTE*>(kServiceDescription),
                   static_cast<DWORD>(std::strlen(kServiceDescription) + 1));
    RegCloseKey(h);
}
}  // namespace

// Registers the running executable as an auto-start service in its own process. Each outcome is
// printed, and the return is 0 whatever happened.
int InstallService() {
    wchar_t path[512];
    DWORD n = GetModuleFileNameW(nullptr, path, 512);
    // A return of 512 means the path was cut to fit the buffer, so it is refused like a failure.
    if (n == 0 || n >= 512) {
        std::printf("Unable to install %s - %s\n", kDisplayName, ErrorText());
        return 0;
    }
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        std::printf("OpenSCManager failed - %s\n", ErrorText());
        return 0;
    }
    // The wide call with a wide dependency list: the 32-bit ANSI one of WoW64 Wine stores a
    // list of several kilobytes of stack bytes after "TCPIP", and an ANSI path would lose
    // characters outside the code page.
    SC_HANDLE service = CreateServiceW(manager, kServiceNameW, kDisplayNameW, SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                       SERVICE_ERROR_NORMAL, path, nullptr, nullptr,
                                       kServiceDependencies, nullptr, nullptr);
    if (service) {
        std::printf("%s installed.\n", kDisplayName);
        // A failed recovery setting is only reported; the service stays installed.
        if (!ConfigureServiceRecovery(service))
            std::printf("ChangeServiceConfig2 failed - %s\n", ErrorText());
        CloseServiceHandle(service);
        // Runs only after CreateService succeeded, because it opens the key that call made.
        WriteDescription();
    } else {
        std::printf("CreateService failed - %s\n", ErrorText());
    }
    CloseServiceHandle(manager);
    return 0;
}

// Stops the service if it is running, deletes it, and on success removes its event-source key.
// Like install, it always returns 0.
int RemoveService() {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        std::printf("OpenSCManager failed - %s\n", ErrorText());
        return 0;
    }
    SC_HANDLE service = OpenServiceA(manager, kServiceName, SERVICE_ALL_ACCESS);
    if (!service) {
        std::printf("OpenService failed - %s\n", ErrorText());
        CloseServiceHandle(manager);
        return 0;
    }
    SERVICE_STATUS status;
    // ControlService fails when the service is not running, and the deletion then goes ahead with
    // no stop step.
    if (ControlService(service, SERVICE_CONTROL_STOP, &status)) {
        std::printf("Stopping %s.", kDisplayName);
        std::fflush(stdout);
        Sleep(1000);
        // Polls once a second with no limit, until a query fails or the state leaves STOP_PENDING.
        while (QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_STOP_PENDING) {
            std::printf(".");
            std::fflush(stdout);
            Sleep(1000);
        }
        if (status.dwCurrentState == SERVICE_STOPPED)
            std::printf("\n%s stopped.\n", kDisplayName);
        else
            std::printf("\n%s failed to stop.\n", kDisplayName);
    }
    // The event-source key is removed only when DeleteService succeeds, so a failed removal keeps
    // event logging for the service still installed.
    if (DeleteService(service)) {
        RemoveEventSourceKey();
        std::printf("%s removed.\n", kDisplayName);
    } else
        std::printf("DeleteService failed - %s\n", ErrorText());
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    std::fflush(stdout);
    return 0;
}
