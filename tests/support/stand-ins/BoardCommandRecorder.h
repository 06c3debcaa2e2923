#pragma once
// The recording stand-in of the bridge's seam `board_command`
// (VandraBridge_Command.h): every command line handed to it is kept, in
// order, for the test to read. A test program takes it by naming the seam
// in TEST_STANDINS; lines may come from any thread.

#include <string>
#include <vector>

namespace station_test {

class BoardCommands {
 public:
  // The lines queued since the last Take(), which forgets them.
  static std::vector<std::string> Take();
};

}  // namespace station_test
