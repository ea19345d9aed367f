#include "host/admission.h"

#include <chrono>
#include <deque>
#include <iterator>
#include <random>

#include "host/log.h"

namespace {
typedef std::chrono::steady_clock Clock;
std::atomic<int> refusalIntervalSec{60};

struct Refusals {
    Clock::time_point since;
    unsigned logged = 0;
    unsigned suppressed = 0;
};
// Refusals of one address per interval that still get their own line (a few misconfigured
// handhelds behind one address stay visible one by one).
constexpr unsigned kLinesPerInterval = 5;
// Bounded: past this many addresses the oldest windows are closed (written) early.
std::atomic<std::size_t> maxTracked{4096};

unsigned DefaultPercent() {
    static std::mutex guard;
    static std::minstd_rand generator(static_cast<unsigned>(Clock::now().time_since_epoch().count()));
    std::lock_guard<std::mutex> hold(guard);
    return static_cast<unsigned>(generator() % 100);
}
}  // namespace

void Admission::SetLimits(const ConnectionLimits& l) {
    std::lock_guard<std::mutex> hold(lock);
    limits = l;
}

ConnectionLimits Admission::Limits() {
    std::lock_guard<std::mutex> hold(lock);
    return limits;
}

void Admission::SetRandom(std::function<unsigned()> percent) {
    std::lock_guard<std::mutex> hold(lock);
    random = std::move(percent);
}

std::uint32_t Admission::EffectiveMaxLocked() const {
    std::uint32_t most = limits.maxConnections;
    long descriptors = NetDescriptorLimit();
    if (descriptors > 0) {
        long room = (descriptors - kReservedDescriptors) / 2;
        if (room < 1) room = 1;
        if (static_cast<unsigned long>(room) < most) most = static_cast<std::uint32_t>(room);
    }
    return most;
}

std::uint32_t Admission::UnauthorizedCapLocked() const {
    // At most half of the total, so connections that never authorize leave the other half to
    // the sessions of handhelds.
    std::uint32_t half = EffectiveMaxLocked() / 2;
    if (half < 1) half = 1;
    return limits.maxUnauthorized < half ? limits.maxUnauthorized : half;
}

std::uint32_t Admission::EffectiveMax() {
    std::lock_guard<std::mutex> hold(lock);
    return EffectiveMaxLocked();
}

void Admission::LeavePool(Slot& slot) {
    if (!slot.pooled) return;
    slot.pooled = false;
    auto it = unauthorized.find(slot.ip);
    if (it != unauthorized.end() && --it->second == 0) unauthorized.erase(it);
    if (unauthorizedTotal) --unauthorizedTotal;
}

bool Admission::DisplaceSilent(std::uint32_t ip, Clock::time_point now, std::uint32_t* displaced) {
    // An address that lately lost a silent connection to make room does not take another's
    // place at once: else addresses that renew their silent connections as soon as they are
    // closed take every place that comes free before the handhelds do.
    auto own = sources.find(ip);
    if (own != sources.end() && now < own->second.displacedUntil) return false;
    // The oldest first (tickets grow): whoever holds a slot longest without a word goes, from
    // whatever address. A handheld's code comes in one piece, so one begun kStallSec ago and
    // not finished has stalled (a byte now and then must not keep a place to its deadline).
    for (auto& s : slots) {
        Slot& slot = s.second;
        if (slot.authorized || slot.displaced || !slot.pooled) continue;
        if (now - slot.since < std::chrono::seconds(kSilentSec)) break;  // the rest are younger
        if (!Stale(slot, now)) continue;
        Displace(slot);
        if (Source* src = Track(slot.ip, now)) src->displacedUntil = now + std::chrono::seconds(kDisplacedWaitSec);
        if (displaced) *displaced = slot.ip;
        return true;
    }
    return false;
}

bool Admission::Stale(const Slot& slot, Clock::time_point now) const {
    if (slot.authorized || slot.displaced || !slot.pooled) return false;
    if (now - slot.since < std::chrono::seconds(kSilentSec)) return false;
    return !slot.heard || now - slot.heardAt >= std::chrono::seconds(kStallSec);
}

bool Admission::DisplaceOwnStale(std::uint32_t ip, Clock::time_point now) {
    // An address that holds its whole share: its own oldest silent or stalled connection
    // makes room for its newcomer (behind a carrier's address an attacker's silent ones must
    // not keep out a handheld, and good standing spares them the strikes).
    for (auto& s : slots) {
        Slot& slot = s.second;
        if (slot.ip != ip || !Stale(slot, now)) continue;
        Displace(slot);
        return true;
    }
    return false;
}

void Admission::Displace(Slot& slot) {
    slot.displaced = true;
    LeavePool(slot);
    // The session ends at once: its read fails, it releases its ticket on the way out.
    if (slot.cancel) slot.cancel->store(true);
    if (slot.socket) NetShutdown(slot.socket);
}

