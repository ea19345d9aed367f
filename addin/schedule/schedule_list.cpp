#include "schedule/schedule_list.h"

#include <objbase.h>

#include <cstring>
#include <cwchar>

#include "server/device_id.h"
#include "velora_addin.h"

namespace {
const ULONGLONG kRearmPace = 20 * kTicksPerSecond;
const ULONGLONG kOpenWindow = 60 * kTicksPerSecond;  // a schedule without an end fires within its first minute
// A check this close after an event's planned instant serves it as planned: the timer ticks
// every 5 s and 1C may hold its message loop for a while. Later than that the event is late
// (its window still open) or missed (its window closed unseen: the machine slept).
const ULONGLONG kLateAfter = 120 * kTicksPerSecond;
const int kDaysAhead = 62;  // far enough for any listed day of the month (the 31st, two months apart)

ULONGLONG Midnight(ULONGLONG now) { return now - now % kTicksPerDay; }

// The day's number in the schedule's period kind.
int DayNumber(const Schedule& s, ULONGLONG midnight) {
  SYSTEMTIME t = CountToLocalTime(midnight);
  if (s.periodKind == 1) return t.wDayOfWeek == 0 ? 7 : t.wDayOfWeek;
  return t.wDay;
}

bool IsListedDay(const Schedule& s, ULONGLONG midnight) {
  int day = DayNumber(s, midnight);
  int entries = s.periodKind == 1 ? 7 : 31;
  for (int i = 0; i < entries; ++i)
    if (s.days[i] == day) return true;
  return false;
}

void Disarm(Schedule& s) { s.nextFire = s.windowEnd = 0; }

enum ArmKind { kArmFromNow, kArmAtStart };

// Arms the schedule for its first window that has not ended by `now` and was not served:
// from yesterday's (a window may run past midnight) to two months ahead; unarmed when none.
// A window already open fires at once when the schedule is enabled (kArmFromNow); after an
// event it keeps its planned start (kArmAtStart), so a late check sees how late it is.
void Arm(Schedule& s, ULONGLONG now, ArmKind kind) {
  if (!s.enabled) return;
  // A window served more than a day ahead of now was served under a clock that was wrong.
  if (Served(s) > now + kTicksPerDay) SetServed(s, 0);
  ULONGLONG yesterday = Midnight(now) - kTicksPerDay;
  for (int d = 0; d <= kDaysAhead + 1; ++d) {
    ULONGLONG day = yesterday + ULONGLONG(d) * kTicksPerDay;
    if (!IsListedDay(s, day)) continue;
    ULONGLONG start = day + s.startOfDay;
    ULONGLONG end = s.endOfDay != kNoTime ? day + s.endOfDay : start + kOpenWindow - 1;
    if (end < now || start <= Served(s)) continue;
    s.windowStart = start;
    s.windowEnd = end;
    s.nextFire = kind == kArmFromNow && start < now ? now : start;
    return;
  }
  Disarm(s);
}

// The first repeat of the window's grid after `now` (now at or after the window's start):
// repeats keep to their planned instants however late a check comes.
ULONGLONG RepeatAfter(const Schedule& s, ULONGLONG now) {
  return s.windowStart + ((now - s.windowStart) / s.interval + 1) * s.interval;
}

std::wstring PlannedText(const wchar_t* kind, ULONGLONG planned) {
  SYSTEMTIME t = CountToLocalTime(planned);
  wchar_t text[48];
  swprintf(text, 48, L"%ls %04u-%02u-%02u %02u:%02u:%02u", kind, t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
           t.wSecond);
  return text;
}
}  // namespace

Schedule* ScheduleList::Find(const wchar_t* name) const {
  for (unsigned i = 0; i < Count(); ++i)
    if (CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, At(i)->name, -1, name, -1) == CSTR_EQUAL) return At(i);
  return nullptr;
}

bool ScheduleList::Set(const Schedule& schedule) {
  Schedule* slot = Find(schedule.name);
  // A schedule set again under its name keeps the memory of the window it served.
  ULONGLONG served = slot ? Served(*slot) : 0;
  if (!slot) slot = static_cast<Schedule*>(Add());
  if (!slot) return false;
  *slot = schedule;
  SetServed(*slot, served);
  slot->enabled = FALSE;
  Disarm(*slot);
  return true;
}

bool ScheduleList::Remove(const wchar_t* name) {
  Schedule* s = Find(name);
  if (!s) return false;
  RemoveAt(unsigned(s - At(0)));
  return true;
}

void ScheduleList::RemoveAll() {
  while (Count() > 0) RemoveAt(Count() - 1);
}

