// Loading and releasing the configuration, and the listener set it opens.
#include <cstdio>
#include <cstring>

#include "exchange/handoff.h"
#include "exchange/records.h"
#include "exchange/stale_uploads.h"
#include "host/admission.h"
#include "host/error_texts.h"
#include "host/events.h"
#include "host/listen_server.h"
#include "host/log.h"
#include "host/runtime.h"
#include "host/service.h"
#include "host/shell.h"
#include "host/status.h"
#include "platform/files.h"
#include "protocol/device_code.h"
#include "protocol/frames.h"
#include "protocol/session_entry.h"
#include "registry.h"

ConfigData config;

namespace {
// Guards the fields of `config` other than the device table, and the two paths below.
std::mutex& ConfigLock() {
    static std::mutex lock;
    return lock;
}
std::string exchangeFolder;
std::string configPath;

std::mutex& ServerLock() {
    static std::mutex lock;
    return lock;
}
std::unique_ptr<CListenServer> server;
std::atomic<std::uint16_t> listenPort{0};

void Fail(const char* text) {
    lastError.store(kErrorServiceSpecific);
    SetErrorText(text);
}

// What a failed load gives up: the device table and the queue; at start also the listener
// set.
void ReleaseAfterFailure(bool atStart) {
    if (atStart) {
        ClearConfiguration();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(ConfigLock());
        ClearDeviceTable(config);
    }
    ReleaseHandoffQueue();
}

// A reload of a running service that failed: the handhelds go on with the configuration they
// have. The fault stays in Error (and config.err) until a good file is taken, and the rejected
// file's identity is noted so the watch reads it again only after it changes once more.
void KeepServing(const char* text, const std::uint32_t signature[4]) {
    SetErrorText(text);
    {
        std::lock_guard<std::mutex> lock(ConfigLock());
        std::memcpy(config.signature, signature, sizeof config.signature);
    }
    LogMessage("Config.xml rejected, the previous configuration stays in use");
    ReportSeriousEvent(SeriousEvent::ConfigRejected, text);
}

// Opens the listener on `port` (paused if the old one is) and only then closes the old one,
// so a port that cannot be opened leaves the service listening where it was.
bool MoveServer(std::uint16_t port) {
    std::lock_guard<std::mutex> lock(ServerLock());
    std::uint16_t old = listenPort.load();
    if (!server || port == old) return false;
    ListenerEntry* current = server->Find(old);
    if (!server->Start(port, false)) return false;
    if (ListenerEntry* entry = server->Find(port)) entry->paused.store(current && current->paused.load());
    server->SetTimeout(port, 30000);
    if (!server->Listen(port)) return false;
    listenPort.store(port);
    server->Remove(old);
    return true;
}

void FollowPortChange(int port) {
    std::uint16_t old = ListenPort();
    if (old == 0 || port == old) return;
    char text[128];
    if (MoveServer(static_cast<std::uint16_t>(port)))
        std::snprintf(text, sizeof text, "Listening on port %d instead of %u", port, old);
    else
        std::snprintf(text, sizeof text, "Cannot listen on port %d, still listening on %u", port, old);
    LogMessage(text);
}

// The template's sample row carries the all-zero code, which never authorizes.
void NoteSampleRows(const DeviceTable& table) {
    for (int i = 0; i < table.Count(); ++i) {
        if (!IsNullDeviceCode(table.deviceIds[i].c_str())) continue;
        std::string text = "Device code of '" + table.agentNames[i] +
                           "' is all zeros: the sample row is not a device until its code is replaced";
        LogMessage(text.c_str());
    }
}
}  // namespace

std::recursive_mutex& LifecycleLock() {
    static std::recursive_mutex lock;
    return lock;
}

ConfigView ConfigSnapshot() {
    std::lock_guard<std::mutex> lock(ConfigLock());
    ConfigView view;
    view.exchangeFolder = exchangeFolder;
    view.configPath = configPath;
    view.userCount = config.userCount;
    view.port = config.port;
    view.syncTime = config.syncTime != 0;
    std::memcpy(view.signature, config.signature, sizeof view.signature);
    return view;
}

void ResetConfigurationRecord() {
    std::lock_guard<std::mutex> lock(ConfigLock());
    config.PublishDevices(nullptr);
    config.userCount = config.port = config.syncTime = 0;
    std::memset(config.configId, 0, sizeof config.configId);
    std::memset(config.signature, 0, sizeof config.signature);
    exchangeFolder.clear();
    configPath.clear();
}

