// One daily schedule: the record the schedule list holds, and the parsing of SheduleSet's
// name, period and times into it.
#pragma once
#include <windows.h>

#include <string>

// Times are local FILETIME counts (100 ns); "none" is all bits set.
const ULONGLONG kNoTime = ~0ULL;
// The end of the day as an end time: the last instant before the next midnight.
const ULONGLONG kEndOfDay = 24ULL * 3600ULL * 10000000ULL - 1;

struct Schedule {
  wchar_t name[128];
  LONG periodKind;  // 1 days of the week (Monday 1 .. Sunday 7), 2 days of the month
  DWORD servedLow;  // with servedHigh: see Served()
  ULONGLONG startOfDay;
  ULONGLONG endOfDay;  // kNoTime: no end
  BYTE days[32];       // day numbers, unused entries 0
  LONG confirm;        // every event waits for SheduleConfirm
  DWORD servedHigh;
  ULONGLONG interval;  // 0: once a day
  ULONGLONG windowStart;
  ULONGLONG nextFire;   // 0: not armed
  ULONGLONG windowEnd;  // 0: none
  GUID eventId;         // the event that awaits confirmation
  BOOL enabled;
  BOOL awaiting;
};
static_assert(sizeof(Schedule) == 376, "the schedule list holds 376-byte records");

// The start of the last window that raised an event (0: none), kept in the record's two
// spare alignment words so the record keeps its size. A window is served once: neither a
// clock put back nor a schedule set or enabled again serves it a second time.
inline ULONGLONG Served(const Schedule& s) { return (ULONGLONG(s.servedHigh) << 32) | s.servedLow; }
inline void SetServed(Schedule& s, ULONGLONG start) {
  s.servedLow = DWORD(start);
  s.servedHigh = DWORD(start >> 32);
}

// SheduleSet's result codes.
enum ScheduleResult : long {
  kScheduleOk = 0,
  kScheduleNoList = 100,
  kScheduleWrongType = 111,
  kScheduleBadName = 112,
  kScheduleBadPeriod = 113,
  kScheduleBadDay = 114,
  kScheduleTooManyDays = 115,
  kScheduleBadTime = 116,
  kScheduleBadInterval = 117,
  kScheduleCannotAdd = 118,
  kScheduleNotFound = 119,
};

// Fills a cleared, disabled record from SheduleSet's parameters; kScheduleOk or the code
// of the first fault.
long ParseSchedule(const std::wstring& name, const std::wstring& period, const std::wstring& times, long confirm,
                   Schedule& out);
