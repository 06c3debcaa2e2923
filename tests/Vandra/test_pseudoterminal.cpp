// Shell commands run under the pseudo-terminal: their output through the
// loop, input written to them, exit, kill by time-out, and owners that
// release the terminal in the exit handler or before the child ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "LogCapture.h"
#include "LoopTestSupport.h"
#include "Vandra_AsyncStream_PseudoTerminal.h"
#include "Vandra_AsyncStream_Signal.h"
#include "Vandra_ChildProcess.h"

using Vandra::AsyncStream::PseudoTerminal;
using station_test::StartChildReaper;

namespace {

bool RunUntil(const std::function<bool()>& done, double seconds = 20.0) {
  return Vandra::AsyncStream::RunUntil(done, seconds);
}

// Blocks until the child has ended, without reaping it.
void AwaitEnd(int pid) {
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
}

// An owner that keeps the output, as the network module does for its DHCP
// client, and notes how the command ended.
struct Owner {
  explicit Owner(PseudoTerminal& t) : terminal(t) {
    t.RecvEvent_Callback = [](std::string&) {};
    t.Exited_Callback = [this] {
      ++exits;
      output_at_end = terminal.recv_buffer;
      open_at_end = terminal.isOpened();
    };
    t.Timeout_Callback = [this] {
      ++kills;
      output_at_end = terminal.recv_buffer;
    };
  }
  bool ended() const { return exits + kills > 0; }

  // Starts the command, hands it `input`, runs the loop until it has ended
  // and returns what the framework printed meanwhile.
  std::string Run(const std::string& input = "") {
    testing::internal::CaptureStdout();
    terminal.open();
    if (!input.empty()) EXPECT_EQ(terminal.write(input), static_cast<int>(input.size()));
    EXPECT_TRUE(RunUntil([&] { return ended(); }));
    return testing::internal::GetCapturedStdout();
  }

  PseudoTerminal& terminal;
  int exits = 0;
  int kills = 0;
  bool open_at_end = true;
  std::string output_at_end;
};

}  // namespace

