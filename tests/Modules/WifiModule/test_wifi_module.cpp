// The Wi-Fi access point in the sandbox: wlan0 is a veth to a client
// namespace, insmod and hostapd are stand-ins (hostapd checks its file's
// ten lines and stays running), ifconfig and killall are the real programs
// wrapped to record their calls, and udhcpd is Debian's busybox serving
// the client's busybox udhcpc.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "FileTree.h"
#include "LogCapture.h"
#include "NetworkInterface.h"
#include "ProcessCount.h"
#include "SandboxRoot.h"
#include "TempConfigFile.h"
#include "TestNetwork.h"
#include "Vandra_JSON.h"
#include "WifiModule.h"

namespace {

using station_test::CountProcesses;
using station_test::LogCapture;
using station_test::PutFile;
using station_test::ReadFileBytes;
using station_test::TestNetwork;
using station_test::WaitUntil;
using Vandra_Module::T860Pro_WifiModule;

const char kHostapdFile[] = "/etc/8723_wifi.conf";
const char kUdhcpdFile[] = "/etc/wg7831/udhcpd.conf";

class WifiModuleTest : public station_test::SandboxRootTest {
 protected:
  void SetUp() override {
    SandboxRootTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(net.Add("wlan0", "client"));
    ASSERT_TRUE(TestNetwork::Record("ifconfig", {"busybox", "ifconfig"}));
    ASSERT_TRUE(TestNetwork::Record("killall", {"/usr/bin/killall"}));
    // hostapd: the ten lines in order, then it stays up (or fails when told).
    Script("/bin/hostapd",
           "\"$STATIOND_SYSROOT/bin/.record-call\" hostapd \"$@\"\n"
           "[ -e \"$STATIOND_SYSROOT/var/hostapd-fails\" ] && exit 1\n"
           "n=0\n"
           "for key in interface=wlan0 ctrl_interface=/var/hostapd driver=nl80211 ssid= channel=11 hw_mode=g"
           " ieee80211n=1 wpa=2 wpa_pairwise=CCMP wpa_passphrase=; do\n"
           "  n=$((n + 1)); line=$(sed -n \"${n}p\" \"$1\")\n"
           "  case $line in \"$key\"*) ;; *) echo \"line $n: $line\" >&2; exit 1 ;; esac\n"
           "done\n"
           "[ \"$(wc -l < \"$1\")\" -eq 10 ] || exit 1\n"
           "exec " + IdleAs("hostapd") + "\n");
    // udhcpd: busybox's, named udhcpd (so killall finds it), its pid and
    // lease files kept under the root.
    ASSERT_EQ(symlink("/usr/bin/busybox", At("/var/udhcpd").c_str()), 0);
    Script("/bin/udhcpd",
           "\"$STATIOND_SYSROOT/bin/.record-call\" udhcpd \"$@\"\n"
           "conf=\"$STATIOND_SYSROOT/var/udhcpd-run.conf\"\n"
           "{ cat \"$1\"; printf '\\npidfile %s/var/udhcpd.pid\\nlease_file %s/var/udhcpd.leases\\n'"
           " \"$STATIOND_SYSROOT\" \"$STATIOND_SYSROOT\"; } > \"$conf\"\n"
           ": > \"$STATIOND_SYSROOT/var/udhcpd.leases\"\n"
           "exec \"$STATIOND_SYSROOT/var/udhcpd\" \"$conf\"\n");
    Vandra_Module::PublicResolverAddress() = "9.9.9.9";
    TestNetwork::ClearCalls();
  }


  // Kept for the process: its detached threads outlive the test body.
  T860Pro_WifiModule* Module() {
    static auto* kept = new std::vector<T860Pro_WifiModule*>();
    auto* wifi = new T860Pro_WifiModule();
    kept->push_back(wifi);
    wifi->DriverPause = 0.2;
    wifi->StepPause = 0.05;
    wifi->ReadyPoll = 0.01;
    return wifi;
  }

  static bool Called(const std::string& line) {
    for (const std::string& call : TestNetwork::Calls())
      if (call == line) return true;
    return false;
  }
  static int Daemons() { return CountProcesses("hostapd") * 10 + CountProcesses("udhcpd"); }
  // Waits until `line` is recorded, then a little for the switch to end.
  static bool Settled(const std::string& line) {
    const bool seen = WaitUntil([&] { return Called(line); });
    usleep(300 * 1000);
    return seen;
  }

