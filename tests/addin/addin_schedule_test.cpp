// Schedules: SheduleSet's answers through the host emulator; the parsed records and the
// firing rules with a clock the test sets and steps, on the component's linked code with
// the host's connection receiving the events; and one run with the real clock and timer.
#include <algorithm>
#include <cstring>
#include <random>

#include "com/addin.h"
#include "addin_fixture.h"
#include "schedule/schedule_list.h"
#include "server/server_link.h"

namespace {
enum { kEnableServer = 47, kDisableServer = 48, kSet = 77, kRemove = 78, kEnable = 79, kConfirm = 80 };
const ULONGLONG kSecond = kTicksPerSecond;

long CallLong(ILanguageExtender* extender, long method, const std::vector<Variant>& args) {
  SAFEARRAY* array = MakeParamArray(args);
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(S_OK, extender->CallAsFunc(method, &result, &array));
  SafeArrayDestroy(array);
  EXPECT_EQ(VT_I4, V_VT(&result));
  long value = V_VT(&result) == VT_I4 ? V_I4(&result) : -12345;
  VariantClear(&result);
  return value;
}

class ScheduleCodes : public AddInTest {
 protected:
  long Call(long method, const std::vector<Variant>& args) { return CallLong(Ext(), method, args); }
};

TEST_F(ScheduleCodes, SheduleSetAnswersEachCodeForItsInput) {
  std::wstring month32 = L"DayOfMonth";
  for (int d = 1; d <= 31; ++d) month32 += L"," + std::to_wstring(d);
  const struct {
    Variant name, period, times, confirm;
    long code;
  } cases[] = {
      {Variant(L"ok"), Variant(L"DayOfWeek,1,2"), Variant(L"8:00"), Variant(0L), 0},
      {Variant(std::wstring(127, L'я')), Variant(L"dayofmonth, 1"), Variant(L"8"), Variant(1L), 0},
      {Variant(5L), Variant(L"DayOfWeek,1"), Variant(L"8:00"), Variant(0L), 111},
      {Variant(L"ok"), Variant(1L), Variant(L"8:00"), Variant(0L), 111},
      {Variant(L"ok"), Variant(L"DayOfWeek,1"), Variant(8L), Variant(0L), 111},
      {Variant(L"ok"), Variant(L"DayOfWeek,1"), Variant(L"8:00"), Variant(L"1"), 111},
      {Variant(L"ok"), Variant(L"DayOfWeek,1"), Variant(L"8:00"), Variant(), 111},
      {Variant(L"x"), Variant(L"DayOfWeek,1"), Variant(L"8:00"), Variant(0L), 112},
      {Variant(std::wstring(128, L'a')), Variant(L"DayOfWeek,1"), Variant(L"8:00"), Variant(0L), 112},
      {Variant(L"ok"), Variant(L"Weekly,1"), Variant(L"8:00"), Variant(0L), 113},
      {Variant(L"ok"), Variant(L" DayOfWeek,1"), Variant(L"8:00"), Variant(0L), 113},
      {Variant(L"ok"), Variant(L"DayOfWeek,8"), Variant(L"8:00"), Variant(0L), 114},
      {Variant(L"ok"), Variant(L"DayOfMonth,32"), Variant(L"8:00"), Variant(0L), 114},
      {Variant(L"ok"), Variant(month32 + L",1"), Variant(L"8:00"), Variant(0L), 115},
      {Variant(L"ok"), Variant(L"DayOfWeek,1,2,3,4,5,6,7,1"), Variant(L"8:00"), Variant(0L), 115},
      {Variant(L"ok"), Variant(L"DayOfWeek,1"), Variant(L"24:00"), Variant(0L), 116},
      {Variant(L"ok"), Variant(L"DayOfWeek,1"), Variant(L"8:60"), Variant(0L), 116},
      {Variant(L"ok"), Variant(L"DayOfWeek,1"), Variant(L"8:00:60"), Variant(0L), 116},
      {Variant(L"ok"), Variant(L"DayOfWeek,1"), Variant(L"eight"), Variant(0L), 116},
      {Variant(L"ok"), Variant(L"DayOfWeek,1"), Variant(L"8:00,7:59"), Variant(0L), 116},
      {Variant(L"ok"), Variant(L"DayOfWeek,1"), Variant(L"8:00,+24"), Variant(0L), 116},
      {Variant(L"ok"), Variant(L"DayOfWeek,1"), Variant(L"8:00,9:00,0:61"), Variant(0L), 117},
      {Variant(L"ok"), Variant(L"DayOfWeek,1"), Variant(L"8:00,9:00,often"), Variant(0L), 117},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.Text() + L" " + c.period.Text() + L" " + c.times.Text() + L" " + c.confirm.Text());
    EXPECT_EQ(c.code, Call(kSet, {c.name, c.period, c.times, c.confirm}));
  }
}

