#include "host/waiting_room.h"

#include "host/admission.h"
#include "host/answer_peek.h"

std::unique_ptr<CConnection> WaitingRoom::Remove(Iterator it) {
    std::unique_ptr<CConnection> c = std::move(it->connection);
    auto count = waitingOf.find(c->peer.ip);
    if (count != waitingOf.end() && --count->second == 0) waitingOf.erase(count);
    entries.erase(it);
    return c;
}

void WaitingRoom::SetGreeting(const std::string& frame, std::size_t answer) {
    greeting = frame;
    answerBytes = answer;
}

bool WaitingRoom::Marked(std::uint32_t ip, Clock::time_point now, Admission* admission) {
    auto it = letGoUntil.find(ip);
    return (it != letGoUntil.end() && now < it->second) || admission->LostPlaceLately(ip);
}

void WaitingRoom::RememberLetGo(std::uint32_t ip, Clock::time_point now) {
    while (!letGoOrder.empty() && (letGoOrder.size() >= kMostLetGo || letGoOrder.front().until <= now)) {
        auto it = letGoUntil.find(letGoOrder.front().ip);
        if (it != letGoUntil.end() && it->second == letGoOrder.front().until) letGoUntil.erase(it);
        letGoOrder.pop_front();
    }
    Clock::time_point until = now + std::chrono::seconds(kLetGoSec);
    letGoUntil[ip] = until;
    letGoOrder.push_back(LetGo{ip, until});
}

WaitingRoom::Iterator WaitingRoom::Victim(std::uint32_t ip, Clock::time_point now) {
    // The newcomer's own address's first, when it has some waiting (an attacker renewing from
    // one address replaces its own); then those of an address that lost a place lately (an
    // attacker's more likely than a handheld's); each only once it has had kAnswerSec to
    // answer (a handheld behind an attacker's address answers within a round trip); then the
    // oldest of all. Never the newcomer: a room full of one connection from each of many
    // addresses would refuse every handheld at the door, while a handheld that gets in answers
    // within a round trip and leaves. One that has answered is passed over: its code came in
    // since the last look.
    Iterator first = entries.end();
    int peeks = 0;
    bool own = waitingOf.count(ip) != 0;
    for (int pass = own ? 0 : 1; pass < 3; ++pass) {
        for (Iterator it = entries.begin(); it != entries.end() && peeks < kPeeks; ++it) {
            bool preferred = pass == 0 ? it->connection->peer.ip == ip : it->marked;
            if (pass < 2 && (!preferred || now - it->since < std::chrono::seconds(kAnswerSec))) continue;
            if (first == entries.end()) first = it;
            ++peeks;
            Answer answer = PeekAnswer(it->connection->socket, answerBytes ? answerBytes : 1, nullptr);
            if (answer == Answer::Gone) {
                Remove(it);  // gave up waiting: its place is free
                return entries.end();
            }
            if (answer == Answer::None || !answerBytes) return it;
        }
    }
    return first;  // all looked at have answered: the total is full for them
}

std::unique_ptr<CConnection> WaitingRoom::Enter(std::unique_ptr<CConnection> c, Clock::time_point now,
                                                std::size_t room, std::uint32_t perAddress, Admission* admission) {
    std::uint32_t ip = c->peer.ip;
    auto own = waitingOf.find(ip);
    std::uint32_t ownCount = own == waitingOf.end() ? 0 : own->second;
    if (!room || ownCount >= perAddress) return c;
    // A few bytes on a new connection: they fit its send buffer, so this never waits.
    if (!greeting.empty()) {
        if (NetSend(c->socket, greeting.data(), greeting.size()) != static_cast<long>(greeting.size()))
            return nullptr;  // gone already: closed, and no one refused for it
        c->greeted = true;
    }
    std::unique_ptr<CConnection> gone;
    if (entries.size() >= room) {
        Iterator victim = Victim(ip, now);
        if (victim != entries.end()) {
            gone = Remove(victim);
            RememberLetGo(gone->peer.ip, now);
        }
    }
    ++waitingOf[ip];
    entries.push_back(Entry{std::move(c), now, Marked(ip, now, admission)});
    return gone;
}

WaitingRoom::Refused WaitingRoom::Expire(Clock::time_point now) {
    Refused ended;
    for (Iterator it = entries.begin(); it != entries.end();) {
        Iterator next = std::next(it);
        if (now - it->since >= std::chrono::seconds(kWaitSec)) ended.push_back(Remove(it));
        it = next;
    }
    return ended;
}

std::vector<WaitingRoom::Iterator> WaitingRoom::Look(Admission* admission) {
    std::vector<NetSocket> sockets;
    std::vector<Iterator> at;
    Clock::time_point now = Clock::now();
    for (Iterator it = entries.begin(); it != entries.end(); ++it) {
        it->marked = Marked(it->connection->peer.ip, now, admission);
        sockets.push_back(it->connection->socket);
        at.push_back(it);
    }
    std::vector<Answer> answers = PeekAnswers(sockets, answerBytes ? answerBytes : 1, nullptr);
    std::vector<Iterator> answered;
    for (std::size_t i = 0; i < at.size(); ++i) {
        if (answers[i] == Answer::Gone) {
            Remove(at[i]);  // gave up waiting: no place, no strike, no line
        } else if (answers[i] == Answer::Whole && answerBytes) {
            answered.push_back(at[i]);
        }
    }
    return answered;
}

std::unique_ptr<CConnection> WaitingRoom::Place(Admission* admission, std::uint32_t* displaced, Refused* refused) {
    // A whole device code needs no place in the pool: its session checks it at once.
    for (Iterator it : Look(admission)) {
        CConnection& c = *it->connection;
        Admission::Verdict verdict = Admission::Admitted;
        c.ticket = admission->AdmitAnswered(c.peer.ip, c.socket, &verdict);
        if (c.ticket) {
            c.admitted = admission;
            return Remove(it);
        }
        if (verdict != Admission::Penalized) return nullptr;  // the total is full
        refused->push_back(Remove(it));
    }
    // First those of addresses that have not lost a place lately, then the rest (who may take
    // only a place that is free, not one made by closing another's connection).
    for (int pass = 0; pass < 2; ++pass) {
        for (Iterator it = entries.begin(); it != entries.end();) {
            Iterator next = std::next(it);
            CConnection& c = *it->connection;
            if (it->marked != (pass == 1)) {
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
