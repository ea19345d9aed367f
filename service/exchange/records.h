// The transfer records Status.txt and Stack.txt and the shared hand-off queue.
#pragma once
#include <cstdint>
#include <string>

void InitExchangeLock();        // once, before the first configuration load
void RecreateHandoffQueue();    // at every configuration load: a fresh, empty queue
void ReleaseHandoffQueue();
// Drops Stack.txt records whose file is gone, except in a device folder with a committed
// hand-off (it relies on its record until it is let go of); deletes an empty Stack.txt.
void CleanStack(const std::string& exchangeFolder);
// Records a completed transfer of a file with this CRC and size (Status.txt/Stack.txt for
// uploads) and writes its log line; `stamp` is the record's time (now when null). False (and a log line) when a record file could not be
// read or written or the records stayed busy past a bound (5 s); the old files then stand.
// A written record file is on the disk when this returns.
bool RecordTransfer(const char* deviceId, const char* agentName, const std::string& exchangeFolder,
                    const char* directoryName, const char* fileName, int direction,
                    const char* peerLabel, std::uint32_t crc, std::uint64_t size, const char* stamp = nullptr);
// Whether Status.txt or Stack.txt holds the device's record of the file with this CRC and time
// (any time when `stamp` is null). Device identifiers are matched ignoring case, as at
// authorization.
bool IsRecorded(const char* deviceId, const std::string& exchangeFolder, const char* directoryName,
                const char* fileName, std::uint32_t crc, const char* stamp = nullptr);
// Status.txt's record of the device's file `relative` (its CRC), when there is one.
bool RecordedCrc(const char* deviceId, const std::string& exchangeFolder, const std::string& relative,
                 std::uint32_t* crc);
