/*
 * Keeps one process-wide count of budget bytes in use and its high-water mark, both updated
 * without a lock. Each BlockMemoryHold adds its share through Take and gives it back by
 * subtraction, so the count is the sum of every live hold's held.
 */
#include "protocol/block_memory.h"

#include <atomic>

namespace {
std::atomic<std::size_t> inUse{0};
std::atomic<std::size_t> peak{0};

bool Take(std::size_t bytes) {
    std::size_t now = inUse.load();
    do {
        // Written as a subtraction so that now + bytes cannot overflow. A failed exchange reloads
        // now, and the check runs again.
        if (bytes > kBlockMemoryBytes - now) return false;
    } while (!inUse.compare_exchange_weak(now, now + bytes));
    std::size_t top = peak.load();
    while (now + bytes > top && !peak.compare_exchange_weak(top, now + bytes)) {
    }
    return true;
}
}  // namespace

bool BlockMemoryHold::HoldUpTo(std::size_t total, std::size_t free) {
    std::size_t counted = total > free ? total - free : 0;
    if (counted > held) {
        if (!Take(counted - held)) return false;
    } else {
        inUse -= held - counted;
    }
    held = counted;
    granted = total;
    return true;
}

std::size_t BlockMemoryHold::HoldWhatFits(std::size_t want, std::size_t least) {
    Reset();
    // Halves until the size reaches least. With want 65536 and least 2048, it tries to take 63488,
    // 30720, 14336, 6144 and 2048 bytes, then grants least alone.
    for (std::size_t size = want; size > least; size /= 2)
        if (Take(size - least)) {
            held = size - least;
            granted = size;
            return size;
        }
    granted = least;
    return least;
}

void BlockMemoryHold::Reset() {
    inUse -= held;
    held = 0;
    granted = 0;
}

std::size_t BlockMemoryInUse() { return inUse.load(); }
std::size_t BlockMemoryPeak() { return peak.load(); }
