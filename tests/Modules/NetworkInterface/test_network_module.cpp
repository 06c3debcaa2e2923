// The network module on three veth links of the sandbox to one peer
// namespace "upstream": eth0 as RJ45 (gateway 192.168.66.1), eth1 as Fiber
// (gateway 192.168.77.1) and wwan0 as Mobile, whose far end also holds the
// public resolver's address and the ping address. A link stops answering
// when its far end drops the address. What the module applies and saves on
// a first start, how the failover step moves the default route as links
// stop and start answering (checked with `ip -j route`), and ForceTo.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "NetworkSandbox.h"
#include "RouteTable.h"
#include "StdoutPipe.h"
#include "T820Pro_NetworkInterface.h"
#include "Vandra_AsyncStream_File.h"
#include "Vandra_AsyncStream_IO.h"
#include "Vandra_Module_Config.h"
#include "Vandra_Utilities_String.h"

using station_test::LogCapture;
using station_test::NetworkSandboxTest;
using station_test::ReadFileBytes;
using station_test::StdoutPipe;
using station_test::TestNetwork;
using Vandra_Module::NetworkInterface;
using Vandra_Module::T820Pro_NetworkInterface;

namespace {

using Lines = std::vector<std::string>;

const char* const kResolver = "10.46.9.9";
const char* const kPingIp = "10.46.9.10";

const char* const kDefaultSection =
    "{\n"
    "  \"NetworkInterface\" : {\n"
    "    \"RJ45\" : {\n"
    "      \"IPv4\" : {\n"
    "        \"Method\" : 3,\n"
    "        \"Address\" : \"192.168.66.177\",\n"
    "        \"Netmask\" : \"255.255.255.0\",\n"
    "        \"Gateway\" : \"192.168.66.1\",\n"
    "        \"DNSServer1\" : \"10.46.9.9\"\n"
    "      }\n"
    "    }%s\n"
    "  }\n"
    "}\n";
const char* const kFiberPart =
    ",\n"
    "    \"Fiber\" : {\n"
    "      \"IPv4\" : {\n"
    "        \"Method\" : 3,\n"
    "        \"Address\" : \"192.168.77.177\",\n"
    "        \"Netmask\" : \"255.255.255.0\",\n"
    "        \"Gateway\" : \"192.168.77.1\",\n"
    "        \"DNSServer1\" : \"10.46.9.9\"\n"
    "      }\n"
    "    }";

std::string DefaultSection(bool fiber) {
  return Vandra::Utilities_String::format(kDefaultSection, fiber ? kFiberPart : "");
}

bool IsFailoverLine(const std::string& body) {
  for (const char* start : {"CheckDefaultRoute()", "DefaultInterfaceName", "公网不通", "默认网卡"})
    if (body.find(start) != std::string::npos) return true;
  return false;
}

class NetworkModule : public NetworkSandboxTest {
 protected:
  void SetUp() override {
    NetworkSandboxTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(TestNetwork::Record("ifconfig", {"busybox", "ifconfig"}));
    ASSERT_TRUE(TestNetwork::Record("route", {"busybox", "route"}));
    ASSERT_TRUE(net.Add("eth0", "upstream", "", "192.168.66.1/24"));
    ASSERT_TRUE(net.Add("eth1", "upstream", "", "192.168.77.1/24"));
    ASSERT_TRUE(net.Add("wwan0", "upstream", "10.46.3.2/24", "10.46.3.1/24"));
    TestNetwork::Exec("upstream", std::string("ip addr add ") + kResolver + "/32 dev p-wwan0 && ip addr add " +
                                      kPingIp + "/32 dev p-wwan0");
    Vandra_Module::PublicResolverAddress() = kResolver;
    config = Vandra::SysPath("/home/root/Vandra/Config/Config.json");
    Vandra::Module_Config::Dafault_Filename() = config;
    TakeCalls();
  }

  std::unique_ptr<T820Pro_NetworkInterface> Start(const std::string& rj45, const std::string& fiber,
                                                  const std::string& mobile, double period = 3600) {
    auto module = std::make_unique<T820Pro_NetworkInterface>();
    module->MonitorPeriod = period;
    module->PingTimeout = 0.2;
    module->RouteRetryPeriod = 0.05;
    module->Init(rj45, fiber, mobile);
    return module;
  }

