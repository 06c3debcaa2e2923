// The network module used from all its threads at once, as on the board:
// the monitor thread passing every few milliseconds, the event loop running
// the failover steps it hands over, an older thread calling ForceTo, the
// bridge setting PingIp and saving, and readers of the three flags. The
// links name interfaces the system lacks, so nothing runs a command and
// no ping leaves. Also built under ThreadSanitizer, which reports any
// access made outside the locks and any lock-order inversion.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "LogCount.h"
#include "T820Pro_NetworkInterface.h"
#include "Vandra_AsyncStream_IO.h"
#include "Vandra_Module_Config.h"
#include "Vandra_Sysroot.h"

using Vandra_Module::T820Pro_NetworkInterface;

using station_test::CountLines;

TEST(NetworkModuleThreads, MonitorLoopForceToAndSettingsShareTheModule) {
  char pattern[] = "/tmp/nif-threads.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path root = pattern;
  std::filesystem::create_directories(root / "proc/net");
  std::filesystem::create_directories(root / "etc");
  // No default route: every failover step looks for a link to move to.
  std::ofstream(root / "proc/net/route")
      << "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  Vandra::Sysroot() = root.string();
  Vandra::Module_Config::Dafault_Filename() = (root / "Config.json").string();

  station_test::LogCapture log;
  {
    T820Pro_NetworkInterface module;
    module.MonitorPeriod = 0.005;
    module.PingTimeout = 0.01;
    module.Init("absent-rj45", "absent-fiber", "absent-mobile");

    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {  // the older code base's dial-up thread
      const char* links[] = {"RJ45", "Fiber", "Mobile"};
      for (int i = 0; !done; ++i) module.ForceTo(links[i % 3]);
    });
    threads.emplace_back([&] {  // the configuration bridge and the front panel
      for (int i = 0; !done; ++i) {
        module.SetPingIp(i % 2 ? "10.46.9.10" : "");
        module.Change();
      }
    });
    threads.emplace_back([&] {  // the data call and the older code base reading the flags
      int seen = 0;
      while (!done) seen += module.RJ45_Reachable + module.Fiber_Reachable + module.Mobile_Reachable;
      EXPECT_EQ(seen, 0) << "no link is ever reachable here";
    });
    EXPECT_TRUE(Vandra::AsyncStream::RunUntil([&] { return CountLines(log, "CheckDefaultRoute()") >= 20; }, 60));
    done = true;
    for (std::thread& t : threads) t.join();
    // A pass still under way hands over one more step, which must find the
    // module gone and do nothing.
    module.MonitorPass();
  }
  const int steps = CountLines(log, "CheckDefaultRoute()");
  Vandra::AsyncStream::RunUntil([] { return false; }, 0.05);
  EXPECT_EQ(CountLines(log, "CheckDefaultRoute()"), steps) << "no step ran for a destroyed module";
  EXPECT_GE(CountLines(log, "公网不通，正在自动切换默认网卡"), 20u);
  EXPECT_EQ(CountLines(log, "默认网卡切换至"), 0);

  Vandra::Sysroot().clear();
  std::filesystem::remove_all(root);
}