TEST_F(ScheduleCodes, EnableRemoveAndConfirmRefuseWhatTheyCannotUse) {
  ASSERT_EQ(0, Call(kSet, {Variant(L"Утро"), Variant(L"DayOfWeek,1"), Variant(L"8:00"), Variant(1L)}));
  EXPECT_EQ(0, Call(kEnable, {Variant(L"утро"), Variant(1L)}));  // names in any case
  EXPECT_EQ(119, Call(kEnable, {Variant(L"вечер"), Variant(1L)}));
  EXPECT_EQ(111, Call(kEnable, {Variant(L"Утро"), Variant(L"1")}));
  EXPECT_EQ(111, Call(kEnable, {Variant(1L), Variant(1L)}));
  EXPECT_EQ(111, Call(kConfirm, {Variant(1L)}));
  EXPECT_EQ(119, Call(kConfirm, {Variant(L"5E1F0000-0000-4000-8000-000000000001")}));
  EXPECT_EQ(119, Call(kConfirm, {Variant(L"no identifier")}));
  EXPECT_EQ(111, Call(kRemove, {Variant(1.5)}));
  EXPECT_EQ(119, Call(kRemove, {Variant(L"вечер")}));
  EXPECT_EQ(0, Call(kRemove, {Variant(L"УТРО")}));
  EXPECT_EQ(119, Call(kEnable, {Variant(L"Утро"), Variant(1L)}));
}

// A local clock the test sets and steps.
class TestClock : public LocalClock {
 public:
  ULONGLONG Now() const override { return now; }
  void Set(WORD day, WORD hour, WORD minute, WORD second) {  // of December 2026 (the 6th a Sunday)
    SYSTEMTIME t = {};
    t.wYear = 2026, t.wMonth = 12, t.wDay = day, t.wHour = hour, t.wMinute = minute, t.wSecond = second;
    now = LocalTimeToCount(t);
  }
  ULONGLONG now = 0;
};

struct Fired {
  std::wstring name, data;
  ULONGLONG at;
};

// The component from the linked code, Init with the host's connection, and the test clock.
class ScheduleRules : public ::testing::Test {
 protected:
  void SetUp() override {
    HostOptions options;
    options.eventBufferDepth = 1000;
    connection = HostConnection::Create(options);
    addIn = new CAddIn();
    ASSERT_EQ(S_OK, addIn->Init(connection));
    addIn->schedules->clock = &clock;
  }
  void TearDown() override {
    addIn->Done();
    addIn->Release();
    connection->Release();
  }
  long Call(long method, const std::vector<Variant>& args) { return CallLong(addIn, method, args); }
  void Proc(long method, const std::vector<Variant>& args) {
    SAFEARRAY* array = MakeParamArray(args);
    EXPECT_EQ(S_OK, addIn->CallAsProc(method, &array));
    SafeArrayDestroy(array);
  }
  long Set(const wchar_t* name, const wchar_t* period, const wchar_t* times, long confirm = 0) {
    return Call(kSet, {Variant(name), Variant(period), Variant(times), Variant(confirm)});
  }
  void Enable(const wchar_t* name) { ASSERT_EQ(0, Call(kEnable, {Variant(name), Variant(1L)})); }
  void Disable(const wchar_t* name) { ASSERT_EQ(0, Call(kEnable, {Variant(name), Variant(0L)})); }
  const Schedule& Record(const wchar_t* name) {
    static Schedule none = {};
    Schedule* s = addIn->schedules->Find(name);
    EXPECT_NE(nullptr, s) << "no schedule";
    return s ? *s : none;
  }
  // One timer check at the clock's time; the events it raised.
  std::vector<Fired> Check() {
    addIn->schedules->Check();
    std::vector<Fired> fired;
    HostEvent e;
    while (connection->PopEvent(e)) {
      EXPECT_EQ(L"VLShedule", e.source);
      fired.push_back({e.message, e.data, clock.now});
    }
    return fired;
  }
  // Checks every five seconds from now until `seconds` have passed (the first at now + 5 s).
  std::vector<Fired> Run(ULONGLONG seconds) {
    std::vector<Fired> all;
    for (ULONGLONG t = 0; t < seconds; t += 5) {
      clock.now += 5 * kSecond;
      for (const Fired& f : Check()) all.push_back(f);
    }
    return all;
  }
  ULONGLONG At(WORD day, WORD hour, WORD minute, WORD second) {
    TestClock t;
    t.Set(day, hour, minute, second);
    return t.now;
  }

  TestClock clock;
  CAddIn* addIn = nullptr;
  HostConnection* connection = nullptr;
};

