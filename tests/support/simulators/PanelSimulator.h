#pragma once
// The panel simulator (tools/panel_simulator) started for one test: its own
// pty as the panel's port, linked at `link` when given (the station opens
// "<root>/dev/ttyS2"), its record in a temporary folder, its control lines
// on a pipe. The test owns it; the destructor ends the program.
//
//   station_test::PanelSimulator panel(Vandra::SysPath("/dev/ttyS2"));
//   ASSERT_TRUE(panel.ok()) << panel.error();
//   panel.Control("send 256");
//   EXPECT_EQ(panel.Settle(), "sent 1 received 1 ok 1 fail 0 unsolicited 0 pending 0");
//   EXPECT_EQ(panel.Checks(), (std::vector<std::string>{"ok status 126 to 256"}));
//
// Header-only; the record is read anew on every call.

#include <string>
#include <vector>

#include "SimulatorProcess.h"
#include "TestSupport.h"

namespace station_test {

// The simulator's folder, made before the program starts.
struct PanelSimulatorFolder {
  TempDir dir{"panel-sim"};
  std::string recordPath = dir.file("record.txt");
};

class PanelSimulator : private PanelSimulatorFolder, public SimulatorProcess {
 public:
  explicit PanelSimulator(const std::string& link = "", const std::vector<std::string>& args = {})
      : SimulatorProcess("panel_simulator", Arguments(link, args)) {}

  using PanelSimulatorFolder::recordPath;

  // The counts once every answer has come or failed (at most `seconds`).
  std::string Settle(double seconds = 5) {
    return Answer("wait " + std::to_string(seconds), static_cast<int>(seconds * 1000) + 5000);
  }

  std::vector<Record> Records() const { return ReadRecords(recordPath); }
  // The texts of the events of one kind, in order.
  std::vector<std::string> Texts(const std::string& kind) const { return RecordTexts(recordPath, kind); }
  // The verdicts on the station's frames ("ok ack 1 to 2", "fail ...").
  std::vector<std::string> Checks() const { return Texts("CHECK"); }
  // The station's frames, as bytes.
  std::vector<std::string> Frames() const {
    std::vector<std::string> out;
    for (const std::string& hex : Texts("RX")) {
      std::string bytes;
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      out.push_back(bytes);
    }
    return out;
  }

 private:
  std::vector<std::string> Arguments(const std::string& link, const std::vector<std::string>& extra) const {
    std::vector<std::string> args = {"--record", recordPath};
    if (!link.empty()) {
      args.push_back("--link");
      args.push_back(link);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
};

}  // namespace station_test
