#include "protocol/session_entry.h"

#include "host/admission.h"
#include "host/connection.h"
#include "host/service.h"
#include "protocol/device_code.h"
#include "protocol/device_sessions.h"
#include "protocol/protocol.h"
#include "protocol/rdwr.h"
#include "protocol/running_sessions.h"

void RunHandheldSession(CConnection* connection, const std::string& exchangeFolder, bool syncTime) {
    CServerRdWr rdwr(connection);
    RunningSession running(RunningSessions::Service(), &rdwr, connection->socket);
    CProtocol protocol(&rdwr, connection->PeerAddressText());
    ConnectionLimits limits = Admission::Service().Limits();
    protocol.authTimeoutSec = static_cast<int>(limits.authTimeoutSec);
    protocol.idleLimitSec = static_cast<int>(limits.sessionIdleSec);
    protocol.sessionLimitSec = static_cast<int>(limits.sessionLimitSec);
    // The cancel flag lives only as long as this session: it is taken back before rdwr goes.
    struct Detach {
        Admission* admission;
        std::uint64_t ticket;
        ~Detach() {
            if (admission) admission->Attach(ticket, nullptr);
        }
    } detach{connection->admitted, connection->ticket};
    if (Admission* admission = connection->admitted) {
        // Closing this connection to make room for another address also cancels its reads.
        admission->Attach(connection->ticket, rdwr.CancelFlag());
        std::uint64_t ticket = connection->ticket;
        protocol.onAuthorized = [admission, ticket] { admission->Authorized(ticket); };
        protocol.onHeard = [admission, ticket] { admission->Heard(ticket); };
        // Less time for the code while silent connections fill the pool.
        protocol.authTimeoutSec = static_cast<int>(admission->CodeTimeSec(limits.authTimeoutSec));
    }
    protocol.greeted = connection->greeted;
    protocol.SetDevices(config.Devices());  // a reload during the session does not touch it
    protocol.SetSessionRegister(&DeviceSessions::Service(), connection->socket, rdwr.CancelFlag());
    protocol.RunSession(exchangeFolder, syncTime);
}

bool IsKnownDeviceCode(const std::uint8_t* code, std::size_t length) {
    if (length != kDeviceCodeSize) return false;
    std::shared_ptr<const DeviceTable> table = config.Devices();
    return table && CProtocol::KnownCode(*table, code);
}
