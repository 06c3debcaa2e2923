// The front panel's JSON messages in the sandbox: the real shared records,
// the modules the messages read and change (links on veths, the access
// point with the hostapd stand-in), and the panel's calls made from a
// thread of their own while the test's thread runs the event loop, as the
// station control loop and the event loop do.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "Datacall.h"
#include "DeviceManager.h"
#include "GNSS_Module.h"
#include "LogCapture.h"
#include "NetPeer.h"
#include "NetworkInterface.h"
#include "ProcessCount.h"
#include "PtyPair.h"
#include "SandboxRoot.h"
#include "T820Pro_NetworkInterface.h"
#include "TempConfigFile.h"
#include "TestNetwork.h"
#include "TestSupport.h"
#include "VandraBridge.h"
#include "VandraBridge_C.h"
#include "VandraBridge_FrontPanel.h"
#include "VandraBridge_LiveStatus.h"
#include "VandraBridge_Publish.h"
#include "Vandra_Logger.h"
#include "WifiModule.h"
#include "panel.h"
#include "shm_accessors.h"
#include "sim_panel.h"
#include "uart.h"

namespace {

using station_test::PutFile;
using station_test::TestNetwork;
using Vandra_Module::NetworkInterface;

// Runs `call` on a thread of its own and the event loop here until it is done.
template <class F>
auto OffLoop(F call) -> decltype(call()) {
  // The explicit async policy matters: a deferred future would report itself deferred and not
  // ready, so the loop below would run to its limit without the call having started.
  auto done = std::async(std::launch::async, call);
  // A limit that runs out is recorded as a failure, but get() below still waits for the call, so
  // the lambda's references into the caller's frame stay valid until the call has ended.
  EXPECT_TRUE(station_test::RunLoopUntil(
      [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60));
  // An exception thrown inside the call comes out here, on the test's own thread, where gtest can
  // report it.
  return done.get();
}

std::string Status() { return OffLoop([] { return Vandra_Bridge_FrontPanel_GetMessage(); }); }
// The text goes over with its length, so it may be empty or hold bytes that are not text. When
// this returns, the message has been handled, though work it set off on other threads may still be
// running.
void Settings(const std::string& text) {
  OffLoop([&] {
    C_Vandra_Bridge_FrontPanel_201(text.data(), static_cast<int>(text.size()));
    return 0;
  });
}

// Gives a snapshot. Editing it changes nothing in shared memory until it is written back, so tests
// take one before and one after a message and compare the two.
CorsConfigPara Record() {
  CorsConfigPara record;
  FirmwareReadCorsConfigPara(&record);
  return record;
}

void Octets(int32_t (&field)[4], int a, int b, int c, int d) {
  field[0] = a;
  field[1] = b;
  field[2] = c;
  field[3] = d;
}

// The bridge finds its modules through global pointers, so the fixture aims these at its own
// members. Access point and data call start as null; a test that wants them sets the pointer
// itself, and the status must cope with either state.
class FrontPanel : public station_test::SandboxRootTest {
 protected:
  void SetUp() override {
    SandboxRootTest::SetUp();
    // A fatal failure in the base SetUp only leaves that function, so it has to be asked for here
    // before anything relies on the sandbox.
    if (HasFatalFailure()) return;
    ASSERT_EQ(VandraBridge_InitShareMemory(), 0);
    glo_gnss = &gnss;
    glo_NetworkInterface = &network;
    glo_wifi = nullptr;
    glo_datacall = nullptr;
    // This flag belongs to the process and not to the fixture; a value left by an earlier test
    // would show up as "record":true.
    RecordStatus = 0;
    // The first figure, 0.37, is the one the expected status texts carry as "cpu".
    PutFile(At("/proc/loadavg"), "0.37 0.21 0.10 1/120 3456\n");
  }
  // Wifi and data call objects are locals of the test body and already gone by now, so the
  // pointers are cleared without being followed. The fixture's own members are destroyed after
  // this function.
  void TearDown() override {
    glo_gnss = nullptr;
    glo_NetworkInterface = nullptr;
    glo_wifi = nullptr;
    glo_datacall = nullptr;
    SandboxRootTest::TearDown();
  }

  // A link record of the table with these settings.
  static NetworkInterface* Link(const std::string& name, const std::string& address, const std::string& netmask,
                                const std::string& gateway) {
    // The table is shared with the event loop's side, so finding the entry and filling its three
    // fields happen under one lock. The pointer returned refers to the table's entry, not to a
    // copy.
    std::lock_guard<std::recursive_mutex> guard(NetworkInterface::TableLock());
    NetworkInterface* link = &NetworkInterface::Get(name);
    link->IPv4.Address = address;
    link->IPv4.Netmask = netmask;
    link->IPv4.Gateway = gateway;
    return link;
  }

  // Members are built in this order and destroyed in reverse, so the config file and the ticker
  // exist before the two modules and outlast them.
  station_test::TempConfigFile config;
  station_test::LoopTicker ticker;
  Vandra_Module::GNSS_Module gnss;
  Vandra_Module::T820Pro_NetworkInterface network;
};

// The status text with the clock's minute and the load taken out.
std::string Stable(const std::string& status) {
  // Only the time is replaced. The load needs no replacing, since SetUp fixes it. A time in any
  // other layout does not match, stays in the text and makes the comparison fail.
  static const std::regex time(R"("time":"\d{4}-\d\d-\d\d \d\d:\d\d")");
  return std::regex_replace(status, time, R"("time":"T")");
}

TEST_F(FrontPanel, StatusOfAModelWithFiberWifiAndDataCall) {
  // Starting from the current record keeps the fields that this test does not name as they were
  // when the whole record is written back.
  CorsConfigPara record = Record();
  // The two DHCP flags get opposite values, so a status that mixed up RJ45 and Fiber would show.
  record.AutoGetIP = 1;
  record.Eth1AutoGetIP = 0;
  record.HttpPort = 8080;
  record.FtpPort = 2121;
  record.WorkMode = 1;
  std::memcpy(record.SerialNum, "ABCDEFGHIJKLMNO", 15);  // the whole field, no terminator
  std::strcpy(record.SWVersion, "V4.0.0.0");
  ASSERT_EQ(WebSetConfig(&record), 0);
  PSRDOPParameter dop{};
  // As a double 1.2f is about 1.2000000477; the expected "1.2" needs the short form of the single
  // precision value.
  dop.Pdop = 1.2f;
  dop.Hdop = 0.5f;
  ASSERT_EQ(FirmwareSetPSRDOPParameter(&dop), 0);
  ASSERT_EQ(FirmwareSetCorsIntFreeSpace(1234.5f), 0);
  // Longitude and latitude are printed with eight decimals and altitude with four: 31.208333333
  // becomes "31.20833333" and 12.25 becomes "12.2500".
  gnss.GGA.LongitudeDegree = -121.5;
  gnss.GGA.LatitudeDegree = 31.208333333;
  gnss.GGA.Altitude = 12.25;
  gnss.GGA.SatelliteNum = 17;
  network.RJ45 = Link("pnl0", "10.45.0.2", "255.255.255.0", "10.45.0.1");
  network.Fiber = Link("pnl1", "10.46.0.2", "255.255.0.0", "");
  // Only the RJ45 flag is raised, hence "state":true for RJ45 beside "state":false for Fiber.
  network.RJ45_Reachable = true;
  Vandra_Module::WifiModule wifi;
  wifi.ap.IPv4Address = "192.168.43.43";
  // The quotes in the name must come out escaped, or the status would no longer be valid JSON.
  wifi.ap.SSID = "Station \"AP\"";
  wifi.ap.target = true;
  glo_wifi = &wifi;
  Vandra_Module::T860_Datacall datacall(&network);
  datacall.CSQ = 23;
  datacall.Enable = true;
  glo_datacall = &datacall;
  RecordStatus = 1;

  station_test::LogCapture log;
  EXPECT_EQ(Stable(Status()),
            R"({"Version":"1","Home":{"time":"T","signalStrength":23},)"
            R"("Position":{"longitude":"-121.50000000","latitude":"31.20833333","altitude":"12.2500",)"
            R"("PDOP":"1.2","HDOP":"0.5","SatCount":17},)"
            R"("NetworkInterface":{"RJ45":{"DHCP":true,"state":true,"address":"10.45.0.2","netmask":"255.255.255.0",)"
            R"("gateway":"10.45.0.1"},"Fiber":{"DHCP":false,"state":false,"address":"10.46.0.2",)"
            R"("netmask":"255.255.0.0","gateway":""},"httpPort":"8080","ftpPort":"2121"},)"
            R"("_4GState":{"_4gSwitch":true,"_4gIp":"0.0.0.0"},)"
            R"("WifiBtState":{"workState":true,"wifiIp":"192.168.43.43","wifiSwitch":true,)"
            R"("wifiName":"Station \"AP\"","bltSwitch":false,"bltName":"Reserved"},)"
            R"("RunningState":{"stationMode":false,"cpu":"0.37","sdFreeCapacity":"1234.5","record":true,)"
            R"("trans":false},"deviceInfo":{"model":1,"devicesSN":"ABCDEFGHIJKLMNO","sysFirmware":"V4.0.0.0"}})");
  EXPECT_TRUE(log.Contains("Fiber->IPv4 10.46.0.2"));
}

