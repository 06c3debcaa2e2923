// The newer models' data call in the sandbox: the modem simulator on
// <root>/dev/ttyUSB2, stand-ins for the modem script and the connection
// manager (which brings up a veth wwan0 and stays running), and the
// start-up's reboot recorded.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AtChannel.h"
#include "Datacall.h"
#include "FileTree.h"
#include "LogCapture.h"
#include "ModemQueries.h"
#include "ModemSimulator.h"
#include "NetworkInterface.h"
#include "PowerBridgeRecorder.h"
#include "ProcessCount.h"
#include "SandboxRoot.h"
#include "T820Pro_NetworkInterface.h"
#include "TempConfigFile.h"
#include "Vandra_JSON.h"

namespace {

using station_test::CountProcesses;
using station_test::LogCapture;
using station_test::ModemSimulator;
using station_test::PowerBridge;
using station_test::WaitUntil;
using Vandra_Module::NetworkInterface;
using Vandra_Module::T820Pro_NetworkInterface;
using Vandra_Module::T860_Datacall;

class DatacallTest : public station_test::SandboxRootTest {
 protected:
  void SetUp() override {
    SandboxRootTest::SetUp();
    if (HasFatalFailure()) return;
    Script("/etc/ppp/peers/gprs.sh", "\"$STATIOND_SYSROOT/bin/.record-call\" gprs.sh \"$@\"\n");
    // The connection manager: recorded, brings up wwan0 once, stays running.
    Script("/lib/firmware/quectel-CM",
           "\"$STATIOND_SYSROOT/bin/.record-call\" quectel-CM \"$@\"\n"
           "ip link show wwan0 >/dev/null 2>&1 ||\n"
           "  \"$STATION_SOURCE_DIR/tests/sandbox/veth-peer\" add wwan0 mobile"
           " --address 10.47.0.2/24 --peer-address 10.47.0.1/24 >/dev/null\n"
           "exec " + IdleAs("quectel-CM") + "\n");
    PowerBridge::Take();
    // Leaked on purpose: the module's threads outlive the test body.
    datacall = new T860_Datacall(&network);
    datacall->BringUpCountdown = 1;
    datacall->LoopPeriod = 3600;  // ticks are driven by the tests
    datacall->StartPause = 0.05;
    keep = datacall;
  }


  int Managers() { return CountProcesses("quectel-CM"); }
  // Lines of the capture that hold `text`.
  static int Count(LogCapture& log, const std::string& text) {
    int n = 0;
    for (const std::string& body : log.Bodies()) n += body.find(text) != std::string::npos;
    return n;
  }
  // Waits until `starts` starts and `stops` stops have been logged and the
  // switch that logged the last one is over.
  bool SwitchesDone(LogCapture& log, int starts, int stops) {
    return WaitUntil([&] {
      if (Count(log, "T860_Datacall::Start()") < starts || Count(log, "T860_Datacall::Stop()") < stops) return false;
      std::unique_lock<std::mutex> lock(datacall->SwitchMutex, std::try_to_lock);
      return lock.owns_lock() && !datacall->Switching;
    });
  }

  station_test::TempConfigFile config;
  T820Pro_NetworkInterface network;
  T860_Datacall* datacall = nullptr;
  static T860_Datacall* keep;
};
T860_Datacall* DatacallTest::keep = nullptr;

TEST_F(DatacallTest, ChangeDuringBringUpStartsTheManagerOnlyAfterTheSimIsKnown) {
  ModemSimulator modem({"--link", At("/dev/ttyUSB2")});
  ASSERT_TRUE(modem.ok()) << modem.error();
  LogCapture log;
  datacall->Init();
  datacall->Enable = true;
  datacall->Change();  // as the bridge's first poll does, during the countdown

  ASSERT_TRUE(WaitUntil([&] { return Managers() == 1; }, 20));
  EXPECT_TRUE(datacall->SIM_OK);
  EXPECT_EQ(datacall->Interface, "wwan0");
  std::vector<std::string> order;
  for (const std::string& body : log.Bodies()) {
    if (body.find("SIM_OK : ") != std::string::npos || body.find("T860_Datacall::Start()") != std::string::npos ||
        body.find("PPP Initing in 0 sec") != std::string::npos)
      order.push_back(body.substr(body.find(']') + 2));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"PPP Initing in 0 sec\n", "SIM_OK : 1\n", "T860_Datacall::Start()\n"}));
  EXPECT_EQ(modem.Commands(), (std::vector<std::string>{"AT+QGMR", "AT+CFUN?", "AT+CPIN?", "AT+CIMI", "AT+CGREG?",
                                                        "AT+QENG=\"SERVINGCELL\"", "AT+CPIN?"}));
  EXPECT_NE(Calls().find("gprs.sh\n"), std::string::npos);

  // A SIM that asks for its PIN is not ready.
  modem.Control("sim pin");
  modem.Status();
  EXPECT_EQ(getSimState(), 2);
}

