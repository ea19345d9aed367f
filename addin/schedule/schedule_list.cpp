#include "schedule/schedule_list.h"

#include <objbase.h>

#include <cstring>
#include <cwchar>

#include "server/device_id.h"
#include "velora_addin.h"

namespace {
const ULONGLONG kRearmPace = 20 * kTicksPerSecond;
const ULONGLONG kOpenWindow = 60 * kTicksPerSecond;  // a schedule without an end fires within its first minute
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

// The window of the day that begins at `midnight`, its end included.
void WindowOfDay(const Schedule& s, ULONGLONG midnight, ULONGLONG& start, ULONGLONG& end) {
  start = midnight + s.startOfDay;
  end = s.endOfDay != kNoTime ? midnight + s.endOfDay : start + kOpenWindow - 1;
}

void Disarm(Schedule& s) { s.nextFire = s.windowEnd = 0; }

// Arms the schedule for the start of the first listed day after the day that begins at
// `midnight`; unarmed when no day within two months is listed.
void ArmAfterDay(Schedule& s, ULONGLONG midnight) {
  for (int d = 1; d <= kDaysAhead; ++d) {
    ULONGLONG day = midnight + d * kTicksPerDay;
    if (!IsListedDay(s, day)) continue;
    WindowOfDay(s, day, s.windowStart, s.windowEnd);
    s.nextFire = s.windowStart;
    return;
  }
  Disarm(s);
}
}  // namespace

Schedule* ScheduleList::Find(const wchar_t* name) const {
  for (unsigned i = 0; i < Count(); ++i)
    if (CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, At(i)->name, -1, name, -1) == CSTR_EQUAL) return At(i);
  return nullptr;
}

bool ScheduleList::Set(const Schedule& schedule) {
  Schedule* slot = Find(schedule.name);
  if (!slot) slot = static_cast<Schedule*>(Add());
  if (!slot) return false;
  *slot = schedule;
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
  s->enabled = on ? TRUE : FALSE;
  if (on) Arm(*s, clock->Now(), kArmNow);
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

// Today's window when it is still open (or not yet open), else the next listed day's.
void ScheduleList::Arm(Schedule& s, ULONGLONG now, ArmKind kind) {
  if (!s.enabled) return;
  ULONGLONG today = Midnight(now);
  if (IsListedDay(s, today)) {
    ULONGLONG start, end;
    WindowOfDay(s, today, start, end);
    ULONGLONG next = kind == kArmNow ? now : now + s.interval;
    if (now < start || next <= end) {
      s.windowStart = start;
      s.windowEnd = end;
      s.nextFire = now < start ? start : next;
      return;
    }
  }
  ArmAfterDay(s, today);
}

void ScheduleList::ResetAfterEvent(Schedule& s, ULONGLONG now) {
  s.eventId = GUID();
  s.awaiting = FALSE;
  if (s.interval != 0) Arm(s, now, kArmAfterConfirmation);
  else ArmAfterDay(s, Midnight(s.windowStart));
}

void ScheduleList::Fire(Schedule& s, ULONGLONG now) {
  if (!s.confirm) {
    if (s.interval != 0) {
      // Paced from the planned instant, so late checks do not add up over the day.
      s.nextFire += s.interval;
      if (s.nextFire <= now) s.nextFire = now + s.interval;
      if (s.nextFire > s.windowEnd) ArmAfterDay(s, Midnight(s.windowStart));
    } else {
      ArmAfterDay(s, Midnight(s.windowStart));
    }
  } else if (!s.awaiting) {
    // The first event of a confirmed schedule gets its identifier; repeats reuse it.
    if (FAILED(CoCreateGuid(&s.eventId))) return;
    s.awaiting = TRUE;
  }
  Raise(s);
}

void ScheduleList::Raise(const Schedule& s) {
  if (!asyncEvent) return;
  BSTR source = SysAllocString(L"VLShedule");
  BSTR message = SysAllocStringLen(s.name, UINT(wcsnlen(s.name, sizeof(s.name) / sizeof(wchar_t))));
  BSTR data = SysAllocString(s.confirm ? FormatDeviceId(s.eventId).c_str() : L"");
  asyncEvent->ExternalEvent(source, message, data);
  SysFreeString(source);
  SysFreeString(message);
  SysFreeString(data);
}

// The clock went back: a schedule armed for a later day than the next listed one after
// today is brought forward (today's window, already served, stays served), and a repeat
// is not put off by more than its interval.
void ScheduleList::ClockWentBack(ULONGLONG now) {
  for (unsigned i = 0; i < Count(); ++i) {
    Schedule& s = *At(i);
    if (!s.enabled || s.awaiting || s.nextFire == 0) continue;
    if (s.interval != 0 && s.windowStart <= now && s.nextFire > now + s.interval) {
      s.nextFire = now + s.interval;
      continue;
    }
    Schedule next = s;
    ArmAfterDay(next, Midnight(now));
    if (next.nextFire != 0 && next.nextFire < s.windowStart) s = next;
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
      else Fire(s, now);
      continue;
    }
    if (s.nextFire == 0 || s.nextFire > now) continue;
    // A window that ended unserved (the clock moved forward past it, the machine slept) is
    // not served late: today's window if it is open, else the next day's.
    if (now > s.windowEnd) Arm(s, now, kArmNow);
    if (s.nextFire != 0 && s.nextFire <= now) Fire(s, now);
  }
  // The pass runs too when the clock went back behind the last one.
  if (lastRearm + kRearmPace < now || lastRearm > now) {
    lastRearm = now;
    for (unsigned i = 0; i < Count(); ++i)
      if (At(i)->enabled && At(i)->nextFire == 0) Arm(*At(i), now, kArmNow);
  }
}
