#include "host/penalty_hold.h"

void PenaltyHold::SetGreeting(const std::string& frame, std::size_t answer, KnownCode test) {
    greeting = frame;
    answerBytes = answer;
    known = test;
}

void PenaltyHold::Hold(std::unique_ptr<CConnection> c, Clock::time_point until, std::size_t room) {
    if (!room) return;  // closed as it goes
    while (held.size() >= room) held.erase(held.begin());
    // A few bytes on a new connection: they fit its send buffer, so this never waits.
    if (known && !greeting.empty() &&
        NetSend(c->socket, greeting.data(), greeting.size()) != static_cast<long>(greeting.size()))
        return;  // gone already
    Held h;
    h.connection = std::move(c);
    h.connection->greeted = known && !greeting.empty();
    held.emplace(until, std::move(h));
}

void PenaltyHold::Expire(Clock::time_point now) {
    while (!held.empty() && held.begin()->first <= now) held.erase(held.begin());
}

std::vector<std::unique_ptr<CConnection>> PenaltyHold::Answered() {
    std::vector<std::unique_ptr<CConnection>> in;
    if (!known || held.empty()) return in;
    std::vector<NetSocket> sockets;
    std::vector<decltype(held)::iterator> at;
    for (auto it = held.begin(); it != held.end(); ++it)
        if (!it->second.answered) {
            sockets.push_back(it->second.connection->socket);
            at.push_back(it);
        }
    if (sockets.empty()) return in;
    std::unique_ptr<bool[]> ready(new bool[sockets.size()]);
    if (NetPollReadable(sockets.data(), sockets.size(), ready.get()) <= 0) return in;
    std::uint8_t code[64];
    std::size_t want = answerBytes <= sizeof code ? answerBytes : sizeof code;
    for (std::size_t i = 0; i < at.size(); ++i) {
        if (!ready[i]) continue;
        long n = NetPeek(sockets[i], code, want);
        if (n == 0 || n == -2) {
            held.erase(at[i]);  // its peer left
        } else if (n >= static_cast<long>(want)) {
            if (known(code, want)) {
                in.push_back(std::move(at[i]->second.connection));
                held.erase(at[i]);
            } else {
                at[i]->second.answered = true;
            }
        }
    }
    return in;
}
