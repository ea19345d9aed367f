// The object's window-less thread timers: one for server polling at its own interval, one
// that checks the schedules every 5 s. Their messages are dispatched by the message loop of
// the thread that started them (1C's main thread), so ticks never run concurrently with a
// method call except inside a modal window of that call.
//
// Each object owns its timers: the callbacks find the object by the timer's identifier, so
// two objects of one 1C session each keep their polling and schedules, and releasing one
// stops only its own timers.
#include <map>
#include <mutex>

#include "com/addin.h"
#include "com/guard.h"
#include "schedule/schedule_list.h"
#include "server/server_link.h"

namespace {
std::mutex ownersLock;
std::map<UINT_PTR, CAddIn*>& TimerOwners() {
  static std::map<UINT_PTR, CAddIn*> owners;
  return owners;
}

CAddIn* OwnerOf(UINT_PTR id) {
  std::lock_guard<std::mutex> hold(ownersLock);
  auto found = TimerOwners().find(id);
  return found == TimerOwners().end() ? nullptr : found->second;
}

bool StartOwnedTimer(CAddIn* owner, UINT_PTR& slot, UINT interval, TIMERPROC proc) {
  if (slot != 0) return true;
  UINT_PTR id = SetTimer(nullptr, 0, interval, proc);
  if (id == 0) return false;
  bool recorded = Guarded(false, [&] {
    std::lock_guard<std::mutex> hold(ownersLock);
    TimerOwners()[id] = owner;
    return true;
  });
  if (!recorded) {
    KillTimer(nullptr, id);
    return false;
  }
  slot = id;
  return true;
}

void KillOwnedTimer(UINT_PTR& slot) {
  if (slot == 0) return;
  KillTimer(nullptr, slot);
  {
    std::lock_guard<std::mutex> hold(ownersLock);
    TimerOwners().erase(slot);
  }
  slot = 0;
}

void CALLBACK OnScheduleTimer(HWND, UINT, UINT_PTR id, DWORD) {
  CAddIn* addIn = OwnerOf(id);
  if (!addIn) {
    KillTimer(nullptr, id);
    return;
  }
  ++addIn->scheduleTicks;
  Guarded(0, [&] {
    if (addIn->schedules && addIn->schedules->Count() > 0) addIn->schedules->Check();
    return 0;
  });
}
}  // namespace

bool CAddIn::StartAddInTimer(UINT interval) { return StartOwnedTimer(this, timerId, interval, OnAddInTimer); }

bool CAddIn::StartScheduleTimer(UINT interval) {
  return StartOwnedTimer(this, scheduleTimerId, interval, OnScheduleTimer);
}

void CAddIn::KillPollTimer() { KillOwnedTimer(timerId); }

void CAddIn::KillScheduleTimer() { KillOwnedTimer(scheduleTimerId); }

void CAddIn::KillAddInTimer() {
  KillPollTimer();
  KillScheduleTimer();
}

void CALLBACK OnAddInTimer(HWND, UINT, UINT_PTR id, DWORD) {
  CAddIn* addIn = OwnerOf(id);
  if (!addIn) {
    // The object that started this timer is gone: nothing may tick on.
    KillTimer(nullptr, id);
    return;
  }
  ++addIn->timerTicks;
  // A tick that fails (out of memory on a huge Status.txt) is skipped; the next one tries again.
  Guarded(0, [&] {
    if (addIn->serverLink && addIn->serverLink->serverEnabled) addIn->serverLink->Poll();
    return 0;
  });
}
