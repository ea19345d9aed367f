// Code pages. "ANSI" is the system's ANSI code page on Windows (1251 on the office machines)
// and Windows-1251 in the POSIX build, so files written for the office read the same.
#pragma once
#include <atomic>
#include <chrono>
#include <string>

std::u16string AnsiToUtf16(const std::string& ansi);
std::string Utf16ToAnsi(const std::u16string& text);   // unmappable characters become '?'
std::string Utf8ToAnsi(const std::string& utf8);
std::string AnsiToUtf8(const std::string& ansi);

// Case-insensitive comparison of ANSI texts, Cyrillic included (lstrcmpiA on Windows).
int AnsiCompareNoCase(const char* a, const char* b);

// Writes ANSI text to the console: unchanged on Windows, as UTF-8 on a POSIX terminal.
void ConsoleWrite(const char* ansi);
// The same for lines that come in floods (two for every block of a transfer): they wait in the
// output buffer, which goes out when its last flush is older than 100 ms and with the next
// ConsoleWrite, so a transfer does not pay a system call for every line.
void ConsoleWriteBatched(const char* ansi);
// Whether a batched line is to flush the output now (and then counts it as flushed).
inline bool ConsoleBatchFlushDue() {
    static std::atomic<long long> flushedMs{0};
    long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch()).count();
    long long last = flushedMs.load(std::memory_order_relaxed);
    if (now - last < 100) return false;
    flushedMs.store(now, std::memory_order_relaxed);
    return true;
}
void ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
