#pragma once
// A recording stand-in for the start-up's board-command bridge
// (VandraBridge_gnssModule_SendCommand): every command line handed to it is
// kept, in order, for the test to read. Link BoardCommandRecorder.cpp into a
// test program (TEST_SOURCES) in place of the start-up; lines may come from
// any thread.

#include <string>
#include <vector>

namespace station_test {

class BoardCommands {
 public:
  // The lines queued since the last Take(), which forgets them.
  static std::vector<std::string> Take();
};

}  // namespace station_test
