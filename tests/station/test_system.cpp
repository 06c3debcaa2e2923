// The shell runners' results, the bounded command output, the move of
// uploaded files whose names a shell would misread, the console
// redirection pair, local time from the last ZDA message and the blank
// replacement.

#include "system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "FileTestSupport.h"
#include "FileTree.h"
#include "TestSupport.h"
#include "Vandra_Sysroot.h"
#include "sharememory.h"
#include "shm_accessors.h"

namespace {

using station_test::FileExists;
using station_test::PutFile;
using station_test::ReadFileBytes;

// Both runners answer 2 for success and 0 for failure, not the shell's own exit status. In the
// kill rows `$$` is the shell's own process id, so the shell itself ends by a signal.
TEST(ShellRunners, DoneOnlyForANormalExitWithStatusZero) {
  const struct {
    const char* command;
    int result;
  } cases[] = {
      {"exit 0", 2},          {"true", 2},  {"exit 1", 0}, {"exit 255", 0}, {"kill -KILL $$", 0},
      {"kill -TERM $$", 0},   {"no-such-program-here", 0},
  };
  ::testing::internal::CaptureStdout();
  for (const auto& c : cases) {
    EXPECT_EQ(SystemCallExe(c.command), c.result) << c.command;
    EXPECT_EQ(JudgeWetherSystemCallSuccess(c.command), c.result) << c.command;
  }
  EXPECT_EQ(SystemCallExe(nullptr), 0);
  ::testing::internal::GetCapturedStdout();
}

TEST(ShellRunners, ResultIsTerminatedWithinItsBuffer) {
  auto buffer = std::make_unique<char[]>(4096);
  // The 'x' fill holds no zero byte, so the string checks below pass only if the runner writes the
  // terminator itself.
  std::memset(buffer.get(), 'x', 4096);
  EXPECT_EQ(SystemCallResult("printf 'Host scsi0: usb-storage\\n'", buffer.get()), 24);
  EXPECT_STREQ(buffer.get(), "Host scsi0: usb-storage\n");

  std::memset(buffer.get(), 'x', 4096);
  // The zero bytes are turned into letters because strlen would stop at the first zero. Of the
  // 5000 letters 4095 are kept and 905 dropped, which leaves the last of the 4096 bytes for the
  // terminator.
  EXPECT_EQ(SystemCallResult("head -c 5000 /dev/zero | tr '\\0' a", buffer.get()), 4095);
  EXPECT_EQ(std::strlen(buffer.get()), 4095u) << "4095 bytes and a terminator: never past the buffer";

  std::memset(buffer.get(), 'x', 4096);
  EXPECT_EQ(SystemCallResult("exit 3", buffer.get()), 0);
  EXPECT_STREQ(buffer.get(), "");
}

// The station's threads block almost every signal, SIGTERM and SIGINT too
// (they stop the station through its loop). A shell they start, and what it
// runs, gets the signals unblocked and at their defaults: a daemon started
// in the background can still be stopped with SIGTERM.
TEST(ShellRunners, TheShellGetsTheSignalsUnblockedAndAtTheirDefaults) {
  // The blocked and ignored sets of what printed `status` lines; the C
  // library's own signals (32 and up) keep what it gives them.
  auto blockedOrIgnored = [](const std::string& status) {
    // Both sets start with all bits on, so a status text without these lines gives a non-zero
    // result and fails the check instead of passing it.
    unsigned long long blocked = ~0ull, ignored = ~0ull;
    for (const std::string& line : station_test::SplitLines(status, "\n")) {
      if (line.rfind("SigBlk:", 0) == 0) blocked = std::stoull(line.substr(7), nullptr, 16);
      if (line.rfind("SigIgn:", 0) == 0) ignored = std::stoull(line.substr(7), nullptr, 16);
    }
    // Signal n has bit n - 1, so the mask 0x7fffffff keeps signals 1 to 31. SIGTERM, number 15,
    // would show as 0x4000.
    return (blocked | ignored) & 0x7fffffffull;
  };
  station_test::TempDir dir;
  const std::string out = dir.file("status");
  std::signal(SIGPIPE, SIG_IGN);  // as the older code base has it
  // The blocked set belongs to a thread and is inherited by what it starts, so a separate thread
  // takes the block and the rest of the test program stays as it was.
  std::thread([&] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    ::testing::internal::CaptureStdout();
    // The result 2 also shows that grep found the lines, as it exits with 1 on no match.
    // `/proc/self` is the grep process, so the sets are those of a program the shell runs.
    EXPECT_EQ(SystemCallExe(("grep '^Sig[BI]' /proc/self/status > " + out).c_str()), 2);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(blockedOrIgnored(ReadFileBytes(out)), 0u) << ReadFileBytes(out);
    auto buffer = std::make_unique<char[]>(4096);
    EXPECT_GT(SystemCallResult("grep '^Sig[BI]' /proc/self/status", buffer.get()), 0);
    EXPECT_EQ(blockedOrIgnored(buffer.get()), 0u) << buffer.get();
  }).join();
  // Unlike the blocked set, the ignored SIGPIPE holds for the whole process and would carry over
  // to later tests.
  std::signal(SIGPIPE, SIG_DFL);
}

