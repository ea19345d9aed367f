#include "host/posix/readiness.h"

#include <systemd/sd-daemon.h>

#include <cstdio>
#include <string>

#include "platform/codepage.h"

namespace {
// Time systemd allows for a stop beyond the drain: the listener closes, cancelled sessions end
// and the log is written within a few seconds.
constexpr std::uint64_t kStopMarginSec = 15;
}  // namespace

void NotifyReady(int port) {
    sd_notifyf(0, "READY=1\nSTATUS=Listening on port %d", port);
}

void NotifyStopping(std::uint32_t drainSeconds) {
    // A DrainTimeout raised above the unit's TimeoutStopSec still gets its full wait. The stop
    // may wait twice: once for the running sessions, once more for one accepted as the
    // listener closed.
    const std::uint64_t usec = (2 * static_cast<std::uint64_t>(drainSeconds) + kStopMarginSec) * 1000000u;
    sd_notifyf(0, "STOPPING=1\nEXTEND_TIMEOUT_USEC=%llu\nSTATUS=Stopping: running sessions have %u s to end",
               static_cast<unsigned long long>(usec), drainSeconds);
}

void NotifyEndedWithError(const char* name, const char* ansiText) {
    std::string text = std::string(name) + " ended with an error: " + AnsiToUtf8(ansiText ? ansiText : "");
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';  // one status line
    sd_notifyf(0, "STATUS=%s", text.c_str());
}
