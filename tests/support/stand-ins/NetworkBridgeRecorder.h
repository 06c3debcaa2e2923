#pragma once
// Recording stand-ins for the start-up's plain functions of the network
// module: Vandra_Bridge_MobileMonitor_Connected answers what the test set,
// and every Vandra_Bridge_NetworkInterface_ForceTo call is kept, in order,
// as the link's name. Link NetworkBridgeRecorder.cpp into a test program
// (TEST_SOURCES) in place of the start-up; calls may come from any thread.

#include <string>
#include <vector>

namespace station_test {

class NetworkBridge {
 public:
  // What the Mobile flag answers from now on (0 at start).
  static void SetMobileConnected(int connected);
  // The links asked for since the last Take(), which forgets them.
  static std::vector<std::string> TakeForced();
};

}  // namespace station_test
