#pragma once
// When a recording channel's file periods start and end, judged by the
// channel's own clock (the time of the data it records, never the system
// clock): a new file every File_Interval seconds, one window at a fixed
// time, or a window at the same time of every day.
//
// A member of its recording channel, driven by the channel's clock updates
// on the event-loop thread; no locks.

#include <cstdint>

#include "Vandra_TimePoint.h"

namespace Vandra_Module {

struct DataRecord_Schedule {
  enum Type : int32_t {
    Continuous = 0,  // a new file every File_Interval seconds
    Once = 1,        // one window from startTime for duration_s seconds
    Daily = 2,       // every day from startTime_in_day_s for duration_s seconds
  };

  Type scheduleType = Continuous;
  int File_Interval = 60;  // at least 1; the channel refuses anything less
  Vandra::TimePoint startTime;
  int duration_s = 60;
  int startTime_in_day_s = 0;
  bool fileOpen = false;
  Vandra::TimePoint lastMessageTime;

  // May a period start at t; marks it open when it may.
  bool Check_Start(const Vandra::TimePoint& t);
  // Must the open period end at t; marks it closed when it must.
  bool Check_Stop(const Vandra::TimePoint& t);

 private:
  bool InDailyWindow(const Vandra::TimePoint& t) const;
};

}  // namespace Vandra_Module
