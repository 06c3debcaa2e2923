// Shell commands, the system clock and the background FTP upload. Runs in
// the sandbox: "date" there is the stand-in that records its call, so the
// clock of this machine never moves.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "FtpTestServer.h"
#include "LogCapture.h"
#include "SandboxStandIn.h"
#include "TestSupport.h"
#include "Vandra_TimePoint.h"
#include "Vandra_Utilities.h"

using station_test::ReadFileBytes;
using station_test::TempDir;
using Vandra::SystemCommand;

namespace {

// Waits up to `seconds` for a file to hold exactly `bytes`.
bool AwaitFile(const std::string& path, const std::string& bytes, double seconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The content is compared before the clock, so a file that is already right succeeds even with
  // no time left. A half-written file simply does not match yet and is read again 10 ms later.
  while (ReadFileBytes(path) != bytes) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

TEST(SystemCommand, AQuotedValueReachesTheProgramAsOneUnchangedWord) {
  TempDir dir;
  // Three of the values would create this file if the shell ran them, so its absence shows that
  // they stayed plain text.
  const std::string marker = dir.file("ran");
  const std::vector<std::string> values = {
      "",
      "plain",
      "two words",
      "it's",
      "\"double\"",
      "'",
      "''",
      "$(touch " + marker + ")",
      "`touch " + marker + "`",
      "; touch " + marker,
      "a\nb",
      "*",
      "~",
      "-n",
      "back\\slash",
      "tab\there",
      "\xe4\xb8\xad\xe6\x96\x87",
  };
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    const std::string out = dir.file("out");
    // Exec echoes its command to stdout; the capture only keeps that out of the test's output.
    testing::internal::CaptureStdout();
    // Exec formats first, turning %%s into the %s that the shell's printf sees. The value is then
    // an argument and not the format, so "-n" is no option and no newline is added to the output.
    const int status = SystemCommand::Exec("printf '%%s' %s > %s", SystemCommand::Quote(value).c_str(),
                                           SystemCommand::Quote(out).c_str());
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFileBytes(out), value);
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the value ran as a command";
  }
  // A C string ends at NUL: the word is what the program could be given.
  EXPECT_EQ(SystemCommand::Quote(std::string("ab\0; reboot", 11)), "'ab'");
}

TEST(SystemCommand, SpawnGivesEachArgumentAsItIsWithoutAShell) {
  TempDir dir;
  const std::string marker = dir.file("ran");
  const std::string out = dir.file("out");
  const std::vector<std::string> words = {"two words", "it's", "$(touch " + marker + ")", "; touch " + marker, "-n",
                                          "", "*"};
  // After the script, sh -c takes the next word as $0, here the output file, and the rest as "$@".
  // The brackets show where each word ends: "two words" gives <two words>, a split one would give
  // <two><words>, and the empty word still shows as <>.
  std::vector<std::string> arguments = {"sh", "-c", "for a in \"$@\"; do printf '<%s>' \"$a\"; done > \"$0\"", out};
  arguments.insert(arguments.end(), words.begin(), words.end());
  EXPECT_TRUE(SystemCommand::Succeeded(SystemCommand::Spawn(arguments)));
  std::string expected;
  for (const std::string& w : words) expected += "<" + w + ">";
  EXPECT_EQ(ReadFileBytes(out), expected);
  EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a word ran as a command";

  EXPECT_EQ(SystemCommand::ExitCode(SystemCommand::Spawn({"sh", "-c", "exit 7"})), 7);
  // $$ is the shell's own process id, so it dies by a signal and has no exit code to report;
  // ExitCode gives -1 for that.
  EXPECT_EQ(SystemCommand::ExitCode(SystemCommand::Spawn({"sh", "-c", "kill -KILL $$"})), -1);
  testing::internal::CaptureStdout();
  // A program that cannot be started makes Spawn itself return -1, and the reason is printed to
  // stdout after the program's name.
  EXPECT_EQ(SystemCommand::Spawn({dir.file("no-such-program")}), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("no-such-program: "), std::string::npos);
  // Quiet: nothing of the program's output reaches ours.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(SystemCommand::Succeeded(SystemCommand::Spawn({"sh", "-c", "echo loud; echo louder >&2"}, true)));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(SystemCommand, ExecEchoesTheCommandAndReturnsTheShellStatus) {
  testing::internal::CaptureStdout();
  const int status = SystemCommand::Exec("exit %d", 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "system(\"exit 3\")\r\n");
  // The result is a wait status and not the exit code itself, so it has to be taken apart with the
  // macros.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);

  // Without arguments the format still goes through the formatter.
  EXPECT_EQ(SystemCommand("echo 100%%").command, "echo 100%");
  TempDir dir;
  testing::internal::CaptureStdout();
  // The quoted path is part of the format here, so a percent sign in it would be read as a
  // conversion too.
  SystemCommand::Exec("echo 100%% > " + SystemCommand::Quote(dir.file("pct")));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadFileBytes(dir.file("pct")), "100%\n");
}

