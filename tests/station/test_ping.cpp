// Reachability pings with the real ping program against a peer network
// namespace joined to the sandbox's by a veth pair, and the arguments ping
// gets (through a recording stand-in): one word each, never a shell line.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "FileTree.h"
#include "TestNetwork.h"
#include "TestSupport.h"
#include "Vandra_Sysroot.h"
#include "system.h"

namespace {

// A network namespace of its own holding 10.51.0.2 on the far end of a veth
// pair; this side has 10.51.0.1 on "st51a".
class PeerNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(station_test::TestNetwork::Available()) << "runs inside tests/sandbox/run-in-sandbox";
    ASSERT_TRUE(net.Add("st51a", "peer51", "10.51.0.1/24", "10.51.0.2/24"));
  }

  station_test::TestNetwork net;
};

TEST_F(PeerNamespace, AnsweredPingsAreOneOthersZero) {
  EXPECT_EQ(pingSuccess("10.51.0.2"), 1);
  EXPECT_EQ(pingISuccess("10.51.0.2", "st51a"), 1);
  EXPECT_EQ(pingSuccess("127.0.0.1"), 1);
  EXPECT_EQ(pingSuccess("10.52.0.9"), 0) << "no route";
  EXPECT_EQ(pingISuccess("10.51.0.2", "no-such-if"), 0);
}

TEST(PingArguments, EachValueIsOneArgumentAndOptionsAreRefused) {
  const char* root = std::getenv("STATIOND_SYSROOT");
  ASSERT_NE(root, nullptr) << "runs inside tests/sandbox/run-in-sandbox";
  const std::string bin = std::string(root) + "/bin";
  station_test::PutFile(bin + "/ping", "#!/bin/sh\nexec \"$(dirname \"$0\")/.record-call\" ping \"$@\"\n");
  ASSERT_EQ(chmod((bin + "/ping").c_str(), 0755), 0);

  EXPECT_EQ(pingSuccess("10.0.0.1; reboot"), 1);
  EXPECT_EQ(pingISuccess("10.0.0.1", "eth0 $(reboot)"), 1);
  EXPECT_EQ(pingISuccess("10.0.0.2", "wwan0"), 1);
  // What ping would read as its own options never reaches it.
  EXPECT_EQ(pingSuccess("-f"), 0);
  EXPECT_EQ(pingSuccess(""), 0);
  EXPECT_EQ(pingSuccess(nullptr), 0);
  EXPECT_EQ(pingISuccess("10.0.0.1", "-c9"), 0);
  EXPECT_EQ(pingISuccess("-f", "eth0"), 0);
  EXPECT_EQ(pingISuccess("10.0.0.1", nullptr), 0);

  EXPECT_EQ(station_test::ReadFileBytes(std::string(root) + "/var/calls.log"),
            "ping -c 1 -W 2 '10.0.0.1; reboot'\n"
            "ping -c 1 -W 2 -I 'eth0 $(reboot)' 10.0.0.1\n"
            "ping -c 1 -W 2 -I wwan0 10.0.0.2\n");
}

}  // namespace