class MoveRoot : public ::testing::Test {
 protected:
  // Board paths begin with a slash and are looked up below the sysroot, so the moves act on the
  // temporary folder and not on the machine's own `/brimlab`.
  void SetUp() override {
    Vandra::Sysroot() = root_.path();
    ASSERT_EQ(chdir(root_.path().c_str()), 0);  // where a misread name would create files
  }
  void TearDown() override { Vandra::Sysroot().clear(); }
  std::string At(const std::string& board_path) const { return root_.path() + board_path; }

  station_test::TempDir root_{"move-root"};
};

TEST_F(MoveRoot, NamesWithBlanksQuotesAndShellWordsMoveAsTheyAre) {
  const char* names[] = {
      "web app.war",
      "it's \"quoted\".bin",
      "$(touch pwned).bin",
      "`touch pwned`; touch pwned & x.bin",
      "-rf",
  };
  for (const char* name : names) {
    const std::string from = std::string("/brimlab/test/tmp/") + name;
    const std::string to = std::string("/brimlab/test/web/") + name + " new";
    PutFile(At(from), name);
    // The move does not make the target's folder, as the failing move in RefusedMovesRunNothing
    // shows, so the folder must exist first.
    PutFile(At("/brimlab/test/web/.keep"), "");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(UpdateFileFunc(from.c_str(), to.c_str()), 0) << name;
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("mv " + from + " " + to + "\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("chmod 777 " + to + "\n"), std::string::npos) << printed;
    EXPECT_FALSE(FileExists(At(from))) << name;
    EXPECT_EQ(ReadFileBytes(At(to)), name);
    EXPECT_EQ(station_test::FileMode(At(to)), 0777) << name;
  }
  // If a shell ran the `touch` in a name, the file would appear in the working directory, which
  // SetUp made the root.
  EXPECT_FALSE(FileExists(At("/pwned")));
}

TEST_F(MoveRoot, AFolderMovesWhole) {
  PutFile(At("/brimlab/test/tmp/web/index.html"), "<html>");
  PutFile(At("/brimlab/test/tmp/web/js/app.js"), "app");
  PutFile(At("/brimlab/test/.keep"), "");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(UpdateFileFunc("/brimlab/test/tmp/web", "/brimlab/test/web"), 0);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadFileBytes(At("/brimlab/test/web/js/app.js")), "app");
  EXPECT_EQ(station_test::FileMode(At("/brimlab/test/web")), 0777);
  EXPECT_FALSE(FileExists(At("/brimlab/test/tmp/web")));
}

TEST_F(MoveRoot, RefusedMovesRunNothing) {
  PutFile(At("/brimlab/test/tmp/image.bin"), "image");
  // A fifo exists but is neither a regular file nor a folder, so existence alone does not get a
  // path moved.
  ASSERT_EQ(mkfifo(At("/brimlab/test/tmp/fifo").c_str(), 0600), 0);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(UpdateFileFunc("/brimlab/test/tmp/missing.bin", "/brimlab/test/image.bin"), -1);
  EXPECT_EQ(UpdateFileFunc("/brimlab/test/tmp/fifo", "/brimlab/test/fifo"), -1);
  EXPECT_EQ(UpdateFileFunc(nullptr, "/brimlab/test/image.bin"), -1);
  EXPECT_EQ(UpdateFileFunc("/brimlab/test/tmp/image.bin", nullptr), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(station_test::Entries(At("/brimlab/test")), std::vector<std::string>{"tmp"});

  // A move that fails is a failure, and the mode of nothing is changed.
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(UpdateFileFunc("/brimlab/test/tmp/image.bin", "/brimlab/no/such/folder/image.bin"), -1);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadFileBytes(At("/brimlab/test/tmp/image.bin")), "image");
}

