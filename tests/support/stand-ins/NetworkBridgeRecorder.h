#pragma once
// The recording stand-in of the bridge's seam `network_link`
// (VandraBridge_Plain.h): Vandra_Bridge_MobileMonitor_Connected answers what
// the test set, and every Vandra_Bridge_NetworkInterface_ForceTo call is
// kept, in order, as the link's name. A test program takes it by naming the
// seam in TEST_STANDINS; calls may come from any thread.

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
