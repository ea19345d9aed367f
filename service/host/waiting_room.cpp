#include "host/waiting_room.h"

#include "host/admission.h"

std::unique_ptr<CConnection> WaitingRoom::Remove(Iterator it) {
    std::unique_ptr<CConnection> c = std::move(it->connection);
    auto count = waitingOf.find(c->peer.ip);
    if (count != waitingOf.end() && --count->second == 0) waitingOf.erase(count);
    entries.erase(it);
    return c;
}

std::unique_ptr<CConnection> WaitingRoom::Enter(std::unique_ptr<CConnection> c, Clock::time_point until,
                                                std::size_t room, std::uint32_t perAddress, Admission* admission) {
    std::uint32_t ip = c->peer.ip;
    auto own = waitingOf.find(ip);
    std::uint32_t ownCount = own == waitingOf.end() ? 0 : own->second;
    if (!room || ownCount >= perAddress) return c;
    std::unique_ptr<CConnection> gone;
    if (entries.size() >= room) {
        // Full: an address that lost a silent connection to make room lately is an attacker's
        // more likely than a handheld's; else the address that crowds the room most.
        Iterator victim = entries.end();
        for (Iterator it = entries.begin(); it != entries.end(); ++it)
            if (admission->LostPlaceLately(it->connection->peer.ip)) {
                victim = it;
                break;
            }
        if (victim == entries.end()) {
            std::uint32_t most = 0, crowded = 0;
            for (const auto& w : waitingOf)
                if (w.second > most) most = w.second, crowded = w.first;
            if (most < ownCount + 2) return c;
            for (Iterator it = entries.begin(); it != entries.end(); ++it)
                if (it->connection->peer.ip == crowded) {
                    victim = it;
                    break;
                }
        }
        gone = Remove(victim);
    }
    ++waitingOf[ip];
    entries.push_back(Entry{std::move(c), until});
    return gone;
}

WaitingRoom::Refused WaitingRoom::Expire(Clock::time_point now) {
    Refused ended;
    for (Iterator it = entries.begin(); it != entries.end();) {
        Iterator next = std::next(it);
        if (it->until <= now) ended.push_back(Remove(it));
        it = next;
    }
    return ended;
}

std::unique_ptr<CConnection> WaitingRoom::Place(Admission* admission, std::uint32_t* displaced, Refused* refused) {
    // First those of addresses that have not lost a place lately, then the rest (who may take
    // only a place that is free, not one made by closing another's connection).
    for (int pass = 0; pass < 2; ++pass) {
        for (Iterator it = entries.begin(); it != entries.end();) {
            Iterator next = std::next(it);
            CConnection& c = *it->connection;
            if (admission->LostPlaceLately(c.peer.ip) != (pass == 1)) {
                it = next;
                continue;
            }
            if (NetPeerGone(c.socket)) {  // gave up waiting: no place, no strike, no line
                Remove(it);
                it = next;
                continue;
            }
            Admission::Verdict verdict = Admission::Admitted;
            c.ticket = admission->AdmitWaiting(c.peer.ip, c.socket, &verdict, displaced);
            if (c.ticket) {
                c.admitted = admission;
                return Remove(it);
            }
            if (verdict == Admission::Penalized) {
                refused->push_back(Remove(it));
            } else if (verdict != Admission::OverAddress) {
                return nullptr;  // no place now for anyone (its address's share only stops it)
            }
            it = next;
        }
    }
    return nullptr;
}
