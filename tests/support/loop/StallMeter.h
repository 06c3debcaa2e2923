#pragma once
// The longest time the event loop went without a pass while the meter
// lives: a timer every 10 ms notes how late it came. Loop thread only.
//
//   station_test::StallMeter meter;
//   meter.Restart();
//   ... run the loop through what must not hold it ...
//   EXPECT_LT(meter.Longest(), 1.0);

#include <algorithm>
#include <chrono>

#include "Vandra_AsyncStream_Timer.h"

namespace station_test {

class StallMeter {
 public:
  StallMeter() {
    timer_.ExpireEvent_Callback = [this](int) {
      const auto now = std::chrono::steady_clock::now();
      longest_ = std::max(longest_, Seconds(now - last_));
      last_ = now;
    };
    timer_.Set(0.01, false, false, true);
    timer_.open();
  }
  // Counts from now on.
  void Restart() {
    last_ = std::chrono::steady_clock::now();
    longest_ = 0;
  }
  // Seconds; the time since the last pass counts too.
  double Longest() const { return std::max(longest_, Seconds(std::chrono::steady_clock::now() - last_)); }

 private:
  static double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

  Vandra::V2::AsyncStream::Timer timer_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
  double longest_ = 0;
};

}  // namespace station_test
