#include <memory>

#include "host/connection.h"
#include "host/journal.h"
#include "host/service.h"
#include "platform/codepage.h"
#include "protocol/session_entry.h"

int SessionThread(CConnection* accepted) {
    // The accept thread has already counted this session in activeSessions. The connection
    // (its socket, its place in the limits) is released on every way out.
    std::unique_ptr<CConnection> connection(accepted);
    connection->SetTimeout(30000);
    const bool console = !JournalMode();  // the log has the session's lines
    if (console) ConsolePrintf("Connection accepted from %s:%d\n", connection->PeerAddressText(), connection->PeerPort());
    try {
        ConfigView view = ConfigSnapshot();  // the session keeps the folder it started with
        RunHandheldSession(connection.get(), view.exchangeFolder, view.syncTime);
    } catch (...) {
        // A failing session (memory that could not be had above all) must not end the service:
        // its connection is closed below.
    }
    if (console) ConsolePrintf("End connection\n");
    connection.reset();
    --activeSessions;
    return 0;
}