TEST_F(ScheduleRules, SetParsesPeriodsTimesAndConfirmation) {
  const ULONGLONG h = 3600 * kSecond, m = 60 * kSecond;
  ASSERT_EQ(0, Set(L"week", L"DayOfWeek, 1, 3 ,5,x,-2", L"8:30,+1:15"));
  const Schedule& week = Record(L"week");
  EXPECT_EQ(1, week.periodKind);
  EXPECT_EQ(0, std::memcmp(week.days, "\x01\x03\x05\0", 4));
  EXPECT_EQ(8 * h + 30 * m, week.startOfDay);
  EXPECT_EQ(9 * h + 45 * m, week.endOfDay);
  EXPECT_EQ(0u, week.interval);

  ASSERT_EQ(0, Set(L"month", L"DAYOFMONTH,31,15", L"8.00.30,12-00,0:30", 1));
  const Schedule& month = Record(L"month");
  EXPECT_EQ(2, month.periodKind);
  EXPECT_EQ(0, std::memcmp(month.days, "\x1F\x0F\0", 3));
  EXPECT_EQ(8 * h + 30 * kSecond, month.startOfDay);
  EXPECT_EQ(12 * h, month.endOfDay);
  EXPECT_EQ(30 * m, month.interval);
  EXPECT_EQ(1, month.confirm);

  // Confirmation: cleared by an interval under a minute; a minute's window without an end.
  ASSERT_EQ(0, Set(L"fast", L"DayOfWeek,1", L"8:00,9:00,0:0:59", 1));
  EXPECT_EQ(0, Record(L"fast").confirm);
  ASSERT_EQ(0, Set(L"slow", L"DayOfWeek,1", L"8:00,9:00,0:1", 1));
  EXPECT_EQ(1, Record(L"slow").confirm);
  ASSERT_EQ(0, Set(L"open", L"DayOfWeek,1", L"8:00", 1));
  EXPECT_EQ(8 * h + m, Record(L"open").endOfDay);
  ASSERT_EQ(0, Set(L"unconfirmed", L"DayOfWeek,1", L"8:00"));
  EXPECT_EQ(kNoTime, Record(L"unconfirmed").endOfDay);
  ASSERT_EQ(0, Set(L"midnight", L"DayOfWeek,1", L",,1", 1));  // an interval without an end: all day
  EXPECT_EQ(0u, Record(L"midnight").startOfDay);
  EXPECT_EQ(24 * h - 1, Record(L"midnight").endOfDay);
  EXPECT_EQ(h, Record(L"midnight").interval);
  ASSERT_EQ(0, Set(L"to midnight", L"DayOfWeek,1", L"20:00,0:00"));  // an end of 0:00 is 24:00
  EXPECT_EQ(24 * h - 1, Record(L"to midnight").endOfDay);
  ASSERT_EQ(0, Set(L"zero length", L"DayOfWeek,1", L"20:00,+0"));  // a duration of 0 is no day's end
  EXPECT_EQ(20 * h, Record(L"zero length").endOfDay);

  // The same name in another case replaces the schedule and leaves it disabled.
  clock.Set(7, 9, 0, 0);  // Monday, inside 8:30 to 9:45
  Enable(L"week");
  EXPECT_TRUE(Record(L"week").enabled);
  EXPECT_NE(0u, Record(L"week").nextFire);
  unsigned count = addIn->schedules->Count();
  ASSERT_EQ(0, Set(L"WEEK", L"DayOfWeek,2", L"9:00"));
  EXPECT_EQ(count, addIn->schedules->Count());
  EXPECT_FALSE(Record(L"week").enabled);
  EXPECT_EQ(0u, Record(L"week").nextFire);
  EXPECT_EQ(2, Record(L"week").days[0]);
  EXPECT_TRUE(Check().empty());
}

TEST_F(ScheduleRules, WithoutAListEveryMethodAnswers100) {
  delete addIn->schedules;
  addIn->schedules = nullptr;
  EXPECT_EQ(100, Set(L"name", L"DayOfWeek,1", L"8:00"));
  EXPECT_EQ(100, Call(kEnable, {Variant(L"name"), Variant(1L)}));
  EXPECT_EQ(100, Call(kRemove, {Variant(L"name")}));
  EXPECT_EQ(100, Call(kConfirm, {Variant(L"name")}));
  EXPECT_EQ(111, Call(kSet, {Variant(1L), Variant(L"DayOfWeek,1"), Variant(L"8:00"), Variant(0L)}));  // types first
}

TEST_F(ScheduleRules, DaySevenIsSundayAndDaysOfTheMonthCount) {
  ASSERT_EQ(0, Set(L"sunday", L"DayOfWeek,7", L"8:00,18:00"));
  ASSERT_EQ(0, Set(L"the 7th", L"DayOfMonth,7", L"8:00,18:00"));
  // Monday to Saturday: its unused seventh entry (0) must not stand for Sunday.
  ASSERT_EQ(0, Set(L"not sunday", L"DayOfWeek,1,2,3,4,5,6", L"8:00,18:00"));
  const struct {
    WORD day;
    bool sunday, seventh;
  } days[] = {{5, false, false}, {6, true, false}, {7, false, true}, {13, true, false}};
  for (const auto& d : days) {
    SCOPED_TRACE(d.day);
    clock.Set(d.day, 9, 0, 0);
    for (const wchar_t* name : {L"sunday", L"the 7th", L"not sunday"}) Disable(name);
    Enable(L"sunday");
    Enable(L"the 7th");
    Enable(L"not sunday");
    std::vector<Fired> fired = Check();
    std::vector<std::wstring> names;
    for (const Fired& f : fired) names.push_back(f.name);
    std::vector<std::wstring> expected;
    if (d.sunday) expected.push_back(L"sunday");
    if (d.seventh) expected.push_back(L"the 7th");
    if (!d.sunday) expected.push_back(L"not sunday");
    EXPECT_EQ(expected, names);
  }
}

