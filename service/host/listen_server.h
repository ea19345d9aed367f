// The set of TCP listeners of the service (one in practice) and their accept threads.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/net.h"

class Admission;
class CConnection;
class PenaltyHold;
class WaitingRoom;

struct ListenerEntry {
    NetAddress address;              // any local address, the listener's port
    NetSocket socket = 0;
    std::atomic<bool> running{false};  // set by Listen, cleared by Stop and the destructor
    std::atomic<bool> paused{false};   // while set nothing is accepted; clients wait in the backlog
    std::atomic<int> timeoutMs{0};     // given to every accepted connection
    std::atomic<unsigned> acceptFailures{0};  // accepts that failed (other than "would block")
    std::thread acceptThread;
};

// Runs on a new thread for every accepted connection and owns it from then on.
typedef int (*SessionFunction)(CConnection* connection);

// Takes one connection from a listening socket: its socket, or 0 with the error in *error.
// NetAccept by default; a test puts its own in front of it to give the real listener the
// errors a busy system gives (connections reset before the accept, descriptors run out).
typedef NetSocket (*AcceptCall)(NetSocket listener, NetAddress* peer, int* error);

class CListenServer {
public:
    CListenServer() = default;
    CListenServer(const CListenServer&) = delete;
    CListenServer& operator=(const CListenServer&) = delete;
    // Stops every listener, waits for its accept thread and closes its socket.
    ~CListenServer();

    void SetSessionFunction(SessionFunction fn) { session_ = fn; }
    // Counted up by the accept thread before a session thread starts (the session counts it
    // down at its end), so a stop that finds the count at 0 cannot miss a session just
    // accepted.
    void SetSessionCounter(std::atomic<int>* counter) { counter_ = counter; }
    // Connections beyond its limits are closed at once, before any thread is made for them.
    void SetAdmission(Admission* a) { admission_ = a; }
    void SetAcceptCall(AcceptCall call) { accept_ = call; }
    // The greeting a connection that waits for a place, or is held for its address's penalty,
    // gets at once, the length of a whole answer to it, and the test of a device's code (see
    // WaitingRoom and PenaltyHold); before Start.
    typedef bool (*KnownCode)(const std::uint8_t* code, std::size_t length);
    void SetGreeting(const std::string& frame, std::size_t answerBytes, KnownCode known) {
        greeting_ = frame;
        answerBytes_ = answerBytes;
        knownCode_ = known;
    }
    // Adds a listener for `port`; with startNow it also opens it (time-out 30000 ms).
    bool Start(std::uint16_t port, bool startNow);
    // Binds and listens on the port and starts the accept thread. On failure the error text
    // "Ошибка запуска сервера. %s (%d)" (or the listen error code) is stored and printed and
    // the entry is removed.
    bool Listen(std::uint16_t port);
    bool Pause(std::uint16_t port, bool on);
    bool Stop(std::uint16_t port);
    // Closes one listener for good: its accept thread ends and its port is free again
    // (connections it accepted go on).
    void Remove(std::uint16_t port);
    void SetTimeout(std::uint16_t port, int ms);
    ListenerEntry* Find(std::uint16_t port);

private:
    void AcceptLoop(ListenerEntry* entry);
    void AcceptUntilStopped(ListenerEntry* entry);
    void Fail(std::uint16_t port, ListenerEntry* entry, const char* text);
    NetSocket Accept(NetSocket listener, NetAddress* peer, int* error);
    // Starts the session thread of an admitted connection; false (connection dropped) when
    // there is no thread for it.
    bool StartSession(std::unique_ptr<CConnection> connection);
    // Lets in those waiting that can be: codes of penalized addresses' held connections, then
    // the waiting room's (see WaitingRoom::Place).
    void PlaceWaiting(Admission* admission, PenaltyHold* held, WaitingRoom* waiting);

    std::mutex mutex_;  // guards the map, not the entries' flags
    std::map<std::uint16_t, std::unique_ptr<ListenerEntry>> entries_;
    std::atomic<SessionFunction> session_{nullptr};
    std::atomic<std::atomic<int>*> counter_{nullptr};
    std::atomic<Admission*> admission_{nullptr};
    std::atomic<AcceptCall> accept_{nullptr};
    std::string greeting_;  // set before the accept threads start, read by them only
    std::size_t answerBytes_ = 0;
    KnownCode knownCode_ = nullptr;
};

// Whether a failed accept lost only that connection (reset or aborted by its peer, a network
// error of its own): the listener takes the next at once instead of backing off as it does
// when descriptors or buffers run out.
bool AcceptErrorOfOneConnection(int error);

// The text of the socket error table for a Winsock error number.
const char* ListenErrorText(int error);
