#include "host/log.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "exchange/handoff.h"

#include "platform/codepage.h"
#include "platform/files.h"

namespace {
// One lock for every append, held from opening the file to closing it, so lines of different
// threads never interleave. It also guards the path, which a reload rewrites.
std::mutex& LogLock() {
    static std::mutex lock;
    return lock;
}
std::string logPath;

// The file is opened in binary mode on every platform and line ends are written as CR LF
// here, so the POSIX build writes the same bytes as the Windows one.
void AppendCrLf(std::string& out, const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
        out.push_back(text[i]);
    }
}

std::string Format(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return std::string();
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(&out[0], out.size(), format, args);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Control characters (line breaks above all) that came from the network would forge or break
// lines: they are written as \xNN, so one call always gives exactly one line.
std::string EscapeControls(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", u);
            out += code;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::atomic<std::uint64_t> maxLogBytes{10u << 20};
std::atomic<unsigned> logFiles{5};

// log.txt -> log.<n>.txt beside it.
std::string OldLogPath(const std::string& path, unsigned n) {
    std::string stem = path;
    std::string ext;
    std::size_t dot = path.find_last_of('.');
    std::size_t sep = path.find_last_of("\\/");
    if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) {
        stem = path.substr(0, dot);
        ext = path.substr(dot);
    }
    return stem + "." + std::to_string(n) + ext;
}

// Moves log.txt aside, each older file one place on, the oldest out. A move that fails (a
// reader holding the file on Windows) leaves the file as it is: the next line tries again.
void Rotate(const std::string& path) {
    unsigned files = logFiles.load();
    if (files <= 1) {
        RemoveFile(path);
        return;
    }
    RemoveFile(OldLogPath(path, files - 1));
    for (unsigned n = files - 1; n > 1; --n) {
        std::string from = OldLogPath(path, n - 1);
        if (FileExists(from)) RenameReplace(from, OldLogPath(path, n));
    }
    RenameReplace(path, OldLogPath(path, 1));
}

// Whether the disk of the log is below the free-space reserve, looked at once a second at most.
// The caller holds the lock.
bool BelowReserve() {
    typedef std::chrono::steady_clock Clock;
    static Clock::time_point checked;
    static bool below = false;
    Clock::time_point now = Clock::now();
    if (checked != Clock::time_point() && now - checked < std::chrono::seconds(1)) return below;
    checked = now;
    std::string folder = logPath.substr(0, logPath.find_last_of("\\/") + 1);
    std::uint64_t free = 0;
    below = !folder.empty() && FreeDiskSpace(folder, &free) && free < FreeSpaceReserve(folder);
    return below;
}
unsigned notWritten = 0;  // lines left out below the reserve

// Summary lines written below the reserve, a few a minute at most: addresses that are new each
// time earn a summary each, and the reserve is for the uploads. The caller holds the lock.
constexpr unsigned kSummariesBelowReservePerMinute = 10;
bool SummaryRoomBelowReserve() {
    typedef std::chrono::steady_clock Clock;
    static Clock::time_point since;
    static unsigned written = 0;
    Clock::time_point now = Clock::now();
    if (since == Clock::time_point() || now - since >= std::chrono::minutes(1)) {
        since = now;
        written = 0;
    }
    return written++ < kSummariesBelowReservePerMinute;
}

// Writes one complete line; the caller holds the lock.
void WriteLine(const std::string& line) {
    FileItem item;
    if (!logPath.empty() && GetFileItem(logPath, &item) && item.size > 0 &&
        item.size + line.size() + 1 > maxLogBytes.load())
        Rotate(logPath);
    std::FILE* f = logPath.empty() ? nullptr : FileOpen(logPath.c_str(), "ab");
    if (!f) {
        ConsolePrintf("Couldn't open %s for logging\n", logPath.c_str());
        return;
    }
    std::string bytes;
    AppendCrLf(bytes, line);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// This thread's held lines (a session's), and how many did not fit.
thread_local std::vector<std::string>* heldLines = nullptr;
thread_local unsigned heldOver = 0;
}  // namespace

void SetLogPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(LogLock());
    logPath = path;
}

std::string GetLogPath() {
    std::lock_guard<std::mutex> lock(LogLock());
    return logPath;
}

