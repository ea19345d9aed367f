// How the service is registered to start and to come back: automatic (delayed) start, so it
// runs after a reboot with nobody logged on, and restarts by the Service Control Manager after
// a crash (1 min, 1 min, then every 10 min; the count of failures starts over after a day).
// Used by the service's -install and by the control panel's install and repair.
#pragma once
#include <cstdint>

struct RecoveryAction {
    std::uint32_t type;     // SC_ACTION_RESTART (1)
    std::uint32_t delayMs;  // before the action
};
constexpr std::uint32_t kRecoveryResetSec = 24 * 60 * 60;
constexpr int kRecoveryActionCount = 3;
extern const RecoveryAction kRecoveryActions[kRecoveryActionCount];

#ifdef _WIN32
#include <windows.h>
// Sets delayed automatic start and the failure actions on an open service handle (with
// SERVICE_CHANGE_CONFIG access). False, with the platform's last error, when a call fails.
// A system that does not know the delayed flag still gets automatic start.
bool ConfigureServiceRecovery(SC_HANDLE service);
#endif
