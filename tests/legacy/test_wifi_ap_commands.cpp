// The access point's commands in the sandbox: insmod, rmmod and killall are
// the sandbox's recording stand-ins, the installation's two scripts record
// themselves, and the pauses are recorded instead of slept, all into the
// root's calls.log, so the whole sequence is checked in order.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "StdoutPipe.h"
#include "TestSupport.h"
#include "Vandra_AsyncStream_File.h"
#include "Vandra_Sysroot.h"
#include "wifi_ap.h"

using station_test::FileExists;
using station_test::ReadFileBytes;
using station_test::WriteFileBytes;

namespace {

// Global rather than a fixture member, because RecordPause is a free function that receives only
// the milliseconds and needs another way to the path. SetUp fills it in before a test body runs.
std::string g_calls;  // the calls.log of the sandbox's root

// Opens and closes the log for each pause, so the line is on disk before the next command appends
// its own from another process. A handle kept open could hold pauses in its buffer and spoil the
// order that the tests compare.
void RecordPause(int ms) {
  FILE* log = std::fopen(g_calls.c_str(), "a");
  if (log == nullptr) return;
  std::fprintf(log, "pause %d\n", ms);
  std::fclose(log);
}

class WifiApCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* root = std::getenv("STATIOND_SYSROOT");
    // A fatal failure here ends SetUp and keeps the test body from running, so the string below is
    // never built from a null pointer.
    ASSERT_NE(root, nullptr) << "runs in tests/sandbox/run-in-sandbox";
    root_ = root;
    Vandra::Sysroot() = root_;
    g_calls = root_ + "/var/calls.log";
    // The sandbox root outlives a single test, so the log is emptied here; otherwise lines of an
    // earlier test would show up in Calls().
    ASSERT_TRUE(WriteFileBytes(g_calls, ""));
    Wlan0_Pause = RecordPause;
    for (const char* script : {"ap_start.sh", "ap_stop.sh"}) {
      const std::string path = root_ + "/home/tesrik/scripts/" + script;
      // Both scripts are written anew for each test, which also restores the ap_stop.sh that the
      // stop test deletes. Each appends its own name to the log, by absolute path, so it lands
      // between the commands and pauses around it.
      Vandra::AsyncStream::File::WriteTo(path, "#!/bin/sh\necho " + std::string(script) + " >> '" + g_calls + "'\n",
                                         0755);
    }
  }
  void TearDown() override { Vandra::Sysroot().clear(); }

  // The log line expected for loading one module: insmod gets the full path below the root, while
  // rmmod gets the bare module name.
  std::string Module(const char* name) const {
    return "insmod " + root_ + "/lib/modules/4.9.109-linux4sam_5.8+/" + name + ".ko";
  }
  std::vector<std::string> Calls() const { return station_test::SplitLines(ReadFileBytes(g_calls), "\n"); }

  std::string root_;
};

}  // namespace

TEST_F(WifiApCommands, InitLoadsTheModulesInOrderThenReloadsWl18xx) {
  station_test::StdoutPipe out;
  EXPECT_EQ(Wlan0_Init(), 0);
  // Seven commands, each followed by its own 500 ms pause, make fourteen lines. wl18xx appears
  // three times: loaded, removed and loaded again.
  EXPECT_EQ(Calls(), (std::vector<std::string>{Module("cfg80211"), "pause 500", Module("mac80211"), "pause 500",
                                               Module("wlcore"), "pause 500", Module("wlcore_sdio"), "pause 500",
                                               Module("wl18xx"), "pause 500", "rmmod wl18xx", "pause 500",
                                               Module("wl18xx"), "pause 500"}));
  const std::string printed = out.Text();
  const std::size_t start = printed.find("\r\n****Start insert wifi modules****\r");
  const std::size_t end = printed.find("\r\n****End insert wifi modules****\r");
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  EXPECT_LT(start, printed.find("insmod"));
  // The end banner belongs after the first five loads but before the reload, so it has to precede
  // the first rmmod in the output.
  EXPECT_LT(end, printed.find("rmmod"));
}

TEST_F(WifiApCommands, StartClearsHostapdsRunFolderThenLoadsAndRunsTheScript) {
  const std::string run = root_ + "/var/run/hostapd";
  for (const bool present : {true, false}) {
    SCOPED_TRACE(present ? "run folder present" : "no run folder");
    // The second round needs an empty log too, or the three lines of the first would still be in
    // front of its own.
    WriteFileBytes(g_calls, "");
    if (present) {
      // A file inside a subfolder means that removing the run folder has to work recursively.
      ASSERT_TRUE(Vandra::AsyncStream::File::MakeDirs(run + "/sub"));
      ASSERT_TRUE(WriteFileBytes(run + "/sub/wlan0", "socket"));
    }
    station_test::StdoutPipe out;
    EXPECT_EQ(Wlan0_Start_AP(), 0);
    EXPECT_FALSE(FileExists(run));
    // The delete message must appear exactly when there was a folder to delete, so the search
    // result is compared with the flag of the round.
    EXPECT_EQ(out.Text().find("delete /var/run/hostapd\n") != std::string::npos, present);
    EXPECT_EQ(Calls(), (std::vector<std::string>{Module("wl18xx"), "pause 500", "ap_start.sh"}));
  }
}

TEST_F(WifiApCommands, StopUnloadsStopsTheDhcpServerAndRunsTheScript) {
  EXPECT_EQ(Wlan0_Stop_AP(), 0);
  // Kept apart from the script's line because the second half expects just these four entries once
  // ap_stop.sh is gone.
  const std::vector<std::string> sequence = {"rmmod wl18xx", "pause 1000", "killall udhcpd", "pause 1000"};
  std::vector<std::string> expected = sequence;
  expected.push_back("ap_stop.sh");
  EXPECT_EQ(Calls(), expected);

  // Without the installation's script the rest still runs.
  WriteFileBytes(g_calls, "");
  ::unlink((root_ + "/home/tesrik/scripts/ap_stop.sh").c_str());
  EXPECT_EQ(Wlan0_Stop_AP(), 0);
  EXPECT_EQ(Calls(), sequence);
}