bool LoadConfiguration() {
    std::lock_guard<std::recursive_mutex> lifecycle(LifecycleLock());
    const bool atStart = CurrentState() == kStartPending;
    // A running service keeps what it has when the new file fails; otherwise a failure
    // leaves no configuration.
    const bool reload = CurrentState() == kRunning && config.Devices() != nullptr;
    SetErrorText("");
    if (!reload) RecreateHandoffQueue();

    std::uint32_t signature[4] = {};
    auto reject = [&](const char* text) {
        if (reload) {
            KeepServing(text, signature);
        } else {
            Fail(text);
            ReleaseAfterFailure(atStart);
        }
        return false;
    };

    char folder[324] = {};
    GetExchFolder(folder, sizeof folder);
    if (!folder[0]) {
        char text[64];
        std::snprintf(text, sizeof text, ErrorTexts::kNoExchangeFolder, "config.xml");
        return reject(text);
    }
    // One trailing separator goes; the derived paths then get exactly one back.
    std::string folderText = folder;
    if (IsPathSep(folderText.back())) folderText.pop_back();
    std::string base = folderText;
    if (!base.empty() && !IsPathSep(base.back())) base += kPathSep;
    std::string path = base + "config.xml";
    SetLogPath(base + "log.txt");
    if (!reload) {
        std::lock_guard<std::mutex> lock(ConfigLock());
        exchangeFolder = folderText;
    }

    if (!FileExists(path)) return reject(ErrorTexts::WithPath(ErrorTexts::kConfigNotFound, path).c_str());

    LogMessage("Try read Config.xml...");
    // The identity is taken before the read: a change made while the file is being read
    // then shows at the next watch tick instead of being taken for the version just read.
    if (!GetConfigSignature(path, signature)) std::memset(signature, 0, sizeof signature);

    ConfigData next;
    {
        std::lock_guard<std::mutex> lock(ConfigLock());
        next.syncTime = config.syncTime;  // kept when the file has no SyncTime
    }
    bool com = ComInitialize();
    bool read = ReadConfigXml(path.c_str(), folderText.c_str(), next);
    ComUninitialize(com);
    if (!read) {
        LogMessage("Error read Config.xml");
        return reject(ErrorTexts::WithPath(ErrorTexts::kConfigUnreadable, path).c_str());
    }
    if (next.userCount == 0 || !next.Devices()) {
        LogMessage("Error user count");
        return reject(ErrorTexts::kConfigFaults);
    }

    int userCount = next.userCount;
    int port = next.port < 1 ? 5555 : next.port;
    if (reload) RecreateHandoffQueue();
    {
        std::lock_guard<std::mutex> lock(ConfigLock());
        config.userCount = next.userCount;
        config.port = port;
        config.syncTime = next.syncTime;
        std::memcpy(config.configId, next.configId, sizeof config.configId);
        std::memcpy(config.signature, signature, sizeof config.signature);
        config.PublishDevices(next.Devices());
        configPath = path;
        exchangeFolder = folderText;
    }
    NoteSampleRows(*next.Devices());
    if (reload) FollowPortChange(port);
    SetAutodetect();
    LogMessage(AutodetectActive() ? "Autodetect config is ON" : "Autodetect config is OFF");
    SetUserCount(static_cast<std::uint32_t>(userCount));
    Admission::Service().SetLimits(GetConnectionLimits());  // changed values apply at a reload
    SetFreeSpaceReserve(GetFreeSpaceReserveMb());
    if (atStart) FinishAllDeliveries(folderText, next.Devices()->directories);
    ApplyStorageLimits(folderText, *next.Devices());
    CleanStack(folderText);
    return true;
}

void ClearConfiguration() {
    std::lock_guard<std::recursive_mutex> lifecycle(LifecycleLock());
    {
        std::lock_guard<std::mutex> lock(ConfigLock());
        ClearDeviceTable(config);
    }
    ReleaseServer();
    ReleaseHandoffQueue();
}

void CreateServer() {
    std::lock_guard<std::mutex> lock(ServerLock());
    server.reset(new CListenServer);
    server->SetSessionFunction(SessionThread);
    server->SetSessionCounter(&activeSessions);
    server->SetAdmission(&Admission::Service());
    // Connections that wait for a place in a full pool, or sit out their address's penalty, are
    // asked for their code at once.
    server->SetGreeting(FormatStatus(100, kAuthorizationRequired), kDeviceCodeSize, IsKnownDeviceCode);
}

bool StartServer(std::uint16_t port) {
    std::lock_guard<std::mutex> lock(ServerLock());
    if (!server) return false;
    listenPort.store(port);
    return server->Start(port, true);
}

void PauseServer(bool on) {
    std::lock_guard<std::mutex> lock(ServerLock());
    if (server) server->Pause(listenPort.load(), on);
}

void StopServer() {
    std::lock_guard<std::mutex> lock(ServerLock());
    if (server) server->Stop(listenPort.load());
}

void ReleaseServer() {
    std::unique_ptr<CListenServer> old;
    {
        std::lock_guard<std::mutex> lock(ServerLock());
        old.swap(server);
    }
    old.reset();  // joins the accept thread, outside the lock
}

std::uint16_t ListenPort() { return listenPort.load(); }

unsigned AcceptFailures() {
    std::lock_guard<std::mutex> lock(ServerLock());
    ListenerEntry* entry = server ? server->Find(listenPort.load()) : nullptr;
    return entry ? entry->acceptFailures.load() : 0;
}
