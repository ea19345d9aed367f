// log.txt in the exchange folder: lifecycle lines and traffic lines, appended under one lock.
// The file is bounded: past its size it is moved aside (log.1.txt, the older ones on to
// log.2.txt ...), and while the disk's free space is below its reserve only summary lines are
// written.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

void SetLogPath(const std::string& path);   // set by every configuration load
// Also given every line written, without its time stamp, in the order of the file.
void SetLogEcho(void (*echo)(const std::string& line));
std::string GetLogPath();
// "%04d-%02d-%02d %02d-%02d-%02d" of a local time; buffer of at least 20 characters.
void FormatTimestamp(const std::tm& localTime, char* buffer);
void FormatNow(char* buffer);               // FormatTimestamp of the current local time
// "<timestamp> ***** <text>"
void LogMessage(const char* text);
// "<timestamp> <label> [OUT |IN ][<tag> ]<text>"; direction -1 OUT, 1 IN, other nothing.
void LogTraffic(const char* label, int direction, const char* tag, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// A message line that is written even while the disk's free space is below its reserve: the
// summaries of lines not written one by one.
void LogSummary(const char* text);

// log.txt is moved aside as log.1.txt when a line would take it past `maxBytes`; `files` are
// kept in all (log.txt among them; 1 keeps log.txt alone, begun afresh). Default 10 MiB, 5.
void SetLogRotation(std::uint64_t maxBytes, unsigned files);

// From now on this thread's traffic lines are held back instead of written (a session of a
// device whose sessions keep failing); LogEndHold writes them (write = true) or drops them and
// returns how many it dropped. At most kMostHeldLines are held; those beyond are dropped.
constexpr unsigned kMostHeldLines = 64;
void LogHoldLines();
unsigned LogEndHold(bool write);