Admission::Clock::time_point Admission::Now() const { return clock ? clock() : Clock::now(); }

void Admission::SetClock(std::function<Clock::time_point()> now) {
    std::lock_guard<std::mutex> hold(lock);
    clock = std::move(now);
}

void Admission::ForgetPenalties() {
    std::lock_guard<std::mutex> hold(lock);
    sources.clear();
    trackOrder.clear();
    newPenalties.clear();
}

std::vector<std::uint32_t> Admission::TakeNewPenalties() {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<std::uint32_t> taken;
    taken.swap(newPenalties);
    return taken;
}

Admission::Source* Admission::Track(std::uint32_t ip, Clock::time_point now) {
    auto it = sources.find(ip);
    if (it != sources.end()) return &it->second;
    // A full table makes room without sweeping all of it under the lock for every connection:
    // a few of the addresses tracked longest are looked at, and the first that is neither
    // sitting out a penalty nor in good standing goes (its strikes with it); the last one
    // looked at goes even in good standing, so that a table filled with addresses that once
    // presented a code (a stolen one will do) still makes room for a new address's penalty.
    constexpr int kLooks = 8;
    for (int tries = 0; tries < kLooks && sources.size() >= kMostSources && !trackOrder.empty(); ++tries) {
        std::uint32_t oldest = trackOrder.front();
        trackOrder.pop_front();
        auto o = sources.find(oldest);
        if (o == sources.end()) continue;
        if (o->second.penaltyUntil > now || (o->second.goodUntil > now && tries + 1 < kLooks)) {
            trackOrder.push_back(oldest);
            continue;
        }
        sources.erase(o);
    }
    if (sources.size() >= kMostSources) return nullptr;  // not tracked: no penalty
    trackOrder.push_back(ip);
    return &sources[ip];
}

bool Admission::Strike(std::uint32_t ip, Clock::time_point now) {
    if (!limits.penaltySec) return false;
    auto known = sources.find(ip);
    if (known != sources.end() && (known->second.goodUntil > now || known->second.penaltyUntil > now)) return false;
    Source* src = Track(ip, now);
    if (!src) return false;
    if (now - src->lastStrike >= std::chrono::seconds(kStrikeMemorySec)) src->strikes = 0;
    src->lastStrike = now;
    if (++src->strikes < kStrikes) return false;
    // Doubled when it comes back within the longest penalty of the end of the last one.
    int most = static_cast<int>(limits.penaltySec);
    bool again = src->penaltySec && now < src->penaltyUntil + std::chrono::seconds(most);
    int sec = again ? src->penaltySec * 2 : kFirstPenaltySec;
    src->penaltySec = sec < most ? sec : most;
    src->penaltyUntil = now + std::chrono::seconds(src->penaltySec);
    src->strikes = 0;
    if (!again && newPenalties.size() < 64) newPenalties.push_back(ip);
    // What it holds in the pool goes too: the room is for others while it sits out.
    for (auto& s : slots)
        if (s.second.ip == ip && !s.second.authorized && !s.second.displaced) Displace(s.second);
    return true;
}

std::uint32_t Admission::PenaltyLeftMs(std::uint32_t ip) {
    std::lock_guard<std::mutex> hold(lock);
    auto it = sources.find(ip);
    Clock::time_point now = Now();
    if (it == sources.end() || it->second.penaltyUntil <= now) return 0;
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(it->second.penaltyUntil - now).count() + 1);
}

std::size_t Admission::HoldRoom() {
    std::lock_guard<std::mutex> hold(lock);
    std::size_t most = kMostHeld;
    long descriptors = NetDescriptorLimit();
    if (descriptors > 0) {
        long room = descriptors - kReservedDescriptors - 2 * static_cast<long>(EffectiveMaxLocked());
        if (room < 0) room = 0;
        if (static_cast<unsigned long>(room) < most) most = static_cast<std::size_t>(room);
    }
    return most;
}

std::uint64_t Admission::Admit(std::uint32_t ip, NetSocket socket, Verdict* verdict,
                               std::uint32_t* displaced) {
    std::lock_guard<std::mutex> hold(lock);
    return AdmitLocked(ip, socket, verdict, displaced, false);
}

std::uint64_t Admission::AdmitWaiting(std::uint32_t ip, NetSocket socket, Verdict* verdict,
                                      std::uint32_t* displaced) {
    std::lock_guard<std::mutex> hold(lock);
    return AdmitLocked(ip, socket, verdict, displaced, true);
}

