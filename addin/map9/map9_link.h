// The interop with the separate Map9 map program (methods 67 to 69): the program writes a
// request into "Map9FileMapping" and signals "Map9CommandEvent"; a listener thread turns
// it into a "Map9" event of the host; 1C answers through Map9EndOperation, which writes
// the result back and signals "Map9ReturnEvent". One listener per session, by a mutex.
//
// The listener shares the link's state and holds the DLL loaded until it ends, so an
// object released while its listener is still busy frees nothing the listener uses.
#pragma once
#include <windows.h>

#include <memory>
#include <vector>

struct IAsyncEvent;

class Map9Link {
 public:
  Map9Link();
  virtual ~Map9Link();
  Map9Link(const Map9Link&) = delete;
  Map9Link& operator=(const Map9Link&) = delete;

  // The host's event sink for "Map9" events (not owned; null when none or after Done).
  void SetEventSink(IAsyncEvent* sink);
  IAsyncEvent* EventSink();

  void Enable();
  void Disable();
  void EndOperation(long result);

  // Listener threads of this object still running (diagnostics for the tests).
  size_t RunningListeners();

  struct State;

 private:
  void PruneListeners();

  std::shared_ptr<State> state;
  std::vector<HANDLE> listeners;
};