  station_test::TempConfigFile config;
  TestNetwork net;
};

TEST_F(WifiModuleTest, FirstStartSavesItsOwnPassphraseAndOnlyStops) {
  T860Pro_WifiModule* wifi = Module();
  wifi->Init();
  ASSERT_TRUE(Settled("ifconfig wlan0 down"));
  const std::vector<std::string> calls = TestNetwork::Calls();
  EXPECT_EQ(calls, (std::vector<std::string>{"insmod " + At("/lib/modules/4.9.109-linux4sam_5.8+/8723du.ko"),
                                              "killall udhcpd", "killall hostapd", "ifconfig wlan0 down"}));
  EXPECT_EQ(Daemons(), 0);
  EXPECT_FALSE(wifi->ap.current);

  Vandra::JSON saved = Vandra::JSON::Parse(ReadFileBytes(config.path()))["WifiModule"];
  EXPECT_EQ(saved["Enable"].To<bool>(), false);
  EXPECT_EQ(saved["SSID"].To<std::string>(), "hostapd_test");
  const std::string passphrase = saved["Passphrase"].To<std::string>();
  EXPECT_EQ(passphrase.size(), 16u);
  EXPECT_NE(passphrase, "40917362");
  EXPECT_NE(passphrase, Vandra_Module::RandomPassphrase()) << "every unit its own";
}

TEST_F(WifiModuleTest, ServesAddressesAndKeepsOneOfEachDaemon) {
  PutFile(config.path(),
          "{\"WifiModule\": {\"Enable\": true, \"SSID\": \"base-07\", \"Passphrase\": \"correct horse 42\"}}\n");
  T860Pro_WifiModule* wifi = Module();
  LogCapture log;
  wifi->Init();
  ASSERT_TRUE(WaitUntil([&] { return Called("udhcpd " + At(kUdhcpdFile)); }));
  ASSERT_TRUE(WaitUntil([&] { return Daemons() == 11; }));
  EXPECT_TRUE(wifi->ap.current);

  EXPECT_EQ(ReadFileBytes(At(kHostapdFile)),
            "interface=wlan0\nctrl_interface=/var/hostapd\ndriver=nl80211\nssid=base-07\nchannel=11\n"
            "hw_mode=g\nieee80211n=1\nwpa=2\nwpa_pairwise=CCMP\nwpa_passphrase=correct horse 42\n");
  EXPECT_EQ(ReadFileBytes(At(kUdhcpdFile)),
            "start           192.168.43.20\nend             192.168.43.254\ninterface       wlan0\n"
            "opt     dns     9.9.9.9 1.1.1.1\noption  subnet  255.255.255.0\nopt     router  192.168.43.43");
  struct stat st{};
  ASSERT_EQ(stat(At(kHostapdFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(At(kUdhcpdFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(Called("ifconfig wlan0 192.168.43.43"));

  // A client on the other end gets an address from the pool.
  PutFile(At("/var/udhcpc-echo.sh"), "#!/bin/sh\n[ \"$1\" = bound ] && echo \"lease $ip router $router dns $dns\"\n");
  chmod(At("/var/udhcpc-echo.sh").c_str(), 0755);
  const std::string lease = TestNetwork::Exec(
      "client", "busybox udhcpc -i p-wlan0 -n -q -f -t 10 -T 1 -s " + At("/var/udhcpc-echo.sh") + " 2>/dev/null");
  const std::string prefix = "lease 192.168.43.";
  ASSERT_EQ(lease.rfind(prefix, 0), 0u) << lease;
  const int host = std::atoi(lease.c_str() + prefix.size());
  EXPECT_GE(host, 20);
  EXPECT_LE(host, 254);
  EXPECT_NE(lease.find(" router 192.168.43.43 dns 9.9.9.9 1.1.1.1"), std::string::npos) << lease;

  // The bridge's first poll asks for the access point that Init started.
  TestNetwork::ClearCalls();
  wifi->ap.target = true;
  wifi->ap.Change();
  usleep(500 * 1000);
  EXPECT_TRUE(TestNetwork::Calls().empty());
  EXPECT_EQ(Daemons(), 11);

  // Another start while it runs restarts it cleanly.
  TestNetwork::ClearCalls();
  wifi->Change();
  ASSERT_TRUE(WaitUntil([&] { return Called("udhcpd " + At(kUdhcpdFile)); }));
  ASSERT_TRUE(WaitUntil([&] { return Daemons() == 11; }));
  EXPECT_TRUE(Called("killall udhcpd"));

  // Switched off through the toggle: both end.
  wifi->ap.target = false;
  wifi->ap.Change();
  ASSERT_TRUE(WaitUntil([&] { return Daemons() == 0 && !wifi->ap.current; }));
  EXPECT_FALSE(log.Contains("correct horse 42"));
}

TEST_F(WifiModuleTest, ChangeSetsTheDefaultAddressBeforeItsThreadAndAnAddressSetAfterItWins) {
  T860Pro_WifiModule* wifi = Module();  // driver not loaded: starts wait for it
  wifi->Enable = true;
  wifi->ap.SetSSID("base");
  wifi->ap.SetPassphrase("goodpass");
  wifi->ap.SetIPv4Address("10.1.2.3");
  wifi->Change();
  EXPECT_EQ(wifi->ap.Read().IPv4Address, "192.168.43.43");

  // The bridge's way right behind it: its address, under the mutex, on a
  // thread of its own. Whichever start runs last, it serves that address.
  std::thread bridge([wifi] {
    std::lock_guard<std::mutex> guard(wifi->ap.mutex);
    wifi->ap.SetIPv4Address("192.168.7.1");
    wifi->ap.current = wifi->AP_Start();
  });
  wifi->ready = true;
  bridge.join();
  const std::string udhcpd = "udhcpd " + At(kUdhcpdFile);
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<std::string> calls = TestNetwork::Calls();
    return std::count(calls.begin(), calls.end(), udhcpd) == 2;
  }));
  ASSERT_TRUE(WaitUntil([&] { return Daemons() == 11; }));
  std::string last;
  for (const std::string& call : TestNetwork::Calls())
    if (call.rfind("ifconfig wlan0 ", 0) == 0 && call != "ifconfig wlan0 down") last = call;
  EXPECT_EQ(last, "ifconfig wlan0 192.168.7.1");
  const std::string conf = ReadFileBytes(At(kUdhcpdFile));
  EXPECT_NE(conf.find("opt     router  192.168.7.1"), std::string::npos) << conf;

  wifi->ap.target = false;
  wifi->ap.Change();
  ASSERT_TRUE(WaitUntil([&] { return Daemons() == 0 && !wifi->ap.current; }));
}

TEST_F(WifiModuleTest, RefusedValuesWriteNothingAndStartNothing) {
  T860Pro_WifiModule* wifi = Module();
  wifi->ready = true;
  struct Case {
    std::string ssid, passphrase, address, refused;
  };
  const std::vector<Case> cases = {
      {"", "goodpass", "192.168.43.43", "SSID"},
      {std::string(33, 's'), "goodpass", "192.168.43.43", "SSID"},
      {"base\nwpa=0", "goodpass", "192.168.43.43", "SSID"},
      {"base", "short12", "192.168.43.43", "passphrase"},
      {"base", std::string(64, 'p'), "192.168.43.43", "passphrase"},
      {"base", "good\npass", "192.168.43.43", "passphrase"},
      {"base", "goodpass", "192.168.43", "address"},
      {"base", "goodpass", "10.0.0.1;reboot", "address"},
  };
  LogCapture log;
  for (const Case& c : cases) {
    wifi->ap.SSID = c.ssid;
    wifi->ap.Passphrase = c.passphrase;
    wifi->ap.IPv4Address = c.address;
    EXPECT_EQ(wifi->RefusedValue(), c.refused) << c.ssid << " / " << c.address;
    EXPECT_FALSE(wifi->AP_Start());
  }
  EXPECT_NE(access(At(kHostapdFile).c_str(), F_OK), 0);
  EXPECT_NE(access(At(kUdhcpdFile).c_str(), F_OK), 0);
  EXPECT_FALSE(Called("hostapd " + At(kHostapdFile)));
  EXPECT_FALSE(log.Contains("good\npass"));

  // Bounds that pass: 1 and 32 bytes of SSID, 8 and 63 of passphrase.
  for (const Case& c : {Case{"a", "12345678", "192.168.43.43", ""},
                        Case{std::string(32, 's'), std::string(63, 'p'), "10.1.2.3", ""}}) {
    wifi->ap.SSID = c.ssid;
    wifi->ap.Passphrase = c.passphrase;
    wifi->ap.IPv4Address = c.address;
    EXPECT_EQ(wifi->RefusedValue(), "");
  }
}

TEST_F(WifiModuleTest, FailedHostapdLeavesTheToggleOff) {
  T860Pro_WifiModule* wifi = Module();
  wifi->ready = true;
  wifi->ap.SSID = "base";
  wifi->ap.Passphrase = "goodpass";
  wifi->ap.IPv4Address = "192.168.43.43";
  PutFile(At("/var/hostapd-fails"), "");
  wifi->StepPause = 0.5;  // long enough to see the stand-in end
  LogCapture log;
  wifi->ap.target = true;
  wifi->ap.Change();
  ASSERT_TRUE(WaitUntil([&] { return log.Contains("hostapd ended at once"); }));
  usleep(200 * 1000);
  EXPECT_FALSE(wifi->ap.current);
  EXPECT_FALSE(Called("udhcpd " + At(kUdhcpdFile)));

  // The base class supports nothing.
  Vandra_Module::WifiModule base;
  EXPECT_FALSE(base.AP_Start());
  base.STA_Stop();
  EXPECT_TRUE(log.Contains("[WifiModule] AP_Start Not Support"));
  EXPECT_TRUE(log.Contains("[WifiModule] STA_Stop Not Support"));
}

}  // namespace