TEST(SystemCommand, ExecNowaitReturnsWhileTheCommandStillRuns) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  const std::string out = dir.file("out");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // cat waits for a writer on the fifo, which comes only after ExecNowait
  // returned.
  std::promise<int> returned;
  std::future<int> status = returned.get_future();
  // ExecNowait runs on its own thread so that, if it did block, the test could still go on to open
  // the fifo and release it.
  std::thread runner([&] {
    returned.set_value(SystemCommand::ExecNowait("cat %s > %s", SystemCommand::Quote(fifo).c_str(),
                                                 SystemCommand::Quote(out).c_str()));
  });
  const bool in_time = status.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // This must not end the test early: cat still needs its writer, and destroying a thread that was
  // not joined terminates the process.
  EXPECT_TRUE(in_time) << "ExecNowait waited for the command";
  const int writer = open(fifo.c_str(), O_WRONLY);  // releases cat either way
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "done", 4), 4);
  // Closing the only writer gives cat its end of file; until then it would go on waiting for more.
  close(writer);
  runner.join();
  if (in_time) {
    // This cannot be cat's status, since cat was still waiting when the call returned; it only
    // says that the launch went well.
    const int s = status.get();
    EXPECT_TRUE(WIFEXITED(s) && WEXITSTATUS(s) == 0);
  }
  // Joining the runner does not wait for cat, so the output has to be polled for.
  EXPECT_TRUE(AwaitFile(out, "done"));
}

TEST(SystemClock, SetToSystemRunsDateWithTheLocalTimeCutToTheSecond) {
  const std::string root = station_test::SandboxRootWithStandIn("date");
  if (root.empty()) GTEST_SKIP() << "runs only in tests/sandbox/run-in-sandbox, where date is a stand-in";
  // Eight hours east of UTC: 22:07:08.9 UTC on the 4th is 06:07:08 local on the 5th.
  setenv("TZ", "UTC-8", 1);
  // In a POSIX TZ string the sign counts westward, so "UTC-8" lies east of UTC. tzset makes the C
  // library take up the new value.
  tzset();
  struct Case {
    Vandra::TimePoint when;
    std::string line;
  };
  // The second case would roll over into 2024 if 59.999 s were rounded up. In the third the last
  // argument is 8 rather than 0, and the fields come out as local time without a shift.
  const std::vector<Case> cases = {
      {Vandra::TimePoint::FromUTC(2024, 3, 4, 22, 7, 8.9, 0), "date -s '2024-03-05 06:07:08'"},
      {Vandra::TimePoint::FromUTC(2023, 12, 31, 15, 59, 59.999, 0), "date -s '2023-12-31 23:59:59'"},
      {Vandra::TimePoint::FromUTC(2038, 1, 19, 3, 14, 8, 8), "date -s '2038-01-19 03:14:08'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    testing::internal::CaptureStdout();
    Vandra::TimePoint when = c.when;
    when.SetToSystem();
    const std::string echoed = testing::internal::GetCapturedStdout();
    // The first 9 characters of the line are "date -s '" and the next 19 are the time. The echo
    // shows the command with double quotes, while the recorded call has single ones.
    EXPECT_EQ(echoed, "system(\"date -s \"" + c.line.substr(9, 19) + "\"\")\r\n");
    const std::string calls = ReadFileBytes(root + "/var/calls.log");
    // Only the end of the log is compared, as earlier calls may stand before it. The size check
    // keeps the unsigned subtraction below from wrapping on a short log.
    ASSERT_GE(calls.size(), c.line.size() + 1);
    EXPECT_EQ(calls.substr(calls.size() - c.line.size() - 1), c.line + "\n");
  }
}

TEST(SystemCommand, FTPPutUploadsInTheBackgroundWithoutShowingThePassword) {
  // Spaces and both kinds of quotes would each break a password that was pasted unquoted into a
  // command.
  const std::string password = "top secret 'quoted' \"too\"";
  station_test::FtpTestServer::Options options;
  options.password = password;
  station_test::FtpTestServer server(options);
  ASSERT_TRUE(server.ok()) << server.Diagnostics();
  TempDir local;
  // The length is given because the content holds a NUL, at which the plain constructor would
  // stop.
  const std::string bytes("binary\r\n\0\xff data", 16);
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before the upload reads it.
  std::ofstream(local.file("test.dat"), std::ios::binary) << bytes;

  station_test::LogCapture log;
  testing::internal::CaptureStdout();
  SystemCommand::FTPPut("127.0.0.1", server.port(), "station", password, local.file("test.dat"), "/Test/test.dat");
  EXPECT_TRUE(AwaitFile(server.file("Test/test.dat"), bytes));
  // The capture ends only after the client has left the server, so what is printed during the
  // transfer is searched too.
  EXPECT_TRUE(server.AwaitDisconnect());
  const std::string printed = testing::internal::GetCapturedStdout();
  // The search is for one word of the password, without spaces or quotes, so it would be found
  // however the whole had been quoted.
  EXPECT_EQ(printed.find("secret"), std::string::npos);
  for (const auto& line : log.Lines()) EXPECT_EQ(line.file.find("secret"), std::string::npos) << line.file;
}