TEST_F(ScheduleRules, OnceADayFiresOnlyWithinTheFirstMinute) {
  ASSERT_EQ(0, Set(L"daily", L"DayOfWeek,1,2,3,4,5,6,7", L"8:00"));
  // Enabled at 8:00:30: one event, none more that day.
  clock.Set(7, 8, 0, 30);
  Enable(L"daily");
  std::vector<Fired> fired = Check();
  ASSERT_EQ(1u, fired.size());
  EXPECT_EQ(L"daily", fired[0].name);
  EXPECT_EQ(L"", fired[0].data);
  EXPECT_TRUE(Run(16 * 3600 - 60).empty());  // to 23:59:30

  // Enabled at 8:02 it does not fire that day.
  clock.Set(8, 7, 0, 0);
  Disable(L"daily");
  EXPECT_TRUE(Check().empty());
  clock.Set(8, 8, 2, 0);
  Enable(L"daily");
  EXPECT_TRUE(Check().empty());
  EXPECT_TRUE(Run(3600).empty());

  // After midnight, a schedule at 0:00 fires in the first minute of the new day.
  ASSERT_EQ(0, Set(L"midnight", L"DayOfWeek,1,2,3,4,5,6,7", L"0:00"));
  clock.Set(8, 23, 59, 0);
  Enable(L"midnight");
  fired = Run(120);
  ASSERT_EQ(1u, fired.size());
  EXPECT_EQ(L"midnight", fired[0].name);
  EXPECT_GE(fired[0].at, At(9, 0, 0, 0));
  EXPECT_LT(fired[0].at, At(9, 0, 1, 0));
}

TEST_F(ScheduleRules, IntervalRepeatsInsideTheWindowAndStopsAtItsEnd) {
  ASSERT_EQ(0, Set(L"every 20 min", L"DayOfWeek,1", L"8:00,9:00,0:20"));
  clock.Set(7, 8, 0, 0);
  Enable(L"every 20 min");
  std::vector<Fired> fired = Check();
  for (const Fired& f : Run(4 * 3600)) fired.push_back(f);
  std::vector<ULONGLONG> times;
  for (const Fired& f : fired) times.push_back(f.at);
  EXPECT_EQ((std::vector<ULONGLONG>{At(7, 8, 0, 0), At(7, 8, 20, 0), At(7, 8, 40, 0), At(7, 9, 0, 0)}), times);
}

TEST_F(ScheduleRules, ConfirmedScheduleRepeatsItsIdentifierUntilConfirmed) {
  ASSERT_EQ(0, Set(L"confirm", L"DayOfWeek,1", L"8:00,9:00", 1));
  clock.Set(7, 8, 0, 0);
  Enable(L"confirm");
  std::vector<Fired> fired = Check();
  for (const Fired& f : Run(15)) fired.push_back(f);
  ASSERT_EQ(4u, fired.size());
  const std::wstring id = fired[0].data;
  ASSERT_EQ(36u, id.size());
  for (const Fired& f : fired) EXPECT_EQ(id, f.data);
  EXPECT_EQ(119, Call(kConfirm, {Variant(L"5E1F0000-0000-4000-8000-000000000001")}));
  EXPECT_EQ(1u, Run(5).size());
  EXPECT_EQ(0, Call(kConfirm, {Variant(id)}));
  EXPECT_EQ(119, Call(kConfirm, {Variant(id)}));
  EXPECT_TRUE(Run(3 * 3600).empty());  // once a day: next time tomorrow

  // With an interval, the confirmation re-arms it: a new identifier an interval later.
  ASSERT_EQ(0, Set(L"confirm", L"DayOfWeek,2", L"8:00,12:00,0:10", 1));
  clock.Set(8, 8, 0, 0);
  Enable(L"confirm");
  fired = Check();
  ASSERT_EQ(1u, fired.size());
  clock.Set(8, 8, 1, 0);
  EXPECT_EQ(0, Call(kConfirm, {Variant(fired[0].data)}));
  std::vector<Fired> later = Run(15 * 60);
  ASSERT_FALSE(later.empty());
  EXPECT_EQ(At(8, 8, 11, 0), later[0].at);
  EXPECT_NE(fired[0].data, later[0].data);
  for (const Fired& f : later) EXPECT_EQ(later[0].data, f.data);
}

