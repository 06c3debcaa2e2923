// Housekeeping against the real system in the sandbox: the storage cleaner
// on a tmpfs of known size filled to exactly 95.0 % and to 95.1 %, and the
// web-application watchdog reading the real process list (the sandbox's own
// PID namespace) with a process named /usr/bin/java running or stopped,
// ending in the reboot stand-in.

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FileTree.h"
#include "Housekeeping.h"
#include "NetPeer.h"
#include "SandboxRoot.h"
#include "VandraBridge.h"
#include "VandraBridge_Pause.h"
#include "Vandra_Utilities.h"
#include "Vandra_Utilities_Dir.h"

namespace {

using station_test::PutFile;

constexpr long kPage = 4096;

class StorageCleaner : public station_test::SandboxRootTest {
 protected:
  void SetUp() override {
    SandboxRootTest::SetUp();
    if (HasFatalFailure()) return;
    if (sysconf(_SC_PAGESIZE) != kPage) GTEST_SKIP() << "the figures are worked out for 4 KiB tmpfs blocks";
    // 1000 blocks: 95.0 % is 950 of them.
    ASSERT_EQ(mount("tmpfs", At("/mnt/mmc/mmcblk0").c_str(), "tmpfs", 0, "size=4096000"), 0);
  }
  void TearDown() override {
    umount(At("/mnt/mmc/mmcblk0").c_str());
    SandboxRootTest::TearDown();
  }

  // Files of ten blocks, oldest first (one second apart), half of them in
  // a sub-folder, then `extraBlocks` in one newest file.
  void Fill(int tenBlockFiles, int extraBlocks) {
    const std::int64_t start = 1700000000;
    for (int i = 0; i < tenBlockFiles; ++i) {
      const std::string name = (i % 2 == 0 ? "/mnt/mmc/mmcblk0/" : "/mnt/mmc/mmcblk0/GNSS/") + Name(i);
      PutFile(At(name), std::string(10 * kPage, 'x'), start + i);
    }
    if (extraBlocks > 0)
      PutFile(At("/mnt/mmc/mmcblk0/log/newest.log"), std::string(extraBlocks * kPage, 'y'), start + 5000);
  }
  static std::string Name(int i) { return "f" + std::to_string(100 + i) + ".dat"; }

  std::vector<std::string> Remaining() const {
    std::vector<std::string> names;
    for (const std::string& path : Vandra::Utilities_Dir::ListDirFile(At("/mnt/mmc/mmcblk0")))
      names.push_back(path.substr(path.rfind('/') + 1));
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(StorageCleaner, ExactlyNinetyFivePercentIsLeftAlone) {
  Fill(94, 10);
  Vandra::FileSystem card(At("/mnt/mmc/mmcblk0"));
  ASSERT_EQ(card.Capacity(), 1000u * kPage);
  ASSERT_EQ(card.Capacity() - card.Available(), 950u * kPage);
  const auto before = Remaining();
  EXPECT_FALSE(Startup::StorageCleaner_Pass());
  EXPECT_EQ(Remaining(), before);
}

TEST_F(StorageCleaner, AboveNinetyFivePercentTheOldestGoDownToNinety) {
  Fill(95, 1);
  Vandra::FileSystem card(At("/mnt/mmc/mmcblk0"));
  ASSERT_EQ(card.Capacity() - card.Available(), 951u * kPage);
  // The files must come down to 900 blocks.
  EXPECT_TRUE(Startup::StorageCleaner_Pass());
  // Six ten-block files out leave 891 blocks; five would leave 901.
  std::vector<std::string> expected;
  for (int i = 6; i < 95; ++i) expected.push_back(Name(i));
  expected.push_back("newest.log");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Remaining(), expected);
}

TEST_F(StorageCleaner, NoFileSystemNoDeletion) {
  umount(At("/mnt/mmc/mmcblk0").c_str());
  EXPECT_FALSE(Startup::StorageCleaner_Pass("/mnt/mmc/missing/"));
}

class JavaWatchdog : public station_test::SandboxRootTest {
 protected:
  void SetUp() override {
    SandboxRootTest::SetUp();
    if (HasFatalFailure()) return;
    VandraBridge_Seams::SetSleep([](double) {});
    VandraBridge_Seams::SetFlushWait(0.1);  // no loop runs the flush here
    ClearCalls();
  }
  void TearDown() override {
    StopJava();
    VandraBridge_Seams::SetSleep(nullptr);
    VandraBridge_Seams::SetFlushWait(5);
    SandboxRootTest::TearDown();
  }

  // What the web stand-in leaves: a process whose command is /usr/bin/java.
  void StartJava() {
    java_ = fork();
    if (java_ == 0) {
      execlp("bash", "bash", "-c", "exec -a /usr/bin/java sleep 1000", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Wait until the list shows it.
    for (int i = 0; i < 100; ++i) {
      if (system("ps -ef | grep -q '[/]bin/java'") == 0) return;
      usleep(20000);
    }
    FAIL() << "the stand-in did not show up";
  }
  void StopJava() {
    if (java_ <= 0) return;
    kill(java_, SIGKILL);
    waitpid(java_, nullptr, 0);
    java_ = -1;
  }
  int Reboots() const {
    int n = 0;
    for (const std::string& line : station_test::SplitLines(Calls(), "\n")) n += line == "reboot" ? 1 : 0;
    return n;
  }

  station_test::LoopTicker ticker_;
  pid_t java_ = -1;
};

TEST_F(JavaWatchdog, RunningAppIsLeftAloneAStoppedOneRebootsAfterSixtyOneChecks) {
  Startup::JavaWebWatchdog watchdog;
  StartJava();
  // The counting itself is tried over scripted lists elsewhere; here the
  // real list decides hit or miss, so the count starts near its limit.
  watchdog.JavaWebDeadCount = 58;
  for (int i = 0; i < 3; ++i) watchdog.Check();
  EXPECT_EQ(watchdog.JavaWebDeadCount, 0);
  EXPECT_EQ(Reboots(), 0);

  StopJava();
  watchdog.JavaWebDeadCount = 55;
  for (int i = 0; i < 5; ++i) watchdog.Check();
  EXPECT_EQ(watchdog.JavaWebDeadCount, 60);
  EXPECT_EQ(Reboots(), 0);
  watchdog.Check();
  EXPECT_EQ(Reboots(), 1);
  EXPECT_EQ(watchdog.JavaWebDeadCount, 0);
}

}  // namespace