long ScheduleList::Enable(const wchar_t* name, bool on) {
  Schedule* s = Find(name);
  if (!s) return kScheduleNotFound;
  if (on && s->enabled) return kScheduleOk;  // already running: nothing is re-armed
  s->enabled = on ? TRUE : FALSE;
  if (on) Arm(*s, clock->Now(), kArmFromNow);
  return kScheduleOk;
}

long ScheduleList::Confirm(const GUID& eventId) {
  for (unsigned i = 0; i < Count(); ++i) {
    Schedule& s = *At(i);
    if (s.awaiting && std::memcmp(&s.eventId, &eventId, sizeof eventId) == 0) {
      ResetAfterEvent(s, clock->Now());
      return kScheduleOk;
    }
  }
  return kScheduleNotFound;
}

// A confirmed (or expired) event: with an interval the window goes on an interval after
// now, whichever day it began on; else the next window.
void ScheduleList::ResetAfterEvent(Schedule& s, ULONGLONG now) {
  s.eventId = GUID();
  s.awaiting = FALSE;
  if (s.interval != 0 && now + s.interval <= s.windowEnd) s.nextFire = now + s.interval;
  else Arm(s, now, kArmAtStart);
}

// The planned instant nextFire has come: one event, on time, late or missed, and the
// schedule armed for its next instant after now (the ones in between are not raised).
void ScheduleList::Serve(Schedule& s, ULONGLONG now) {
  ULONGLONG planned = s.nextFire;
  bool late = now - planned > kLateAfter;
  if (late && now > s.windowEnd) {
    SetServed(s, s.windowStart);
    Arm(s, now, kArmAtStart);
    Raise(s, kMissed, planned);
    return;
  }
  EventKind kind = late ? kLate : kOnTime;
  if (s.confirm) {
    // The first event of a confirmed schedule gets its identifier; repeats reuse it.
    if (FAILED(CoCreateGuid(&s.eventId))) return;
    s.awaiting = TRUE;
    SetServed(s, s.windowStart);
    Raise(s, kind, planned);
    return;
  }
  SetServed(s, s.windowStart);
  if (s.interval != 0 && RepeatAfter(s, now) <= s.windowEnd) s.nextFire = RepeatAfter(s, now);
  else Arm(s, now, kArmAtStart);
  Raise(s, kind, planned);
}

// Data: a confirmed event's identifier; else empty, or the planned instant after "late" or
// "missed" when the check came more than two minutes after it.
void ScheduleList::Raise(const Schedule& s, EventKind kind, ULONGLONG planned) {
  if (!asyncEvent) return;
  std::wstring text;
  if (s.confirm && kind != kMissed) text = FormatDeviceId(s.eventId);
  else if (kind == kLate) text = PlannedText(L"late", planned);
  else if (kind == kMissed) text = PlannedText(L"missed", planned);
  BSTR source = SysAllocString(L"VLShedule");
  BSTR message = SysAllocStringLen(s.name, UINT(wcsnlen(s.name, sizeof(s.name) / sizeof(wchar_t))));
  BSTR data = SysAllocString(text.c_str());
  asyncEvent->ExternalEvent(source, message, data);
  SysFreeString(source);
  SysFreeString(message);
  SysFreeString(data);
}

// The clock went back: every schedule is armed afresh from now, skipping the windows it
// served. A window in progress keeps its grid, its next repeat at most an interval away.
void ScheduleList::ClockWentBack(ULONGLONG now) {
  for (unsigned i = 0; i < Count(); ++i) {
    Schedule& s = *At(i);
    if (!s.enabled || s.awaiting) continue;
    if (s.nextFire != 0 && s.interval != 0 && s.windowStart <= now && now <= s.windowEnd) {
      if (RepeatAfter(s, now) < s.nextFire) s.nextFire = RepeatAfter(s, now);
      continue;
    }
    Arm(s, now, kArmAtStart);
  }
}

void ScheduleList::Check() {
  ULONGLONG now = clock->Now();
  if (now < lastCheck) ClockWentBack(now);
  lastCheck = now;
  for (unsigned i = 0; i < Count(); ++i) {
    Schedule& s = *At(i);
    if (!s.enabled) continue;
    if (s.awaiting) {
      if (now > s.windowEnd) ResetAfterEvent(s, now);
      else Raise(s, kOnTime, s.nextFire);
      continue;
    }
    if (s.nextFire != 0 && s.nextFire <= now) Serve(s, now);
  }
  // The pass runs too when the clock went back behind the last one.
  if (lastRearm + kRearmPace < now || lastRearm > now) {
    lastRearm = now;
    for (unsigned i = 0; i < Count(); ++i)
      if (At(i)->enabled && At(i)->nextFire == 0) Arm(*At(i), now, kArmFromNow);
  }
}
