// The poll's network and Wi-Fi steps in the sandbox: eth0 and eth1 are veth
// links to a peer namespace, ifconfig, route and pkill the real programs
// wrapped to record their calls, DHCP is busybox's client against busybox's
// server in the peer, and the access point's hostapd a stand-in that stays
// up. The shared records are the test's own.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FileTree.h"
#include "LogCapture.h"
#include "LoopTestSupport.h"
#include "NetworkInterface.h"
#include "OwnRecords.h"
#include "../Modules/NetworkInterface/NetworkSandbox.h"
#include "ProcessCount.h"
#include "SandboxRoot.h"
#include "T820Pro_NetworkInterface.h"
#include "TempConfigFile.h"
#include "TestNetwork.h"
#include "VandraBridge_Poll.h"
#include "VandraBridge_PollCopies.h"
#include "Vandra_AsyncStream_IO.h"
#include "WifiModule.h"
#include "sharememory.h"
#include "shm_accessors.h"

using namespace Vandra_Module;
using station_test::LogCapture;
using station_test::ReadFileBytes;
using station_test::TestNetwork;

namespace {

using Lines = std::vector<std::string>;

bool Has(const Lines& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

int Count(LogCapture& log, const std::string& text) {
  int n = 0;
  for (const std::string& body : log.Bodies())
    if (body.find(text) != std::string::npos) ++n;
  return n;
}

void SetAddress(int32_t (&field)[4], int a, int b, int c, int d) {
  field[0] = a;
  field[1] = b;
  field[2] = c;
  field[3] = d;
}

class PollLinks : public station_test::NetworkSandboxTest {
 protected:
  void SetUp() override {
    NetworkSandboxTest::SetUp();
    if (IsSkipped()) return;
    station_test::StartChildReaper();
    VandraBridge_PollSeams::Reset();
    ASSERT_TRUE(TestNetwork::Record("ifconfig", {"busybox", "ifconfig"}));
    ASSERT_TRUE(TestNetwork::Record("route", {"busybox", "route"}));
    ASSERT_TRUE(TestNetwork::Record("pkill", {"/usr/bin/pkill"}));
    PublicResolverAddress() = "192.168.66.1";
    // Base running already: the station-mode step stays out of the way.
    config_->WorkMode = 1;
    monitor_->StationState = 2;
  }
  void TearDown() override { Vandra::Sysroot().clear(); }

  // Kept for the process: the module's monitor and the access point's
  // switch threads may outlive the test body.
  template <class M>
  static M* Keep(M* module) {
    static auto* kept = new std::vector<void*>();
    kept->push_back(module);
    return module;
  }
  T820Pro_NetworkInterface* Network(const std::string& fiber) {
    auto* module = Keep(new T820Pro_NetworkInterface());
    module->MonitorPeriod = 3600;
    module->PingTimeout = 0.2;
    module->Init("eth0", fiber, "");
    return module;
  }

  void Tick(T820Pro_NetworkInterface* network, WifiModule* wifi = nullptr) {
    VandraBridge_CheckShareMemoryChange(nullptr, {}, {}, nullptr, nullptr, nullptr, {}, network, wifi, nullptr,
                                        nullptr, nullptr);
  }

  // eth0's manual settings in the record.
  void ManualEth0() {
    SetAddress(config_->IPAddr, 192, 168, 66, 50);
    SetAddress(config_->SubNetMask, 255, 255, 255, 0);
    SetAddress(config_->GateWay, 192, 168, 66, 1);
    SetAddress(config_->DnsServer1, 192, 168, 66, 1);
    SetAddress(config_->DnsServer2, 192, 168, 66, 2);
    config_->MTU = 1400;
  }

  // eth0's IPv6 address in the record: its first and last group (the
  // others 0) and the prefix length.
  void RecordIPv6(uint16_t first, uint16_t last, int prefix) {
    std::memset(config_->LocalNet6.IPV6Addr, 0, sizeof config_->LocalNet6.IPV6Addr);
    config_->LocalNet6.IPV6Addr[0] = first;
    config_->LocalNet6.IPV6Addr[7] = last;
    config_->LocalNet6.MaskLen = static_cast<uint8_t>(prefix);
  }

  station_test::OwnRecords shared_;
  const std::unique_ptr<CorsConfigPara>& config_ = shared_.config;
  const std::unique_ptr<CorsMonitorPara>& monitor_ = shared_.monitor;
  station_test::TempConfigFile configFile;
};

TEST_F(PollLinks, ManualSettingsReachBothLinksAndAQuietTickChangesNothing) {
  ASSERT_TRUE(net.Add("eth0", "lan", "", "192.168.66.1/24"));
  ASSERT_TRUE(net.Add("eth1", "lan", "", "192.168.77.1/24"));
  T820Pro_NetworkInterface* network = Network("eth1");
  ManualEth0();
  RecordIPv6(0x2001, 5, 64);
  config_->LocalNet6.IPV6Addr[1] = 0x0db8;
  SetAddress(config_->Eth1IPAddr, 192, 168, 77, 50);
  SetAddress(config_->Eth1SubNetMask, 255, 255, 255, 0);
  SetAddress(config_->Eth1GateWay, 192, 168, 77, 1);
  SetAddress(config_->Eth1DnsServer1, 192, 168, 77, 3);
  SetAddress(config_->PppNetIpAddr, 10, 46, 9, 10);

  LogCapture log;
  Tick(network);
  EXPECT_EQ(Count(log, "Net Change"), 1);
  EXPECT_TRUE(Has(TestNetwork::IPv4Addresses("eth0"), "192.168.66.50/24"));
  EXPECT_EQ(TestNetwork::Mtu("eth0"), 1400);
  EXPECT_TRUE(Has(TestNetwork::IPv6Addresses("eth0"), "2001:db8::5/64"));
  EXPECT_TRUE(Has(TestNetwork::IPv4Addresses("eth1"), "192.168.77.50/24"));
  EXPECT_NE(ResolvConf().find("nameserver 192.168.66.1"), std::string::npos) << ResolvConf();
  {
    std::lock_guard<std::recursive_mutex> guard(NetworkInterface::TableLock());
    EXPECT_EQ(network->RJ45->IPv4.DNSServer2, "192.168.66.2");
    EXPECT_EQ(network->Fiber->IPv4.DNSServer1, "192.168.77.3");
    EXPECT_EQ(network->PingIp, "10.46.9.10");
  }

  Tick(network);
  EXPECT_EQ(Count(log, "Net Change"), 1) << "nothing changed";

  // An edit of eth1 alone is a change on a model with a Fiber link.
  SetAddress(config_->Eth1IPAddr, 192, 168, 77, 51);
  Tick(network);
  EXPECT_EQ(Count(log, "Net Change"), 2);
  EXPECT_TRUE(Has(TestNetwork::IPv4Addresses("eth1"), "192.168.77.51/24"));
}

// A run whose web side never set its network record: addresses of zeros,
// manual, only the MTU filled. The first tick applies the block, but no
// ifconfig with 0.0.0.0 runs: eth0 keeps what it has, and so does the
// record that NetworkInterface/Get shows. The unset IPv6 record applies
// nothing at all, not even a refusal.
TEST_F(PollLinks, AnUnsetRecordLeavesTheLinkItsAddresses) {
  ASSERT_TRUE(net.Add("eth0", "lan", "", "192.168.66.1/24"));
  T820Pro_NetworkInterface* network = Network("");
  const std::vector<std::string> before = TestNetwork::IPv4Addresses("eth0");
  ASSERT_FALSE(before.empty());
  std::string recorded;
  {
    std::lock_guard<std::recursive_mutex> guard(NetworkInterface::TableLock());
    recorded = network->RJ45->IPv4.Address;
  }
  config_->MTU = 1500;
  TakeCalls();
  LogCapture log;
  Tick(network);
  EXPECT_EQ(Count(log, "Net Change"), 1);
  for (const std::string& call : TakeCalls()) {
    EXPECT_EQ(call.find(" 0.0.0.0"), std::string::npos) << call;
    EXPECT_EQ(call.find(':'), std::string::npos) << "an IPv6 command: " << call;
  }
  EXPECT_TRUE(log.Contains("SetIPv4Address refused: address \"0.0.0.0\""));
  EXPECT_FALSE(log.Contains("SetIPv6Address"));
  EXPECT_EQ(TestNetwork::IPv4Addresses("eth0"), before);
  std::lock_guard<std::recursive_mutex> guard(NetworkInterface::TableLock());
  EXPECT_EQ(network->RJ45->IPv4.Address, recorded);
  EXPECT_EQ(before, std::vector<std::string>{recorded + "/24"});
}

// An IPv6 setting eth0 can't use is refused and logged like the IPv4 ones,
// and eth0 keeps the address it had.
TEST_F(PollLinks, AnIPv6SettingTheLinkCannotUseIsRefusedAndLogged) {
  ASSERT_TRUE(net.Add("eth0", "lan", "", "192.168.66.1/24"));
  T820Pro_NetworkInterface* network = Network("");
  ManualEth0();
  RecordIPv6(0xfd45, 7, 64);
  Tick(network);
  ASSERT_TRUE(Has(TestNetwork::IPv6Addresses("eth0"), "fd45::7/64"));

  struct Case {
    uint16_t first, last;
    int prefix;
    const char* refusal;
  };
  const Case cases[] = {
      {0xff02, 1, 64, "SetIPv6Address refused: address \"FF02:0000:0000:0000:0000:0000:0000:0001\""},
      {0, 1, 128, "SetIPv6Address refused: address \"0000:0000:0000:0000:0000:0000:0000:0001\""},
      {0xfd45, 8, 0, "SetIPv6Address refused: prefix length \"0\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    RecordIPv6(c.first, c.last, c.prefix);
    // The poll compares the IPv4 block: a second DNS server changes it and
    // runs no command.
    config_->DnsServer2[3] = config_->DnsServer2[3] == 2 ? 3 : 2;
    TakeCalls();
    LogCapture log;
    Tick(network);
    ASSERT_EQ(Count(log, "Net Change"), 1);
    EXPECT_TRUE(log.Contains(c.refusal));
    for (const std::string& call : TakeCalls()) EXPECT_EQ(call.find(':'), std::string::npos) << call;
    EXPECT_EQ(TestNetwork::IPv6Addresses("eth0"), Lines{"fd45::7/64"});
  }
}

TEST_F(PollLinks, WithoutAFiberLinkTheEth1FieldsAreIgnored) {
  ASSERT_TRUE(net.Add("eth0", "lan", "", "192.168.66.1/24"));
  ASSERT_TRUE(net.Add("eth1", "lan", "", "192.168.77.1/24"));
  T820Pro_NetworkInterface* network = Network("");
  ManualEth0();
  LogCapture log;
  Tick(network);
  ASSERT_EQ(Count(log, "Net Change"), 1);
  config_->Eth1AutoGetIP = 1;
  SetAddress(config_->Eth1IPAddr, 192, 168, 77, 50);
  SetAddress(config_->Eth1SubNetMask, 255, 255, 255, 0);
  Tick(network);
  EXPECT_EQ(Count(log, "Net Change"), 1);
  EXPECT_FALSE(Has(TestNetwork::IPv4Addresses("eth1"), "192.168.77.50/24"));
  EXPECT_FALSE(log.Contains("Eth1IPAddr"));
}

TEST_F(PollLinks, ADhcpLeaseIsWrittenBackAndAppliedOnce) {
  ASSERT_TRUE(net.Add("eth0", "lan", "", "10.45.0.1/24"));
  ASSERT_TRUE(net.Dhcpd("lan", "p-eth0",
                        {"--range", "10.45.0.100", "10.45.0.100", "--subnet", "255.255.255.0", "--router",
                         "10.45.0.1", "--dns", "10.45.0.1"}));
  // busybox's client under the name "udhcpc", with the station's script.
  const std::string real = root + "/sbin/udhcpc";
  mkdir((root + "/sbin").c_str(), 0755);
  ASSERT_EQ(symlink("/usr/bin/busybox", real.c_str()), 0);
  std::ofstream(root + "/bin/udhcpc") << "#!/bin/sh\n"
                                      << Vandra::SystemCommand::Quote(root + "/bin/.record-call") << " udhcpc \"$@\"\n"
                                      << "exec " << Vandra::SystemCommand::Quote(real) << " \"$@\" -t 5 -T 1 -s "
                                      << Vandra::SystemCommand::Quote(root + "/usr/share/udhcpc/default.script")
                                      << "\n";
  chmod((root + "/bin/udhcpc").c_str(), 0755);
  // The module starts on manual addressing with an address outside the lease.
  station_test::PutFile(configFile.path(),
                        "{\"NetworkInterface\": {\"RJ45\": {\"IPv4\": {\"Method\": 3, \"Address\": \"10.45.0.9\","
                        " \"Netmask\": \"255.255.255.0\", \"Gateway\": \"10.45.0.1\"}}}}\n");
  T820Pro_NetworkInterface* network = Network("");
  config_->AutoGetIP = 1;
  SetAddress(config_->IPAddr, 10, 45, 0, 9);
  SetAddress(config_->SubNetMask, 255, 255, 255, 0);
  SetAddress(config_->GateWay, 10, 45, 0, 1);
  TakeCalls();

  LogCapture log;
  Tick(network);
  EXPECT_EQ(Count(log, "Net Change"), 1);
  // The client is a child process: its recorded start comes when it runs.
  bool udhcpc = false;
  EXPECT_TRUE(Vandra::AsyncStream::RunUntil(
      [&] {
        for (const std::string& call : TakeCalls()) udhcpc = udhcpc || call.rfind("udhcpc -i eth0", 0) == 0;
        return udhcpc;
      },
      30));
  // Ticks while the lease comes: the address is written back, and the tick
  // after sees it as the one change it is.
  ASSERT_TRUE(Vandra::AsyncStream::RunUntil(
      [&] {
        Tick(network);
        return config_->IPAddr[3] == 100;
      },
      30));
  EXPECT_EQ((std::vector<int>{config_->IPAddr[0], config_->IPAddr[1], config_->IPAddr[2], config_->IPAddr[3]}),
            (std::vector<int>{10, 45, 0, 100}));
  EXPECT_EQ(config_->GateWay[3], 1);
  EXPECT_TRUE(log.Contains("IPAddr:10.45.0.100"));
  Tick(network);
  EXPECT_EQ(Count(log, "Net Change"), 2);
  ASSERT_TRUE(Vandra::AsyncStream::RunUntil([&] { return log.Contains("udhcpd DNS:"); }, 30));
  for (int i = 0; i < 3; ++i) Tick(network);
  EXPECT_EQ(Count(log, "Net Change"), 2) << "the same lease again is no change";
}

// ---------------------------------------------------------------------------
// Wi-Fi
// ---------------------------------------------------------------------------

class PollWifi : public station_test::SandboxRootTest {
 protected:
  void SetUp() override {
    SandboxRootTest::SetUp();
    if (HasFatalFailure()) return;
    VandraBridge_PollSeams::Reset();
    Script("/bin/hostapd", "\"$STATIOND_SYSROOT/bin/.record-call\" hostapd \"$@\"\nexec " + IdleAs("hostapd") + "\n");
    PublicResolverAddress() = "9.9.9.9";
    // Base running already: the station-mode step stays out of the way.
    config_->WorkMode = 1;
    monitor_->StationState = 2;
    static auto* kept = new std::vector<T860Pro_WifiModule*>();
    wifi = new T860Pro_WifiModule();
    kept->push_back(wifi);
    wifi->StepPause = 0.05;
    wifi->ready = true;  // no driver to load here
    ClearCalls();
  }

  void Tick() {
    VandraBridge_CheckShareMemoryChange(nullptr, {}, {}, nullptr, nullptr, nullptr, {}, nullptr, wifi, nullptr,
                                        nullptr, nullptr);
  }
  // The hostapd starts so far.
  int Starts() {
    int n = 0;
    for (const std::string& line : station_test::SplitLines(Calls(), "\n")) n += line.rfind("hostapd ", 0) == 0;
    return n;
  }
  // Waits until the access point's switch has ended.
  bool Settled(int starts) {
    const bool seen = station_test::WaitUntil([&] { return Starts() == starts; });
    usleep(100 * 1000);
    std::lock_guard<std::mutex> guard(wifi->ap.mutex);
    return seen;
  }
  std::string HostapdFile() { return ReadFileBytes(At("/etc/8723_wifi.conf")); }

  // eth0's IPv6 address in the record: its first and last group (the
  // others 0) and the prefix length.
  void RecordIPv6(uint16_t first, uint16_t last, int prefix) {
    std::memset(config_->LocalNet6.IPV6Addr, 0, sizeof config_->LocalNet6.IPV6Addr);
    config_->LocalNet6.IPV6Addr[0] = first;
    config_->LocalNet6.IPV6Addr[7] = last;
    config_->LocalNet6.MaskLen = static_cast<uint8_t>(prefix);
  }

  station_test::OwnRecords shared_;
  const std::unique_ptr<CorsConfigPara>& config_ = shared_.config;
  const std::unique_ptr<CorsMonitorPara>& monitor_ = shared_.monitor;
  station_test::TempConfigFile configFile;
  T860Pro_WifiModule* wifi = nullptr;
};

TEST_F(PollWifi, StartsRestartsOnANewPassphraseAndStops) {
  WifiCfg& w = config_->Wifi;
  w.workMode = 1;
  ShmSetText(w.localSSID, "base-07");
  ShmSetText(w.passWord, "first-phrase-1");
  SetAddress(w.ipAddr, 192, 168, 43, 1);
  LogCapture log;
  Tick();
  ASSERT_TRUE(Settled(1)) << Calls();
  EXPECT_TRUE(wifi->ap.current);
  EXPECT_NE(HostapdFile().find("ssid=base-07\n"), std::string::npos);
  EXPECT_NE(HostapdFile().find("wpa_passphrase=first-phrase-1\n"), std::string::npos);
  EXPECT_EQ(station_test::CountProcesses("hostapd"), 1);

  Tick();  // nothing changed
  ShmSetText(w.passWord, "second-phrase-2");
  Tick();
  ASSERT_TRUE(Settled(2)) << Calls();
  EXPECT_TRUE(wifi->ap.current);
  EXPECT_NE(HostapdFile().find("wpa_passphrase=second-phrase-2\n"), std::string::npos);
  EXPECT_EQ(station_test::CountProcesses("hostapd"), 1);

  // An SSID starting with a space keeps the one in force.
  ShmSetText(w.localSSID, " other");
  SetAddress(w.ipAddr, 192, 168, 43, 2);
  Tick();
  ASSERT_TRUE(Settled(3)) << Calls();
  EXPECT_NE(HostapdFile().find("ssid=base-07\n"), std::string::npos);

  w.workMode = 2;
  Tick();
  ASSERT_TRUE(station_test::WaitUntil([&] { return station_test::CountProcesses("hostapd") == 0; }));
  ASSERT_TRUE(Settled(3));
  EXPECT_FALSE(wifi->ap.current);
  EXPECT_FALSE(log.Contains("first-phrase-1"));
  EXPECT_FALSE(log.Contains("second-phrase-2"));
}

}  // namespace
