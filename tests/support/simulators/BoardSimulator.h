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
// read anew on every call. Record kinds: CMD, DATA or CTRL.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "SimulatorProcess.h"
#include "TestSupport.h"

namespace station_test {

// The simulator's folder, made before the program starts. The port is
// handed out as a link in it, which goes with the simulator: code still
// reopening the port after the test's board is gone finds nothing there,
// not the pty number the kernel has since given another test's board.
struct BoardSimulatorFolder {
  TempDir dir{"board-sim"};
  std::string recordPath = dir.file("record.txt");
  std::string dataPath = dir.file("data.bin");
  std::string linkPath = dir.file("port");
  bool ownLink_ = false;  // set while the arguments are made
};

class BoardSimulator : private BoardSimulatorFolder, public SimulatorProcess {
 public:
  explicit BoardSimulator(const std::vector<std::string>& args = {})
      : SimulatorProcess("board_simulator", Arguments(args)) {}

  using BoardSimulatorFolder::dataPath;
  using BoardSimulatorFolder::recordPath;

  // The board's port: the link, unless the test made one of its own.
  const std::string& port() const { return ownLink_ ? linkPath : SimulatorProcess::port(); }

  // Control lines: "silent on", "delay 0.3", "reset", "logs off",
  // "play <file>"; the answer line of "status".
  std::string Status() { return Answer("status"); }

  std::vector<Record> Records() const { return ReadRecords(recordPath); }
  // The texts of the commands received, in order.
  std::vector<std::string> Commands() const { return RecordTexts(recordPath, "CMD"); }
  // How many times `command` was received.
  int Count(const std::string& command) const {
    int n = 0;
    for (const std::string& c : Commands()) n += c == command;
    return n;
  }
  // The correction bytes received in data mode.
  std::string Data() const { return ReadFileBytes(dataPath); }

 private:
  std::vector<std::string> Arguments(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--record", recordPath, "--data", dataPath};
    ownLink_ = std::find(extra.begin(), extra.end(), "--link") == extra.end();
    if (ownLink_) args.insert(args.end(), {"--link", linkPath});
    args.insert(args.end(), extra.begin(), extra.end());
    // Tests of the station's roads use both bundled captures (the binary
    // logs of one, the RTCM 3 messages of four systems of the other), not
    // the simulator's default of one station.
    if (std::find(extra.begin(), extra.end(), "--capture") == extra.end()) {
      const char* source = std::getenv("STATION_SOURCE_DIR");
      const std::string data = std::string(source != nullptr ? source : ".") + "/tools/board_simulator/data/";
      args.insert(args.end(), {"--capture", data + "oemv_200911218.gps", "--capture", data + "GMSD7_20121014.rtcm3"});
    }
    return args;
  }
};

}  // namespace station_test