TEST_F(FrontPanel, StatusOfAModelWithRJ45OnlyAndNoGGAYet) {
  CorsConfigPara record = Record();
  record.AutoGetIP = 0;
  record.HttpPort = 80;
  record.FtpPort = 21;
  record.WorkMode = 0;
  std::strcpy(record.SerialNum, "SN7");
  std::strcpy(record.SWVersion, "");
  ASSERT_EQ(WebSetConfig(&record), 0);
  PSRDOPParameter dop{};
  // Zero DOPs and zero free space are printed as a plain "0", while the position keeps its fixed
  // decimals even at zero.
  ASSERT_EQ(FirmwareSetPSRDOPParameter(&dop), 0);
  ASSERT_EQ(FirmwareSetCorsIntFreeSpace(0), 0);
  // No Fiber link is set, and the expected text leaves the Fiber object out altogether. The absent
  // access point and data call keep their objects, with empty texts, false switches and strength
  // 0.
  network.RJ45 = Link("pnl2", "192.168.1.9", "255.255.255.0", "192.168.1.1");

  EXPECT_EQ(Stable(Status()),
            R"({"Version":"1","Home":{"time":"T","signalStrength":0},)"
            R"("Position":{"longitude":"0.00000000","latitude":"0.00000000","altitude":"0.0000",)"
            R"("PDOP":"0","HDOP":"0","SatCount":0},)"
            R"("NetworkInterface":{"RJ45":{"DHCP":false,"state":false,"address":"192.168.1.9",)"
            R"("netmask":"255.255.255.0","gateway":"192.168.1.1"},"httpPort":"80","ftpPort":"21"},)"
            R"("_4GState":{"_4gSwitch":false,"_4gIp":"0.0.0.0"},)"
            R"("WifiBtState":{"workState":true,"wifiIp":"","wifiSwitch":false,"wifiName":"","bltSwitch":false,)"
            R"("bltName":"Reserved"},"RunningState":{"stationMode":true,"cpu":"0.37","sdFreeCapacity":"0",)"
            R"("record":false,"trans":false},"deviceInfo":{"model":1,"devicesSN":"SN7","sysFirmware":""}})");

  // Only the base station reports false.
  for (int mode : {0, 1, 2, 3}) {
    ASSERT_EQ(FirmwareSetCorsWorkMode(mode), 0);
    // The search looks for the false form, so the comparison below checks both directions: mode 1
    // must have it, and modes 0, 2 and 3 must not.
    const bool base = Status().find(R"("stationMode":false)") != std::string::npos;
    EXPECT_EQ(base, mode == 1) << mode;
  }
}

