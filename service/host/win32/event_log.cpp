#include <windows.h>

#include <cstdio>
#include <cstring>

#include <string>

#include "host/events.h"
#include "host/names.h"
#include "host/shell.h"
#include "host/status.h"

void LogEventError(const char* text) {
    if (debugMode.load()) return;
    lastError.store(GetLastError());
    HANDLE source = RegisterEventSourceA(nullptr, kServiceName);
    if (!source) return;
    // Both strings live in fixed buffers and are cut to fit, whatever the caller passes.
    char first[128];
    std::snprintf(first, sizeof first, "%s error: %lu", kServiceName,
                  static_cast<unsigned long>(lastError.load()));
    char second[1024];
    std::snprintf(second, sizeof second, "%s", text ? text : "");
    const char* strings[2] = {first, second};
    ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 2, 0, strings, nullptr);
    DeregisterEventSource(source);
}

// The message table in the executable turns the identifier into a sentence with the text as
// its one insert; the source is registered at every start of the service (RegisterEventSource).
void WriteSeriousEvent(SeriousEvent event, const char* text) {
    HANDLE source = RegisterEventSourceA(nullptr, kServiceName);
    if (!source) return;
    char insert[1024];
    std::snprintf(insert, sizeof insert, "%s", text);
    const char* strings[1] = {insert};
    WORD type = event == SeriousEvent::DiskBelowReserve || event == SeriousEvent::SessionsCut
                    ? EVENTLOG_WARNING_TYPE
                    : EVENTLOG_ERROR_TYPE;
    ReportEventA(source, type, 0, static_cast<DWORD>(event), nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

// The Application log finds the message table through this key; the executable path is the
// running one, so a moved or re-installed service mends it at its next start.
void RegisterEventSourceKey() {
    char path[512];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    if (n == 0 || n >= sizeof path) return;
    std::string key = std::string("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\") + kServiceName;
    HKEY h;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr) !=
        ERROR_SUCCESS)
        return;
    RegSetValueExA(h, "EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(path), n + 1);
    DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    RegSetValueExA(h, "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types), sizeof types);
    RegCloseKey(h);
}

void RemoveEventSourceKey() {
    std::string key = std::string("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\") + kServiceName;
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str());
}
