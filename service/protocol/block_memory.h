// Memory for the data blocks of all sessions together, so that no set of peers can claim more
// than a bound however large the blocks they announce or ask for: kBlockMemoryBytes, and beyond
// it only the small block every download is granted (kLeastDownloadBlock) and the first step of
// an upload's block (kReceiveStep).
#pragma once
#include <cstddef>

constexpr std::size_t kBlockMemoryBytes = 128u * 1024 * 1024;
// An upload's block grows by this much as its data comes in.
constexpr std::size_t kReceiveStep = 64u * 1024;
constexpr std::size_t kLeastDownloadBlock = 2048;

// What one session holds of the budget; given back when it is destroyed.
class BlockMemoryHold {
public:
    BlockMemoryHold() = default;
    BlockMemoryHold(const BlockMemoryHold&) = delete;
    BlockMemoryHold& operator=(const BlockMemoryHold&) = delete;
    ~BlockMemoryHold() { Reset(); }
    // Holds `total` bytes in all; false (holding what it held) when the budget has no room.
    // Up to `free` bytes are granted outside the budget.
    bool HoldUpTo(std::size_t total, std::size_t free = 0);
    // Holds as much of `want` as the budget has room for, at least `least`; returns it.
    std::size_t HoldWhatFits(std::size_t want, std::size_t least);
    void Reset();
    std::size_t Held() const { return held; }
    std::size_t Granted() const { return granted; }

private:
    std::size_t held = 0;     // counted in the budget
    std::size_t granted = 0;  // all, with what is outside it
};

// Bytes of the budget in use now, and the most at once since the start (for tests and benches).
std::size_t BlockMemoryInUse();
std::size_t BlockMemoryPeak();