TEST_F(FrontPanel, StatusNeverOverrunsTheCallersBuffer) {
  network.RJ45 = Link("pnl3", "10.0.0.2", "255.0.0.0", "10.0.0.1");
  const std::string text = Status();
  const int size = static_cast<int>(text.size());
  // A room of exactly the text's size is enough, since no terminator is added. One byte less
  // copies nothing at all, not a shortened text.
  for (int room : {size + 100, size, size - 1, 0}) {
    SCOPED_TRACE(room);
    // The buffer is larger than the largest room offered, so a write past the room lands in filler
    // bytes that can be checked and not in foreign memory.
    std::vector<char> buffer(static_cast<std::size_t>(size) + 200, '\x55');
    // The length goes in as the room available and comes back as the number of bytes written, 0
    // when the text did not fit.
    int length = room;
    OffLoop([&] {
      C_Vandra_Bridge_FrontPanel_GetMessage(buffer.data(), &length);
      return 0;
    });
    const int copied = room >= size ? size : 0;
    EXPECT_EQ(length, copied);
    // The minute may change between the two calls. The time has a fixed width, so the size still
    // agrees, and Stable() makes the contents comparable.
    EXPECT_EQ(Stable(std::string(buffer.data(), static_cast<std::size_t>(copied))), copied ? Stable(text) : "");
    // The check begins right behind the copied bytes, so even a single terminating zero would be
    // found.
    for (std::size_t i = static_cast<std::size_t>(copied); i < buffer.size(); ++i)
      ASSERT_EQ(buffer[i], '\x55') << "byte " << i << " written";
  }
}