TEST_F(DatacallTest, SwitchesCoalesceAndLeaveExactlyOneManager) {
  LogCapture log;
  datacall->Enable = true;
  {
    // A modem that never appears holds the mutex: requests must not pile up.
    std::lock_guard<std::mutex> bringUp(datacall->SwitchMutex);
    for (int i = 0; i < 20; ++i) datacall->Change();
    datacall->Enable = false;
    datacall->Change();
    datacall->Enable = true;  // the latest wish is what the waiting switch applies
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(SwitchesDone(log, 1, 0));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Count(log, "T860_Datacall::Start()"), 1);
  EXPECT_EQ(Count(log, "T860_Datacall::Stop()"), 0);
  ASSERT_TRUE(WaitUntil([&] { return Managers() == 1; }));

  // Two more starts in a row, one after the other: still exactly one runs.
  datacall->Change();
  ASSERT_TRUE(SwitchesDone(log, 2, 0));
  datacall->Change();
  ASSERT_TRUE(SwitchesDone(log, 3, 0));
  EXPECT_TRUE(WaitUntil([&] { return Managers() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Managers(), 1);

  datacall->Enable = false;
  datacall->Change();
  ASSERT_TRUE(SwitchesDone(log, 3, 1));
  EXPECT_TRUE(WaitUntil([&] { return Managers() == 0; }));
  EXPECT_NE(Calls().find("killall quectel-CM\n"), std::string::npos);
}

TEST_F(DatacallTest, LongOutageRebootsOnlyWhenAskedAndAfterFourHundredTicks) {
  datacall->Enable = true;
  datacall->AutoReboot = true;
  for (int tick = 1; tick <= 400; ++tick) datacall->Loop();
  EXPECT_EQ(datacall->PingStateErrorTimeCount, 400);
  EXPECT_TRUE(PowerBridge::Take().empty());
  EXPECT_EQ(datacall->CSQ, -1) << "no modem port: the query fails";

  // One reachable tick starts the count again.
  network.Mobile_Reachable = true;
  datacall->Loop();
  EXPECT_TRUE(datacall->Connected);
  EXPECT_EQ(datacall->PingStateErrorTimeCount, 0);
  network.Mobile_Reachable = false;
  for (int tick = 1; tick <= 400; ++tick) datacall->Loop();
  EXPECT_TRUE(PowerBridge::Take().empty());
  datacall->Loop();
  EXPECT_EQ(PowerBridge::Take(), (std::vector<std::string>{"reboot 4G Error reboot!"}));

  // Without AutoReboot the count grows and nothing reboots; disabled ticks
  // only refresh Connected and leave the count.
  datacall->AutoReboot = false;
  for (int tick = 0; tick < 10; ++tick) datacall->Loop();
  EXPECT_EQ(datacall->PingStateErrorTimeCount, 411);
  EXPECT_TRUE(PowerBridge::Take().empty());
  datacall->Enable = false;
  datacall->CSQ = 17;
  network.Mobile_Reachable = true;
  datacall->Loop();
  EXPECT_TRUE(datacall->Connected);
  EXPECT_EQ(datacall->PingStateErrorTimeCount, 411);
  EXPECT_EQ(datacall->CSQ, 17) << "the modem is not queried while disabled";
}

TEST_F(DatacallTest, AddressOnlyWhileConnectedAndEnabled) {
  datacall->Interface = "wwan0";
  datacall->Enable = true;
  datacall->Change();
  // The manager's stand-in brings up wwan0; the network module's refresh
  // puts its address into the interface table.
  ASSERT_TRUE(WaitUntil(
      [&] {
        NetworkInterface::GetAllFromSystem();
        std::lock_guard<std::recursive_mutex> table(NetworkInterface::TableLock());
        return NetworkInterface::Present("wwan0") && !NetworkInterface::Get("wwan0").IPv4.Address.empty();
      },
      15));

  struct Case {
    bool enable, reachable;
    const char* ip;
  };
  for (const Case& c : {Case{true, true, "10.47.0.2"}, Case{true, false, "0.0.0.0"}, Case{false, true, "0.0.0.0"}}) {
    datacall->Enable = c.enable;
    network.Mobile_Reachable = c.reachable;
    datacall->Loop();
    EXPECT_EQ(datacall->GetIP(), c.ip) << "enable " << c.enable << " reachable " << c.reachable;
  }
}

TEST_F(DatacallTest, SavesItsSectionAndNeverLogsThePassword) {
  LogCapture log;
  datacall->Enable = false;
  datacall->APN_Name = "cmnet";
  datacall->APN_Username = "user";
  datacall->APN_Password = "pw-Zq81xx";
  datacall->AutoReboot = true;
  datacall->Change();
  ASSERT_TRUE(SwitchesDone(log, 0, 1));

  Vandra::JSON saved = Vandra::JSON::Parse(station_test::ReadFileBytes(config.path()));
  EXPECT_EQ(saved["Datacall"].dumpMinify(),
            "{\"Enable\" : false,\"APN_Name\" : \"cmnet\",\"APN_Username\" : \"user\","
            "\"APN_Password\" : \"pw-Zq81xx\",\"AutoReboot\" : true}");
  for (const LogCapture::Line& line : log.Lines()) {
    EXPECT_EQ(line.file.find("pw-Zq81xx"), std::string::npos) << line.file;
    EXPECT_EQ(line.console.find("pw-Zq81xx"), std::string::npos) << line.console;
  }
  EXPECT_TRUE(log.Contains("T860_Datacall::Stop()"));

  // The base class supports neither.
  LogCapture baseLog;
  Vandra_Module::Datacall base;
  base.Start();
  base.Stop();
  EXPECT_TRUE(baseLog.Contains("[Datacall] Start Not Support"));
  EXPECT_TRUE(baseLog.Contains("[Datacall] Stop Not Support"));
}

}  // namespace
