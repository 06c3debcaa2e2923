// A clock for the filter of a consumer under test whose subject is not how
// messages without a time of their own (RTCM 3 frames whose epoch reads 0,
// station messages, ephemerides) are spaced: every reading is 1000 s after
// the one before, so each such message opens a slot of its own and passes,
// however fast the test feeds them. Header-only.
#pragma once

#include <functional>

namespace station_test {

inline std::function<double()> EveryUntimedMessagePasses() {
  return [t = 0.0]() mutable { return t += 1000.0; };
}

}  // namespace station_test