// The settings message against links on veths of the sandbox's network.
class PanelSettings : public FrontPanel {
 protected:
  void SetUp() override {
    FrontPanel::SetUp();
    if (HasFatalFailure()) return;
    // The interface has to exist before the table is filled from the system in the next step; only
    // then does the RJ45 pointer lead to an entry with a real address behind it.
    ASSERT_TRUE(net.Add("eth0", "lan", "10.45.0.2/24", "10.45.0.1/24"));
    NetworkInterface::GetAllFromSystem();
    network.RJ45 = &NetworkInterface::Get("eth0");
    {
      std::lock_guard<std::recursive_mutex> guard(NetworkInterface::TableLock());
      network.RJ45->IPv4.Gateway = "10.45.0.1";
    }
    CorsConfigPara record = Record();
    Octets(record.IPAddr, 10, 45, 0, 2);
    Octets(record.SubNetMask, 255, 255, 255, 0);
    Octets(record.GateWay, 10, 45, 0, 1);
    record.AutoGetIP = 0;
    record.HttpPort = 80;
    record.FtpPort = 21;
    record.WorkMode = 1;
    record.PPPDial.Enable = 0;
    ASSERT_EQ(WebSetConfig(&record), 0);
    // The save flag is cleared last, so a 1 read later comes from the message under test and not
    // from this preparation.
    ASSERT_EQ(FirmwareSetCorsConfigSave(0), 0);
  }

  std::string LinkAddress() {
    // The address is copied into the return value while the lock is still held, so the caller gets
    // a string of its own.
    std::lock_guard<std::recursive_mutex> guard(NetworkInterface::TableLock());
    return network.RJ45->IPv4.Address;
  }

  TestNetwork net;
};

