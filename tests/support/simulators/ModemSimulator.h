#pragma once
// The modem simulator (tools/modem_simulator) started for one test: on its
// own pty (optionally linked where the station looks, with --link), or on a
// descriptor the test passes (a SOCK_SEQPACKET socket keeps the station's
// writes apart in the record). Its record is read anew on every call.
//
//   station_test::ModemSimulator modem({"--link", root + "/dev/ttyUSB2"});
//   ASSERT_TRUE(modem.ok()) << modem.error();
//   modem.Control("sim pin");
//   ... the code under test talks to the port ...
//   EXPECT_EQ(modem.Commands(), (std::vector<std::string>{"AT+CPIN?"}));
//
// Needs the sim_support library (for the record's escapes).

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "SimulatorProcess.h"
#include "TestSupport.h"
#include "sim_support.h"

namespace station_test {

struct ModemSimulatorFolder {
  TempDir dir{"modem-sim"};
  std::string recordPath = dir.file("record.txt");
};

class ModemSimulator : private ModemSimulatorFolder, public SimulatorProcess {
 public:
  explicit ModemSimulator(const std::vector<std::string>& args = {}, int passFd = -1)
      : SimulatorProcess("modem_simulator", Arguments(args), passFd) {}

  using ModemSimulatorFolder::recordPath;

  // The command lines received, in order.
  std::vector<std::string> Commands() const { return RecordTexts(recordPath, "CMD"); }
  // The record's texts of one kind as bytes (RX: each chunk read from the
  // port; BODY, DATA: what came at a prompt or after CONNECT).
  std::vector<std::string> Bytes(const std::string& kind) const {
    std::vector<std::string> out;
    for (const std::string& text : RecordTexts(recordPath, kind)) out.push_back(sim_support::Unescaped(text));
    return out;
  }
  // Waits until the record holds `count` entries of `kind`; false when
  // `seconds` passed first.
  bool WaitFor(const std::string& kind, std::size_t count, double seconds = 10) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (RecordTexts(recordPath, kind).size() < count) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // The answer line of "status"; once it is read, every control line sent
  // before it is in force.
  std::string Status() { return Answer("status"); }

 private:
  std::vector<std::string> Arguments(const std::vector<std::string>& extra) const {
    std::vector<std::string> args = {"--record", recordPath};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
};

}  // namespace station_test