TEST_F(ScheduleRules, UnconfirmedEventsEndWithTheWindow) {
  // No end given: the window is the first minute.
  ASSERT_EQ(0, Set(L"minute", L"DayOfWeek,1", L"8:00", 1));
  clock.Set(7, 8, 0, 0);
  Enable(L"minute");
  std::vector<Fired> fired = Check();
  for (const Fired& f : Run(600)) fired.push_back(f);
  ASSERT_EQ(13u, fired.size());  // 8:00:00 to 8:01:00
  EXPECT_EQ(At(7, 8, 1, 0), fired.back().at);
  EXPECT_EQ(119, Call(kConfirm, {Variant(fired[0].data)}));  // expired: nothing awaits
}

TEST_F(ScheduleRules, EnabledBeforeItsWindowItFiresAtItsStart) {
  ASSERT_EQ(0, Set(L"eight", L"DayOfWeek,1", L"8:00"));
  clock.Set(7, 7, 59, 59);
  Enable(L"eight");
  std::vector<Fired> fired = Check();
  for (const Fired& f : Run(120)) fired.push_back(f);
  ASSERT_EQ(1u, fired.size());
  EXPECT_EQ(At(7, 8, 0, 4), fired[0].at);  // the first check from 8:00 on
  // A disabled schedule never fires.
  ASSERT_EQ(0, Call(kEnable, {Variant(L"eight"), Variant(0L)}));
  clock.Set(14, 7, 59, 59);
  EXPECT_TRUE(Run(120).empty());
}

// Many days of checks every 5 s from the test clock's midnight of 1 December 2026 (a
// Tuesday), the events raised and, for confirmed schedules, confirmed 10 s later. Each
// listed day must see its events at their planned instants (the first check at or after
// them), with no drift and no day left out.
class ScheduleReplay : public ScheduleRules {
 protected:
  struct Step {
    int day, hour, minute;  // when (on the clock as it runs)
    int seconds;            // the clock moves by this (negative: back)
  };
  // The firings of `days` days; events of a confirmed schedule count once per identifier.
  std::vector<ULONGLONG> Replay(const wchar_t* period, const wchar_t* times, long confirm, int days,
                                std::vector<Step> steps = {}) {
    EXPECT_EQ(0, Set(L"replay", period, times, confirm));
    clock.Set(1, 0, 0, 0);
    Enable(L"replay");
    std::vector<ULONGLONG> firings;
    std::wstring pending;
    ULONGLONG confirmAt = 0;
    const ULONGLONG end = clock.now + ULONGLONG(days) * kTicksPerDay;
    while (clock.now < end) {
      clock.now += 5 * kSecond;
      for (auto step = steps.begin(); step != steps.end(); ++step) {
        if (clock.now != At(WORD(step->day), WORD(step->hour), WORD(step->minute), 0)) continue;
        clock.now += ULONGLONG(LONGLONG(step->seconds) * LONGLONG(kSecond));
        steps.erase(step);  // each step once, though the clock may pass its time again
        break;
      }
      if (!pending.empty() && clock.now >= confirmAt) {
        EXPECT_EQ(0, Call(kConfirm, {Variant(pending)}));
        pending.clear();
      }
      for (const Fired& f : Check()) {
        if (!confirm) {
          firings.push_back(f.at);
        } else if (f.data != pending) {
          firings.push_back(f.at);
          pending = f.data;
          confirmAt = f.at + 10 * kSecond;
        }
      }
    }
    return firings;
  }
  // The planned instants: on each day of December 2026 onwards that `listed` takes, the
  // times of day given in seconds.
  std::vector<ULONGLONG> Planned(int days, bool (*listed)(const SYSTEMTIME&), std::vector<int> secondsOfDay) {
    std::vector<ULONGLONG> planned;
    for (int d = 0; d < days; ++d) {
      ULONGLONG midnight = At(1, 0, 0, 0) + ULONGLONG(d) * kTicksPerDay;
      if (!listed(CountToLocalTime(midnight))) continue;
      for (int s : secondsOfDay) planned.push_back(midnight + ULONGLONG(s) * kSecond);
    }
    return planned;
  }
  static std::vector<int> Every(int from, int to, int step) {
    std::vector<int> out;
    for (int s = from; s <= to; s += step) out.push_back(s);
    return out;
  }
  std::wstring Text(const std::vector<ULONGLONG>& times) {
    std::wstring out;
    for (ULONGLONG t : times) {
      SYSTEMTIME st = CountToLocalTime(t);
      wchar_t line[40];
      swprintf(line, 40, L"%02u.%02u %02u:%02u:%02u\n", st.wDay, st.wMonth, st.wHour, st.wMinute, st.wSecond);
      out += line;
    }
    return out;
  }
};

bool Weekdays(const SYSTEMTIME& t) { return t.wDayOfWeek >= 1 && t.wDayOfWeek <= 5; }
bool EveryDay(const SYSTEMTIME&) { return true; }
bool MondaysAndSundays(const SYSTEMTIME& t) { return t.wDayOfWeek == 1 || t.wDayOfWeek == 0; }
bool FirstFifteenthLast(const SYSTEMTIME& t) { return t.wDay == 1 || t.wDay == 15 || t.wDay == 31; }