TEST_F(PanelSettings, MembersChangeTheirFieldsAndNothingElse) {
  // The expectation is a function that edits a copy of the old record. Whatever it does not touch
  // is thereby expected to stay as it was.
  struct Case {
    const char* message;
    std::function<void(CorsConfigPara&)> expect;  // on the record as it was
    const char* link;                              // the RJ45 link's address after
  };
  // Member names match whatever their case, as "FTPPORT" and "rj45address" show. Members the
  // station does not take from the panel, such as workState, are passed over without harm to their
  // neighbours.
  const Case cases[] = {
      {R"({"httpPort":"8080"})", [](CorsConfigPara& r) { r.HttpPort = 8080; }, "10.45.0.2"},
      {R"({"FTPPORT":"2121","workState":true,"bltSwitch":1})", [](CorsConfigPara& r) { r.FtpPort = 2121; },
       "10.45.0.2"},
      {R"({"rj45address":"10.45.0.9"})", [](CorsConfigPara& r) { Octets(r.IPAddr, 10, 45, 0, 9); }, "10.45.0.9"},
      {R"({"RJ45Netmask":"255.255.0.0","Rj45Gateway":"10.45.0.254"})",
       [](CorsConfigPara& r) {
         Octets(r.SubNetMask, 255, 255, 0, 0);
         Octets(r.GateWay, 10, 45, 0, 254);
       },
       "10.45.0.2"},
      {R"({"RJ45DHCP":false,"RJ45Address":"192.168.1.50"})",
       [](CorsConfigPara& r) {
         Octets(r.IPAddr, 192, 168, 1, 50);
         r.AutoGetIP = 0;
       },
       "192.168.1.50"},
      {R"({"_4gSwitch":true})", [](CorsConfigPara& r) { r.PPPDial.Enable = 1; }, "10.45.0.2"},
      // Fiber members on a model without a Fiber link.
      {R"({"FiberAddress":"10.46.0.9","FiberDHCP":true})", [](CorsConfigPara&) {}, "10.45.0.2"},
      // Values that would reach interface commands or the servers' ports
      // malformed: each refused alone, the good member beside it applied.
      {R"({"RJ45Address":"10.45.0.300","httpPort":"8081"})", [](CorsConfigPara& r) { r.HttpPort = 8081; },
       "10.45.0.2"},
      {R"({"RJ45Address":"10.45.0"})", [](CorsConfigPara&) {}, "10.45.0.2"},
      {R"({"RJ45Address":"10.45.0.9; reboot"})", [](CorsConfigPara&) {}, "10.45.0.2"},
      {R"({"RJ45Gateway":"-1.0.0.1"})", [](CorsConfigPara&) {}, "10.45.0.2"},
      {R"({"RJ45Address":10})", [](CorsConfigPara&) {}, "10.45.0.2"},
      {R"({"httpPort":"0"})", [](CorsConfigPara&) {}, "10.45.0.2"},
      {R"({"httpPort":"65536"})", [](CorsConfigPara&) {}, "10.45.0.2"},
      {R"({"ftpPort":"-21"})", [](CorsConfigPara&) {}, "10.45.0.2"},
      {R"({"ftpPort":"21x"})", [](CorsConfigPara&) {}, "10.45.0.2"},
      {R"({"httpPort":8080})", [](CorsConfigPara&) {}, "10.45.0.2"},
      {R"({"_4gSwitch":"true"})", [](CorsConfigPara&) {}, "10.45.0.2"},
      // A value that is no object has no members.
      {R"([{"httpPort":"8080"}])", [](CorsConfigPara&) {}, "10.45.0.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ASSERT_TRUE(OffLoop([&] {
      network.RJ45->SetIPv4Address("10.45.0.2");
      return true;
    }));
    // Earlier cases are not undone apart from the address: the 8080 of the first case is still in
    // the record during the second. The expected record is therefore read afresh for every case.
    CorsConfigPara expected = Record();
    Octets(expected.IPAddr, 10, 45, 0, 2);
    ASSERT_EQ(FirmwareSetCorsIPAddr(expected.IPAddr), 0);
    ASSERT_EQ(FirmwareSetCorsConfigSave(0), 0);
    c.expect(expected);

    Settings(c.message);

    const CorsConfigPara after = Record();
    // All bytes are compared, so a change to a field the case does not name is caught. The two
    // checks below repeat common fields only to print readable numbers on a failure.
    EXPECT_EQ(std::memcmp(&after, &expected, sizeof after), 0);
    EXPECT_EQ(after.HttpPort, expected.HttpPort);
    EXPECT_EQ(after.IPAddr[3], expected.IPAddr[3]);
    // The flag is 1 even when each member was refused or the value was an array. Only text that
    // does not parse leaves it alone, as the next test shows.
    EXPECT_EQ(FirmwareReadCorsConfigIsSave(), 1);
    EXPECT_EQ(LinkAddress(), c.link);
    // On the interface itself too.
    const std::vector<std::string> onLink = TestNetwork::IPv4Addresses("eth0");
    // There must be exactly one address: a new one has to replace the old one, not join it.
    ASSERT_EQ(onLink.size(), 1u);
    EXPECT_EQ(onLink[0].substr(0, onLink[0].find('/')), c.link);
  }
}

TEST_F(PanelSettings, TextThatIsNoJsonChangesNothing) {
  const CorsConfigPara before = Record();
  // The third text holds a complete, valid member but lacks the closing brace; nothing of it may
  // be applied.
  for (const char* text : {"{", "", "{\"httpPort\":\"8080\"", "\xff\xfe"}) {
    Settings(text);
    const CorsConfigPara after = Record();
    EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0) << text;
    EXPECT_EQ(FirmwareReadCorsConfigIsSave(), 0) << text;
  }
}