  // Whether the far end holds an address: a gateway (its link then
  // answers) or, on the mobile link, the resolver's or PingIp's.
  static void Hold(const char* address, bool on) {
    struct Place {
      const char* address;
      const char* cidr;
    } places[] = {{"192.168.66.1", "192.168.66.1/24 dev p-eth0"},
                  {"192.168.77.1", "192.168.77.1/24 dev p-eth1"},
                  {kResolver, "10.46.9.9/32 dev p-wwan0"},
                  {kPingIp, "10.46.9.10/32 dev p-wwan0"}};
    for (const Place& p : places)
      if (std::string(p.address) == address)
        TestNetwork::Exec("upstream", std::string("ip addr ") + (on ? "add " : "del ") + p.cidr);
  }
  static void Answer(const char* link, bool on) { Hold(std::string(link) == "RJ45" ? "192.168.66.1" : "192.168.77.1", on); }

  static Lines DefaultRoutes() {
    Lines out;
    for (const std::string& route : TestNetwork::Routes())
      if (route.rfind("default", 0) == 0) out.push_back(route);
    return out;
  }

  // One monitor pass on this thread, then the loop until its failover step
  // ran; the failover step's log lines.
  static Lines Pass(T820Pro_NetworkInterface& module) {
    LogCapture log;
    module.MonitorPass();
    EXPECT_TRUE(Vandra::AsyncStream::RunUntil([&] { return log.Contains("DefaultInterfaceName:"); }, 10));
    Lines lines;
    for (const std::string& body : log.Bodies())
      if (IsFailoverLine(body)) lines.push_back(body.substr(body.find("] ") + 2));  // without the source tag
    return lines;
  }

  std::string config;
};

}  // namespace

TEST_F(NetworkModule, AFirstStartAppliesTheDefaultsRoutesThroughRJ45AndSavesThem) {
  auto module = Start("eth0", "eth1", "wwan0");
  EXPECT_EQ(TakeCalls(), (Lines{"ifconfig eth0 192.168.66.177 netmask 255.255.255.0",
                                "ifconfig eth1 192.168.77.177 netmask 255.255.255.0", "route del default",
                                "route add default gw 192.168.66.1 dev eth0"}));
  EXPECT_EQ(TestNetwork::IPv4Addresses("eth0"), Lines{"192.168.66.177/24"});
  EXPECT_EQ(TestNetwork::IPv4Addresses("eth1"), Lines{"192.168.77.177/24"});
  EXPECT_EQ(DefaultRoutes(), Lines{"default via 192.168.66.1 dev eth0"});
  EXPECT_EQ(ResolvConf(), "nameserver 10.46.9.9\nnameserver 10.46.9.9\n");
  EXPECT_EQ(ReadFileBytes(config), DefaultSection(true));
  EXPECT_FALSE(module->RJ45_Reachable || module->Fiber_Reachable || module->Mobile_Reachable)
      << "nothing is judged before the first pass";
}

TEST_F(NetworkModule, WithoutFiberNothingIsStoredOrPingedForItAndAnAbsentLinkTakesNoRoute) {
  // wwan1: a mobile link the system has not brought up yet.
  auto module = Start("eth0", "", "wwan1");
  EXPECT_EQ(ReadFileBytes(config), DefaultSection(false));
  EXPECT_EQ(TestNetwork::IPv4Addresses("eth1"), Lines{}) << "the fibre link's defaults are not applied";
  TakeCalls();

  for (const char* link : {"Fiber", "Mobile"}) {
    SCOPED_TRACE(link);
    module->ForceTo(link);
    EXPECT_EQ(TakeCalls(), Lines{});
    EXPECT_EQ(DefaultRoutes(), Lines{"default via 192.168.66.1 dev eth0"});
  }

  // Copper down: nothing else can carry the route, so it stays.
  Answer("RJ45", false);
  const Lines lines = Pass(*module);
  EXPECT_FALSE(module->RJ45_Reachable);
  EXPECT_FALSE(module->Fiber_Reachable);
  EXPECT_FALSE(module->Mobile_Reachable) << "no wwan1 to ping through";
  EXPECT_FALSE(NetworkInterface::Get("eth1").Reachable);
  EXPECT_EQ(DefaultRoutes(), Lines{"default via 192.168.66.1 dev eth0"});
  EXPECT_EQ(lines.size(), 3u);
}

