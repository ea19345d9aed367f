// Debug mode on POSIX: the service in the foreground; Ctrl+C (SIGINT) and SIGTERM stop it
// through ServiceStop on a thread of its own, as the console handler does on Windows. Run by
// systemd (velora.service, Type=notify), the same thread reports readiness once the port
// listens and the stop with the time it may take.
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cstring>
#include <thread>

#include "host/journal.h"
#include "host/names.h"
#include "host/posix/readiness.h"
#include "host/service.h"
#include "host/shell.h"
#include "host/status.h"
#include "platform/codepage.h"
#include "service_params.h"

namespace {
void WaitForSignals(sigset_t set) {
    bool ready = false;
    const timespec tick = {0, 100 * 1000 * 1000};
    for (;;) {
        int sig = sigtimedwait(&set, nullptr, &tick);
        if (!ready && CurrentState() == kRunning) {
            ready = true;
            NotifyReady(ConfigSnapshot().port);
        }
        if (sig < 0) continue;  // the tick, or EINTR
        if (sig == SIGUSR1) return;  // the service has ended by itself
        if (!JournalMode()) ConsolePrintf("Stopping %s.\n", kDisplayName);
        NotifyStopping(GetConnectionLimits().drainTimeoutSec);
        ServiceStop();
    }
}
}  // namespace

int DebugService(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[2], "foreground") == 0) StartJournalMode();
    else ConsolePrintf("Debugging %s.\n", kDisplayName);
    // The signals are taken by one thread with sigtimedwait, so the stop runs as ordinary code
    // rather than inside a signal handler. Every thread started later inherits the mask.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread watcher(WaitForSignals, set);
    ServiceStart(argc, argv);
    pthread_kill(watcher.native_handle(), SIGUSR1);
    watcher.join();
    int code = FinishDebugRun();
    if (code != 0) {
        char text[kErrorTextSize];
        GetErrorText(text, sizeof text);
        NotifyEndedWithError(kDisplayName, text);
    }
    return code;
}
