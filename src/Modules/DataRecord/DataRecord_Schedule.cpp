/*
 * Decides from the time passed in whether a recording period may start or must end. Check_Start
 * and Check_Stop share fileOpen and lastMessageTime: the start that opens a period stores its
 * time, and a continuous period is later measured against it.
 */
#include "DataRecord_Schedule.h"

namespace Vandra_Module {

bool DataRecord_Schedule::InDailyWindow(const Vandra::TimePoint& t) const {
  const std::int64_t d = t.Timestamp() % 86400;
  const std::int64_t from = startTime_in_day_s;
  const std::int64_t to = from + duration_s;
  // A window that runs past midnight holds the early hours as d + 86400.
  return (from <= d && d <= to) || (from <= d + 86400 && d + 86400 <= to);
}

bool DataRecord_Schedule::Check_Start(const Vandra::TimePoint& t) {
  bool result = false;
  switch (scheduleType) {
    case Continuous: result = true; break;
    // The end is exclusive here, whereas the daily window includes its last second.
    case Once: result = !(t < startTime) && t < startTime + static_cast<double>(duration_s); break;
    case Daily: result = InDailyWindow(t); break;
    default: result = false; break;
  }
  if (result && !fileOpen) {
    lastMessageTime = t;
    fileOpen = true;
  }
  return result;
}

bool DataRecord_Schedule::Check_Stop(const Vandra::TimePoint& t) {
  bool result = true;
  switch (scheduleType) {
    case Continuous: {
      // Guarded here too: an interval below 1 would divide by zero.
      const std::int64_t step = File_Interval < 1 ? 1 : File_Interval;
      // Compares interval numbers, not elapsed time: with a step of 60, a period opened at 119
      // ends at 120.
      result = lastMessageTime.Timestamp() / step != t.Timestamp() / step;
      break;
    }
    case Once: result = t < startTime || !(t < startTime + static_cast<double>(duration_s)); break;
    case Daily: result = !InDailyWindow(t); break;
    default: result = true; break;
  }
  if (result && fileOpen) fileOpen = false;
  return result;
}

}  // namespace Vandra_Module