TEST_F(NetworkModule, AStoredSectionIsAppliedItsGapsTakeDefaultsAndOtherKeysSurvive) {
  ASSERT_TRUE(Vandra::AsyncStream::File::WriteTo(
      config,
      "{\"Logger\" : {\"Level\" : 200}, \"NetworkInterface\" : {\"RJ45\" : {\"IPv4\" : {\"Method\" : 3, "
      "\"Address\" : \"192.168.66.50\", \"Netmask\" : null, \"DNSServer1\" : \"10.46.9.10\"}}, \"Note\" : \"kept\"}}",
      0600));
  auto module = Start("eth0", "eth1", "wwan0");
  EXPECT_EQ(TestNetwork::IPv4Addresses("eth0"), Lines{"192.168.66.50/24"});
  EXPECT_EQ(DefaultRoutes(), Lines{"default via 192.168.66.1 dev eth0"});
  // Both links write the file; the fibre link's server is the last.
  EXPECT_EQ(ResolvConf(), "nameserver 10.46.9.9\nnameserver 10.46.9.9\n");
  EXPECT_EQ(NetworkInterface::Get("eth0").IPv4.DNSServer1, "10.46.9.10");
  EXPECT_EQ(ReadFileBytes(config),
            "{\n"
            "  \"Logger\" : {\n"
            "    \"Level\" : 200\n"
            "  },\n"
            "  \"NetworkInterface\" : {\n"
            "    \"RJ45\" : {\n"
            "      \"IPv4\" : {\n"
            "        \"Method\" : 3,\n"
            "        \"Address\" : \"192.168.66.50\",\n"
            "        \"Netmask\" : \"255.255.255.0\",\n"
            "        \"DNSServer1\" : \"10.46.9.10\",\n"
            "        \"Gateway\" : \"192.168.66.1\"\n"
            "      }\n"
            "    },\n"
            "    \"Note\" : \"kept\"" +
                std::string(kFiberPart) +
                "\n"
                "  }\n"
                "}\n");
}