TEST_F(PanelSettings, DhcpStartsTheClientAndSetsTheFlag) {
  // Calls noted during the fixture's preparation are dropped, so a udhcpc found below was started
  // by this message.
  TestNetwork::ClearCalls();
  Settings(R"({"RJ45DHCP":true})");
  EXPECT_EQ(Record().AutoGetIP, 1);
  bool started = false;
  // The flag is in the record as soon as the message is handled, but the client's start may come
  // later from the event loop, so the loop is kept running until the call appears.
  ASSERT_TRUE(station_test::RunLoopUntil([&] {
    for (const auto& call : TestNetwork::Calls()) started |= call.rfind("udhcpc", 0) == 0;
    return started;
  }));
}

// What the poll or the web side writes while the message is applied stays:
// the message writes only its own fields.
TEST_F(PanelSettings, WritesOfOthersMeanwhileStay) {
  // The log line serves as a hook into the middle of the message's handling. If the message read
  // the whole record first and wrote it all back at the end, the two values set here would be
  // lost.
  Vandra::Logger::SetTestSink([](int, const std::string& console, const std::string&) {
    // On the loop thread, while the panel's change of the link runs there.
    if (console.find("SetIPv4Address(10.45.0.7) START") != std::string::npos) {
      FirmwareSetCorsWorkMode(2);
      int32_t fiber[4] = {10, 46, 0, 77};
      FirmwareSetCorsEth1IPAddr(fiber);
    }
  });
  Settings(R"({"RJ45Address":"10.45.0.7","httpPort":"8088"})");
  Vandra::Logger::SetTestSink(nullptr);
  // Two of the values below come from the message and two from the hook; all four must be present
  // together.
  const CorsConfigPara after = Record();
  EXPECT_EQ(after.IPAddr[3], 7);
  EXPECT_EQ(after.HttpPort, 8088);
  EXPECT_EQ(after.WorkMode, 2);
  EXPECT_EQ(after.Eth1IPAddr[3], 77);
}

TEST_F(PanelSettings, WifiSwitchReachesTheAccessPoint) {
  // Kept for the process: the access point's threads outlive the test.
  static auto* wifi = new Vandra_Module::T860Pro_WifiModule();
  // The pauses are cut down so that the access point's threads pass through their steps quickly.
  wifi->DriverPause = 0;
  wifi->StepPause = 0.01;
  wifi->ReadyPoll = 0.01;
  wifi->Init();
  ASSERT_TRUE(station_test::WaitUntil([] { return wifi->ready.load(); }));
  glo_wifi = wifi;
  // Clearing after the module is ready keeps any hostapd call of its start from satisfying the
  // wait below.
  TestNetwork::ClearCalls();

  Settings(R"({"WIFISWITCH":true,"wifiIP":"192.168.43.43"})");
  EXPECT_TRUE(wifi->ap.target);
  EXPECT_EQ(Record().Wifi.workMode, 1);
  EXPECT_EQ(Record().Wifi.ipAddr[3], 43);
  // Target and record change before the message returns, while hostapd is started by the module's
  // own threads, so only this last part has to be waited for.
  EXPECT_TRUE(station_test::WaitUntil([] {
    for (const auto& call : TestNetwork::Calls())
      if (call.rfind("hostapd", 0) == 0) return true;
    return false;
  }));

  // Not a boolean: left alone.
  Settings(R"({"wifiSwitch":"off"})");
  EXPECT_TRUE(wifi->ap.target);
  EXPECT_EQ(Record().Wifi.workMode, 1);
  Settings(R"({"wifiSwitch":false})");
  EXPECT_FALSE(wifi->ap.target);
  EXPECT_EQ(Record().Wifi.workMode, 0);
}