TEST_F(ScheduleReplay, EveryListedDayFiresAtItsStartForTwoMonths) {
  const int h = 3600, m = 60;
  const struct {
    const wchar_t* period;
    const wchar_t* times;
    long confirm;
    bool (*listed)(const SYSTEMTIME&);
    std::vector<int> at;
  } cases[] = {
      {L"DayOfWeek,1,2,3,4,5", L"20:00", 0, Weekdays, {20 * h}},
      {L"DayOfWeek,1,2,3,4,5,6,7", L"8:00", 0, EveryDay, {8 * h}},
      {L"DayOfWeek,1,2,3,4,5,6,7", L"8:00", 1, EveryDay, {8 * h}},
      {L"DayOfWeek,1,2,3,4,5,6,7", L"8:00,17:00", 0, EveryDay, {8 * h}},
      {L"DayOfWeek,1,7", L"8:00,17:00", 1, MondaysAndSundays, {8 * h}},
      // Days of the month across the ends of December and January.
      {L"DayOfMonth,1,15,31", L"6:30", 0, FirstFifteenthLast, {6 * h + 30 * m}},
      {L"DayOfWeek,1,2,3,4,5", L"8:00,9:00,0:20", 0, Weekdays, Every(8 * h, 9 * h, 20 * m)},
      // Confirmed 10 s after each event, the next comes an interval after the confirmation.
      {L"DayOfWeek,1,2,3,4,5", L"8:00,9:00,0:20", 1, Weekdays, {8 * h, 8 * h + 20 * m + 10, 8 * h + 40 * m + 20}},
      // An end of 0:00 is the end of the day; an interval without an end runs to it.
      {L"DayOfWeek,1,2,3,4,5,6,7", L"22:00,0:00,0:30", 0, EveryDay, Every(22 * h, 23 * h + 30 * m, 30 * m)},
      {L"DayOfWeek,1,2,3,4,5,6,7", L"22:00,,0:30", 0, EveryDay, Every(22 * h, 23 * h + 30 * m, 30 * m)},
      {L"DayOfWeek,1,2,3,4,5,6,7", L"23:00,0:00", 1, EveryDay, {23 * h}},
  };
  const int days = 62;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::wstring(c.period) + L" " + c.times + L" " + std::to_wstring(c.confirm));
    std::vector<ULONGLONG> fired = Replay(c.period, c.times, c.confirm, days);
    EXPECT_EQ(Text(Planned(days, c.listed, c.at)), Text(fired));
  }
}

TEST_F(ScheduleReplay, ClockSteppedBackOrForwardLosesNoOtherDay) {
  const int h = 3600;
  // Back an hour just before the 8:00 window (DST's end, a time synchronisation): it
  // fires that day, once. Back an hour after it fired: it does not fire again.
  std::vector<ULONGLONG> fired = Replay(L"DayOfWeek,1,2,3,4,5,6,7", L"8:00", 0, 6,
                                        {{2, 7, 50, -3600}, {4, 8, 30, -3600}});
  EXPECT_EQ(Text(Planned(6, EveryDay, {8 * h})), Text(fired));

  // Forward an hour past the window: that day's event comes once, as missed, at once.
  fired = Replay(L"DayOfWeek,1,2,3,4,5,6,7", L"8:00", 0, 6, {{3, 7, 30, 3600}});
  std::vector<ULONGLONG> planned = Planned(6, EveryDay, {8 * h});
  planned[2] = At(3, 8, 30, 0);
  EXPECT_EQ(Text(planned), Text(fired));

  // Forward into an open window: it fires there, at once.
  fired = Replay(L"DayOfWeek,1,2,3,4,5,6,7", L"8:00,12:00", 1, 4, {{2, 7, 30, 3 * 3600}});
  planned = Planned(4, EveryDay, {8 * h});
  planned[1] = At(2, 10, 30, 0);
  EXPECT_EQ(Text(planned), Text(fired));

  // A clock put back by a whole day serves no window twice: the 3rd's came, the 4th's comes.
  fired = Replay(L"DayOfWeek,1,2,3,4,5,6,7", L"8:00", 0, 4, {{3, 9, 0, -24 * 3600}});
  EXPECT_EQ(Text(Planned(4, EveryDay, {8 * h})), Text(fired));

  // Put back an hour across midnight after 0:05 fired: 0:05 does not come again that day.
  fired = Replay(L"DayOfWeek,1,2,3,4,5,6,7", L"0:05", 0, 4, {{2, 0, 10, -3600}});
  EXPECT_EQ(Text(Planned(4, EveryDay, {5 * 60})), Text(fired));
}

