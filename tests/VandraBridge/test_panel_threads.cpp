// The front panel's messages from a thread of their own while the event
// loop is busy changing the very module state they read and change: every
// access goes through the loop, and the access point's settings, which its
// start reads on a worker while messages carrying both "wifiSwitch" and
// "wifiIP" write them, through their own lock; so ThreadSanitizer (in its
// own build) finds no race, and each message sees the loop's latest values. The shared
// records are process memory here (the station takes no lock on them).

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "Datacall.h"
#include "GNSS_Module.h"
#include "NetPeer.h"
#include "NetworkInterface.h"
#include "T820Pro_NetworkInterface.h"
#include "TempConfigFile.h"
#include "VandraBridge.h"
#include "VandraBridge_C.h"
#include "VandraBridge_FrontPanel.h"
#include "VandraBridge_LiveStatus.h"
#include "Vandra_AsyncStream_Timer.h"
#include "WifiModule.h"
#include "sharememory.h"
#include "shm_accessors.h"

namespace {

using Vandra_Module::NetworkInterface;

// An access point whose start reads its settings as the real start does
// (both files' texts), and runs no program.
class ReadingWifi : public Vandra_Module::T860Pro_WifiModule {
 public:
  ReadingWifi() : Vandra::Module("WifiModule", 0) {}
  bool AP_Start() override {
    ++starts;
    return !HostapdText().empty() && !UdhcpdText().empty();
  }
  void AP_Stop() override {}
  std::atomic<int> starts{0};
};

TEST(PanelThreads, MessagesWhileTheLoopChangesTheModules) {
  static CorsConfigPara config{};
  static CorsMonitorPara monitor{};
  static NmeaInfo nmea{};
  shared_config = &config;
  shared_monitor = &monitor;
  shared_nmea = &nmea;
  station_test::TempConfigFile file;
  // Kept for the process: the access point's switches run on threads of
  // their own.
  static auto* gnss = new Vandra_Module::GNSS_Module();
  static auto* network = new Vandra_Module::T820Pro_NetworkInterface();
  static auto* wifi = new ReadingWifi();
  static auto* datacall = new Vandra_Module::T860_Datacall(network);
  {
    std::lock_guard<std::recursive_mutex> guard(NetworkInterface::TableLock());
    network->RJ45 = &NetworkInterface::Get("pthr0");
    network->RJ45->IPv4.Address = "10.0.0.2";
  }
  glo_gnss = gnss;
  glo_NetworkInterface = network;
  glo_wifi = wifi;
  glo_datacall = datacall;

  // The loop's own business: a tick every millisecond changes what the
  // status message reads.
  int ticks = 0;
  Vandra::V2::AsyncStream::Timer busy;
  busy.ExpireEvent_Callback = [&](int) {
    ++ticks;
    gnss->GGA.SatelliteNum = ticks;
    gnss->GGA.LatitudeDegree = ticks / 1000.0;
    wifi->ap.SetSSID("AP-" + std::to_string(ticks));
    RecordStatus = ticks % 2;
    std::lock_guard<std::recursive_mutex> guard(NetworkInterface::TableLock());
    network->RJ45->IPv4.Netmask = ticks % 2 ? "255.255.255.0" : "255.255.0.0";
  };
  busy.Set(0.001, false, true, true);
  busy.open();

  std::atomic<bool> done{false};
  std::atomic<int> statusChecked{0};
  std::thread panel([&] {
    for (int i = 0; i < 40; ++i) {
      char buffer[5088];
      int length = sizeof buffer;
      C_Vandra_Bridge_FrontPanel_GetMessage(buffer, &length);
      const std::string status(buffer, static_cast<std::size_t>(length > 0 ? length : 0));
      if (status.find("\"wifiName\":\"AP-") != std::string::npos) ++statusChecked;
      const std::string gateway = "10.0.0." + std::to_string(i + 1);
      const std::string settings = R"({"RJ45Gateway":")" + gateway + R"(","wifiIP":"192.168.43.)" +
                                   std::to_string(i + 1) + R"(","wifiSwitch":)" + (i % 2 ? "true" : "false") + "}";
      C_Vandra_Bridge_FrontPanel_201(settings.data(), static_cast<int>(settings.size()));
    }
    done = true;
  });
  EXPECT_TRUE(station_test::RunLoopUntil([&] { return done.load(); }, 120));
  panel.join();
  busy.close();

  EXPECT_EQ(statusChecked.load(), 40);
  {
    std::lock_guard<std::recursive_mutex> guard(NetworkInterface::TableLock());
    EXPECT_EQ(network->RJ45->IPv4.Gateway, "10.0.0.40");
  }
  EXPECT_EQ(wifi->ap.Read().IPv4Address, "192.168.43.40");
  // Each message carried the switch with the address; every other one
  // switched the access point on, and its start read the settings while
  // the next messages wrote them.
  EXPECT_GT(wifi->starts.load(), 0);
  EXPECT_TRUE(wifi->ap.target);
  EXPECT_EQ(config.GateWay[3], 40);
  EXPECT_EQ(config.Wifi.ipAddr[3], 40);
  EXPECT_EQ(config.Wifi.workMode, 1);

  glo_gnss = nullptr;
  glo_NetworkInterface = nullptr;
  glo_wifi = nullptr;
  glo_datacall = nullptr;
  shared_config = nullptr;
  shared_monitor = nullptr;
  shared_nmea = nullptr;
}

}  // namespace
