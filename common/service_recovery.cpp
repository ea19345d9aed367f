#include "service_recovery.h"

const RecoveryAction kRecoveryActions[kRecoveryActionCount] = {
    {1, 60 * 1000},
    {1, 60 * 1000},
    {1, 10 * 60 * 1000},
};

#ifdef _WIN32
bool ConfigureServiceRecovery(SC_HANDLE service) {
    // The dependency is passed again: Wine's services drops the list on a change that leaves
    // it out.
    if (!ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE, nullptr, nullptr,
                              nullptr, L"TCPIP\0", nullptr, nullptr, nullptr))
        return false;
    // Delayed: the network and the disks are up before it opens its port and the folder.
    SERVICE_DELAYED_AUTO_START_INFO delayed = {TRUE};
    ChangeServiceConfig2W(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed);
    SC_ACTION actions[kRecoveryActionCount];
    for (int i = 0; i < kRecoveryActionCount; ++i) {
        actions[i].Type = static_cast<SC_ACTION_TYPE>(kRecoveryActions[i].type);
        actions[i].Delay = kRecoveryActions[i].delayMs;
    }
    SERVICE_FAILURE_ACTIONSW failure = {};
    failure.dwResetPeriod = kRecoveryResetSec;
    failure.cActions = kRecoveryActionCount;
    failure.lpsaActions = actions;
    // Only an ending without a STOPPED report counts as a failure: a start refused for a
    // faulty config.xml stays down until the administrator has mended the file.
    return ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure) != FALSE;
}
#endif