std::uint64_t Admission::AdmitAnswered(std::uint32_t ip, NetSocket socket, Verdict* verdict, bool known) {
    std::lock_guard<std::mutex> hold(lock);
    Clock::time_point now = Now();
    auto src = sources.find(ip);
    Verdict v = Admitted;
    if (!known && src != sources.end() && src->second.penaltyUntil > now) v = Penalized;
    else if (slots.size() >= EffectiveMaxLocked()) v = OverTotal;
    if (verdict) *verdict = v;
    if (v != Admitted) return 0;
    return AddSlotLocked(ip, socket, now, false);  // outside the pool: its session checks its code at once
}

std::uint64_t Admission::AddSlotLocked(std::uint32_t ip, NetSocket socket, Clock::time_point now, bool pooled) {
    std::uint64_t ticket = nextTicket++;
    Slot& slot = slots[ticket];
    slot.ip = ip;
    slot.socket = socket;
    slot.since = now;
    slot.pooled = pooled;
    if (pooled) {
        ++unauthorized[ip];
        ++unauthorizedTotal;
    } else {
        slot.heard = true;  // its code is there already
        slot.heardAt = now;
    }
    return ticket;
}

bool Admission::InGoodStanding(std::uint32_t ip) {
    std::lock_guard<std::mutex> hold(lock);
    auto it = sources.find(ip);
    return it != sources.end() && Now() < it->second.goodUntil;
}

bool Admission::LostPlaceLately(std::uint32_t ip) {
    std::lock_guard<std::mutex> hold(lock);
    auto it = sources.find(ip);
    return it != sources.end() && Now() < it->second.displacedUntil;
}

std::uint64_t Admission::AdmitLocked(std::uint32_t ip, NetSocket socket, Verdict* verdict,
                                     std::uint32_t* displaced, bool waited) {
    Verdict v = Admitted;
    auto own = unauthorized.find(ip);
    std::uint32_t ownCount = own == unauthorized.end() ? 0 : own->second;
    std::uint32_t cap = UnauthorizedCapLocked();
    std::uint32_t start = limits.dropStart < cap ? limits.dropStart : cap;
    Clock::time_point now = Now();
    auto src = sources.find(ip);
    if (src != sources.end() && src->second.penaltyUntil > now) {
        v = Penalized;
    } else if (slots.size() >= EffectiveMaxLocked()) {
        v = OverTotal;
    } else if (ownCount >= limits.maxPerAddress) {
        if (!DisplaceOwnStale(ip, now)) v = OverAddress;
    } else if (unauthorizedTotal >= cap) {
        if (!DisplaceSilent(ip, now, displaced)) v = PoolFull;
    } else if (!waited && unauthorizedTotal >= start && ownCount > 0) {
        // Random early drop between start and the cap, from the rate up to 100 %. An address
        // that has no connection waiting is spared, so a flood from a few addresses cannot
        // crowd out handhelds that come one at a time. One that waited for its place has
        // been counted on its arrival.
        std::uint32_t rate = limits.dropRate > 100 ? 100 : limits.dropRate;
        std::uint32_t span = cap - start;
        std::uint32_t percent = rate + (100 - rate) * (unauthorizedTotal - start) / (span ? span : 1);
        unsigned roll = random ? random() : DefaultPercent();
        if (roll < percent) v = DroppedEarly;
    }
    // Refused for its own excess (not for a total full of sessions, nor for a pool full of
    // others while it holds nothing there: handhelds behind one address that come at once
    // must not be penalized for an attack on the pool): a strike. A connection that waited
    // for a place was judged when it came and is not struck again for each look.
    if (!waited && (v == OverAddress || v == DroppedEarly || (v == PoolFull && ownCount > 0))) {
        if (Strike(ip, now)) v = Penalized;
    }
    if (verdict) *verdict = v;
    if (v != Admitted) return 0;
    return AddSlotLocked(ip, socket, now, true);
}

void Admission::Attach(std::uint64_t ticket, std::atomic<bool>* cancel) {
    std::lock_guard<std::mutex> hold(lock);
    auto it = slots.find(ticket);
    if (it == slots.end()) return;
    it->second.cancel = cancel;
    if (it->second.displaced && cancel) cancel->store(true);
}

void Admission::Heard(std::uint64_t ticket) {
    std::lock_guard<std::mutex> hold(lock);
    auto it = slots.find(ticket);
    if (it == slots.end() || it->second.heard) return;
    it->second.heard = true;
    it->second.heardAt = Now();
}

std::uint32_t Admission::CodeTimeSec(std::uint32_t configured) {
    std::lock_guard<std::mutex> hold(lock);
    std::uint32_t cap = UnauthorizedCapLocked();
    std::uint32_t half = cap / 2;
    if (unauthorizedTotal <= half || configured <= kLeastCodeSec) return configured;
    std::uint32_t used = unauthorizedTotal < cap ? unauthorizedTotal : cap;
    // Linear from the configured time at half to the least at full.
    std::uint64_t sec = kLeastCodeSec + std::uint64_t(configured - kLeastCodeSec) * (cap - used) / (cap - half);
    return static_cast<std::uint32_t>(sec);
}

