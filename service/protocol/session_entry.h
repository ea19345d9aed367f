// What a session thread runs on its accepted connection: the whole conversation with one
// handheld, until it ends. The connection stays owned by the caller.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class CConnection;
void RunHandheldSession(CConnection* connection, const std::string& exchangeFolder, bool syncTime);
// Whether `code` (the 36 bytes a handheld sends, text or binary) is a configured device's, in
// the service's table of the moment: a test the listener makes without a session.
bool IsKnownDeviceCode(const std::uint8_t* code, std::size_t length);