TEST(ConsoleRedirection, SendsBothStreamsAndRestoresThem) {
  station_test::TempDir dir("dup-test");
  const int first = open(dir.file("first.log").c_str(), O_WRONLY | O_CREAT, 0600);
  const int second = open(dir.file("second.log").c_str(), O_WRONLY | O_CREAT, 0600);
  struct stat original {};
  fstat(STDOUT_FILENO, &original);

  EXPECT_EQ(ResetDup(42), 42) << "nothing to restore";
  EXPECT_EQ(SetDup(first), STDERR_FILENO);
  std::printf("to first\n");
  // stdout to a file is buffered and stderr is not; without the flush the error line could reach
  // first.log first.
  std::fflush(stdout);
  std::fprintf(stderr, "error to first\n");
  EXPECT_EQ(SetDup(second), STDERR_FILENO) << "the first redirection is undone before the second";
  std::printf("to second\n");  // still buffered: restoring sends it where it was meant to go
  EXPECT_EQ(ResetDup(second), STDERR_FILENO);
  EXPECT_EQ(ResetDup(7), 7);

  struct stat now {};
  fstat(STDOUT_FILENO, &now);
  EXPECT_EQ(now.st_ino, original.st_ino);
  EXPECT_EQ(now.st_dev, original.st_dev);
  EXPECT_EQ(ReadFileBytes(dir.file("first.log")), "to first\nerror to first\n");
  EXPECT_EQ(ReadFileBytes(dir.file("second.log")), "to second\n");
  close(first);
  close(second);
}

TEST(LocalTime, MovesTheWholeTimeEightHoursAhead) {
  static NmeaInfo record;
  // The setter and the reader work through this pointer. It is cleared at the end so that no later
  // test uses this record.
  shared_nmea = &record;
  const struct {
    float utc;
    int year, month, day;
    const char* local;
  } cases[] = {
      {163045.00f, 2024, 3, 15, "2024-03-16 00:30:45"},
      {155959.00f, 2024, 3, 15, "2024-03-15 23:59:59"},
      {160000.00f, 2024, 3, 15, "2024-03-16 00:00:00"},
      {10203.45f, 2024, 3, 15, "2024-03-15 09:02:03"},
      {170000.00f, 2024, 2, 28, "2024-02-29 01:00:00"},  // leap year
      {200000.00f, 2023, 2, 28, "2023-03-01 04:00:00"},
      {220000.00f, 2024, 4, 30, "2024-05-01 06:00:00"},
      {235959.00f, 2024, 12, 31, "2025-01-01 07:59:59"},
      {120000.00f, 2024, 12, 31, "2024-12-31 20:00:00"},
      {0.0f, 0, 0, 0, "   0-00-00 08:00:00"},  // no ZDA yet: only the hour moves
      {170000.00f, 2024, 2, 30, "2024-02-30 01:00:00"},
  };
  // Utc holds hhmmss.ss as a number: 163045 is 16:30:45, and 16 + 8 = 24 gives 00:30:45 on the
  // next day. February 30 is no real date, so there the hour wraps to 01 and the date stays.
  for (const auto& c : cases) {
    tga_Zda_Info zda{};
    zda.Utc = c.utc;
    zda.Year = static_cast<uint16_t>(c.year);
    zda.Month = static_cast<uint8_t>(c.month);
    zda.Day = static_cast<uint8_t>(c.day);
    FirmwareSetNmeaZda(&zda);
    // The text takes 19 characters and a terminator, which fill the 20 bytes exactly. The year 0
    // is padded with blanks to keep this length.
    char buffer[20];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_STREQ(GetCurrentTime(buffer), c.local) << c.utc << " " << c.year << "-" << c.month << "-" << c.day;
  }
  shared_nmea = nullptr;
}

TEST(Text, BlanksOfTheFirstTwentyCharactersBecomeStars) {
  // The result is cut at 20 characters and not just changed there: the 20 end in the middle of
  // `rover`. Two blanks in a row give two stars.
  EXPECT_STREQ(ReplaceSpaceByUnderline("Station 01 base  rover beyond"), "Station*01*base**rov");
  EXPECT_STREQ(ReplaceSpaceByUnderline("a b"), "a*b") << "a shorter text ends at its terminator";
  EXPECT_STREQ(ReplaceSpaceByUnderline(nullptr), "");
}

}  // namespace
