// Model detection and the default power hooks on the sandbox's own network
// and stand-ins: an eth1 that the system really reports (a veth link), the
// Wi-Fi driver file in the root, and the "reboot" stand-in.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "IdentityRoot.h"
#include "LogCapture.h"
#include "NetworkInterface.h"
#include "TestNetwork.h"

using station_test::PutFile;
using station_test::TestNetwork;
using Vandra_Module::NetworkInterface;
using Vandra_Module::T820Pro_DeviceManager;

namespace {

// Runs the identity tests against the sandbox's real network instead of a made-up one. UseRoot
// hands the sandbox root to the base fixture, or records a skip reason when the sandbox is not
// there. SetUp then exposes the kernel's network tables under that root, so interface lookups and
// the driver-file check share one tree. The net member adds links for the tests.
class Detection : public station_test::IdentityRoot {
 protected:
  std::string UseRoot() override {
    if (!TestNetwork::Available()) {
      skip_ = "runs inside tests/sandbox/run-in-sandbox";
      return "";
    }
    return TestNetwork::Root();
  }
  void SetUp() override {
    IdentityRoot::SetUp();
    // A skip raised in the base SetUp ends only that function, so this one has to stop by itself
    // before it touches the root.
    if (IsSkipped()) return;
    symlink("/proc/self/net", Vandra::SysPath("/proc/net").c_str());
  }

  TestNetwork net;
};

TEST_F(Detection, ModelFromEth1AndTheWifiDriver) {
  struct Case {
    bool eth1;
    bool driver;
    const char* product;
    const char* branchID;
  };
  // The order matters: eth1 is added for the third case and stays up for the fourth, so the cases
  // without it must come first. Once eth1 exists the driver file makes no difference, hence the
  // two equal rows.
  const Case cases[] = {
      {false, false, "BD-T820ProII", "B15"},
      {false, true, "BD-T820ProIII", "B17"},
      {true, false, "BD-T860Pro", "B18"},
      {true, true, "BD-T860Pro", "B18"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.product) + (c.driver ? " with driver" : ""));
    // Each case starts without a config file, so nothing stored under the previous product can
    // decide this one.
    std::remove(configFile.c_str());
    const std::string driver = Vandra::SysPath(T820Pro_DeviceManager::WifiDriverModule);
    if (c.driver)
      PutFile(driver, "");
    else
      std::remove(driver.c_str());
    if (c.eth1 && !NetworkInterface::Present("eth1")) ASSERT_TRUE(net.Add("eth1", "fibre"));
    // As the start-up does: the table from the system, then the identity.
    NetworkInterface::GetAllFromSystem();

    auto identity = Start();
    EXPECT_EQ(identity->Product, c.product);
    EXPECT_EQ(identity->BranchID(), c.branchID);
    EXPECT_EQ(identity->Parameters["BeiDouOnly"], Vandra::JSON(true));
  }
}

TEST_F(Detection, DefaultHooksSayWhyAndReboot) {
  T820Pro_DeviceManager identity("Mainline", "V4.0.0.0");
  identity.HookPause = 0;
  station_test::LogCapture log;
  TestNetwork::ClearCalls();
  identity.Reboot("Web Reboot");
  identity.Shutdown("Web Shutdown");
  identity.Restore("Web Restore");
  // All three hooks end in the same "reboot" call, Shutdown and Restore included; only the log
  // line tells them apart.
  EXPECT_EQ(TestNetwork::Calls(), (std::vector<std::string>{"reboot", "reboot", "reboot"}));
  std::vector<std::string> said;
  // Cuts the prefix up to and including the first "] ", leaving the hook's own text with its line
  // end.
  for (const std::string& body : log.Bodies()) said.push_back(body.substr(body.find("] ") + 2));
  EXPECT_EQ(said, (std::vector<std::string>{"Reboot: Web Reboot\n", "Shutdown: Web Shutdown\n",
                                            "Restore: Web Restore\n"}));
}

}  // namespace
