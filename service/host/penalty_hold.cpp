#include "host/penalty_hold.h"

#include "host/answer_peek.h"

void PenaltyHold::SetGreeting(const std::string& frame, std::size_t answer, KnownCode test) {
    greeting = frame;
    answerBytes = answer;
    known = test;
}

void PenaltyHold::Hold(std::unique_ptr<CConnection> c, Clock::time_point until, std::size_t room) {
    if (!room) return;  // closed as it goes
    // Renewed as fast as it can connect, a ring of connections from a handheld's own address
    // turns a full hold over faster than the looks a few times a second: the one that goes is
    // looked at first, and a handheld's code found on it lets it in.
    while (held.size() >= room) {
        Held& first = held.front();
        if (!first.answered && Knows(*first.connection)) ready.push_back(std::move(first.connection));
        Remove(held.begin());
    }
    // A few bytes on a new connection: they fit its send buffer, so this never waits.
    if (known && !greeting.empty() &&
        NetSend(c->socket, greeting.data(), greeting.size()) != static_cast<long>(greeting.size()))
        return;  // gone already
    held.emplace_back();
    HeldList::iterator it = std::prev(held.end());
    it->connection = std::move(c);
    it->connection->greeted = known && !greeting.empty();
    it->due = due.emplace(until, it);
}

void PenaltyHold::Remove(HeldList::iterator it) {
    due.erase(it->due);
    held.erase(it);
}

void PenaltyHold::Expire(Clock::time_point now) {
    while (!due.empty() && due.begin()->first <= now) Remove(due.begin()->second);
}

bool PenaltyHold::Knows(const CConnection& c) const {
    std::uint8_t code[kMostAnswerBytes];
    return known && answerBytes && answerBytes <= sizeof code &&
           PeekAnswer(c.socket, answerBytes, code) == Answer::Whole && known(code, answerBytes);
}

std::vector<std::unique_ptr<CConnection>> PenaltyHold::Answered() {
    std::vector<std::unique_ptr<CConnection>> in = std::move(ready);
    ready.clear();
    if (!known || !answerBytes || answerBytes > kMostAnswerBytes || held.empty()) return in;
    std::vector<NetSocket> sockets;
    std::vector<HeldList::iterator> at;
    for (auto it = held.begin(); it != held.end(); ++it)
        if (!it->answered) {
            sockets.push_back(it->connection->socket);
            at.push_back(it);
        }
    std::vector<std::uint8_t> codes;
    std::vector<Answer> answers = PeekAnswers(sockets, answerBytes, &codes);
    for (std::size_t i = 0; i < at.size(); ++i) {
        if (answers[i] == Answer::Gone) {
            Remove(at[i]);  // its peer left
        } else if (answers[i] == Answer::Whole) {
            if (known(codes.data() + i * answerBytes, answerBytes)) {
                in.push_back(std::move(at[i]->connection));
                Remove(at[i]);
            } else {
                at[i]->answered = true;
            }
        }
    }
    return in;
}
