#include "Vandra_TimePoint.h"

#include "Vandra_Logger.h"

namespace Vandra {

TimePoint UTC::ToTimePoint() const {
  tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  const time_t seconds = timegm(&fields);
  if (seconds == static_cast<time_t>(-1)) VLOG_ERROR("时间错误！");
  const long long shifted = static_cast<long long>(seconds) - timezone_second;
  // Whole seconds plus the fraction in microseconds, cut toward zero.
  return TimePoint(shifted) + fraction;
}

void TimePoint::Print() {
  VLOG(200, "", "\33[92m", "UTC: %s", Format_UTC("yyyy-MM-dd HH:mm:ss.SSS").c_str());
  VLOG(200, "", "\33[92m", "Local: %s", Format_Local("yyyy-MM-dd HH:mm:ss.SSS").c_str());
  // Printed as 64-bit on every target: seconds no longer fit 32 bits in 2038.
  VLOG(200, "", "\33[92m", "  Timestamp:        %lld", static_cast<long long>(Timestamp()));
  VLOG(200, "", "\33[92m", "  Timestamp_MS:     %lld", static_cast<long long>(Timestamp_MS()));
  VLOG(200, "", "\33[92m", "  TimeStamp_Double: %.9f", Timestamp_Double());
}

}  // namespace Vandra
