// Refused connections of penalized addresses, held open without a thread until their address's
// penalty ends (and those over the share of an address in good standing, for a while): a peer that reconnects as soon as it is refused would otherwise get refusals as
// fast as it can connect, and each accept and close is dear (under Wine every one is a round
// trip to the wineserver that the handhelds' sessions wait behind). A penalty falls on an
// address, and a carrier's address is shared: so each is greeted, and one that answers with
// the code of a configured device is let in all the same (its session authorizes it, and with
// that its address is in good standing). A wrong code changes nothing: it stays held, and its
// peer, waiting for an answer, does not reconnect.
#pragma once
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/connection.h"

class PenaltyHold {
public:
    typedef std::chrono::steady_clock Clock;
    // Whether `code` (answerBytes of it) is a configured device's.
    typedef bool (*KnownCode)(const std::uint8_t* code, std::size_t length);

    // The greeting each gets as it is held, the length of a whole answer, and the test of it;
    // with none set, held connections are only held.
    void SetGreeting(const std::string& frame, std::size_t answerBytes, KnownCode known);
    // Holds `c` until `until`; when there is no room, the one held longest is closed for it,
    // or, when it has answered with a known code, kept for Answered.
    void Hold(std::unique_ptr<CConnection> c, Clock::time_point until, std::size_t room);
    // Closes those whose time has come.
    void Expire(Clock::time_point now);
    // Those that have answered with a known code, taken out (for the caller to admit); those
    // whose peer left are closed.
    std::vector<std::unique_ptr<CConnection>> Answered();
    std::size_t Size() const { return held.size(); }
    // Whether Hold took out some that answered with a known code.
    bool AnyAnswered() const { return !ready.empty(); }

private:
    struct Held;
    typedef std::list<Held> HeldList;
    typedef std::multimap<Clock::time_point, HeldList::iterator> DueMap;
    struct Held {
        std::unique_ptr<CConnection> connection;
        bool answered = false;  // with a code of no device: not looked at again
        DueMap::iterator due;
    };
    // Whether `c` has answered with a known code.
    bool Knows(const CConnection& c) const;
    void Remove(HeldList::iterator it);
    // In the order they came: a full hold lets the oldest go. Not by when each is due: all of
    // one address are due within a millisecond, in no order of their age, and letting the
    // first due go let a ring from a handheld's address close its connection in microseconds.
    HeldList held;
    DueMap due;
    std::vector<std::unique_ptr<CConnection>> ready;  // found by Hold
    std::string greeting;
    std::size_t answerBytes = 0;
    KnownCode known = nullptr;
};
