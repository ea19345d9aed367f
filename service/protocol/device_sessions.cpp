/*
 * Keeps a register of device-folder claims under one mutex. holders are the sessions that own a
 * folder, and waiters holds at most one claim per folder, the newest. Claim cancels the holding
 * session, shuts down its socket and waits on released. The wait ends when Release removes the
 * holder, a newer claim takes its place as waiter, or the deadline passes.
 */
#include "protocol/device_sessions.h"

#include <chrono>

#include "platform/codepage.h"
#include "platform/long_names.h"

namespace {
bool SameFolder(const std::string& a, const std::string& b) {
    // Both names pass through TrimWindowsName and are compared ignoring case, so spellings that
    // differ only in what trimming removes are the same folder.
    return AnsiCompareNoCase(TrimWindowsName(a).c_str(), TrimWindowsName(b).c_str()) == 0;
}
}  // namespace

// Like the other Locked helpers, the caller must hold lock.
int DeviceSessions::FindLocked(const std::string& folder) const {
    for (std::size_t i = 0; i < holders.size(); ++i)
        if (SameFolder(holders[i].folder, folder)) return static_cast<int>(i);
    return -1;
}

int DeviceSessions::FindWaiterLocked(const std::string& folder) const {
    for (std::size_t i = 0; i < waiters.size(); ++i)
        if (SameFolder(waiters[i].folder, folder)) return static_cast<int>(i);
    return -1;
}

void DeviceSessions::StopWaitingLocked(std::uint64_t ticket) {
    for (std::size_t i = 0; i < waiters.size(); ++i)
        if (waiters[i].ticket == ticket) {
            waiters.erase(waiters.begin() + static_cast<long>(i));
            return;
        }
}

std::uint64_t DeviceSessions::Claim(const std::string& folder, NetSocket socket,
                                    std::atomic<bool>* cancel, int waitMs, bool* superseded) {
    if (superseded) *superseded = false;
    std::unique_lock<std::mutex> hold(lock);
    // The deadline is fixed once, so repeated wake-ups do not stretch the total wait beyond
    // waitMs.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // Tickets start at 1 and only grow, so 0 is free to mean failure.
    std::uint64_t ticket = nextTicket++;
    // An older claim still waiting for the folder gives way to this one.
    int w = FindWaiterLocked(folder);
    if (w >= 0) {
        Waiter& older = waiters[static_cast<std::size_t>(w)];
        if (older.cancel) older.cancel->store(true);
        // The newer claim takes the older one's slot. The notify wakes the older claim, which
        // finds its ticket gone and returns 0.
        older = Waiter{folder, cancel, ticket};
        released.notify_all();
    }
    for (;;) {
        int i = FindLocked(folder);
        if (i < 0) break;
        // The entry is added on the first pass only; on later passes it is already there.
        if (FindWaiterLocked(folder) < 0) waiters.push_back(Waiter{folder, cancel, ticket});
        Holder& stale = holders[static_cast<std::size_t>(i)];
        // The holder only closes its socket after releasing its claim, so the handle is still
        // its own here. The flag stops it where a shutdown alone does not wake a wait.
        if (stale.cancel) stale.cancel->store(true);
        if (stale.socket) NetShutdown(stale.socket);
        // Zeroed so that a later pass or claim does not shut down a handle again once the holder
        // may have closed it.
        stale.socket = 0;  // shut once
        if (superseded) *superseded = true;
        bool late = released.wait_until(hold, deadline) == std::cv_status::timeout;
        w = FindWaiterLocked(folder);
        if (w < 0 || waiters[static_cast<std::size_t>(w)].ticket != ticket) return 0;  // a newer claim came
        // A timeout fails only while the folder is still held; a folder freed just at the deadline
        // is still claimed.
        if (late && FindLocked(folder) >= 0) {
            StopWaitingLocked(ticket);
            return 0;
        }
    }
    StopWaitingLocked(ticket);
    holders.push_back(Holder{folder, socket, cancel, ticket});
    return ticket;
}

void DeviceSessions::Release(std::uint64_t ticket) {
    {
        std::lock_guard<std::mutex> hold(lock);
        for (std::size_t i = 0; i < holders.size(); ++i) {
            if (holders[i].ticket == ticket) {
                holders.erase(holders.begin() + static_cast<long>(i));
                break;
            }
        }
    }
    // The notify comes after the lock is dropped and wakes waiters for every folder, and each one
    // checks its own.
    released.notify_all();
}

int DeviceSessions::Count() {
    std::lock_guard<std::mutex> hold(lock);
    return static_cast<int>(holders.size());
}

// A function-local static, created on the first call.
DeviceSessions& DeviceSessions::Service() {
    static DeviceSessions sessions;
    return sessions;
}
