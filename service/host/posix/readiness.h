// What the POSIX service tells systemd (Type=notify): ready once the port listens, stopping
// with the time the drain may take, and the error text of a run that ended with one. Each
// call does nothing when the process was not started by systemd ($NOTIFY_SOCKET unset).
#pragma once
#include <cstdint>

void NotifyReady(int port);
void NotifyStopping(std::uint32_t drainSeconds);
// "<name> ended with an error: <text>", as the console says it.
void NotifyEndedWithError(const char* name, const char* ansiText);
