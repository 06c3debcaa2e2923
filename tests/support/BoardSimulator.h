#pragma once
// The board simulator (tools/board_simulator) started for one test: its
// own pty as the board's port, its command record and correction file in a
// temporary folder, its control lines on a pipe. The test owns it; the
// destructor ends the program (SIGTERM) and waits for it.
//
//   station_test::BoardSimulator board({"--period-scale", "0.05"});
//   ASSERT_TRUE(board.ok()) << board.error();
//   module.Init_Uart(board.port(), 2, 921600);
//   ... run the loop until board.Commands() holds what the test needs ...
//
// The program is found under STATION_BINARY_DIR. Header-only; the record is
// read anew on every call.

#include <string>
#include <vector>

#include "SimulatorProcess.h"
#include "TestSupport.h"

namespace station_test {

class BoardSimulator : public SimulatorProcess {
 public:
  using Record = SimRecord;  // kind: CMD, DATA or CTRL

  explicit BoardSimulator(std::vector<std::string> args = {}) : SimulatorProcess("board_simulator") {
    dataPath = dir_.file("data.bin");
    args.insert(args.begin(), {"--data", dataPath});
    Start(args);
  }

  // The answer line of "status".
  std::string Status() {
    Control("status");
    return ReadLine(5000);
  }

  // The texts of the commands received, in order.
  std::vector<std::string> Commands() const { return Texts("CMD"); }
  // How many times `command` was received.
  int Count(const std::string& command) const {
    int n = 0;
    for (const std::string& c : Commands()) n += c == command;
    return n;
  }
  // The correction bytes received in data mode.
  std::string Data() const { return ReadFileBytes(dataPath); }

  std::string dataPath;
};

}  // namespace station_test
