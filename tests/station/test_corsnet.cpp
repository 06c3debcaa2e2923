// The older code base's network helpers on the test network: veth links eth0
// and eth1 to peer namespaces, the configuration record in the sandbox's own
// IPC namespace, busybox's udhcpd in a peer with the real udhcpc, or the
// recording stand-in where only the client's argument list matters; IPv6
// changes checked with `ip -j -6`.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "FileTree.h"
#include "LogCapture.h"
#include "NetworkInterface.h"
#include "SandboxRoot.h"
#include "TestNetwork.h"
#include "Vandra_JSON.h"
#include "Vandra_Utilities.h"
#include "corsnet.h"
#include "sharememory.h"
#include "shm_accessors.h"

using station_test::TestNetwork;
using Lines = std::vector<std::string>;

namespace {

std::string Dotted(const int32_t* v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

// eth0's address, netmask and gateway as the configuration record holds them.
Lines Recorded() {
  int32_t address[4], mask[4], gateway[4];
  FirmwareReadCorsIPAddr(address);
  FirmwareReadCorsSubNetMask(mask);
  FirmwareReadCorsGateWay(gateway);
  return {Dotted(address), Dotted(mask), Dotted(gateway)};
}

class CorsNet : public station_test::SandboxRootTest {
 protected:
  void SetUp() override {
    if (!TestNetwork::Available()) GTEST_SKIP() << "runs inside tests/sandbox/run-in-sandbox";
    SandboxRootTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(FirmwareCreatConfigShareMemory(), 0);
    std::memset(shared_config->DeviceName, 0, sizeof shared_config->DeviceName);
    TestNetwork::ClearCalls();
  }

  void SetDeviceName(const std::string& name) {
    std::memset(shared_config->DeviceName, 0, sizeof shared_config->DeviceName);
    std::memcpy(shared_config->DeviceName, name.data(), std::min(name.size(), sizeof shared_config->DeviceName));
  }

  // The lines recorded since the last look, then forgotten.
  Lines TakeCalls() { return TestNetwork::TakeCalls(); }

  // <root>/bin/udhcpc: busybox's client, recorded, with short retries and
  // the station's event script (written under the root).
  void UseRealUdhcpc() {
    Vandra_Module::NetworkInterface::Write_udhcpc_Script();
    ASSERT_TRUE(TestNetwork::Record("ifconfig", {"busybox", "ifconfig"}));
    ASSERT_TRUE(TestNetwork::Record("route", {"busybox", "route"}));
    std::ofstream(At("/bin/udhcpc")) << "#!/bin/sh\n"
                                     << Vandra::SystemCommand::Quote(At("/bin/.record-call")) << " udhcpc \"$@\"\n"
                                     << "exec busybox udhcpc \"$@\" -t 3 -T 1 -s "
                                     << Vandra::SystemCommand::Quote(At("/usr/share/udhcpc/default.script")) << "\n";
    chmod(At("/bin/udhcpc").c_str(), 0755);
  }

  static std::string Mac(const std::string& link) {
    Vandra::JSON links = Vandra::JSON::Parse(TestNetwork::Output("ip -j link show dev " + link));
    for (Vandra::JSON& l : links) return l["address"].To<std::string>();
    return "";
  }

  static Lines IPv6Routes() {
    Lines out;
    Vandra::JSON routes = Vandra::JSON::Parse(TestNetwork::Output("ip -j -6 route show dev eth0"));
    for (Vandra::JSON& r : routes) {
      if (r["gateway"].IsNull()) continue;
      out.push_back(r["dst"].To<std::string>() + " via " + r["gateway"].To<std::string>());
    }
    return out;
  }

  TestNetwork net;
};

}  // namespace

TEST_F(CorsNet, TheReadersReportTheInterfaceAndTheDefaultRoute) {
  ASSERT_TRUE(net.Add("eth0", "lan", "10.45.0.5/24", "10.45.0.1/24"));
  ASSERT_TRUE(net.Add("eth1", "fibre", "10.46.0.7/16", "10.46.0.1/16"));

  int v[6] = {9, 9, 9, 9, 9, 9};
  ASSERT_EQ(GetLocalIPAddr(v, 1), 0);
  EXPECT_EQ(Dotted(v), "10.45.0.5");
  ASSERT_EQ(GetLocalNetMask(v), 0);
  EXPECT_EQ(Dotted(v), "255.255.255.0");
  ASSERT_EQ(GetLocalMac(v), 0);
  char mac[18];
  std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", v[0], v[1], v[2], v[3], v[4], v[5]);
  EXPECT_EQ(mac, Mac("eth0"));
  EXPECT_EQ(GetLocalIPAddr(v, 2), -1) << "no ppp0";
  EXPECT_EQ(GetLocalIPAddr(v, 3), -1);
  ASSERT_EQ(GetLocalIPAddrOf("eth1", v), 0);
  EXPECT_EQ(Dotted(v), "10.46.0.7");

  // No default route: 0 and 0.0.0.0, and the record takes that.
  int gateway[4] = {1, 2, 3, 4};
  EXPECT_EQ(GetGateWay(gateway), 0);
  EXPECT_EQ(Dotted(gateway), "0.0.0.0");
  GetNetConfigInfo();
  EXPECT_EQ(Recorded(), (Lines{"10.45.0.5", "255.255.255.0", "0.0.0.0"}));

  // A default route through eth1 only: the eth0 record names it (as the
  // older code base reads "ip route"), eth1's own reader does too, and a
  // reader of eth0's default route finds none.
  ASSERT_EQ(std::system("ip route add default via 10.46.0.1 dev eth1"), 0);
  EXPECT_EQ(GetGateWay(gateway), 0);
  EXPECT_EQ(Dotted(gateway), "10.46.0.1");
  EXPECT_EQ(GetGateWayOf("eth0", gateway), 0);
  EXPECT_EQ(Dotted(gateway), "0.0.0.0");
  GetNetConfigInfoOf("eth1");
  EXPECT_EQ(Recorded(), (Lines{"10.46.0.7", "255.255.0.0", "10.46.0.1"}));

  // A device route without a gateway names no gateway.
  ASSERT_EQ(std::system("ip route del default && ip route add default dev eth0"), 0);
  EXPECT_EQ(GetGateWay(gateway), 0);
  EXPECT_EQ(Dotted(gateway), "0.0.0.0");

  // An interface that is gone: its values are written as 0.0.0.0.
  ASSERT_EQ(std::system("ip link del eth0"), 0);
  GetNetConfigInfoOf("eth1");
  GetNetConfigInfo();
  EXPECT_EQ(Recorded(), (Lines{"0.0.0.0", "0.0.0.0", "0.0.0.0"}));
}

TEST_F(CorsNet, TheDhcpClientGetsTheDeviceNameAsOneArgument) {
  struct Case {
    const char* what;
    const char* name;
    bool t860;
    const char* call;
  } cases[] = {
      {"no device name", "", false, "udhcpc -n"},
      {"base1", "base1", false, "udhcpc -x hostname:base1 -n"},
      {"blanks and shell characters", "a b;$(x)`y`'z", false, "udhcpc -x 'hostname:a b;$(x)`y`'\\''z' -n"},
      {"a name filling its field", "0123456789abcdef", false, "udhcpc -x hostname:0123456789abcde -n"},
      {"T860 without a name", "", true, "udhcpc -i eth1 -n"},
      {"T860 with a name", "base1", true, "udhcpc -i eth1 -x hostname:base1 -n"},
  };
  for (const Case& c : cases) {
    SetDeviceName(c.name);
    EXPECT_EQ(c.t860 ? AutoGetIPAddr_T860() : AutoGetIPAddr(), 0) << c.what;
    EXPECT_EQ(TakeCalls(), Lines{c.call}) << c.what;
  }
}

TEST_F(CorsNet, AClientWithoutALeaseLeavesTheRecordAsItWas) {
  ASSERT_TRUE(net.Add("eth0", "lan", "10.45.0.5/24"));
  const int32_t address[4] = {192, 168, 0, 9}, mask[4] = {255, 255, 255, 0}, gateway[4] = {192, 168, 0, 1};
  FirmwareSetCorsIPAddr(address);
  FirmwareSetCorsSubNetMask(mask);
  FirmwareSetCorsGateWay(gateway);
  ASSERT_TRUE(TestNetwork::RecordExit("udhcpc", 1));
  EXPECT_EQ(AutoGetIPAddr(), -1);
  EXPECT_EQ(AutoGetIPAddr_T860(), -1);
  // Started but gone: nothing runs.
  ASSERT_EQ(unlink(At("/bin/udhcpc").c_str()), 0);
  setenv("PATH", At("/bin").c_str(), 1);  // no udhcpc of the host either
  EXPECT_EQ(AutoGetIPAddr(), -1);
  EXPECT_EQ(Recorded(), (Lines{"192.168.0.9", "255.255.255.0", "192.168.0.1"}));
  ClearManualNetConfigInfo();
  EXPECT_EQ(Recorded(), (Lines{"0.0.0.0", "0.0.0.0", "0.0.0.0"}));
}

TEST_F(CorsNet, ALeaseOnEth0IsRecorded) {
  ASSERT_TRUE(net.Add("eth0", "lan", "", "10.45.0.1/24"));
  ASSERT_TRUE(
      net.Dhcpd("lan", "p-eth0",
                {"--range", "10.45.0.100", "10.45.0.100", "--subnet", "255.255.255.0", "--router", "10.45.0.1"}));
  UseRealUdhcpc();
  SetDeviceName("base1");
  ASSERT_EQ(AutoGetIPAddr(), 0);
  EXPECT_EQ(Recorded(), (Lines{"10.45.0.100", "255.255.255.0", "10.45.0.1"}));
  EXPECT_EQ(TakeCalls().front(), "udhcpc -x hostname:base1 -n");
}

TEST_F(CorsNet, ALeaseOnEth1OfTheT860IsRecordedFromEth1) {
  ASSERT_TRUE(net.Add("eth0", "lan", "10.45.0.5/24", "10.45.0.1/24"));
  ASSERT_TRUE(net.Add("eth1", "fibre", "", "10.46.0.1/24"));
  ASSERT_TRUE(
      net.Dhcpd("fibre", "p-eth1",
                {"--range", "10.46.0.100", "10.46.0.100", "--subnet", "255.255.255.0", "--router", "10.46.0.1"}));
  UseRealUdhcpc();
  ASSERT_EQ(AutoGetIPAddr_T860(), 0);
  EXPECT_EQ(Recorded(), (Lines{"10.46.0.100", "255.255.255.0", "10.46.0.1"}));
  EXPECT_EQ(TakeCalls().front(), "udhcpc -i eth1 -n");
  EXPECT_EQ(TestNetwork::IPv4Addresses("eth1"), Lines{"10.46.0.100/24"});
  EXPECT_EQ(TestNetwork::IPv4Addresses("eth0"), Lines{"10.45.0.5/24"});
}

TEST_F(CorsNet, IPv6AddressAndDefaultRouteAreAppliedAndRemoved) {
  ASSERT_TRUE(net.Add("eth0", "lan"));
  ASSERT_EQ(std::system("echo 0 > /proc/sys/net/ipv6/conf/eth0/accept_dad"), 0);
  ASSERT_TRUE(TestNetwork::Record("ifconfig", {"/usr/sbin/ifconfig"}));
  LocalNet6Config block;
  std::memset(&block, 0, sizeof block);
  ASSERT_EQ(ReplaceDColon("2001:db8::5", block.IPV6Addr), 8);
  block.MaskLen = 64;

  EXPECT_EQ(SetNet6ConfigIPAddr(&block, 3, 64), 0);
  EXPECT_EQ(TakeCalls(), Lines{}) << "operation 3 runs nothing";

  EXPECT_EQ(SetNet6ConfigIPAddr(&block, 2, 64), 0);
  EXPECT_EQ(TakeCalls(), Lines{"ifconfig eth0 add 2001:0db8:0000:0000:0000:0000:0000:0005/64"});
  EXPECT_EQ(TestNetwork::IPv6Addresses("eth0"), Lines{"2001:db8::5/64"});
  char text[64];
  unsigned char prefix = 0;
  Vandra::Sysroot() = "";  // the kernel's own file
  EXPECT_EQ(net_get_ipv6_ifaddr(0, "eth0", text, sizeof text, &prefix, 1), 0);
  Vandra::Sysroot() = root_;
  EXPECT_STREQ(text, "2001:db8::5");
  EXPECT_EQ(prefix, 64);

  // The default route, not a host route to the gateway.
  uint16_t gateway[8];
  ASSERT_EQ(ReplaceDColon("2001:db8::1", gateway), 8);
  EXPECT_EQ(SetNet6ConfigGateWay(gateway), 0);
  EXPECT_EQ(IPv6Routes(), Lines{"default via 2001:db8::1"});
  EXPECT_EQ(net_get_ipv6_gateway(0, "eth0", text), 0);
  EXPECT_STREQ(text, "2001:db8::1");
  EXPECT_EQ(net_get_ipv6_gateway(1, "eth0", text), -1) << "not link-local";
  // A second gateway replaces the first.
  ASSERT_EQ(ReplaceDColon("fe80::1", gateway), 8);
  EXPECT_EQ(SetNet6ConfigGateWay(gateway), 0);
  EXPECT_EQ(IPv6Routes(), Lines{"default via fe80::1"});
  EXPECT_EQ(net_get_ipv6_gateway(1, "eth0", text), 0);
  EXPECT_STREQ(text, "fe80::1");

  // The older code base removes through "eth0:0", which still takes the
  // address off eth0.
  EXPECT_EQ(SetNet6ConfigIPAddr(&block, 1, 64), 0);
  EXPECT_EQ(TakeCalls(), Lines{"ifconfig eth0:0 del 2001:0db8:0000:0000:0000:0000:0000:0005/64"});
  EXPECT_EQ(TestNetwork::IPv6Addresses("eth0"), Lines{});
  EXPECT_EQ(SetNet6ConfigIPAddr(nullptr, 2, 64), -1);
  EXPECT_EQ(SetNet6ConfigGateWay(nullptr), -1);
}

// The network loop applies what the web side changed: an unset block (a
// record cleared, or never set) adds and removes nothing; an address or
// gateway eth0 can't use is refused and logged, and runs nothing.
TEST_F(CorsNet, AnUnsetIPv6BlockRunsNothingAndAnUnusableOneIsRefused) {
  ASSERT_TRUE(net.Add("eth0", "lan"));
  ASSERT_TRUE(TestNetwork::Record("ifconfig", {"/usr/sbin/ifconfig"}));
  ASSERT_TRUE(TestNetwork::Record("ip", {"/usr/sbin/ip"}));
  LocalNet6Config unset;
  std::memset(&unset, 0, sizeof unset);
  station_test::LogCapture log;
  for (int operation : {1, 2}) EXPECT_EQ(SetNet6ConfigIPAddr(&unset, operation, unset.MaskLen), 0);
  EXPECT_EQ(TakeCalls(), Lines{});
  EXPECT_FALSE(log.Contains("refused"));

  struct Case {
    const char* address;
    int prefix;
  };
  for (const Case& c : {Case{"::1", 128}, Case{"ff02::1", 64}, Case{"2001:db8::5", 0}}) {
    SCOPED_TRACE(std::string(c.address) + "/" + std::to_string(c.prefix));
    LocalNet6Config block;
    std::memset(&block, 0, sizeof block);
    ReplaceDColon(c.address, block.IPV6Addr);
    station_test::LogCapture refused;
    EXPECT_EQ(SetNet6ConfigIPAddr(&block, 2, c.prefix), -1);
    EXPECT_TRUE(refused.Contains("SetNet6ConfigIPAddr refused"));
    EXPECT_EQ(TakeCalls(), Lines{});
  }
  uint16_t multicast[8];
  ReplaceDColon("ff02::2", multicast);
  station_test::LogCapture gatewayLog;  // one capture at a time
  EXPECT_EQ(SetNet6ConfigGateWay(multicast), -1);
  EXPECT_TRUE(gatewayLog.Contains("SetNet6ConfigGateWay refused"));
  EXPECT_EQ(TakeCalls(), Lines{});
  EXPECT_EQ(IPv6Routes(), Lines{});
}

TEST_F(CorsNet, TheIPv6GatewayReaderTakesOnlyInterfaceNames) {
  ASSERT_TRUE(net.Add("eth0", "lan"));
  const std::string marker = At("/pwned");
  char text[64] = "";
  for (const std::string& name : Lines{"eth0;touch " + marker, "$(touch " + marker + ")", "-h", "eth0 table all", ""})
    EXPECT_EQ(net_get_ipv6_gateway(0, name.c_str(), text), -1) << name;
  EXPECT_NE(access(marker.c_str(), F_OK), 0) << "an interface name ran as a command";
  EXPECT_EQ(net_get_ipv6_gateway(0, "eth0", text), -1) << "no default route";
  EXPECT_EQ(net_get_ipv6_gateway(0, nullptr, text), -1);
  EXPECT_EQ(net_get_ipv6_gateway(0, "eth0", nullptr), -1);
}
