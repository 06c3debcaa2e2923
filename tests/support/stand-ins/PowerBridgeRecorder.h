#pragma once
// The recording stand-in of the bridge's seam `power`
// (VandraBridge_Power.h: Vandra_Bridge_Reboot, Vandra_Bridge_Shutdown,
// VandraBridge_Restore): each call is kept, in order, as "reboot <reason>",
// "shutdown <reason>" or "restore <reason>", and returns at once (no wait,
// nothing touched). A test program takes it by naming the seam in
// TEST_STANDINS; calls may come from any thread.

#include <string>
#include <vector>

namespace station_test {

class PowerBridge {
 public:
  // The calls made since the last Take(), which forgets them.
  static std::vector<std::string> Take();
};

}  // namespace station_test