// The panel's own frames, built and cut by the panel simulator's code, go
// through the station's panel protocol to the functions above: a settings
// message changes the record, and the status reply carries the change.
TEST_F(PanelSettings, ThePanelsFramesReachTheStationThroughItsProtocol) {
  station_test::PtyPair panel;
  ASSERT_TRUE(panel.ok());
  // The station holds the port end and the test reads the replies from the board end. O_NOCTTY
  // keeps the terminal from becoming the process's controlling one.
  fd_GnssPortC = ::open(panel.port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd_GnssPortC, 0);
  ASSERT_EQ(set_port(fd_GnssPortC, 115200, 8, 'N', 1), 0);
  // As the receive thread and the control loop do, off the event loop.
  auto handle = [](const std::string& frame) {
    OffLoop([&] {
      // The panel buffer is shared with the receive thread, so the bytes are added under its
      // mutex. The mutex is released again before the handler runs.
      pthread_mutex_lock(&mut_panelMsg);
      MessageToUartBuffer(reinterpret_cast<const unsigned char*>(frame.data()), static_cast<std::uint32_t>(frame.size()),
                          &Tesrik_UartInfo_Panel);
      pthread_mutex_unlock(&mut_panelMsg);
      Tesrik_PanelMsg_Handle();
      return 0;
    });
  };

  // One good and one bad member in the same message: 8080 is taken, while 70000 lies above 65535
  // and leaves the 21 from SetUp.
  handle(panel_sim::Frame(PanelMsg_Settings, R"({"httpPort":"8080","ftpPort":"70000"})"));
  EXPECT_EQ(Record().HttpPort, 8080);
  EXPECT_EQ(Record().FtpPort, 21);  // out of range: refused

  handle(panel_sim::Frame(PanelMsg_StatusJson, ""));
  panel_sim::FrameCutter cutter;
  std::vector<std::string> frames;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // A reply may arrive in several pieces. The cutter keeps what it has been fed and adds to frames
  // only when one is whole; a quiet 20 ms merely leads to another look at the deadline.
  while (frames.empty() && std::chrono::steady_clock::now() < deadline) {
    pollfd p{panel.board, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char chunk[8192];
    const ssize_t n = ::read(panel.board, chunk, sizeof chunk);
    if (n > 0) cutter.Feed(chunk, static_cast<std::size_t>(n), frames);
  }
  ::close(fd_GnssPortC);
  fd_GnssPortC = -1;
  ASSERT_EQ(frames.size(), 1u);
  // The JSON lies between 28 leading and 4 trailing bytes, so a frame of 132 bytes holds 100 bytes
  // of it. Without this check a shorter frame would make the unsigned subtraction below wrap
  // round.
  ASSERT_GT(frames[0].size(), 32u);
  const std::string json = frames[0].substr(28, frames[0].size() - 32);
  EXPECT_NE(json.find(R"("httpPort":"8080","ftpPort":"21")"), std::string::npos) << json;
  EXPECT_EQ(json.front(), '{');
  EXPECT_EQ(json.back(), '}');
}

TEST(FrontPanelPin, PinsComeFromTheIdentityAndAreNeverLogged) {
  station_test::TempConfigFile config;
  Vandra_Module::T820Pro_DeviceManager identity("Mainline", "V4.0.0.0");
  identity.Parameters["PanelSupervisorPIN"] = "918273";
  // Stored as a number on purpose: only a text counts as a PIN, so asking for index 0 gives 0
  // further down.
  identity.Parameters["PanelUserPIN"] = 4321;
  glo_deviceManager = &identity;
  station_test::LogCapture log;
  char buffer[16];
  // The result is the length without the terminator. Six digits therefore need seven bytes, and
  // the call with a size of 6 gives -1.
  EXPECT_EQ(C_Vandra_Bridge_DeviceManager_GetPanelPIN(1, buffer, sizeof buffer), 6);
  EXPECT_STREQ(buffer, "918273");
  EXPECT_EQ(C_Vandra_Bridge_DeviceManager_GetPanelPIN(1, buffer, 6), -1);
  EXPECT_EQ(C_Vandra_Bridge_DeviceManager_GetPanelPIN(0, buffer, sizeof buffer), 0);  // not a text
  // With no parameters the answer is 0, the same as for a PIN that is not a text, so a caller can
  // tell "none" from the -1 of a small buffer.
  identity.Parameters = Vandra::JSON();
  EXPECT_EQ(C_Vandra_Bridge_DeviceManager_GetPanelPIN(1, buffer, sizeof buffer), 0);
  EXPECT_FALSE(log.Contains("918273"));
  glo_deviceManager = nullptr;
  EXPECT_EQ(C_Vandra_Bridge_DeviceManager_GetPanelPIN(1, buffer, sizeof buffer), 0);
}

}  // namespace