void FormatTimestamp(const std::tm& t, char* buffer) {
    // 20 characters: "YYYY-MM-DD hh-mm-ss" and the terminator; a year beyond 9999 is cut.
    char full[80];
    std::snprintf(full, sizeof full, "%04d-%02d-%02d %02d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    std::memcpy(buffer, full, 19);
    buffer[19] = '\0';
}

void FormatNow(char* buffer) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    FormatTimestamp(local, buffer);
}

static std::atomic<void (*)(const std::string&)> logEcho{nullptr};

void SetLogEcho(void (*echo)(const std::string& line)) { logEcho.store(echo); }

void SetLogRotation(std::uint64_t maxBytes, unsigned files) {
    maxLogBytes = maxBytes ? maxBytes : (10u << 20);
    logFiles = files ? files : 5;
}

// Stamps and appends one line under the log lock; the stamp is taken inside the lock so
// lines appear in time order. Below the disk's reserve only summary lines are written (a few
// a minute), and a count of the others when the space is back.
// Whether `lines` lines (summaries or not) are left out for the disk's reserve: counted then,
// with one line when the leaving out begins; else the count, if any, is written first. The
// caller holds the log lock.
static bool LeftOutBelowReserve(const char* stamp, bool summary, unsigned lines) {
    bool below = BelowReserve();
    if (below && (!summary || !SummaryRoomBelowReserve())) {
        if (notWritten == 0)
            WriteLine(stamp + std::string(" ***** Free disk space below its reserve: only summaries are logged\n"));
        notWritten += lines;
        return true;
    }
    if (notWritten && !below) {
        WriteLine(stamp + std::string(" ***** ") + std::to_string(notWritten) +
                  " lines not logged while the free disk space was below its reserve\n");
        notWritten = 0;
    }
    return false;
}

static void AppendStamped(const std::string& rest, bool summary = false) {
    char stamp[20];
    std::lock_guard<std::mutex> lock(LogLock());
    FormatNow(stamp);
    if (LeftOutBelowReserve(stamp, summary, 1)) return;
    std::string text = EscapeControls(rest);
    WriteLine(stamp + text + "\n");
    if (auto echo = logEcho.load()) echo(text.substr(text.empty() ? 0 : 1));  // without the separating blank
}

void LogSummary(const char* text) { AppendStamped(std::string(" ***** ") + (text ? text : ""), true); }

void LogHoldLines() {
    if (!heldLines) heldLines = new std::vector<std::string>;
    heldOver = 0;
}

unsigned LogEndHold(bool write) {
    std::vector<std::string>* lines = heldLines;
    heldLines = nullptr;
    if (!lines) return 0;
    unsigned dropped = heldOver;
    if (write && !lines->empty()) {
        std::lock_guard<std::mutex> lock(LogLock());
        char stamp[20];
        FormatNow(stamp);
        // Held lines are ordinary ones: below the reserve they are counted, not written.
        if (LeftOutBelowReserve(stamp, false, static_cast<unsigned>(lines->size()))) lines->clear();
        auto echo = logEcho.load();
        for (const std::string& line : *lines) {
            WriteLine(line);
            // The echo takes the text without the stamp, its blank and the line end.
            if (echo && line.size() > 20) echo(line.substr(20, line.size() - 21));
        }
    } else {
        dropped += static_cast<unsigned>(lines->size());
    }
    delete lines;
    heldOver = 0;
    return dropped;
}

void LogMessage(const char* text) {
    AppendStamped(std::string(" ***** ") + (text ? text : ""));
}

void LogTraffic(const char* label, int direction, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = Format(format ? format : "", args);
    va_end(args);

    std::string line = " ";
    line += label ? label : "";
    line += " ";
    if (direction == -1) line += "OUT ";
    if (direction == 1) line += "IN ";
    if (tag && *tag) {
        line += tag;
        line += " ";
    }
    line += text;
    if (heldLines) {
        if (heldLines->size() >= kMostHeldLines) {
            ++heldOver;
            return;
        }
        char stamp[20];
        FormatNow(stamp);
        heldLines->push_back(stamp + EscapeControls(line) + "\n");
        return;
    }
    AppendStamped(line);
}
