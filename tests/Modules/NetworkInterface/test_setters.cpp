// The interface table's setters and the route table's route command on a
// real veth link of the sandbox: the exact command lines (recorded by
// wrappers over the real ifconfig, route and pkill), what they did to the
// link (as `ip -j` reports it), what the record holds, and the values and
// failures that must leave both alone.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "NetworkSandbox.h"
#include "NetworkValues.h"
#include "RouteTable.h"

using station_test::LogCapture;
using station_test::NetworkSandboxTest;
using station_test::TestNetwork;
using Vandra_Module::NetworkInterface;
using Vandra_Module::RouteTable;

namespace {

using Calls = std::vector<std::string>;

// eth0 and eth1, each a link up with an address toward a peer of its own.
class TwoLinks : public NetworkSandboxTest {
 protected:
  // A skip or a failed ASSERT in the base SetUp returns from that function only, so the derived
  // one has to ask before it goes on to build links.
  void SetUp() override {
    NetworkSandboxTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(net.Add("eth0", "lan", "10.45.0.2/24", "10.45.0.1/24"));
    ASSERT_TRUE(net.Add("eth1", "lan", "10.46.0.2/24", "10.46.0.1/24"));
  }
};

// Runs the setters on real links while wrappers record each ifconfig, route and pkill call. Every
// test starts with eth0 and eth1 read from the system and an empty call list, so TakeCalls shows
// only what the test itself caused.
class Setters : public TwoLinks {
 protected:
  void SetUp() override {
    TwoLinks::SetUp();
    // HasFatalFailure is asked as well, because the ASSERTs in TwoLinks::SetUp leave only that
    // function. Without it the records would be filled from links that were not built.
    if (IsSkipped() || HasFatalFailure()) return;
    // ifconfig and route as the board has them (busybox); pkill from procps.
    ASSERT_TRUE(TestNetwork::Record("ifconfig", {"busybox", "ifconfig"}));
    ASSERT_TRUE(TestNetwork::Record("route", {"busybox", "route"}));
    ASSERT_TRUE(TestNetwork::Record("pkill", {"/usr/bin/pkill"}));
    NetworkInterface::GetAllFromSystem();
    // Drops whatever was recorded during set-up; the tests compare whole call lists and would fail
    // on a leftover entry.
    TakeCalls();
  }

  // <root>/bin/<prog> as a shell script of the given body.
  void WriteStandIn(const std::string& prog, const std::string& body) {
    const std::string path = root + "/bin/" + prog;
    // The temporary stream closes the file at the end of this statement. That matters because
    // Linux refuses to execute a file still open for writing. The body sees the setter's arguments
    // as $1, $2 and so on.
    std::ofstream(path, std::ios::trunc) << "#!/bin/sh\n" << body << "\n";
    // A file made by ofstream has no execute permission, so the script could not be started
    // without this.
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }

  // Bound when the fixture is constructed, before SetUp runs: Get adds an empty record for the
  // name, and GetAllFromSystem later fills that same record in place, so the references stay good
  // for the whole test.
  NetworkInterface& eth0 = NetworkInterface::Get("eth0");
  NetworkInterface& eth1 = NetworkInterface::Get("eth1");
};

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  for (const std::string& s : list)
    if (s == item) return true;
  return false;
}

}  // namespace

