#pragma once
// Recording stand-ins for the start-up's reboot, shutdown and factory
// restore (Vandra_Bridge_Reboot, Vandra_Bridge_Shutdown,
// VandraBridge_Restore): each call is kept, in order, as "reboot <reason>",
// "shutdown <reason>" or "restore <reason>", and returns at once (no wait,
// nothing touched). Link PowerBridgeRecorder.cpp into a test program
// (TEST_SOURCES) in place of the start-up; calls may come from any thread.

#include <string>
#include <vector>

namespace station_test {

class PowerBridge {
 public:
  // The calls made since the last Take(), which forgets them.
  static std::vector<std::string> Take();
};

}  // namespace station_test
