// The few serious events an administrator looks for in the Event Viewer. Each is written as
// well as its log.txt line, never in its place.
#pragma once
#include <string>

// The values are the message identifiers of the service's message table (events.mc).
enum class SeriousEvent : unsigned {
    StartFailed = 1,       // the service could not start; text: the Error value
    ConfigRejected = 2,    // a changed config.xml was rejected, the previous one stays in use
    DiskBelowReserve = 3,  // free space of the exchange folder below the reserve
    CannotAccept = 4,      // the listener cannot accept connections
    SessionsCut = 5,       // stopped with sessions still running, they were cut
};

// Writes one entry (nothing in debug mode). Tests catch the events with a sink instead.
void ReportSeriousEvent(SeriousEvent event, const char* text);
typedef void (*SeriousEventSink)(SeriousEvent event, const char* text);
void SetSeriousEventSink(SeriousEventSink sink);

// The disk event of an upload refused for want of space, at most once in 10 minutes (every
// upload of every handheld would meet the same full disk).
void ReportDiskBelowReserve(const std::string& deviceFolder);

// The platform's writer: the Windows event log under the source "VeloraService", nothing in
// the POSIX build (its log lines reach the journal).
void WriteSeriousEvent(SeriousEvent event, const char* text);

// Windows: the Application log's key for the source, written at every start of the service
// and removed with the service.
void RegisterEventSourceKey();
void RemoveEventSourceKey();