// Checks at irregular instants (a fixed seed: 1 to 60 s apart, from an offset off any 5 s
// grid), 90 days: every planned instant raises one event, on time (empty data), at the
// first check at or after it; a window's last repeat, a window that runs past midnight and
// a window of no length included.
TEST_F(ScheduleReplay, EveryPlannedInstantFiresOnceWithChecksAtRandomOffsets) {
  const int h = 3600, m = 60;
  const struct {
    const wchar_t* period;
    const wchar_t* times;
    bool (*listed)(const SYSTEMTIME&);
    std::vector<int> at;  // seconds from the listed day's midnight
  } cases[] = {
      {L"DayOfWeek,1,2,3,4,5", L"8:00,9:00,0:20", Weekdays, Every(8 * h, 9 * h, 20 * m)},
      {L"DayOfWeek,1,2,3,4,5,6,7", L"23:00,+2:40,0:20", EveryDay, Every(23 * h, 25 * h + 40 * m, 20 * m)},
      {L"DayOfWeek,1,7", L"20:00,+0", MondaysAndSundays, {20 * h}},
      {L"DayOfWeek,1,2,3,4,5,6,7", L"20:00,20:00", EveryDay, {20 * h}},
      {L"DayOfMonth,1,15,31", L"6:30:10", FirstFifteenthLast, {6 * h + 30 * m + 10}},
  };
  const int days = 90;
  std::mt19937 random(41);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::wstring(c.period) + L" " + c.times);
    std::vector<ULONGLONG> checks;
    for (ULONGLONG t = At(1, 2, 0, 37); t < At(1, 0, 0, 0) + days * kTicksPerDay;)
      checks.push_back(t += std::uniform_int_distribution<int>(1, 60)(random) * kSecond);
    ASSERT_EQ(0, Set(L"random", c.period, c.times));
    clock.now = checks.front() - kSecond;
    Enable(L"random");
    std::vector<ULONGLONG> fired;
    std::vector<std::wstring> data;
    for (ULONGLONG t : checks) {
      clock.now = t;
      for (const Fired& f : Check()) fired.push_back(f.at), data.push_back(f.data);
    }
    std::vector<ULONGLONG> expected;
    for (ULONGLONG planned : Planned(days, c.listed, c.at))
      if (planned >= checks.front() && planned <= checks.back())
        expected.push_back(*std::lower_bound(checks.begin(), checks.end(), planned));
    EXPECT_EQ(Text(expected), Text(fired));
    EXPECT_EQ(std::vector<std::wstring>(data.size()), data) << "every event on time";
    Call(kRemove, {Variant(L"random")});
  }
}

// Texts of the events a run raised, "HH:MM:SS data" each.
std::vector<std::wstring> Lines(const std::vector<Fired>& fired) {
  std::vector<std::wstring> lines;
  for (const Fired& f : fired) {
    SYSTEMTIME t = CountToLocalTime(f.at);
    wchar_t line[80];
    swprintf(line, 80, L"%02u %02u:%02u:%02u %ls", t.wDay, t.wHour, t.wMinute, t.wSecond, f.data.c_str());
    lines.push_back(line);
  }
  return lines;
}

TEST_F(ScheduleRules, AWindowSleptThroughComesOnceLateOrOnceMissed) {
  ASSERT_EQ(0, Set(L"day", L"DayOfWeek,1,2,3,4,5,6,7", L"8:00,17:00"));
  ASSERT_EQ(0, Set(L"hourly", L"DayOfWeek,1,2,3,4,5,6,7", L"8:00,17:00,1:00"));
  clock.Set(7, 7, 0, 0);
  Enable(L"day");
  Enable(L"hourly");
  std::vector<Fired> fired = Run(50 * 60);  // to 7:50
  // Asleep from 7:50 to 9:30, inside both windows: one late event each, with its planned time.
  clock.Set(7, 9, 30, 0);
  for (const Fired& f : Check()) fired.push_back(f);
  for (const Fired& f : Run(3 * 3600 + 20 * 60)) fired.push_back(f);  // to 12:50
  // Asleep from 12:50 to 13:10: hourly comes late once and then keeps to its hours.
  clock.Set(7, 13, 10, 0);
  for (const Fired& f : Run(2 * 3600)) fired.push_back(f);  // to 15:10
  // Asleep from 15:10 to the 8th 18:00, past the end of both windows of the 8th: one missed
  // event each, for the first instant that was missed, and no burst of the others.
  clock.Set(8, 18, 0, 0);
  for (const Fired& f : Run(15 * 3600 + 10)) fired.push_back(f);  // to the 9th 9:00
  EXPECT_EQ((std::vector<std::wstring>{
                L"07 09:30:00 late 2026-12-07 08:00:00", L"07 09:30:00 late 2026-12-07 08:00:00",
                L"07 10:00:00 ", L"07 11:00:00 ", L"07 12:00:00 ",
                L"07 13:10:05 late 2026-12-07 13:00:00", L"07 14:00:00 ", L"07 15:00:00 ",
                L"08 18:00:05 missed 2026-12-08 08:00:00", L"08 18:00:05 missed 2026-12-07 16:00:00",
                L"09 08:00:00 ", L"09 08:00:00 ", L"09 09:00:00 "}),
            Lines(fired));
}