TEST(PseudoTerminal, CommandOutputArrivesWithTerminalLineEndsAndExitIsReported) {
  StartChildReaper();
  struct Case {
    const char* format;
    std::string argument;
    std::string want;  // the whole output at exit
  };
  const Case cases[] = {
      {"printf 'lease %%s\\nrouter 10.0.0.1\\n' %s", "eth0", "lease eth0\r\nrouter 10.0.0.1\r\n"},
      // The argument is one word for the shell, whatever it holds.
      {"echo %s", "a; echo injected $(id) 'q'", "a; echo injected $(id) 'q'\r\n"},
      {"exit 3 %s", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    PseudoTerminal terminal(c.format, c.argument);
    Owner owner(terminal);
    const std::string out = owner.Run();
    EXPECT_FALSE(terminal.slave_name.empty());
    EXPECT_EQ(owner.exits, 1);
    EXPECT_EQ(owner.kills, 0);
    EXPECT_EQ(owner.output_at_end, c.want);
    EXPECT_FALSE(owner.open_at_end) << "the terminal is closed before the callback";
    EXPECT_NE(out.find("command = " + terminal.command + "\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("slave_name = " + terminal.slave_name), std::string::npos) << out;
  }
}

TEST(PseudoTerminal, OutputStillUnreadWhenTheExitIsHandledIsNotLost) {
  StartChildReaper();
  // The last lines come just before the exit, and the exit is handled
  // before the loop has looked at the terminal at all. (The command cannot
  // end while the terminal is full, so its output stays small.)
  PseudoTerminal terminal("seq 1 %s; echo 'lease obtained'", "300");
  Owner owner(terminal);
  testing::internal::CaptureStdout();
  terminal.open();
  AwaitEnd(terminal.pid);
  EXPECT_EQ(Vandra::ChildProcess::Process_Exit_Handle(), 1);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(owner.exits, 1);
  std::string want;
  for (int i = 1; i <= 300; ++i) want += std::to_string(i) + "\r\n";
  want += "lease obtained\r\n";
  EXPECT_EQ(owner.output_at_end.size(), want.size());
  EXPECT_TRUE(owner.output_at_end == want);
}

TEST(PseudoTerminal, DefaultHandlerEmptiesTheBufferAfterEveryEvent) {
  StartChildReaper();
  station_test::LogCapture log;
  PseudoTerminal terminal("echo %s", "hi");
  bool ended = false;
  terminal.Exited_Callback = [&] { ended = true; };
  testing::internal::CaptureStdout();
  terminal.open();
  EXPECT_TRUE(RunUntil([&] { return ended; }));
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(terminal.recv_buffer.empty());
  EXPECT_TRUE(log.Contains("RecvEvent 4 Bytes\r\n"));
}

TEST(PseudoTerminal, WrittenInputReachesTheCommand) {
  StartChildReaper();
  PseudoTerminal terminal("read line; echo \"got:$line\"; exit 0 %s", "");
  Owner owner(terminal);
  owner.Run("abc\n");
  EXPECT_EQ(owner.exits, 1);
  // The terminal echoes the input, then the command answers.
  EXPECT_NE(owner.output_at_end.find("got:abc\r\n"), std::string::npos) << owner.output_at_end;
}

TEST(PseudoTerminal, MissingCommandEndsThroughTheExitHandler) {
  StartChildReaper();
  PseudoTerminal terminal("%s", "no-such-command-here");
  Owner owner(terminal);
  const std::string out = owner.Run();
  EXPECT_EQ(owner.exits, 1);
  EXPECT_NE(owner.output_at_end.find("not found"), std::string::npos) << owner.output_at_end;
  EXPECT_NE(out.find("status=127"), std::string::npos) << out;
}

TEST(PseudoTerminal, TimeOutKillsTheCommandAndReportsIt) {
  StartChildReaper();
  PseudoTerminal terminal("echo started; exec cat %s", "-");
  Owner owner(terminal);
  terminal.timeout = 0.3;
  const std::string out = owner.Run();
  EXPECT_EQ(owner.kills, 1);
  EXPECT_EQ(owner.exits, 0);
  EXPECT_EQ(owner.output_at_end, "started\r\n");
  EXPECT_FALSE(terminal.isOpened());
  EXPECT_NE(out.find("killed by signal 9"), std::string::npos) << out;
}

TEST(PseudoTerminal, OwnerMayReleaseTheTerminalInTheExitHandler) {
  StartChildReaper();
  auto* terminal = new PseudoTerminal("echo %s", "bye");
  std::string output;
  bool released = false;
  terminal->RecvEvent_Callback = [](std::string&) {};
  terminal->Exited_Callback = [&] {
    output = terminal->recv_buffer;
    delete terminal;
    released = true;
  };
  testing::internal::CaptureStdout();
  terminal->open();
  EXPECT_TRUE(RunUntil([&] { return released; }));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(output, "bye\r\n");
}

TEST(PseudoTerminal, ChildOutlivingItsTerminalReportsToNobody) {
  StartChildReaper();
  int pid = -1;
  testing::internal::CaptureStdout();
  {
    PseudoTerminal terminal("exec cat %s", "-");
    terminal.Exited_Callback = [] { ADD_FAILURE() << "callback on a destroyed terminal"; };
    terminal.Timeout_Callback = [] { ADD_FAILURE() << "callback on a destroyed terminal"; };
    terminal.open();
    pid = terminal.pid;
    ASSERT_GT(pid, 0);
  }
  // The child is not killed by the destructor; once it ends, its reaping
  // must not touch the freed terminal.
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_TRUE(RunUntil([&] { return Vandra::ChildProcess::ChildProcess_List().count(pid) == 0; }));
  testing::internal::GetCapturedStdout();
}
