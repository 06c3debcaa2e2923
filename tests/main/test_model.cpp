// The model decisions of the start-up wiring, one row per stored or
// detected identity: the printed flags, the names of the bound links and
// whether Wi-Fi and the 4G data call start. Each case runs in its own
// sandbox, so an eth1 made here is a real interface the table reads.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "DeviceManager.h"
#include "FileTree.h"
#include "LogCapture.h"
#include "NetworkInterface.h"
#include "SandboxRoot.h"
#include "StdoutPipe.h"
#include "Vandra_Module_Config.h"
#include "Work_Integrate.h"

namespace {

struct Row {
  const char* name;
  const char* product;  // stored Product; null: no identity stored (detected)
  const char* branch;   // stored Product_Branch
  const char* branchID;
  bool eth1;
  bool wifiDriver;
  const char* printed;
  const char* rj45;
  const char* fiber;
  const char* mobile;
  bool wireless;
};

// A row prints as its name: the test list (and the test names the build
// registers from it) would otherwise show the row's pointer bytes, which
// change from run to run.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const Row kRows[] = {
    {"T820ProII", "T820ProII", "MainLine", "R01", false, false, "Product_Branch : 0 Product : 1 DBD : 0\n", "eth0", "",
     "ppp0", false},
    {"T820ProII_eth1", "T820ProII", "MainLine", "R01", true, false, "Product_Branch : 0 Product : 1 DBD : 0\n", "eth0",
     "", "ppp0", false},
    {"T820ProIII", "T820ProIII", "MainLine", "R03", false, false, "Product_Branch : 0 Product : 2 DBD : 0\n", "eth0",
     "", "wwan0", true},
    {"T820ProIII_eth1", "T820ProIII", "MainLine", "R03", true, false, "Product_Branch : 0 Product : 2 DBD : 0\n",
     "eth1", "eth0", "wwan0", true},
    {"T860Pro", "T860Pro", "MainLine", "R04", false, false, "Product_Branch : 0 Product : 3 DBD : 0\n", "eth0", "",
     "wwan0", true},
    {"T860Pro_eth1", "T860Pro", "MainLine", "R04", true, false, "Product_Branch : 0 Product : 3 DBD : 0\n", "eth1",
     "eth0", "wwan0", true},
    {"BD_T860Pro", "BD-T860Pro", "MainLine", "B18", true, false, "Product_Branch : 0 Product : 3 DBD : 1\n", "eth1",
     "eth0", "wwan0", true},
    {"Unknown", "X100", "MainLine", "R99", true, true, "Product_Branch : 0 Product : 0 DBD : 0\n", "test1", "test2",
     "test3", false},
    // Nothing stored: the identity detects the model (eth1 first, then the
    // Wi-Fi driver file) and, without an edition code, stores its BD form.
    {"Detected_eth1", nullptr, nullptr, nullptr, true, true, "Product_Branch : 0 Product : 3 DBD : 1\n", "eth1", "eth0",
     "wwan0", true},
    {"Detected_WifiDriver", nullptr, nullptr, nullptr, false, true, "Product_Branch : 0 Product : 2 DBD : 1\n", "eth0",
     "", "wwan0", true},
    {"Detected_Neither", nullptr, nullptr, nullptr, false, false, "Product_Branch : 0 Product : 1 DBD : 1\n", "eth0", "",
     "ppp0", false},
    {"WP57", "T820ProIII", "WP57", "R11", false, false, "Product_Branch : 1 Product : 2 DBD : 0\n", "eth0", "", "wwan0",
     true},
};

class ModelTest : public station_test::SandboxRootTest, public ::testing::WithParamInterface<Row> {};

TEST_P(ModelTest, DecidesFlagsLinksAndWireless) {
  const Row& row = GetParam();
  const std::string file = At("/home/root/Vandra/Config/Config.json");
  Vandra::Module_Config::Dafault_Filename() = file;
  if (row.product != nullptr) {
    station_test::PutFile(file, std::string("{\"DeviceManager\": {\"SN\": \"SN1\", \"Product\": \"") + row.product +
                                    "\", \"Product_Branch\": \"" + row.branch +
                                    "\", \"Parameters\": {\"BranchID\": \"" + row.branchID + "\"}}}\n");
  }
  // The table holds the interfaces that have an address, as a working eth1 has.
  if (row.eth1)
    ASSERT_EQ(std::system("ip link add eth1 type veth peer name p-eth1 && ip addr add 10.9.0.2/24 dev eth1 && "
                          "ip link set p-eth1 up && ip link set eth1 up"),
              0);
  if (row.wifiDriver) station_test::PutFile(At(Vandra_Module::T820Pro_DeviceManager::WifiDriverModule), "");

  Vandra_Module::NetworkInterface::GetAllFromSystem();
  Vandra_Module::T820Pro_DeviceManager identity("Mainline", "V4.0.0.0");
  identity.Init();
  const Startup::Model model = Startup::Model_Of(identity);

  EXPECT_EQ(model.links.RJ45, row.rj45);
  EXPECT_EQ(model.links.Fiber, row.fiber);
  EXPECT_EQ(model.links.Mobile, row.mobile);
  EXPECT_EQ(model.wireless, row.wireless);
  station_test::StdoutPipe out;
  Startup::Print_Model(model);
  EXPECT_EQ(out.Text(), row.printed);
}

INSTANTIATE_TEST_SUITE_P(Models, ModelTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(JavaPauseTest, CountsDownThirtySecondsOneLineBeforeEachSecond) {
  station_test::LogCapture log;
  std::vector<std::string> seen;
  Startup::Java_Pause([&] { seen.push_back(log.Bodies().back()); });
  ASSERT_EQ(seen.size(), 30u);
  const std::vector<std::string> bodies = log.Bodies();
  ASSERT_EQ(bodies.size(), 30u);
  for (int i = 0; i < 30; ++i) {
    const std::string line = "避让java启动CPU占用，程序等待" + std::to_string(30 - i) + "秒\n";
    EXPECT_NE(bodies[i].find(line), std::string::npos) << bodies[i];
    EXPECT_EQ(seen[i], bodies[i]) << "the line comes before its second";
  }
}

}  // namespace