TEST_F(Setters, TheTableIsFilledFromTheSystemAndKeepsWhatOnlyTheStationKnows) {
  // Fresh records stay where they are; an interface the system lacks has no name.
  EXPECT_EQ(eth0.Name, "eth0");
  EXPECT_EQ(eth0.IPv4.Address, "10.45.0.2");
  EXPECT_EQ(eth0.IPv4.Netmask, "255.255.255.0");
  EXPECT_EQ(NetworkInterface::Get("lo").IPv4.Address, "127.0.0.1");
  EXPECT_EQ(NetworkInterface::Get("eth9").Name, "");
  EXPECT_EQ(NetworkInterface::all().count("eth9"), 1u) << "looking a name up adds its record";

  // These four fields are written into the record only, the link is not touched. The second read
  // must leave them alone; an MTU still at 1400 afterwards shows it was not replaced by the link's
  // own value.
  eth0.IPv4.Gateway = "10.45.0.1";
  eth0.IPv4.Method = NetworkInterface::Manual;
  eth0.MTU = 1400;
  eth0.Reachable = true;
  // Removing the link-local address leaves fd45::2 as the only IPv6 address the read can find, and
  // nodad makes it usable at once instead of after duplicate address detection. eth1 loses its
  // addresses to show what the read does when it finds none.
  ASSERT_EQ(std::system("/usr/sbin/ip -6 addr flush dev eth0 scope link && /usr/sbin/ip addr add fd45::2/64 dev eth0 nodad && /usr/sbin/ip addr flush dev eth1"), 0);
  NetworkInterface::GetAllFromSystem();
  EXPECT_EQ(eth0.IPv6.Address, "fd45::2");
  EXPECT_EQ(eth0.IPv6.PrefixLength, 64);
  EXPECT_EQ(eth0.IPv4.Gateway, "10.45.0.1");
  EXPECT_EQ(eth0.IPv4.Method, NetworkInterface::Manual);
  EXPECT_EQ(eth0.MTU, 1400);
  EXPECT_TRUE(eth0.Reachable);
  EXPECT_EQ(eth1.IPv4.Address, "10.46.0.2") << "an address that went away stays recorded";
  // Filling the table runs none of the three recorded commands.
  EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(Setters, EachSetterRunsItsCommandsOnceAndRepeatsRunNothing) {
  // One call and all it must cause: `calls` is the exact list in order, empty when nothing may
  // run, and `check` looks at the link and the record afterwards.
  struct Step {
    const char* what;
    std::function<void()> act;
    Calls calls;
    std::function<void()> check;
  };
  // The steps share one link and one record, and each starts from what the one before left, so
  // their order matters. A repeat runs nothing only because the step above it stored the value,
  // and the MTU step re-adds a route only because an earlier step made eth0 the default.
  const Step steps[] = {
      {"address and netmask", [&] { eth0.SetIPv4Address("10.45.0.7", "255.255.255.0"); },
       {"ifconfig eth0 10.45.0.7 netmask 255.255.255.0"},
       [&] {
         EXPECT_EQ(TestNetwork::IPv4Addresses("eth0"), Calls{"10.45.0.7/24"});
         EXPECT_EQ(eth0.IPv4.Address, "10.45.0.7");
       }},
      {"the same again", [&] { eth0.SetIPv4Address("10.45.0.7", "255.255.255.0"); }, {}, [] {}},
      {"address with the stored netmask", [&] { eth0.SetIPv4Address("10.45.0.8"); },
       {"ifconfig eth0 10.45.0.8 netmask 255.255.255.0"},
       [&] { EXPECT_EQ(TestNetwork::IPv4Addresses("eth0"), Calls{"10.45.0.8/24"}); }},
      {"the same again", [&] { eth0.SetIPv4Address("10.45.0.8"); }, {}, [] {}},
      {"netmask 0.0.0.0 means 255.255.255.0", [&] { eth0.SetIPv4Address("10.45.0.9", "0.0.0.0"); },
       {"ifconfig eth0 10.45.0.9 netmask 255.255.255.0"},
       [&] {
         EXPECT_EQ(TestNetwork::IPv4Addresses("eth0"), Calls{"10.45.0.9/24"});
         EXPECT_EQ(eth0.IPv4.Netmask, "255.255.255.0");
       }},
      {"the same again", [&] { eth0.SetIPv4Address("10.45.0.9", "0.0.0.0"); }, {}, [] {}},
      {"a gateway is only recorded", [&] { eth0.SetIPv4Gateway("10.45.0.1", "255.255.255.0"); }, {},
       [&] {
         EXPECT_EQ(eth0.IPv4.Gateway, "10.45.0.1");
         // The kernel's table stays as it was until SetDefaultInterfaceGateway is called, so
         // setting a gateway alone does not redirect traffic.
         EXPECT_FALSE(Contains(TestNetwork::Routes(), "default via 10.45.0.1 dev eth0"));
       }},
      {"the default route through the gateway", [&] { eth0.SetDefaultInterfaceGateway(); },
       {"route del default", "route add default gw 10.45.0.1 dev eth0"},
       [&] {
         EXPECT_TRUE(Contains(TestNetwork::Routes(), "default via 10.45.0.1 dev eth0"));
         // The route table object must follow the change by itself, since the test does not reload
         // it. The MTU steps below depend on eth0 being known as the default-route interface.
         EXPECT_EQ(RouteTable::GetInstance().DefaultInterfaceName, "eth0");
       }},
      // The table read the link-local address from the system: it stays.
      {"an IPv6 address", [&] {
         // rfind with position 0 is a test for a prefix. The step needs a link-local address in
         // the record, because the point is that the setter does not run "del" for it as it does
         // for fd45::7/64 in the next step.
         ASSERT_EQ(eth0.IPv6.Address.rfind("fe80:", 0), 0u) << eth0.IPv6.Address;
         eth0.SetIPv6Address("fd45::7", 64);
       },
       {"ifconfig eth0 fd45::7/64"},
       [&] {
         EXPECT_EQ(TestNetwork::IPv6Addresses("eth0"), Calls{"fd45::7/64"});
         // Asked of ip directly, because the list compared above holds only fd45::7/64 and leaves
         // the link-local address out.
         EXPECT_NE(TestNetwork::Output("/usr/sbin/ip -6 -o addr show dev eth0 scope link"), "");
       }},
      {"a new prefix length replaces it", [&] { eth0.SetIPv6Address("fd45::7", 80); },
       {"ifconfig eth0 del fd45::7/64", "ifconfig eth0 fd45::7/80"},
       [&] { EXPECT_EQ(TestNetwork::IPv6Addresses("eth0"), Calls{"fd45::7/80"}); }},
      {"the same again", [&] { eth0.SetIPv6Address("fd45::7", 80); }, {}, [] {}},
      {"the MTU of the default-route interface re-adds the route", [&] { eth0.SetMTU(1400); },
       {"ifconfig eth0 down", "ifconfig eth0 mtu 1400 up", "route del default",
        "route add default gw 10.45.0.1 dev eth0"},
       [&] {
         EXPECT_EQ(TestNetwork::Mtu("eth0"), 1400);
         EXPECT_EQ(eth0.MTU, 1400);
         // The kernel drops the routes of a link that goes down, so without the two route commands
         // the station would be left with no default route after an MTU change.
         EXPECT_TRUE(Contains(TestNetwork::Routes(), "default via 10.45.0.1 dev eth0"));
       }},
      {"the same again", [&] { eth0.SetMTU(1400); }, {}, [] {}},
      {"the MTU of another interface", [&] { eth1.SetMTU(1300); },
       {"ifconfig eth1 down", "ifconfig eth1 mtu 1300 up"},
       [&] {
         EXPECT_EQ(TestNetwork::Mtu("eth1"), 1300);
         // Taking eth1 down does not affect the route through eth0, so this step expects no route
         // command.
         EXPECT_TRUE(Contains(TestNetwork::Routes(), "default via 10.45.0.1 dev eth0"));
       }},
      {"the default route without a gateway", [&] { eth1.SetDefaultInterface(); },
       {"route del default", "route add default dev eth1"},
       [&] { EXPECT_EQ(RouteTable::GetInstance().DefaultInterfaceName, "eth1"); }},
      {"a DNS server rewrites resolv.conf", [&] { eth0.SetIPv4DNS("10.45.0.1"); }, {},
       [&] { EXPECT_EQ(eth0.IPv4.DNSServer1, "10.45.0.1"); }},
      {"manual on a fresh record stops a DHCP client", [&] { eth0.SetManual(); },
       {"pkill -f '[u]dhcpc -i eth0 -n'"}, [&] { EXPECT_EQ(eth0.IPv4.Method, NetworkInterface::Manual); }},
      {"manual again does nothing", [&] { eth0.SetManual(); }, {}, [] {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // A new capture for each step, so a START logged by an earlier step can't satisfy the check
    // below.
    LogCapture log;
    step.act();
    // TakeCalls also empties the list, which keeps one step's commands out of the next step's
    // comparison.
    EXPECT_EQ(TakeCalls(), step.calls);
    step.check();
    // Other steps that run nothing, such as the gateway and DNS ones, are left out of this check;
    // it covers only the rows named as repeats.
    if (step.calls.empty() && std::string(step.what) == "the same again")
      EXPECT_TRUE(log.Contains("START")) << "a repeat still logs its start";
  }
}

TEST_F(Setters, WholeIPv4SettingsApplyEachPartOrStartDHCP) {
  eth0.SetIPv4(NetworkInterface::Manual, "10.45.0.20", "0.0.0.0", "10.45.0.1", "10.45.0.1");
  // The DHCP client is stopped first, as a running one could put its lease back over the manual
  // address. pkill -f searches whole command lines, including that of a shell carrying this very
  // command: "[u]dhcpc" matches the text "udhcpc" but not itself, so that shell is spared. The
  // blank after eth0 keeps a client of eth01 from matching.
  EXPECT_EQ(TakeCalls(), (Calls{"pkill -f '[u]dhcpc -i eth0 -n'", "ifconfig eth0 10.45.0.20 netmask 255.255.255.0"}));
  EXPECT_EQ(eth0.IPv4.Method, NetworkInterface::Manual);
  EXPECT_EQ(eth0.IPv4.Address, "10.45.0.20");
  EXPECT_EQ(eth0.IPv4.Netmask, "255.255.255.0");
  EXPECT_EQ(eth0.IPv4.Gateway, "10.45.0.1");
  EXPECT_EQ(eth0.IPv4.DNSServer1, "10.45.0.1");

  // Any other method does nothing at all.
  eth0.SetIPv4(static_cast<NetworkInterface::MethodEnum>(7), "10.45.0.30", "255.255.255.0", "", "10.45.0.1");
  // 0 is what a record holds before any method is set, so handing on the method of such a record
  // changes nothing.
  eth0.SetIPv4(static_cast<NetworkInterface::MethodEnum>(0), "10.45.0.30", "255.255.255.0", "", "10.45.0.1");
  EXPECT_TRUE(TakeCalls().empty());
  EXPECT_EQ(eth0.IPv4.Address, "10.45.0.20");
}

// A value is stored only once its command has succeeded. Were it stored earlier, the next call
// with the same value would look like a repeat and the link would never get it.
TEST_F(Setters, AFailedCommandLeavesTheRecordSoTheSameCallIsRetried) {
  eth0.SetIPv4Gateway("10.45.0.1", "255.255.255.0");
  eth0.SetDefaultInterfaceGateway();
  TakeCalls();
  // From here ifconfig only records its arguments and exits with 1. The link is never touched, so
  // its address at the end is still the first one.
  ASSERT_TRUE(TestNetwork::RecordExit("ifconfig", 1));
  struct Case {
    const char* what;
    std::function<void()> act;
    // Only the first command is compared, because SetMTU goes on to further commands after a
    // failure to bring the link back.
    const char* first_call;
    std::function<bool()> unchanged;
  };
  const Case cases[] = {
      {"address", [&] { eth0.SetIPv4Address("10.45.0.40"); }, "ifconfig eth0 10.45.0.40 netmask 255.255.255.0",
       [&] { return eth0.IPv4.Address == "10.45.0.2"; }},
      {"address and netmask", [&] { eth0.SetIPv4Address("10.45.0.41", "255.255.0.0"); },
       "ifconfig eth0 10.45.0.41 netmask 255.255.0.0",
       [&] { return eth0.IPv4.Address == "10.45.0.2" && eth0.IPv4.Netmask == "255.255.255.0"; }},
      {"IPv6 address", [&] { eth0.SetIPv6Address("fd45::41", 64); }, "ifconfig eth0 fd45::41/64",
       [&] { return eth0.IPv6.Address != "fd45::41"; }},
      {"MTU", [&] { eth0.SetMTU(1280); }, "ifconfig eth0 down", [&] { return eth0.MTU == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The second attempt is the real proof: it runs the same command again only if the first one
    // left the record unchanged.
    for (int attempt = 0; attempt < 2; ++attempt) {
      LogCapture log;
      c.act();
      const Calls calls = TakeCalls();
      ASSERT_FALSE(calls.empty()) << "attempt " << attempt << " ran nothing";
      EXPECT_EQ(calls.front(), c.first_call);
      EXPECT_TRUE(c.unchanged());
      EXPECT_TRUE(log.Contains("Command failed (exit 1): ifconfig")) << "the failure is logged";
    }
  }
  EXPECT_EQ(TestNetwork::IPv4Addresses("eth0"), Calls{"10.45.0.2/24"});
}

// IPv4 settings a link can't use (the all-zero record of a web side never
// set, a netmask that is not ones then zeros) never reach ifconfig: the
// interface keeps every address it has, the sandbox's own beside the
// station's, and the record keeps showing it. A good setting still applies.
TEST_F(Setters, SettingsTheLinkCannotUseLeaveEveryAddressInPlace) {
  ASSERT_EQ(std::system("/usr/sbin/ip addr add 10.99.0.3/16 dev eth0"), 0);
  eth0.SetIPv4Gateway("10.45.0.1", "255.255.255.0");
  eth0.SetIPv4DNS("10.45.0.1");
  const std::string resolv = ResolvConf();
  TakeCalls();
  struct Case {
    const char* what;
    // Returns the setter's own result, which must be false for a refused setting.
    std::function<bool()> act;
  };
  const Case refused[] = {
      {"all-zero address and netmask", [&] { return eth0.SetIPv4Address("0.0.0.0", "0.0.0.0"); }},
      {"all-zero address", [&] { return eth0.SetIPv4Address("0.0.0.0", "255.255.255.0"); }},
      {"all-zero address with the stored netmask", [&] { return eth0.SetIPv4Address("0.0.0.0"); }},
      {"netmask with a hole", [&] { return eth0.SetIPv4Address("10.45.0.7", "255.0.255.0"); }},
      {"netmask of zeros then ones", [&] { return eth0.SetIPv4Address("10.45.0.7", "0.0.0.255"); }},
      {"whole manual setting of zeros",
       [&] { return eth0.SetIPv4(NetworkInterface::Manual, "0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0"); }},
      {"whole manual setting with a bad netmask",
       [&] { return eth0.SetIPv4(NetworkInterface::Manual, "10.45.0.7", "255.255.0.255", "10.45.0.1", "10.45.0.1"); }},
      {"all-zero gateway", [&] { return eth0.SetIPv4Gateway("0.0.0.0", "255.255.255.0"); }},
      {"gateway with a netmask with a hole", [&] { return eth0.SetIPv4Gateway("10.45.0.1", "255.255.0.255"); }},
      {"all-zero DNS server", [&] { return eth0.SetIPv4DNS("0.0.0.0"); }},
  };
  // In text order, '4' before '9', to match the sorted list below; the order in which ip prints
  // the addresses doesn't matter.
  const Calls addresses = {"10.45.0.2/24", "10.99.0.3/16"};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    EXPECT_FALSE(c.act());
    EXPECT_TRUE(TakeCalls().empty()) << "nothing runs, DHCP is not stopped";
    EXPECT_TRUE(log.Contains("refused"));
    Calls now = TestNetwork::IPv4Addresses("eth0");
    std::sort(now.begin(), now.end());
    EXPECT_EQ(now, addresses);
    EXPECT_EQ(eth0.IPv4.Address, "10.45.0.2");
    EXPECT_EQ(eth0.IPv4.Netmask, "255.255.255.0");
    EXPECT_EQ(eth0.IPv4.Gateway, "10.45.0.1");
    EXPECT_EQ(eth0.IPv4.DNSServer1, "10.45.0.1");
    // Still unset, so a whole manual setting is checked before the method changes and before the
    // DHCP client is stopped.
    EXPECT_EQ(eth0.IPv4.Method, 0);
  }
  EXPECT_EQ(ResolvConf(), resolv);

  // (With the second address there, ifconfig would put the netmask on it.)
  ASSERT_EQ(std::system("/usr/sbin/ip addr del 10.99.0.3/16 dev eth0"), 0);
  EXPECT_TRUE(eth0.SetIPv4(NetworkInterface::Manual, "10.45.0.7", "255.255.255.128", "10.45.0.1", "10.45.0.1"));
  EXPECT_EQ(TakeCalls(), (Calls{"pkill -f '[u]dhcpc -i eth0 -n'", "ifconfig eth0 10.45.0.7 netmask 255.255.255.128"}));
  EXPECT_EQ(TestNetwork::IPv4Addresses("eth0"), Calls{"10.45.0.7/25"});
  EXPECT_EQ(eth0.IPv4.Address, "10.45.0.7");
  EXPECT_EQ(eth0.IPv4.Netmask, "255.255.255.128");
}

// ifconfig sets the address, then the netmask: a failure between the two,
// or one that took the address away, must not leave the record showing an
// address the interface lost. The same call then applies once more.
TEST_F(Setters, ACommandThatFailsHalfWayLeavesTheRecordWithWhatTheInterfaceHas) {
  struct Case {
    const char* what;
    const char* ifconfig;  // the stand-in's body
    const char* address;
    const char* netmask;
    Calls addresses;
  };
  const Case cases[] = {
      {"the address taken, the netmask refused", "busybox ifconfig \"$1\" \"$2\"\nexit 1", "10.45.0.8", "255.0.0.0",
       {"10.45.0.8/8"}},
      {"every address gone", "/usr/sbin/ip -4 addr flush dev \"$1\"\nexit 1", "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteStandIn("ifconfig", c.ifconfig);
    LogCapture log;
    EXPECT_FALSE(eth0.SetIPv4Address("10.45.0.8", "255.255.255.0"));
    EXPECT_EQ(TestNetwork::IPv4Addresses("eth0"), c.addresses);
    EXPECT_EQ(eth0.IPv4.Address, c.address);
    EXPECT_EQ(eth0.IPv4.Netmask, c.netmask);
    EXPECT_TRUE(log.Contains("failed: eth0 has")) << "the failure is logged";

    ASSERT_TRUE(TestNetwork::Record("ifconfig", {"busybox", "ifconfig"}));
    EXPECT_TRUE(eth0.SetIPv4Address("10.45.0.8", "255.255.255.0"));
    EXPECT_EQ(TestNetwork::IPv4Addresses("eth0"), Calls{"10.45.0.8/24"});
    EXPECT_EQ(eth0.IPv4.Address, "10.45.0.8");
    EXPECT_EQ(eth0.IPv4.Netmask, "255.255.255.0");
    ASSERT_TRUE(eth0.SetIPv4Address("10.45.0.2", "255.255.255.0"));
  }
}

TEST_F(Setters, AnMTUTheLinkRefusesLeavesTheLinkUpWithItsDefaultRoute) {
  eth0.SetIPv4Gateway("10.45.0.1", "255.255.255.0");
  eth0.SetDefaultInterfaceGateway();
  const int before = TestNetwork::Mtu("eth0");
  TakeCalls();
  eth0.SetMTU(70000);  // above any veth's maximum: ifconfig fails after "down"
  // After the refused MTU the link is down, so a plain "up" has to follow, and then the default
  // route, which was lost with "down".
  EXPECT_EQ(TakeCalls(), (Calls{"ifconfig eth0 down", "ifconfig eth0 mtu 70000 up", "ifconfig eth0 up",
                                "route del default", "route add default gw 10.45.0.1 dev eth0"}));
  EXPECT_EQ(eth0.MTU, 0);
  EXPECT_EQ(TestNetwork::Mtu("eth0"), before);
  const std::string flags = TestNetwork::Output("/usr/sbin/ip -o link show dev eth0");
  // The comma matters: ip prints flags such as <BROADCAST,MULTICAST,UP,LOWER_UP>, and a plain "UP"
  // would also be found in LOWER_UP.
  EXPECT_NE(flags.find(",UP"), std::string::npos) << flags;
  EXPECT_TRUE(Contains(TestNetwork::Routes(), "default via 10.45.0.1 dev eth0"));
}

TEST_F(Setters, RefusedValuesRunNothingAndChangeNothing) {
  const std::vector<std::string> bad_addresses = {"", " ", "10.45.0.5 ", "10.45.0.5;reboot", "10.45.0.5\n",
                                                  "$(reboot)", "256.0.0.1", "010.45.0.5", "10.45.0"};
  // Linux interface names have at most 15 characters, as the 16-byte field includes the closing
  // zero. This one has 16.
  NetworkInterface& long_name = NetworkInterface::Get("abcdefghijklmnop");
  // The system has no such link, so Get leaves the name empty. Name and netmask are filled in by
  // hand to make the name the only reason for a refusal.
  long_name.Name = "abcdefghijklmnop";
  long_name.IPv4.Netmask = "255.255.255.0";
  NetworkInterface& hostile_name = NetworkInterface::Get("eth0;reboot");
  hostile_name.Name = "eth0;reboot";
  hostile_name.IPv4.Netmask = "255.255.255.0";
  // This is the same record as the fixture's eth1, which the "stored gateway" case changes too.
  // Without a stored netmask, SetIPv4Address with one argument has nothing to fall back on.
  NetworkInterface& no_netmask = NetworkInterface::Get("eth1");
  no_netmask.IPv4.Netmask = "";

  struct Case {
    std::string what;
    std::function<void()> act;
    bool stored = false;  // a stored value, checked once a command is built
  };
  std::vector<Case> cases;
  for (const std::string& bad : bad_addresses) {
    const std::string shown = Vandra_Module::NetworkValues::Printable(bad);
    // The init-capture binds the fixture's member by reference without capturing `this`, and `bad`
    // is copied, so each case owns its text until the loop below runs it.
    cases.push_back({"address " + shown, [&eth0 = eth0, bad] { eth0.SetIPv4Address(bad); }});
    cases.push_back({"address+mask " + shown, [&eth0 = eth0, bad] { eth0.SetIPv4Address(bad, "255.255.255.0"); }});
    cases.push_back({"netmask " + shown, [&eth0 = eth0, bad] { eth0.SetIPv4Address("10.45.0.5", bad); }});
    cases.push_back({"DNS " + shown, [&eth0 = eth0, bad] { eth0.SetIPv4DNS(bad); }});
    cases.push_back({"IPv6 " + shown, [&eth0 = eth0, bad] { eth0.SetIPv6Address(bad, 64); }});
    // An empty gateway is not among the refused values, so it gets no row.
    if (!bad.empty())
      cases.push_back({"gateway " + shown, [&eth0 = eth0, bad] { eth0.SetIPv4Gateway(bad, "255.255.255.0"); }});
  }
  cases.push_back({"IPv6 prefix 129", [&] { eth0.SetIPv6Address("fd45::5", 129); }});
  // Addresses the link can't have: an unset record's zeros in any spelling,
  // loopback, multicast; and a prefix that puts every address on the link.
  for (const char* unusable : {"::", "0000:0000:0000:0000:0000:0000:0000:0000", "::1", "ff02::1"})
    cases.push_back({std::string("IPv6 ") + unusable, [&eth0 = eth0, unusable] { eth0.SetIPv6Address(unusable, 64); }});
  cases.push_back({"IPv6 prefix 0", [&] { eth0.SetIPv6Address("fd45::5", 0); }});
  cases.push_back({"MTU 0", [&] { eth0.SetMTU(0); }});
  cases.push_back({"MTU -1", [&] { eth0.SetMTU(-1); }});
  // The name comes from the record, not from the caller, so it may be refused after START has been
  // logged; `true` exempts the row from that check.
  cases.push_back({"16-character name", [&] { long_name.SetIPv4Address("10.45.0.5"); }, true});
  cases.push_back({"16-character name, MTU", [&] { long_name.SetMTU(1400); }, true});
  cases.push_back({"16-character name, DHCP", [&] { long_name.SetDHCP(); }});
  cases.push_back({"name with ';'", [&] { hostile_name.SetIPv4Address("10.45.0.5", "255.255.255.0"); }, true});
  cases.push_back({"name with ';', manual", [&] { hostile_name.SetManual(); }});
  cases.push_back({"name with ';', route", [&] { hostile_name.SetDefaultInterface(); }});
  // A link the system has not reported (a modem not up yet): "route add
  // default" without a device would only delete the working route.
  cases.push_back({"no interface yet, route", [] { NetworkInterface::Get("wwan0").SetDefaultInterface(); }});
  cases.push_back({"no interface yet, route with gateway", [] {
                     NetworkInterface& absent = NetworkInterface::Get("wwan0");
                     absent.IPv4.Gateway = "10.45.0.1";
                     absent.SetDefaultInterfaceGateway();
                   }});
  cases.push_back({"no valid stored netmask", [&] { no_netmask.SetIPv4Address("10.46.0.9"); }, true});
  // An IPv4 prefix ends at 32, so /33 is one past the limit. In this and the next three rows a
  // single argument is bad and the rest would do.
  cases.push_back({"route destination", [] { RouteTable::GetInstance().Set_Net_RouteTable("10.0.0.0/33", "", "", "eth0"); }});
  cases.push_back({"route gateway", [] { RouteTable::GetInstance().Set_Net_RouteTable("default", "10.45.0.1;reboot", "", "eth0"); }});
  cases.push_back({"route netmask", [] { RouteTable::GetInstance().Set_Net_RouteTable("10.0.0.0", "", "255.0.0.0\n", ""); }});
  // The blank would turn the device into two words of the route command.
  cases.push_back({"route device", [] { RouteTable::GetInstance().Set_Net_RouteTable("default", "", "", "eth0 x"); }});
  // A gateway a caller wrote directly: the current default route stays.
  cases.push_back({"stored gateway", [&] {
                     eth1.IPv4.Gateway = "10.46.0.1 ; reboot";
                     eth1.SetDefaultInterfaceGateway();
                   }});

  eth0.SetIPv4Gateway("10.45.0.1", "255.255.255.0");
  // A working default route has to exist before the refused calls. Since setting a route starts
  // with "route del default", a check made too late would show as a missing route at the end.
  eth0.SetDefaultInterfaceGateway();
  TakeCalls();
  const std::string resolv_before = ResolvConf();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    c.act();
    EXPECT_TRUE(TakeCalls().empty());
    EXPECT_TRUE(log.Contains("refused")) << "the refusal is logged";
    if (!c.stored) EXPECT_FALSE(log.Contains("START")) << "arguments are refused before anything else";
  }
  EXPECT_EQ(eth0.IPv4.Address, "10.45.0.2");
  EXPECT_EQ(eth0.IPv4.Netmask, "255.255.255.0");
  EXPECT_EQ(eth0.IPv4.Gateway, "10.45.0.1");
  EXPECT_EQ(eth0.IPv4.DNSServer1, "");
  // The record may hold the link-local address read from the system, so the test asks only that
  // the refused address is absent.
  EXPECT_EQ(eth0.IPv6.Address.find("fd45::5"), std::string::npos);
  EXPECT_EQ(eth0.MTU, 0);
  EXPECT_EQ(no_netmask.IPv4.Address, "10.46.0.2");
  EXPECT_EQ(long_name.IPv4.Method, 0) << "DHCP refused before the method changed";
  EXPECT_EQ(ResolvConf(), resolv_before);
  EXPECT_TRUE(Contains(TestNetwork::Routes(), "default via 10.45.0.1 dev eth0"));
}

// route is a stand-in that only records. The links the routes name are up
// with an address: a route through a link that is not waits for it.
class RouteCommands : public TwoLinks {
 protected:
  void SetUp() override {
    TwoLinks::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    TakeCalls();
  }
};

TEST_F(RouteCommands, NameTheTargetGatewayAndDevice) {
  ASSERT_TRUE(TestNetwork::RecordExit("route", 0));
  struct Case {
    const char* destination;
    const char* gateway;
    const char* netmask;
    const char* device;
    Calls calls;
  };
  // The destination's form picks the command. A prefix or a netmask makes it "-net", a bare
  // address is a host route, and an empty text means "default". With both a prefix and a netmask,
  // as in the last row, the prefix is used and the netmask left out. The "del" repeats the target
  // without gateway or device, so an older route to the same target goes even if it led elsewhere.
  const Case cases[] = {
      {"10.0.0.0/8", "", "", "eth0", {"route del -net 10.0.0.0/8", "route add -net 10.0.0.0/8 dev eth0"}},
      {"10.0.0.0", "", "255.0.0.0", "", {"route del -net 10.0.0.0 netmask 255.0.0.0", "route add -net 10.0.0.0 netmask 255.0.0.0"}},
      {"default", "192.168.66.1", "", "eth0", {"route del default", "route add default gw 192.168.66.1 dev eth0"}},
      {"", "", "", "eth0", {"route del default", "route add default dev eth0"}},
      {"10.1.2.3", "10.45.0.1", "", "", {"route del 10.1.2.3", "route add 10.1.2.3 gw 10.45.0.1"}},
      {"10.9.0.0/16", "10.45.0.1", "255.255.0.0", "eth1",
       {"route del -net 10.9.0.0/16", "route add -net 10.9.0.0/16 gw 10.45.0.1 dev eth1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    RouteTable::GetInstance().Set_Net_RouteTable(c.destination, c.gateway, c.netmask, c.device);
    EXPECT_EQ(TakeCalls(), c.calls);
  }
  // Add takes the netmask before the gateway.
  RouteTable::GetInstance().Add("10.0.0.0", "255.0.0.0", "10.45.0.1", "eth0");
  EXPECT_EQ(TakeCalls(), (Calls{"route del -net 10.0.0.0 netmask 255.0.0.0",
                                "route add -net 10.0.0.0 netmask 255.0.0.0 gw 10.45.0.1 dev eth0"}));
}
