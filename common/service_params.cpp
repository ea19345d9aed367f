/*
 * Reads and writes the service's registry values through the Params* calls, and each accessor
 * builds its key path with FormatParametersKey. Exchange values live in the Exchange subkey,
 * Version and the limits in the key itself, and Error under the key path with a trailing
 * backslash. Failed reads fall back to fixed values. The limit readers start from their structs'
 * defaults and replace only what the key holds.
 */
#include "service_params.h"

#include <cstring>
#include <initializer_list>

#include "platform/params.h"

namespace {
const char kServiceName[] = "VeloraService";  // the key the Service Control Manager made
const char kExchange[] = "Exchange";

// Copies the text with its terminator only if the whole of it fits. A buffer too small gets "" and
// false, and a null or zero-sized buffer is left untouched.
bool CopyOut(const std::string& text, char* buffer, std::size_t size) {
    if (!buffer || size == 0) return false;
    if (text.size() + 1 > size) {
        buffer[0] = '\0';
        return false;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}
}  // namespace

std::string FormatParametersKey(const char* subkey) {
    std::string key = std::string("SYSTEM\\CurrentControlSet\\Services\\") + kServiceName + "\\Parameters";
    if (subkey) key += std::string("\\") + subkey;
    return key;
}

bool FormatParametersKey(char* buffer, std::size_t size, const char* subkey) {
    return CopyOut(FormatParametersKey(subkey), buffer, size);
}

bool SetExchFolder(const char* text) {
    return ParamsWriteString(FormatParametersKey(kExchange).c_str(), "ExchFolder", text ? text : "");
}

bool GetExchFolder(char* buffer, std::size_t size) {
    return ParamsReadString(FormatParametersKey(kExchange).c_str(), "ExchFolder", buffer, size);
}

bool SetErrorText(const char* text) {
    // The "" subkey gives the path ending in a backslash. GetErrorText builds the same path, so
    // both reach one value.
    std::string key = FormatParametersKey("");
    std::string value = text ? text : "";
    // Cut to 1023 characters so that the text read back fits kErrorTextSize with its terminator.
    if (value.size() > kErrorTextSize - 1) value.resize(kErrorTextSize - 1);
    char current[kErrorTextSize];
    // A failed read counts as no stored error, so the write goes ahead.
    if (!ParamsReadString(key.c_str(), "Error", current, sizeof current)) current[0] = '\0';
    // With "disk full" stored, a new "timeout" returns true and leaves "disk full" in place. A new
    // "" falls through and clears it.
    if (current[0] != '\0' && !value.empty()) return true;  // the first error of the run stands
    return ParamsWriteString(key.c_str(), "Error", value.c_str());
}

bool GetErrorText(char* buffer, std::size_t size) {
    if (!buffer || size == 0) return false;
    buffer[0] = '\0';
    char current[kErrorTextSize];
    if (!ParamsReadString(FormatParametersKey("").c_str(), "Error", current, sizeof current)) return false;
    // A caller with a smaller buffer gets the start of the text rather than nothing.
    std::size_t n = std::strlen(current);
    // size is at least 1 here. For example, size 5 with "disk full" stored gives "disk".
    if (n > size - 1) n = size - 1;
    std::memcpy(buffer, current, n);
    buffer[n] = '\0';
    return true;
}

bool SetUserCount(std::uint32_t count) {
    return ParamsWriteDword(FormatParametersKey(kExchange).c_str(), "UserCount", count);
}

std::uint32_t GetUserCount() {
    std::uint32_t n = 0;
    return ParamsReadDword(FormatParametersKey(kExchange).c_str(), "UserCount", &n) ? n : 0;
}

bool SetVersion(std::uint32_t version) {
    return ParamsWriteDword(FormatParametersKey(nullptr).c_str(), "Version", version);
}

std::uint32_t GetVersion() {
    std::uint32_t n = 0;
    // 0xFFFFFFFF tells a failed read apart from a stored 0.
    return ParamsReadDword(FormatParametersKey(nullptr).c_str(), "Version", &n) ? n : 0xFFFFFFFFu;
}

namespace {
struct NamedDword {
    const char* name;
    std::uint32_t* field;
};
// Each value of the parameters key that is present and not zero replaces its default.
void ReadNonZero(const std::string& key, std::initializer_list<NamedDword> values) {
    for (const NamedDword& v : values) {
        std::uint32_t n = 0;
        if (ParamsReadDword(key.c_str(), v.name, &n) && n != 0) *v.field = n;
    }
}
}  // namespace

ConnectionLimits GetConnectionLimits() {
    ConnectionLimits limits;
    std::string key = FormatParametersKey(nullptr);
    ReadNonZero(key, {{"MaxConnections", &limits.maxConnections},
                      {"MaxConnectionsPerAddress", &limits.maxPerAddress},
                      {"AuthTimeout", &limits.authTimeoutSec},
                      {"DrainTimeout", &limits.drainTimeoutSec},
                      {"MaxUnauthorized", &limits.maxUnauthorized},
                      {"UnauthorizedDropStart", &limits.dropStart},
                      {"UnauthorizedDropRate", &limits.dropRate},
                      {"SessionIdleTimeout", &limits.sessionIdleSec},
                      {"SessionTimeLimit", &limits.sessionLimitSec}});
    std::uint32_t n = 0;
    // Read outside ReadNonZero so that a present 0 replaces the default and switches penalties
    // off. Only a missing value keeps 60.
    if (ParamsReadDword(key.c_str(), "UnauthorizedPenalty", &n)) limits.penaltySec = n;
    return limits;
}

std::uint32_t GetFreeSpaceReserveMb() {
    std::uint32_t n = 0;
    return ParamsReadDword(FormatParametersKey(nullptr).c_str(), "FreeSpaceReserveMB", &n) ? n : 0;
}

StorageLimits GetStorageLimits() {
    StorageLimits limits;
    ReadNonZero(FormatParametersKey(nullptr), {{"LogMaxSizeMB", &limits.logMaxSizeMb},
                                               {"LogFiles", &limits.logFiles},
                                               {"PartialUploadDays", &limits.partialUploadDays}});
    return limits;
}
