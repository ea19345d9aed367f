// Schedules that raise "VLShedule" events in 1C: set, enable, remove, confirm.
#include "com/addin.h"
#include "util/guid_code.h"
#include "schedule/schedule_list.h"
#include "methods.h"

// Takes name, period and times as strings and the confirm flag as a number; otherwise the result
// is the code from ParseSchedule.
void CallSheduleSet(CAddIn& addIn, CallParams& params, VARIANT* result) {
  std::wstring name, period, times;
  long confirm = 0;
  if (!params.GetString(0, name) || !params.GetString(1, period) || !params.GetString(2, times) ||
      !params.GetLong(3, confirm))
    return SetResultLong(result, kScheduleWrongType);
  // Parameter types are checked before the list, so a wrong type is reported even when there is no
  // list.
  if (!addIn.schedules) return SetResultLong(result, kScheduleNoList);
  Schedule schedule;
  long code = ParseSchedule(name, period, times, confirm, schedule);
  // A schedule that parses but cannot be stored gives kScheduleCannotAdd and starts no timer.
  if (code == kScheduleOk && !addIn.schedules->Set(schedule)) code = kScheduleCannotAdd;
  // Schedules have a timer of their own: a slow polling interval must not starve them.
  if (code == kScheduleOk) addIn.StartScheduleTimer();
  SetResultLong(result, code);
}

void CallSheduleRemove(CAddIn& addIn, CallParams& params, VARIANT* result) {
  std::wstring name;
  // Only the variant type is checked: any VT_I4, whatever its value, removes all schedules, and a
  // string removes one by name.
  bool all = params.Type(0) == VT_I4;
  if (!all && !params.GetString(0, name)) return SetResultLong(result, kScheduleWrongType);
  if (!addIn.schedules) return SetResultLong(result, kScheduleNoList);
  if (all) addIn.schedules->RemoveAll();
  else if (!addIn.schedules->Remove(name.c_str())) return SetResultLong(result, kScheduleNotFound);
  // The schedule timer stops with the last schedule; polling keeps its own.
  if (addIn.schedules->Count() == 0) addIn.KillScheduleTimer();
  SetResultLong(result, kScheduleOk);
}

void CallSheduleEnable(CAddIn& addIn, CallParams& params, VARIANT* result) {
  std::wstring name;
  long on = 0;
  if (!params.GetString(0, name) || !params.GetLong(1, on)) return SetResultLong(result, kScheduleWrongType);
  if (!addIn.schedules) return SetResultLong(result, kScheduleNoList);
  // Any nonzero second parameter enables the schedule; Enable's own code is the result.
  SetResultLong(result, addIn.schedules->Enable(name.c_str(), on != 0));
}

void CallSheduleConfirm(CAddIn& addIn, CallParams& params, VARIANT* result) {
  std::wstring id;
  if (!params.GetString(0, id)) return SetResultLong(result, kScheduleWrongType);
  if (!addIn.schedules) return SetResultLong(result, kScheduleNoList);
  // The id is parsed from GUID text, and Confirm's code is passed back unchanged.
  SetResultLong(result, addIn.schedules->Confirm(ParseGuidText(id)));
}
