/*
 * Once journal mode starts, the protocol's console events are turned off and every log line is
 * echoed to the console. Each echoed line gets a priority prefix chosen by keywords.
 */
#include "host/journal.h"

#include <atomic>
#include <cstring>

#include "host/log.h"
#include "platform/codepage.h"
#include "protocol/protocol.h"

namespace {
std::atomic<bool> journal{false};

// Walks a null-terminated word list; any case-sensitive substring match counts.
bool HasAny(const std::string& line, const char* const* words) {
    for (; *words; ++words)
        if (line.find(*words) != std::string::npos) return true;
    return false;
}

void Echo(const std::string& line) {
    std::string out = JournalPriority(line);
    out += line;
    out += '\n';
    ConsoleWrite(out.c_str());
}
}  // namespace

const char* JournalPriority(const std::string& line) {
    static const char* const errors[] = {"Error", "error", "Cannot", "cannot", "failed", "Failed", "Couldn't",
                                         nullptr};
    static const char* const warnings[] = {"refused", "rejected", "Cancelled", "penalized", "Bad PPC code",
                                           "all zeros", "closed to make room", "CRC", nullptr};
    // A refusal is the handheld's fault, not the service's, even where its text says "error".
    if (HasAny(line, warnings)) return "<4>";
    // Reached only when no warning word matched, so "CRC error" gives <4>.
    if (HasAny(line, errors)) return "<3>";
    return "";
}

void StartJournalMode() {
    journal.store(true);
    CProtocol::SetConsoleEvents(false);
    // From here on, each line written to the log goes through Echo without its time stamp.
    SetLogEcho(Echo);
}

bool JournalMode() { return journal.load(); }