TEST_F(ScheduleRules, AServedWindowIsNotServedAgainByEnableOrSet) {
  ASSERT_EQ(0, Set(L"office", L"DayOfWeek,1,2,3,4,5,6,7", L"8:00,17:00"));
  clock.Set(7, 8, 0, 0);
  Enable(L"office");
  std::vector<Fired> fired = Check();
  clock.Set(7, 10, 0, 0);
  Enable(L"office");  // already enabled: nothing changes
  for (const Fired& f : Check()) fired.push_back(f);
  clock.Set(7, 12, 0, 0);  // set again and enabled, as a form opened in 1C does
  ASSERT_EQ(0, Set(L"office", L"DayOfWeek,1,2,3,4,5,6,7", L"8:00,17:00"));
  Enable(L"office");
  for (const Fired& f : Check()) fired.push_back(f);
  clock.Set(7, 13, 0, 0);
  Disable(L"office");
  Enable(L"office");
  for (const Fired& f : Run(24 * 3600)) fired.push_back(f);  // to the 8th 13:00
  // Set to another start, the new window is a window not yet served.
  ASSERT_EQ(0, Set(L"office", L"DayOfWeek,1,2,3,4,5,6,7", L"12:00,17:00"));
  Enable(L"office");
  for (const Fired& f : Check()) fired.push_back(f);
  EXPECT_EQ((std::vector<std::wstring>{L"07 08:00:00 ", L"08 08:00:00 ", L"08 13:00:00 "}), Lines(fired));
}

TEST_F(ScheduleRules, AConfirmedWindowPastMidnightGoesOnAfterAConfirmation) {
  ASSERT_EQ(0, Set(L"night", L"DayOfWeek,1,2,3,4,5,6,7", L"23:30,+1:00,0:10", 1));
  clock.Set(7, 23, 29, 0);
  Enable(L"night");
  std::vector<Fired> fired = Run(5 * 60);
  ASSERT_FALSE(fired.empty());
  EXPECT_EQ(At(7, 23, 30, 0), fired[0].at);
  clock.Set(8, 0, 5, 0);  // confirmed after midnight: the next an interval later, same night
  EXPECT_EQ(0, Call(kConfirm, {Variant(fired[0].data)}));
  std::vector<Fired> later = Run(15 * 60);
  ASSERT_FALSE(later.empty());
  EXPECT_EQ(At(8, 0, 15, 0), later[0].at);
  EXPECT_NE(fired[0].data, later[0].data);
}

// The real clock and the real timers: the event reaches the host's IAsyncEvent within two
// checks even while polling runs once a minute, and schedules and polling each keep their
// own timer.
class ScheduleTimer : public ScheduleRules {
 protected:
  void SetUp() override {
    ScheduleRules::SetUp();
    addIn->schedules->clock = &SystemLocalClock();
  }
};

TEST_F(ScheduleTimer, ScheduleForNowFiresWhilePollingRunsOnceAMinute) {
  // ВлсВключитьСервер(60000) first, as an office's 1C code does.
  Proc(kEnableServer, {Variant(60000L)});
  UINT_PTR polling = addIn->timerId;
  ASSERT_NE(0u, polling);
  SYSTEMTIME now;
  GetLocalTime(&now);
  if (now.wHour == 23 && now.wMinute == 59) {
    PumpMessages(61000);  // the window would reach into tomorrow
    GetLocalTime(&now);
  }
  wchar_t times[16];
  swprintf(times, 16, L"%d:%d:%d", now.wHour, now.wMinute, now.wSecond);
  ASSERT_EQ(0, Set(L"now", L"DayOfWeek,1,2,3,4,5,6,7", times));
  ASSERT_NE(0u, addIn->scheduleTimerId);
  Enable(L"now");
  HostEvent event;
  ASSERT_TRUE(WaitForEvent(*connection, 11000, event)) << "no event within two checks";
  EXPECT_EQ(L"VLShedule", event.source);
  EXPECT_EQ(L"now", event.message);
  EXPECT_EQ(polling, addIn->timerId);  // polling kept its interval and its timer

  // Removing the last schedule stops only the schedules' timer; stopping polling only its.
  EXPECT_EQ(0, Call(kRemove, {Variant(L"now")}));
  EXPECT_EQ(0u, addIn->scheduleTimerId);
  EXPECT_EQ(polling, addIn->timerId);
  ASSERT_EQ(0, Set(L"later", L"DayOfWeek,1", L"8:00"));
  UINT_PTR checks = addIn->scheduleTimerId;
  ASSERT_NE(0u, checks);
  Proc(kDisableServer, {});
  EXPECT_EQ(0u, addIn->timerId);
  EXPECT_EQ(checks, addIn->scheduleTimerId);
  Proc(kEnableServer, {Variant(200L)});  // a fresh polling timer at its own interval
  unsigned long ticks = addIn->timerTicks;
  PumpMessages(600);
  EXPECT_GT(addIn->timerTicks, ticks + 1);
  EXPECT_EQ(0, Call(kRemove, {Variant(0L)}));  // all of them
  EXPECT_EQ(0u, addIn->scheduleTimerId);
  EXPECT_NE(0u, addIn->timerId);
}
}  // namespace
