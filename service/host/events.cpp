/*
 * Sends serious events to a sink that tests set, or, outside debug mode, to the platform writer.
 * It also throttles the disk-reserve event.
 */
#include "host/events.h"

#include <atomic>
#include <chrono>

#include "host/status.h"

namespace {
std::atomic<SeriousEventSink> sink{nullptr};
}

void SetSeriousEventSink(SeriousEventSink s) { sink.store(s); }

void ReportSeriousEvent(SeriousEvent event, const char* text) {
    // A set sink takes every event, even in debug mode, and the platform writer is then skipped.
    if (SeriousEventSink s = sink.load()) {
        s(event, text ? text : "");
        return;
    }
    if (!debugMode.load()) WriteSeriousEvent(event, text ? text : "");
}

void ReportDiskBelowReserve(const std::string& deviceFolder) {
    static std::atomic<long long> lastSec{-1};
    long long now = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::steady_clock::now().time_since_epoch()).count();
    long long last = lastSec.load();
    // The first call (-1) always reports; later ones need 600 s to pass, so a report at 1000 s
    // allows the next at 1600 s.
    if (last >= 0 && now - last < 600) return;
    if (!lastSec.compare_exchange_strong(last, now)) return;  // another upload reports it
    std::string text = "uploads into " + deviceFolder + " are refused until space is freed";
    ReportSeriousEvent(SeriousEvent::DiskBelowReserve, text.c_str());
}