void Admission::Authorized(std::uint64_t ticket) {
    std::lock_guard<std::mutex> hold(lock);
    auto it = slots.find(ticket);
    if (it == slots.end()) return;
    // A handheld of this address presented a known code: it is spared penalties a while.
    if (limits.penaltySec) {
        Clock::time_point now = Now();
        if (Source* src = Track(it->second.ip, now)) {
            src->goodUntil = now + std::chrono::seconds(kGoodStandingSec);
            src->strikes = 0;
            src->penaltyUntil = Clock::time_point();
            src->penaltySec = 0;
        }
    }
    if (it->second.authorized || it->second.displaced) return;
    it->second.authorized = true;
    LeavePool(it->second);
}

void Admission::Release(std::uint64_t ticket) {
    std::lock_guard<std::mutex> hold(lock);
    auto it = slots.find(ticket);
    if (it == slots.end()) return;
    if (!it->second.authorized && !it->second.displaced) LeavePool(it->second);
    // Closed to make room is no fault of its own: a handheld behind a shared address may
    // have been the one.
    bool unauthorized = !it->second.authorized && !it->second.displaced;
    std::uint32_t ip = it->second.ip;
    slots.erase(it);  // first: its cancel flag is gone with its session
    // Ended without presenting a known code (silent, a bad code): a strike.
    if (unauthorized) Strike(ip, Now());
}

int Admission::Total() {
    std::lock_guard<std::mutex> hold(lock);
    return static_cast<int>(slots.size());
}

int Admission::Unauthorized() {
    std::lock_guard<std::mutex> hold(lock);
    return static_cast<int>(unauthorizedTotal);
}

Admission& Admission::Service() {
    static Admission admission;
    return admission;
}

void SetRefusalInterval(int seconds) { refusalIntervalSec.store(seconds); }
void SetRefusalTracking(std::size_t addresses) { maxTracked.store(addresses ? addresses : 4096); }

namespace {
// Windows of devices are kept beside those of addresses under this prefix.
const char kDeviceKey[] = "device ";
std::mutex refusalsLock;
std::map<std::string, Refusals> windows;
std::deque<std::string> opened;  // addresses in the order their windows opened: oldest first

// Writes the summary of the oldest window and forgets it; the caller holds the lock.
void CloseOldest() {
    auto it = windows.find(opened.front());
    opened.pop_front();
    if (it == windows.end()) return;
    if (it->second.suppressed) {
        char text[200];
        if (it->first.compare(0, sizeof kDeviceKey - 1, kDeviceKey) == 0)
            std::snprintf(text, sizeof text, "%u more lines of failed sessions of device %s not logged one by one",
                          it->second.suppressed, it->first.c_str() + sizeof kDeviceKey - 1);
        else
            std::snprintf(text, sizeof text, "%u more refusals from %s not logged one by one",
                          it->second.suppressed, it->first.c_str());
        LogSummary(text);
    }
    windows.erase(it);
}
}  // namespace

void FlushRefusals() {
    std::lock_guard<std::mutex> hold(refusalsLock);
    while (!opened.empty()) CloseOldest();
}

namespace {
// The open window of `key`, expired ones closed first; the caller holds the lock.
Refusals& WindowOf(const std::string& key) {
    Clock::time_point now = Clock::now();
    auto interval = std::chrono::seconds(refusalIntervalSec.load());
    // Windows open in time order, so the expired ones are at the front.
    while (!opened.empty() && now - windows[opened.front()].since >= interval) CloseOldest();
    auto it = windows.find(key);
    if (it == windows.end()) {
        while (!opened.empty() && windows.size() >= maxTracked.load()) CloseOldest();
        it = windows.emplace(key, Refusals()).first;
        it->second.since = now;
        opened.push_back(key);
    }
    return it->second;
}
}  // namespace

bool LogRefusalNow(const std::string& address) {
    std::lock_guard<std::mutex> hold(refusalsLock);
    Refusals& w = WindowOf(address);
    if (w.logged < kLinesPerInterval) {
        ++w.logged;
        return true;
    }
    ++w.suppressed;
    return false;
}

bool DeviceKeepsFailing(const std::string& id) {
    std::lock_guard<std::mutex> hold(refusalsLock);
    return WindowOf(kDeviceKey + id).logged >= kLinesPerInterval;
}

void CountDeviceFailure(const std::string& id, unsigned linesNotLogged) {
    std::lock_guard<std::mutex> hold(refusalsLock);
    Refusals& w = WindowOf(kDeviceKey + id);
    if (w.logged < kLinesPerInterval) ++w.logged;
    w.suppressed += linesNotLogged;
}