TEST_F(NetworkModule, FailoverMovesTheRouteToTheFirstReachableLinkAndNeverBackByItself) {
  auto module = Start("eth0", "eth1", "wwan0");
  const std::string failing = "公网不通，正在自动切换默认网卡";
  const Lines on_rj45 = {"default via 192.168.66.1 dev eth0"};
  const Lines on_fiber = {"default via 192.168.77.1 dev eth1"};
  const Lines on_mobile = {"default dev wwan0"};  // through the device, without a gateway
  struct Step {
    const char* what;
    std::function<void()> change;
    bool rj45, fiber, mobile;  // the flags the pass finds
    const char* before;        // the default route's interface the failover step sees
    Lines moved;               // its lines after "DefaultInterfaceName: ..."
    Lines route;               // the default route afterwards
  };
  const Step steps[] = {
      {"all up, route on RJ45", [] {}, true, true, true, "eth0", {}, on_rj45},
      {"RJ45 down: to Fiber, not Mobile", [] { Answer("RJ45", false); }, false, true, true, "eth0",
       {failing, "默认网卡切换至光纤"}, on_fiber},
      {"only Mobile up", [] { Answer("Fiber", false); }, false, false, true, "eth1",
       {failing, "默认网卡切换至蜂窝网络"}, on_mobile},
      {"RJ45 back while Mobile stays up: no change", [] { Answer("RJ45", true); }, true, false, true, "wwan0", {},
       on_mobile},
      {"no default route: through RJ45", [] { ASSERT_EQ(std::system("/usr/sbin/ip route del default"), 0); }, true,
       false, true, "", {failing, "默认网卡切换至RJ45"}, on_rj45},
      {"no link up: unchanged",
       [&] {
         Answer("RJ45", false);
         Hold(kResolver, false);
         module->SetPingIp("");
       },
       false, false, false, "eth0", {failing}, on_rj45},
      {"no link up, next pass: the same lines", [] {}, false, false, false, "eth0", {failing}, on_rj45},
      {"Mobile through PingIp while the resolver is silent", [&] { module->SetPingIp(kPingIp); }, false, false, true,
       "eth0", {failing, "默认网卡切换至蜂窝网络"}, on_mobile},
      {"Mobile through the resolver with PingIp empty",
       [&] {
         ASSERT_EQ(std::system("/usr/sbin/ip route replace default via 192.168.66.1 dev eth0"), 0);
         Hold(kResolver, true);
         Hold(kPingIp, false);
         module->SetPingIp("");
       },
       false, false, true, "eth0", {failing, "默认网卡切换至蜂窝网络"}, on_mobile},
      {"a route over another interface is left alone",
       [] { ASSERT_EQ(std::system("/usr/sbin/ip route replace default dev lo"), 0); }, false, false, true, "lo", {},
       {"default dev lo"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    const Lines lines = Pass(*module);
    EXPECT_EQ(module->RJ45_Reachable, step.rj45);
    EXPECT_EQ(module->Fiber_Reachable, step.fiber);
    EXPECT_EQ(module->Mobile_Reachable, step.mobile);
    {
      std::lock_guard<std::recursive_mutex> guard(NetworkInterface::TableLock());
      EXPECT_EQ(module->RJ45->Reachable, step.rj45);
      EXPECT_EQ(module->Fiber->Reachable, step.fiber);
      EXPECT_FALSE(module->Mobile->Reachable) << "the mobile record's flag is not the module's";
    }
    Lines expected = {"CheckDefaultRoute()\n", "DefaultInterfaceName: " + std::string(step.before) + "\n"};
    for (const std::string& m : step.moved) expected.push_back(m + "\n");
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(DefaultRoutes(), step.route);
  }
}

TEST_F(NetworkModule, TheMonitorThreadFindsAFailedLinkAndTheLoopMovesTheRoute) {
  Answer("RJ45", false);
  LogCapture log;
  auto module = Start("eth0", "eth1", "wwan0", 0.05);
  EXPECT_EQ(DefaultRoutes(), Lines{"default via 192.168.66.1 dev eth0"}) << "every start begins on RJ45";
  ASSERT_TRUE(Vandra::AsyncStream::RunUntil([&] { return log.Contains("默认网卡切换至光纤"); }, 20));
  EXPECT_EQ(DefaultRoutes(), Lines{"default via 192.168.77.1 dev eth1"});
  EXPECT_TRUE(log.Contains("网络检测 循环 START"));
  EXPECT_TRUE(log.Contains("MobileMonitor ping "));
  EXPECT_TRUE(log.Contains("网络检测 循环 END 0 1"));
}

// A copper link whose interface is still down at the start (the board's
// eth0 coming up after the station) gets the default route once it is up,
// from the monitor thread and without a warning: route is never asked for
// what the kernel must refuse ("Network is unreachable"), so nothing is
// deleted meanwhile either. Asked again for the route it has, the module
// runs nothing.
TEST_F(NetworkModule, TheStartRouteWaitsForItsLinkToComeUpAndARouteAsAskedRunsNothing) {
  // The address of the defaults is there already: no ifconfig brings the link up.
  ASSERT_EQ(std::system("/usr/sbin/ip addr add 192.168.66.177/24 dev eth0 && /usr/sbin/ip link set eth0 down"), 0);
  LogCapture log;
  auto module = Start("eth0", "", "wwan0");
  EXPECT_EQ(TakeCalls(), Lines{}) << "route is not run while eth0 is down";
  EXPECT_EQ(DefaultRoutes(), Lines{});
  EXPECT_TRUE(log.Contains("default via 192.168.66.1 dev eth0 waits until eth0 is up"));

  ASSERT_EQ(std::system("/usr/sbin/ip link set eth0 up"), 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!log.Contains("set now that its link is up") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(DefaultRoutes(), Lines{"default via 192.168.66.1 dev eth0"});
  EXPECT_EQ(TakeCalls(), (Lines{"route del default", "route add default gw 192.168.66.1 dev eth0"}));
  EXPECT_EQ(log.Warnings(), Lines{});

  module->ForceTo("RJ45");
  EXPECT_EQ(TakeCalls(), Lines{}) << "the route is as asked already";
  EXPECT_EQ(DefaultRoutes(), Lines{"default via 192.168.66.1 dev eth0"});
}

// route refuses the start route though its link is up (the kernel not
// reaching the gateway through a link that has just come up: "SIOCADDRT:
// Network is unreachable", exit 7): the monitor thread tries it again, and
// only a route still refused at the last try is a warning. The stand-in
// route refuses the first `refusals` adds, then is busybox's.
TEST_F(NetworkModule, ARouteRefusedWithItsLinkUpIsTriedAgainAndWarnsOnlyWhenItStaysRefused) {
  const std::string counter = root + "/var/route-refusals";
  struct Case {
    int refusals;
    Lines routes;
    Lines warnings;
    const char* logged;
  } cases[] = {
      {1, {"default via 192.168.66.1 dev eth0"}, {}, "default via 192.168.66.1 dev eth0 set at try 2"},
      {Vandra_Module::RouteTable::kAttempts,
       {},
       {"[Warning] Command failed (exit 7): route add default gw '192.168.66.1' dev 'eth0' (refused 10 times with "
        "eth0 up)\n"},
       "Command failed (exit 7)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusals);
    ASSERT_TRUE(Vandra::AsyncStream::File::WriteTo(counter, "0", 0644));
    ASSERT_TRUE(Vandra::AsyncStream::File::WriteTo(
        root + "/bin/route",
        "#!/bin/sh\n\"$STATIOND_SYSROOT/bin/.record-call\" route \"$@\"\nn=$(cat " + Vandra::SystemCommand::Quote(counter) +
            ")\nif [ \"$1\" = add ] && [ \"$n\" -lt " + std::to_string(c.refusals) + " ]; then\n  echo $((n + 1)) > " +
            Vandra::SystemCommand::Quote(counter) +
            "\n  echo 'SIOCADDRT: Network is unreachable' >&2\n  exit 7\nfi\nexec busybox route \"$@\"\n",
        0755));
    std::system("/usr/sbin/ip route del default 2>/dev/null");
    TakeCalls();
    LogCapture log;
    auto module = Start("eth0", "", "wwan0");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!log.Contains(c.logged) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(log.Contains("default via 192.168.66.1 dev eth0 refused (route exit 7) with eth0 up"));
    EXPECT_EQ(DefaultRoutes(), c.routes);
    EXPECT_EQ(log.Warnings(), c.warnings);
    int adds = 0;
    for (const std::string& call : TakeCalls()) adds += call == "route add default gw 192.168.66.1 dev eth0";
    EXPECT_EQ(adds, std::min(c.refusals + 1, Vandra_Module::RouteTable::kAttempts)) << "tries, then no more";
  }
}

TEST_F(NetworkModule, ForceToMovesTheRouteOnlyForTheExactLinkNames) {
  auto module = Start("eth0", "eth1", "wwan0");
  struct Case {
    const char* link;
    Lines route;
  } cases[] = {
      {"Fiber", {"default via 192.168.77.1 dev eth1"}},
      {"Mobile", {"default dev wwan0"}},
      {"rj45", {"default dev wwan0"}},
      {"RJ45 ", {"default dev wwan0"}},
      {"", {"default dev wwan0"}},
      {"RJ45", {"default via 192.168.66.1 dev eth0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    StdoutPipe out;
    LogCapture log;
    // The older code base calls it from its own threads.
    std::thread caller([&] { module->ForceTo(c.link); });
    caller.join();
    EXPECT_EQ(DefaultRoutes(), c.route);
    EXPECT_NE(out.Text().find(std::string("ForceTo ") + c.link + "\r\n"), std::string::npos);
    EXPECT_EQ(log.Contains("Mobile IF Name wwan0"), std::string(c.link) == "Mobile");
  }
}
