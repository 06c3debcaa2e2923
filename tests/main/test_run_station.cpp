// tools/run-station as a user runs it: the station comes up in its sandbox
// on the board simulator, prints its start-up lines, negotiates the logs
// with the board, serves its data channels on this machine's loopback
// through the forwarders, keeps every module's section in the module file
// and its shared records inside the sandbox; SIGINT stops everything it
// started and keeps the root, so that settings changed over REST, recorded
// files and the access key are there at the next start; SIGTERM or SIGINT
// to the station itself ends it in order with status 0, its last log lines
// and its open recording written out, and an upgrade it cut short is gone
// after the next start; two runs side by side keep their keys and states
// apart. The plain run is a receiver at its place with an epoch every
// second, as RTKLIB sees its streams and recording. On a capture replayed
// at its own time of week, the run's position, its RINEX files and its
// caster stream give the capture's position as RTKLIB computes it from
// the capture.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CapturePositions.h"
#include "FileTestSupport.h"
#include "FileTree.h"
#include "LoopbackTools.h"
#include "PeerProgram.h"
#include "ReferenceDecoders.h"
#include "TestSupport.h"
#include "Vandra_JSON.h"
#include "Vandra_Units.h"
#include "Vandra_Utilities_Calc.h"

extern char** environ;

namespace {

// The files below a recording channel's folder whose names end in `kind`
// ('O' observations, 'N' GPS navigation, ...).
std::vector<std::string> RecordedFiles(const std::string& folder, char kind) {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (it->is_regular_file() && it->path().string().back() == kind) found.push_back(it->path().string());
  return found;
}

using Clock = std::chrono::steady_clock;
using station_test::ReadFileBytes;

bool PortFree(int port) {
  sockaddr_storage address{};
  const socklen_t length = station_test::MakeAddress("127.0.0.1", port, address);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
  close(fd);
  return free;
}

// Reads from the port (after sending `request` on each connection) until a
// whole RTCM 3 frame with a good CRC came (of message number `only`, when
// given), at most `seconds`; its message number, or -1. What came before
// the frame is in `head`.
int FirstRtcm3Message(int port, double seconds, const std::string& request = "", std::string* head = nullptr,
                      int only = 0) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  std::string bytes;
  int fd = -1;
  while (Clock::now() < deadline) {
    if (fd < 0) {
      fd = station_test::ConnectLoopback(port);
      if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      bytes.clear();
      if (!request.empty() && send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        close(fd);
        fd = -1;
        continue;
      }
    }
    pollfd readable{fd, POLLIN, 0};
    poll(&readable, 1, 200);
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) {  // the forwarder found nobody listening yet
      close(fd);
      fd = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    if (n > 0) bytes.append(buffer, static_cast<size_t>(n));
    for (std::size_t at = bytes.find('\xD3'); at != std::string::npos; at = bytes.find('\xD3', at + 1)) {
      if (bytes.size() < at + 6) break;
      const auto* frame = reinterpret_cast<const unsigned char*>(bytes.data() + at);
      const unsigned length = ((frame[1] & 0x03u) << 8) | frame[2];
      if (bytes.size() < at + 3 + length + 3) break;
      const unsigned crc = (static_cast<unsigned>(frame[3 + length]) << 16) | (frame[4 + length] << 8) | frame[5 + length];
      if (static_cast<unsigned>(Vandra::Utilities_Calc::CalculateCRC24(frame, 3 + length)) == crc && length >= 2) {
        const int message = static_cast<int>((frame[3] << 4) | (frame[4] >> 4));
        if (only != 0 && message != only) continue;
        if (head != nullptr) *head = bytes.substr(0, at);
        close(fd);
        return message;
      }
    }
  }
  if (fd >= 0) close(fd);
  return -1;
}

// A recording opens its file on the board's clock, which can come before
// the frames it records: a GPS MSM4 epoch that channel 1 (the same MSM4
// stream) sends after the file showed means the recording has had its own.
bool MsmEpochAfter(int offset, double seconds) {
  return FirstRtcm3Message(50001 + offset, seconds, "", nullptr, 1074) == 1074;
}

// Whether the bytes are RTCM 3 frames with good CRCs from the first byte
// to the last, none cut; `frames` is their number.
bool WholeRtcm3Frames(const std::string& bytes, int& frames) {
  frames = 0;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() < at + 6 || static_cast<unsigned char>(bytes[at]) != 0xD3) return false;
    const auto* frame = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    const unsigned length = ((frame[1] & 0x03u) << 8) | frame[2];
    if (bytes.size() < at + 3 + length + 3) return false;
    const unsigned crc = (static_cast<unsigned>(frame[3 + length]) << 16) | (frame[4 + length] << 8) | frame[5 + length];
    if (static_cast<unsigned>(Vandra::Utilities_Calc::CalculateCRC24(frame, 3 + length)) != crc) return false;
    at += 3 + length + 3;
    ++frames;
  }
  return true;
}

// The process named `name` whose parent is `parent`, as this machine
// numbers them; -1 when there is none.
pid_t ChildNamed(pid_t parent, const std::string& name) {
  for (const std::string& entry : station_test::Entries("/proc")) {
    if (entry.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFileBytes("/proc/" + entry + "/stat");  // "pid (comm) state ppid ..."
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
    if (stat.substr(open + 1, close - open - 1) == name && std::atoi(stat.c_str() + close + 4) == parent)
      return std::stoi(entry);
  }
  return -1;
}

class RunStationTest : public ::testing::Test {
 protected:
  // One run of the script: its process and its output file.
  struct Run {
    pid_t pid = -1;
    std::string out;
  };

  void SetUp() override {
    const char* build = std::getenv("STATION_BINARY_DIR");
    const char* source = std::getenv("STATION_SOURCE_DIR");
    ASSERT_NE(build, nullptr);
    ASSERT_NE(source, nullptr);
    build_ = build;
    script_ = std::string(source) + "/tools/run-station";
    state_ = dir_.file("state");
    root_ = dir_.file("root");
    offset_ = FreeOffset(0);
    ASSERT_NE(offset_, 0) << "no free ports";
  }

  void TearDown() override {
    for (Run& run : runs_) {
      if (run.pid <= 0) continue;
      kill(run.pid, SIGTERM);
      int status = 0;
      waitpid(run.pid, &status, 0);
    }
  }

  // An offset whose seven host ports nothing holds, other than `other`'s.
  static int FreeOffset(int other) {
    for (int attempt = 0; attempt < 40; ++attempt) {
      const int offset = 1000 + static_cast<int>((getpid() * 7919 + attempt * 613) % 14000);
      if (other != 0 && std::abs(offset - other) < 10) continue;  // the two runs' ports would meet
      bool free = true;
      for (int port : {6060, 25001, 50001, 50002, 50003, 50004, 50005}) free = free && PortFree(port + offset);
      if (free) return offset;
    }
    return 0;
  }

  // Starts the script with `options` after the build folder, its output
  // into `out`; the fixture stops what is left of it at the end.
  Run& Launch(const std::vector<std::string>& options, const std::string& out) {
    runs_.emplace_back();
    Run& run = runs_.back();
    run.out = out;
    std::vector<std::string> words = {script_, build_};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.emplace_back("STATIOND_TEST_SECOND_MS=20");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    EXPECT_EQ(posix_spawn(&run.pid, script_.c_str(), &actions, &attributes, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return run;
  }

  // The first test's run: verbose, on the test's root and state file.
  Run& Start() {
    return Launch({"--port-offset", std::to_string(offset_), "--state", state_, "--root", root_, "--verbose"}, out_);
  }

  // The run's output once it holds `text`, or whatever came by the deadline.
  std::string OutputWith(Run& run, const std::string& text, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    std::string out = ReadFileBytes(run.out);
    while (out.find(text) == std::string::npos && Clock::now() < deadline) {
      int status = 0;
      if (waitpid(run.pid, &status, WNOHANG) == run.pid) {
        run.pid = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      out = ReadFileBytes(run.out);
    }
    return ReadFileBytes(run.out);
  }

  // Whether the run said within 150 s that the station answers; a failure
  // shows the end of its output.
  ::testing::AssertionResult Answers(Run& run) {
    static const std::string kAnswers = "run-station: the station answers";
    const std::string out = OutputWith(run, kAnswers, 150);
    if (out.find(kAnswers) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
  }

  // GetPosition's position once it says fixed, or the last one it gave
  // within `seconds`.
  Vandra::JSON FixedPosition(const std::string& key, int seconds) {
    Vandra::JSON position;
    for (const auto until = Clock::now() + std::chrono::seconds(seconds); Clock::now() < until;) {
      position = Vandra::JSON::Parse(Rest(offset_, key, "app/v1/GNSSModule/GetPosition"))["position"];
      if (position["fix_status"].Def(0) == 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return position;
  }

  // SIGINT, then the script's exit status (-1 when it did not end in 30 s).
  int Stop(Run& run) {
    if (kill(run.pid, SIGINT) != 0) return -1;
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    pid_t ended = 0;
    while ((ended = waitpid(run.pid, &status, WNOHANG)) == 0 && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (ended != run.pid) return -1;
    run.pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // A value of the state file ("pid", "root").
  std::string State(const std::string& key) {
    for (std::string line : station_test::SplitLines(ReadFileBytes(state_), "\n")) {
      if (line.rfind(key + "=", 0) != 0) continue;
      line = line.substr(key.size() + 1);
      if (line.size() >= 2 && line.front() == '\'' && line.back() == '\'') line = line.substr(1, line.size() - 2);
      return line;
    }
    return "";
  }

  // What a program (a full path and its arguments) prints.
  std::string Output(const std::vector<std::string>& argv) {
    const std::string path = dir_.file("program.out");
    station_test::RunProgram(argv, "", path);
    return ReadFileBytes(path);
  }

  // The key that "--key" prints with `options`, without its line feed.
  std::string Key(const std::vector<std::string>& options) {
    std::vector<std::string> argv = {script_, "--key"};
    argv.insert(argv.end(), options.begin(), options.end());
    std::string key = Output(argv);
    if (!key.empty() && key.back() == '\n') key.pop_back();
    return key;
  }

  // A REST request through the run's forwarder: the reply body, or the
  // status code alone with `codeOnly`.
  std::string Rest(int offset, const std::string& key, const std::string& path, const std::string& body = "",
                   bool codeOnly = false) {
    std::vector<std::string> argv = {station_test::FindProgram("curl"), "-s", "-m", "20"};
    if (codeOnly) argv.insert(argv.end(), {"-o", "/dev/null", "-w", "%{http_code}"});
    if (!key.empty()) argv.insert(argv.end(), {"-H", "Authorization: Bearer " + key});
    if (!body.empty()) argv.insert(argv.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
    argv.push_back("http://127.0.0.1:" + std::to_string(6060 + offset) + "/T820ProAPI/" + path);
    return Output(argv);
  }

  // Starts a run, records and logs, then sends `signal` to stationd.
  void StopsInOrderOn(int signal);

  station_test::TempDir dir_;
  std::string build_, script_, state_, root_;
  std::string out_ = dir_.file("out");
  int offset_ = 0;
  std::deque<Run> runs_;
};

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The scripts' own command lines, before anything starts: --help and -h
// print the usage and end with 0; a command line the script can't take
// says what is wrong, with the usage, and ends with 2.
TEST_F(RunStationTest, HelpAndCommandLinesItCannotTakeStartNothing) {
  struct Case {
    std::string script;
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  const std::string run = std::string(std::getenv("STATION_SOURCE_DIR")) + "/tools/run";
  const std::vector<Case> cases = {
      {script_, {"--help"}, 0, "Runs the station off its board"},
      {script_, {"-h"}, 0, "Runs the station off its board"},
      {script_, {build_, "--root", root_, "--help"}, 0, "Runs the station off its board"},
      {run, {"--help"}, 0, "usage: tools/run"},
      {script_, {}, 2, "run-station: the build folder is missing"},
      {script_, {"--bogus"}, 2, "run-station: unknown option --bogus"},
      {script_, {dir_.file("nowhere")}, 2, "nowhere is not a build folder"},
      {script_, {build_, "--root", root_, "--bogus"}, 2, "run-station: unknown option --bogus"},
      {script_, {build_, "--root", root_, "--port-offset"}, 2, "run-station: --port-offset takes a value"},
      {script_, {build_, "--root", root_, "--port-offset", "abc"}, 2, "--port-offset takes a number from 0 to 15530"},
      {script_, {build_, "--root", root_, "--clock-rate", "0"}, 2, "--clock-rate takes a positive number"},
      {script_, {"--key", "--port-offset", "1x"}, 2, "--port-offset takes a number"},
      {script_, {"--key", "--state"}, 2, "run-station: --state takes a value"},
      // A value left out: the next option is no value.
      {script_, {build_, "--root", "--clean"}, 2, "run-station: --root takes a value, not the option --clean"},
      {script_, {build_, "--root", root_, "--state", "--verbose"}, 2, "--state takes a value, not the option --verbose"},
      {script_, {build_, "--capture", "--capture-time"}, 2, "--capture takes a value, not the option --capture-time"},
      {script_, {"--key", "--state", "--port-offset", "1"}, 2, "--state takes a value, not the option --port-offset"},
      {script_, {"--shmdump", "--build", "-h"}, 2, "--build takes a value, not the option -h"},
      // An empty value is no value: the default is not taken in its place.
      {script_, {build_, "--root", ""}, 2, "run-station: --root takes a value, not an empty one"},
      {script_, {build_, "--root", root_, "--state", ""}, 2, "run-station: --state takes a value, not an empty one"},
      {script_, {build_, "--root", root_, "--port-offset", ""}, 2, "--port-offset takes a value, not an empty one"},
      {script_, {build_, "--capture", ""}, 2, "run-station: --capture takes a value, not an empty one"},
      {script_, {build_, "--period-scale", ""}, 2, "--period-scale takes a value, not an empty one"},
      {script_, {build_, "--clock-rate", ""}, 2, "--clock-rate takes a value, not an empty one"},
      {script_, {""}, 2, "run-station: the build folder is missing (an empty name was given)"},
      {script_, {"--key", "--state", ""}, 2, "run-station: --state takes a value, not an empty one"},
      {script_, {"--key", "--port-offset", ""}, 2, "--port-offset takes a value, not an empty one"},
      {script_, {"--shmdump", "--build", ""}, 2, "run-station: --build takes a value, not an empty one"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "\"$0\" \"$@\" 2>&1", c.script};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string words = c.script;
    for (const std::string& a : c.args) words += " " + a;
    SCOPED_TRACE(words);
    const std::string out = dir_.file("usage.out");
    EXPECT_EQ(station_test::RunProgram(argv, "", out), c.status);
    const std::string said = ReadFileBytes(out);
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_NE(said.find("run-station BUILD [--port-offset N]"), std::string::npos) << said;
    EXPECT_EQ(said.find("the station starts"), std::string::npos) << said;
  }
  EXPECT_NE(access(root_.c_str(), F_OK), 0) << "a root was made";
}

// tools/run checks its whole command line before it installs or builds
// anything (on a fresh clone the build takes minutes): a command line that
// run-station would not take says what is wrong, with the usage, and ends
// with 2 at once; the help comes at once too; a good one goes on to the
// build. The scripts run from a copy of the tree whose install step and
// cmake only note that they were reached.
TEST_F(RunStationTest, RunChecksItsWholeCommandLineBeforeItBuilds) {
  const std::string source = std::getenv("STATION_SOURCE_DIR");
  const std::string top = dir_.file("top");
  const std::string calls = dir_.file("calls");
  std::filesystem::create_directories(top + "/tools");
  std::filesystem::create_directories(top + "/bin");
  for (const char* script : {"run", "run-station"})
    std::filesystem::copy_file(source + "/tools/" + script, top + "/tools/" + script);
  const std::string note = "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '" + calls + "'\n";
  ASSERT_TRUE(station_test::WriteFileBytes(top + "/tools/install-deps", note));
  ASSERT_TRUE(station_test::WriteFileBytes(top + "/bin/cmake", note + "exit 1\n"));
  for (const char* program : {"/tools/install-deps", "/bin/cmake"}) chmod((top + program).c_str(), 0755);

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
    bool builds;
  };
  const std::vector<Case> cases = {
      {{"--port-offset"}, 2, "run-station: --port-offset takes a value", false},
      {{"--port-offset", "abc"}, 2, "run-station: --port-offset takes a number from 0 to 15530, not 'abc'", false},
      {{"--port-offset", "99999"}, 2, "--port-offset takes a number from 0 to 15530", false},
      {{"--verbose", "--bogus"}, 2, "run-station: unknown option --bogus", false},
      {{"--capture", dir_.file("no-such-capture")}, 2, "--capture takes a readable file", false},
      {{"--period-scale", "0.0"}, 2, "--period-scale takes a positive number", false},
      {{"--clock-rate", "fast"}, 2, "--clock-rate takes a positive number", false},
      {{"--root", "--clean"}, 2, "run-station: --root takes a value, not the option --clean", false},
      {{"--state", "--verbose"}, 2, "run-station: --state takes a value, not the option --verbose", false},
      {{"--root", ""}, 2, "run-station: --root takes a value, not an empty one", false},
      {{"--port-offset", "30", "--state", ""}, 2, "run-station: --state takes a value, not an empty one", false},
      {{"--port-offset", "30", "--help"}, 0, "usage: tools/run", false},
      {{"--port-offset", "30"}, 1, "", true},
      {{"--port-offset", "030", "--", "-v", "--bogus"}, 1, "", true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"/usr/bin/env", "PATH=" + top + "/bin:" + std::getenv("PATH"), "/bin/sh", "-c",
                                     "\"$0\" \"$@\" 2>&1", top + "/tools/run"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string words = "tools/run";
    for (const std::string& a : c.args) words += " " + a;
    SCOPED_TRACE(words);
    std::remove(calls.c_str());
    const std::string out = dir_.file("run.out");
    EXPECT_EQ(station_test::RunProgram(argv, "", out), c.status);
    const std::string said = ReadFileBytes(out);
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    if (c.status == 2) EXPECT_NE(said.find("usage:\n  run-station BUILD [--port-offset N]"), std::string::npos) << said;
    EXPECT_EQ(access(calls.c_str(), F_OK) == 0, c.builds) << ReadFileBytes(calls);
  }
}

TEST_F(RunStationTest, StationComesUpServesItsOutputsAndStopsWholeOnSigint) {
  // ifconfig records its calls before it runs: the run's settings leave the
  // IPv6 record unset, which applies nothing.
  std::string ifconfig = station_test::FindProgram("ifconfig");
  for (const char* at : {"/usr/sbin/ifconfig", "/sbin/ifconfig"})
    if (ifconfig.empty() && access(at, X_OK) == 0) ifconfig = at;
  station_test::PutFile(root_ + "/bin/ifconfig", "#!/bin/sh\n\"$(dirname \"$0\")/.record-call\" ifconfig \"$@\"\n" +
                                                    (ifconfig.empty() ? "exit 1\n" : "exec " + ifconfig + " \"$@\"\n"));
  chmod((root_ + "/bin/ifconfig").c_str(), 0755);
  Run& run = Start();
  const std::string out = OutputWith(run, "Program Init Finished", 150);
  ASSERT_NE(out.find("Program Init Finished"), std::string::npos) << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);

  // What the user sees, in order.
  const std::size_t first = out.find("程序等待30秒");
  const std::size_t last = out.find("程序等待1秒");
  const std::size_t flags = out.find("Product_Branch : 0 Product : 1 DBD : 0\n");
  const std::size_t finished = out.find("Program Init Finished");
  ASSERT_NE(flags, std::string::npos);
  ASSERT_NE(first, std::string::npos);
  EXPECT_LT(first, last);
  EXPECT_LT(last, flags);
  EXPECT_LT(flags, finished);
  EXPECT_EQ(Count(out, "避让java启动CPU占用，程序等待"), 30u);

  const std::string pid = State("pid");
  const std::string root = State("root");
  ASSERT_FALSE(pid.empty());
  ASSERT_FALSE(root.empty());

  // Every data channel answers on this machine's loopback with RTCM 3 frames.
  for (int channel = 1; channel <= 5; ++channel)
    EXPECT_GT(FirstRtcm3Message(50000 + channel + offset_, 60), 1000) << "channel " << channel;

  // The caster relays upload 1's stream to a client of its mount point.
  std::string head;
  EXPECT_GT(FirstRtcm3Message(25001 + offset_, 60,
                              "GET /RTCM3 HTTP/1.0\r\nUser-Agent: NTRIP test\r\n"
                              "Authorization: Basic " + Vandra::Utilities_Calc::Base64_Encode("station:station") +
                                  "\r\n\r\n",
                              &head),
            1000);
  EXPECT_EQ(head.rfind("ICY 200 OK\r\n", 0), 0u) << head;

  // The simulator was probed and asked for what the consumers want.
  const std::string board = ReadFileBytes(root + "/var/board.log");
  EXPECT_NE(board.find("CMD com COM2 921600"), std::string::npos) << board;
  EXPECT_NE(board.find("CMD log COM2 PSRDOPB ontime 1"), std::string::npos) << board;
  EXPECT_NE(board.find("CMD log COM2 RTCM1074B ontime 1"), std::string::npos) << board;

  // The housekeeping runs: the older code base's start commands reach the
  // board, the RS485 line speaks, the day's heartbeat files are there, and
  // the web stand-in keeps the watchdog content.
  auto fileWith = [](const std::string& path, const std::string& text, double seconds) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    std::string bytes = ReadFileBytes(path);
    while (bytes.find(text) == std::string::npos && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      bytes = ReadFileBytes(path);
    }
    return bytes;
  };
  const std::string started = fileWith(root + "/var/board.log", "CMD DGPSTXID RTCMV3 ", 30);
  for (const char* command : {"CMD set atom off", "CMD set ppp off", "CMD DGPSTXID RTCMV3 "})
    EXPECT_NE(started.find(command), std::string::npos) << command;
  EXPECT_NE(fileWith(root + "/var/rs485.log", "RS485 ok!RS485 ok!", 10).find("RS485 ok!RS485 ok!"), std::string::npos);
  EXPECT_NE(fileWith(root + "/var/calls.log", "g_mass_storage.ko", 10).find("g_mass_storage.ko"), std::string::npos);
  // The first poll applied eth0's settings (its MTU through ifconfig), but
  // nothing of the unset IPv6 record.
  const std::string calls = fileWith(root + "/var/calls.log", "ifconfig eth0 mtu ", 10);
  EXPECT_NE(calls.find("ifconfig eth0 mtu "), std::string::npos) << calls;
  for (const std::string& call : station_test::SplitLines(calls, "\n"))
    EXPECT_FALSE(call.rfind("ifconfig ", 0) == 0 && call.find(':') != std::string::npos) << call;
  struct stat logFolder {};
  EXPECT_EQ(stat((root + "/mnt/mmc/mmcblk0/log").c_str(), &logFolder), 0);
  const std::string sofar = ReadFileBytes(out_);
  EXPECT_NE(sofar.find("run mainc"), std::string::npos);
  EXPECT_EQ(sofar.find("Check_JavaWeb_Dead"), std::string::npos);

  // The module file holds every module's section.
  Vandra::JSON modules = Vandra::JSON::Parse(ReadFileBytes(root + "/home/root/Vandra/Config/Config.json"));
  std::vector<std::string> sections = {"Logger",      "DeviceManager", "NetworkInterface", "MQTT_Platform_DidEvozazo",
                                       "Station",     "SatelliteSystemControl", "Antenna", "NtripClient",
                                       "NtripCaster", "HTTPServer"};
  for (int i = 1; i <= 5; ++i)
    for (const char* kind : {"TCPTransmission-", "NtripServer-", "DataRecord-"}) sections.push_back(kind + std::to_string(i));
  for (const std::string& name : sections) EXPECT_FALSE(modules[name].IsNull()) << name;
  EXPECT_EQ(modules["DeviceManager"]["SN"].Def(std::string()), "RUN000001");

  // The second command reads the configuration record inside the sandbox:
  // loaded from the settings files and merged with the modules.
  const std::string record =
      Output({script_, "--shmdump", "--state", state_, "config", "SerialNum", "DeviceInfo", "MQTTPort", "EthUsr[0].LocalPort"});
  for (const char* line : {"SerialNum = \"RUN000001\"\n", "DeviceInfo.Product = \"T820ProII\"\n",
                           "DeviceInfo.Product_Branch = \"MainLine\"\n", "MQTTPort = 1883\n",
                           "EthUsr[0].LocalPort = 50001\n"})
    EXPECT_NE(record.find(line), std::string::npos) << line << " in\n" << record;

  // The run asked whether the station answers with the key only: the
  // station refused nothing of it.
  ASSERT_TRUE(Answers(run));
  EXPECT_EQ(ReadFileBytes(out_).find("no valid access key"), std::string::npos);

  // The REST API answers through its forwarder, to the key only.
  const std::string key = Output({script_, "--key", "--state", state_});
  ASSERT_FALSE(key.empty());
  const std::string url = "http://127.0.0.1:" + std::to_string(6060 + offset_) + "/T820ProAPI/Test";
  const std::string curl = station_test::FindProgram("curl");
  EXPECT_EQ(Output({curl, "-s", "-o", "/dev/null", "-w", "%{http_code}", "-H",
                    "Authorization: Bearer " + key.substr(0, key.size() - 1), url}),
            "200");
  EXPECT_EQ(Output({curl, "-s", "-o", "/dev/null", "-w", "%{http_code}", url}), "401");

  // SIGINT stops the station, the simulator and the forwarders; the root
  // stays for the next start, the state goes.
  EXPECT_EQ(Stop(run), 130);
  EXPECT_NE(kill(std::stoi(pid), 0), 0) << "the sandbox is still there";
  struct stat info;
  EXPECT_EQ(stat((root + "/home/root/Vandra/Config/Config.json").c_str(), &info), 0) << "the root is gone";
  EXPECT_NE(stat(state_.c_str(), &info), 0) << "the state file is still there";
  // Nothing listens any more (a bind could still meet a closed connection
  // of the forwarder waiting out its TIME_WAIT).
  for (int port : {6060, 25001, 50001, 50005}) {
    const int fd = station_test::ConnectLoopback(port + offset_);
    EXPECT_LT(fd, 0) << "a forwarder still listens on " << port + offset_;
    if (fd >= 0) close(fd);
  }
}

// Element `index` (1-based) of a REST array reply whose "Index" is `index`.
Vandra::JSON Element(const std::string& reply, int index) {
  Vandra::JSON all = Vandra::JSON::Parse(reply);
  for (Vandra::JSON& element : all)
    if (element["Index"].Def(0) == index) return element;
  return Vandra::JSON();
}

TEST_F(RunStationTest, RestSettingsRecordedFilesAndTheKeyOutliveARestart) {
  const std::vector<std::string> options = {"--port-offset", std::to_string(offset_), "--state", state_, "--root", root_};
  Run& first = Launch(options, out_);
  ASSERT_TRUE(Answers(first));
  EXPECT_EQ(ReadFileBytes(first.out).find("Program Init Finished"), std::string::npos) << "the console prints at the normal level";
  const std::string key = Key({"--state", state_});
  ASSERT_FALSE(key.empty());

  // A TCP channel, an NTRIP upload and a recording channel set over REST.
  Rest(offset_, key, "TCPTransmission/Set",
       R"({"Index":2,"Enable":true,"Mode":1,"Host":"127.0.0.1","Port":50012,"DataStreamType":"NMEA","GPGGA":1,"GPZDA":5})");
  Rest(offset_, key, "NtripServer/Set",
       R"({"Index":2,"Enable":true,"Host":"127.0.0.1","Port":25001,"Version":1,"MountPoint":"SECOND",)"
       R"("Username":"station","Password":"station","DataStreamType":"RTCM3","Msm":4,"MsmInterval":1,)"
       R"("EpochInterval":5,"BaseInterval":10})");
  const std::string recordSet = Rest(
      offset_, key, "DataRecord/Set",
      R"({"Index":1,"Enable":true,"RecordName":"kept","fileType":7,"MaxSize_MB":100,"schedule":{"scheduleType":0,)"
      R"("File_Interval":3600,"startTime":0,"duration_s":0,"startTime_in_day_s":0},"Msm":4,"MsmInterval":1,)"
      R"("EpochInterval":5,"BaseInterval":10})");
  EXPECT_NE(recordSet.find("true"), std::string::npos) << recordSet;
  // The recording channel writes its first file.
  std::string files;
  for (const auto until = Clock::now() + std::chrono::seconds(60); Clock::now() < until;) {
    files = Rest(offset_, key, "DataRecord/GetFileList", R"({"RecordIndex":1})");
    if (files.find("FileName") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::string firstFile;
  for (Vandra::JSON& entry : Vandra::JSON::Parse(files)) firstFile = entry["FileName"].Def(std::string());
  ASSERT_FALSE(firstFile.empty()) << files;
  ASSERT_TRUE(MsmEpochAfter(offset_, 30));

  ASSERT_EQ(Stop(first), 130);
  EXPECT_NE(station_test::RunProgram({script_, "--key", "--state", state_}), 0) << "--key after the stop";
  // The station got SIGTERM first: the file open at the stop was closed as
  // at a file boundary, its buffer written out in whole frames.
  const std::string firstPath = root_ + "/mnt/mmc/mmcblk0/1-kept" + firstFile;
  const std::string recorded = ReadFileBytes(firstPath);
  int frames = 0;
  EXPECT_TRUE(WholeRtcm3Frames(recorded, frames)) << firstPath << ": " << recorded.size() << " bytes";
  EXPECT_GT(frames, 0) << firstPath;

  // The next start on the same root.
  Run& again = Launch(options, dir_.file("out2"));
  ASSERT_TRUE(Answers(again));
  EXPECT_EQ(Key({"--state", state_}), key);

  Vandra::JSON channel = Element(Rest(offset_, key, "TCPTransmission/Get"), 2);
  EXPECT_TRUE(channel["Enable"].Def(false)) << channel.dumpMinify();
  EXPECT_EQ(channel["Port"].Def(0), 50012) << channel.dumpMinify();
  EXPECT_EQ(channel["DataStreamType"].Def(std::string()), "NMEA") << channel.dumpMinify();
  Vandra::JSON upload = Element(Rest(offset_, key, "NtripServer/Get"), 2);
  EXPECT_TRUE(upload["Enable"].Def(false)) << upload.dumpMinify();
  EXPECT_EQ(upload["MountPoint"].Def(std::string()), "SECOND") << upload.dumpMinify();
  Vandra::JSON record = Element(Rest(offset_, key, "DataRecord/Get"), 1);
  EXPECT_TRUE(record["Enable"].Def(false)) << record.dumpMinify();
  EXPECT_EQ(record["RecordName"].Def(std::string()), "kept") << record.dumpMinify();
  bool listed = false;
  for (Vandra::JSON& entry : Vandra::JSON::Parse(Rest(offset_, key, "DataRecord/GetFileList", R"({"RecordIndex":1})")))
    if (entry["FileName"].Def(std::string()) == firstFile) {
      listed = true;
      EXPECT_EQ(entry["FileSize_Display"].Def(std::string()), Vandra::Utilities_Units::HumanSize(recorded.size()))
          << entry.dumpMinify();
    }
  EXPECT_TRUE(listed) << "the first run's file " << firstFile;
  EXPECT_EQ(Stop(again), 130);
}

// SIGTERM or SIGINT sent to the station itself (a service manager, kill,
// Ctrl-C): within a few seconds it ends with status 0 and the run with it;
// the line it logged just before is in the log file, and the recording it
// had open is closed as at a file boundary.
void RunStationTest::StopsInOrderOn(int signal) {
  const std::string name = signal == SIGTERM ? "SIGTERM" : "SIGINT";
  const std::string root = dir_.file("root-" + name);
  Run& run = Launch({"--port-offset", std::to_string(offset_), "--state", state_, "--root", root}, dir_.file("out-" + name));
  ASSERT_TRUE(Answers(run));
  const std::string key = Key({"--state", state_});
  ASSERT_FALSE(key.empty());

  // A recording channel with a file open for the hour, its bytes in the
  // channel's buffer.
  Rest(offset_, key, "DataRecord/Set",
       R"({"Index":1,"Enable":true,"RecordName":"open","fileType":7,"MaxSize_MB":100,"schedule":{"scheduleType":0,)"
       R"("File_Interval":3600,"startTime":0,"duration_s":0,"startTime_in_day_s":0},"Msm":4,"MsmInterval":1,)"
       R"("EpochInterval":5,"BaseInterval":10})");
  std::string file;
  for (const auto until = Clock::now() + std::chrono::seconds(60); file.empty() && Clock::now() < until;) {
    for (Vandra::JSON& entry : Vandra::JSON::Parse(Rest(offset_, key, "DataRecord/GetFileList", R"({"RecordIndex":1})")))
      file = entry["FileName"].Def(std::string());
    if (file.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_FALSE(file.empty());
  ASSERT_TRUE(MsmEpochAfter(offset_, 30));

  // The last line: an upload's login request to the station's caster,
  // logged with its mount point once it connects.
  const std::string mount = "LAST" + name;
  Rest(offset_, key, "NtripServer/Set",
       R"({"Index":3,"Enable":true,"Host":"127.0.0.1","Port":25001,"Version":1,"MountPoint":")" + mount +
           R"(","Username":"station","Password":"station","DataStreamType":"RTCM3","Msm":4,"MsmInterval":1,)"
           R"("EpochInterval":5,"BaseInterval":10})");
  bool connected = false;
  for (const auto until = Clock::now() + std::chrono::seconds(30); !connected && Clock::now() < until;) {
    connected = Element(Rest(offset_, key, "NtripServer/Get"), 3)["isConnected"].Def(false);
    if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(connected);

  const pid_t station = ChildNamed(std::stoi(State("pid")), "stationd");
  ASSERT_GT(station, 0);
  const auto sent = Clock::now();
  ASSERT_EQ(kill(station, signal), 0);
  int status = 0;
  pid_t ended = 0;
  while ((ended = waitpid(run.pid, &status, WNOHANG)) == 0 && Clock::now() < sent + std::chrono::seconds(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(ended, run.pid) << "the run did not end";
  run.pid = -1;
  const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_LT(seconds, 8.0) << "the stop took " << seconds << " s";
  const std::string console = ReadFileBytes(run.out);
  EXPECT_NE(console.find("Stop!!! " + name), std::string::npos) << console.substr(console.size() > 2000 ? console.size() - 2000 : 0);
  EXPECT_EQ(console.find("LeakSanitizer"), std::string::npos) << console.substr(console.size() > 4000 ? console.size() - 4000 : 0);

  const std::string folder = root + "/mnt/mmc/mmcblk0/Log_Vandra/";
  std::string logged;
  for (const std::string& entry : station_test::Entries(folder)) logged += ReadFileBytes(folder + entry);
  EXPECT_NE(logged.find("/" + mount), std::string::npos) << "the last line before the signal";
  EXPECT_NE(logged.find("Stop!!! " + name), std::string::npos);

  const std::string recorded = ReadFileBytes(root + "/mnt/mmc/mmcblk0/1-open" + file);
  int frames = 0;
  EXPECT_TRUE(WholeRtcm3Frames(recorded, frames)) << file << ": " << recorded.size() << " bytes";
  EXPECT_GT(frames, 0) << file;
}

TEST_F(RunStationTest, SigtermToTheStationEndsItInOrder) { StopsInOrderOn(SIGTERM); }

TEST_F(RunStationTest, SigintToTheStationEndsItInOrder) { StopsInOrderOn(SIGINT); }

// SIGTERM while an uploaded package is being unpacked: the stop ends
// unzip and says so; whatever half package is left (a power loss leaves
// one too), the next start on the same root removes it and says so.
TEST_F(RunStationTest, ACutUpgradeIsEndedByTheStopAndRemovedByTheNextStart) {
  // unzip stands in for a long unpack: it keeps writing until it is ended
  // (or, should the test fail, for a minute). Its other form, the count of
  // what the archive unpacks to, is the real one.
  const std::string unzip = station_test::FindProgram("unzip");
  ASSERT_FALSE(unzip.empty());
  station_test::PutFile(root_ + "/bin/unzip",
                        "#!/bin/sh\n"
                        "[ \"$1\" = -o ] || exec " + unzip + " \"$@\"\n"
                        "for folder; do :; done\n"
                        "i=0\n"
                        "while [ $i -lt 6000 ]; do mkdir -p \"$folder/half\"; echo x > \"$folder/half/$i\"; "
                        "i=$((i + 1)); sleep 0.01; done\n"
                        "exit 1\n");
  ASSERT_EQ(chmod((root_ + "/bin/unzip").c_str(), 0755), 0);
  const std::string manifest = dir_.file("upgrade_manifest.json");
  const std::string zip = dir_.file("package.zip");
  station_test::PutFile(manifest, R"({"version": "1.0", "process": []})");
  ASSERT_EQ(station_test::RunProgram({station_test::FindProgram("zip"), "-q", "-j", zip, manifest}), 0);

  const std::vector<std::string> options = {"--port-offset", std::to_string(offset_), "--state", state_, "--root", root_};
  Run& run = Launch(options, out_);
  ASSERT_TRUE(Answers(run));
  const std::string key = Key({"--state", state_});
  ASSERT_FALSE(key.empty());
  station_test::ChildRun upload({"curl", "-s", "-m", "60", "-H", "Authorization: Bearer " + key, "-F", "f=@" + zip,
                                 "http://127.0.0.1:" + std::to_string(6060 + offset_) + "/T820ProAPI/Upgrade"});
  const std::string folder = root_ + "/home/root/UpgradePacket";
  for (const auto until = Clock::now() + std::chrono::seconds(60);
       !std::filesystem::exists(folder + "/half/3") && Clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(std::filesystem::exists(folder + "/half/3")) << "unzip never wrote";

  const pid_t station = ChildNamed(std::stoi(State("pid")), "stationd");
  ASSERT_GT(station, 0);
  ASSERT_EQ(kill(station, SIGTERM), 0);
  int status = 0;
  pid_t ended = 0;
  for (const auto until = Clock::now() + std::chrono::seconds(30);
       (ended = waitpid(run.pid, &status, WNOHANG)) == 0 && Clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(ended, run.pid) << "the run did not end";
  run.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  // The upload's own thread may have cleared the folder once unzip ended,
  // before the station did: as after a power loss, half a package is there.
  station_test::PutFile(folder + "/half/lib/part", "half");
  const std::string logs = root_ + "/mnt/mmc/mmcblk0/Log_Vandra/";
  auto logged = [&] {
    std::string text;
    for (const std::string& entry : station_test::Entries(logs)) text += ReadFileBytes(logs + entry);
    return text;
  };
  EXPECT_NE(logged().find("Upgrade: unpacking of an uploaded package cut off"), std::string::npos);

  Run& again = Launch(options, dir_.file("out2"));
  ASSERT_TRUE(Answers(again));
  EXPECT_EQ(station_test::Entries(folder), std::vector<std::string>{});
  EXPECT_EQ(Stop(again), 130);
  EXPECT_NE(logged().find("files and folders an earlier upgrade left in " + folder + "/"), std::string::npos);
}

TEST_F(RunStationTest, TwoRunsSideBySideKeepTheirKeysAndStatesApart) {
  const int other = FreeOffset(offset_);
  ASSERT_NE(other, 0) << "no free ports";
  Run& a = Launch({"--port-offset", std::to_string(offset_), "--root", dir_.file("a")}, dir_.file("a.out"));
  Run& b = Launch({"--port-offset", std::to_string(other), "--root", dir_.file("b")}, dir_.file("b.out"));
  for (Run* run : {&a, &b}) {
    ASSERT_TRUE(Answers(*run));
  }
  const std::vector<std::string> atA = {"--build", build_, "--port-offset", std::to_string(offset_)};
  const std::vector<std::string> atB = {"--build", build_, "--port-offset", std::to_string(other)};
  const std::string keyA = Key(atA), keyB = Key(atB);
  ASSERT_FALSE(keyA.empty());
  ASSERT_FALSE(keyB.empty());
  EXPECT_NE(keyA, keyB);
  EXPECT_EQ(Rest(offset_, keyA, "Test", "", true), "200");
  EXPECT_EQ(Rest(offset_, keyB, "Test", "", true), "401");
  EXPECT_EQ(Rest(other, keyB, "Test", "", true), "200");

  // A second run on a root in use is refused.
  Run& c = Launch({"--port-offset", std::to_string(offset_), "--root", dir_.file("c")}, dir_.file("c.out"));
  EXPECT_NE(OutputWith(c, "already runs", 30).find("already runs"), std::string::npos);

  // Without an offset the second commands take the one run alive; of two
  // they take neither and ask for the offset.
  const std::vector<std::string> anyKey = {script_, "--key", "--build", build_};
  EXPECT_NE(station_test::RunProgram(anyKey), 0) << "--key without an offset, two runs alive";
  std::vector<std::string> withErrors = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
  withErrors.insert(withErrors.end(), anyKey.begin(), anyKey.end());
  const std::string which = Output(withErrors);
  for (int offset : {offset_, other})
    EXPECT_NE(which.find(" " + std::to_string(offset)), std::string::npos) << which;
  EXPECT_NE(which.find("--port-offset N"), std::string::npos) << which;

  // Stopping one leaves the other's state.
  EXPECT_EQ(Stop(b), 130);
  EXPECT_EQ(Key(atA), keyA);
  EXPECT_EQ(Rest(offset_, keyA, "Test", "", true), "200");
  std::vector<std::string> keyB2 = {script_, "--key"};
  keyB2.insert(keyB2.end(), atB.begin(), atB.end());
  EXPECT_NE(station_test::RunProgram(keyB2), 0) << "--key of the stopped run";
  EXPECT_EQ(Key({"--build", build_}), keyA);
  const std::string serial = Output({script_, "--shmdump", "--build", build_, "config", "SerialNum"});
  EXPECT_NE(serial.find("SerialNum = \"RUN000001\"\n"), std::string::npos) << serial;
  EXPECT_EQ(Stop(a), 130);
  EXPECT_NE(station_test::RunProgram(anyKey), 0) << "--key without an offset, no run alive";
}

// The longest pass of the capture in a stream of the board replaying it
// in capture time (each pass a week after the last, at the same times of
// week, which MSM alone cannot tell apart) among the passes RTKLIB dates
// right: a GPS week count more than a week after now is taken for one
// 1024 weeks earlier, so passes later than the board's second are left
// out. `approximate` is the UTC time of its first GPS ephemeris (the week
// nearest now), convbin's approximate time; `count` the number of passes.
std::string LongestPass(const std::string& stream, double& approximate, int& count) {
  using Vandra_Module::GNSS_RTCM3Message;
  std::vector<std::string> passes(1);
  std::vector<int> epochs(1, 0);
  long previous = -1;
  for (const GNSS_RTCM3Message& m : station_test::FrameAll<GNSS_RTCM3Message>(stream)) {
    const int number = static_cast<int>(GNSS_RTCM3Message::getbitu(m.raw, 24, 12));
    if (number >= 1071 && number <= 1077) {
      const long tow = static_cast<long>(GNSS_RTCM3Message::getbitu(m.raw, 48, 30));  // ms
      if (previous >= 0 && ((tow - previous) % 604800000 + 604800000) % 604800000 > 3600000) {
        passes.emplace_back();
        epochs.push_back(0);
      }
      previous = tow;
      ++epochs.back();
    }
    passes.back() += m.raw;
  }
  count = static_cast<int>(passes.size());
  const double now = static_cast<double>(std::time(nullptr));
  auto firstEphemeris = [now](const std::string& pass) {
    for (const GNSS_RTCM3Message& m : station_test::FrameAll<GNSS_RTCM3Message>(pass)) {
      if (GNSS_RTCM3Message::getbitu(m.raw, 24, 12) != 1019) continue;
      const long weekCount = static_cast<long>(GNSS_RTCM3Message::getbitu(m.raw, 24 + 18, 10));
      const long thisWeek = static_cast<long>((now + 18 - 315964800.0) / 604800.0);
      const long week = thisWeek - (((thisWeek - weekCount) % 1024 + 1024 + 512) % 1024 - 512);
      return 315964800.0 + week * 604800.0 + static_cast<double>(GNSS_RTCM3Message::getbitu(m.raw, 24 + 288, 16)) * 16 - 18;
    }
    return 0.0;
  };
  std::string longest;
  int most = 0;
  approximate = 0;
  for (size_t i = 0; i < passes.size(); ++i) {
    const double at = firstEphemeris(passes[i]);
    if (at == 0 || at > now + 8 * 86400.0 || epochs[i] <= most) continue;
    longest = passes[i], most = epochs[i], approximate = at;
  }
  return longest;
}

std::string Capture(const std::string& name) {
  return std::string(std::getenv("STATION_SOURCE_DIR")) + "/tools/board_simulator/data/" + name;
}

// The binary capture at its own time of week, ten times as fast: the
// station, a base where the capture was made (as the run's settings make
// it), shows that position over REST and in its RINEX headers, and its
// RINEX files, solved by rnx2rtkp with its default systems (GPS and
// GLONASS), give RTKLIB's solution of the capture itself; the navigation
// files hold the capture's GLONASS satellites and nothing for the systems
// it lacks.
TEST_F(RunStationTest, TheRunsPositionAndRinexFilesAreTheCapturesOwn) {
  if (station_test::FindProgram("convbin").empty() || station_test::FindProgram("rnx2rtkp").empty())
    GTEST_SKIP() << "convbin and rnx2rtkp (Debian's rtklib) are not installed";
  Vandra_Module::GNSS_Message_Type::Init();
  const std::string capture = Capture("oemv_200911218.gps");
  const std::vector<double> known = station_test::FirstBestposEcef(ReadFileBytes(capture));
  ASSERT_EQ(known.size(), 3u);
  const station_test::Positions original = station_test::NovatelPositions(capture, dir_.path(), "original");
  ASSERT_EQ(original.size(), 46u);
  Run& run = Launch({"--port-offset", std::to_string(offset_), "--state", state_, "--root", root_, "--capture", capture,
                     "--capture-time", "--period-scale", "0.1"},
                    out_);
  ASSERT_TRUE(Answers(run));
  const std::string key = Key({"--state", state_});
  ASSERT_FALSE(key.empty());

  Vandra::JSON position = FixedPosition(key, 60);
  EXPECT_EQ(position["fix_status"].Def(0), 1) << position.dumpMinify();
  EXPECT_NEAR(position["latitude"].Def(0.0), 35.87299, 1e-4) << position.dumpMinify();
  EXPECT_NEAR(position["longitude"].Def(0.0), 138.38966, 1e-4) << position.dumpMinify();
  const std::string board = ReadFileBytes(root_ + "/var/board.log");
  EXPECT_EQ(board.find("CMD fix position 0.00000000 0.00000000"), std::string::npos)
      << "a position nobody set is never fixed";
  EXPECT_NE(board.find("CMD fix position 35.87299419 138.38966170"), std::string::npos)
      << "the run's settings make the station a base where the capture was made";

  const std::string set = Rest(
      offset_, key, "DataRecord/Set",
      R"({"Index":1,"Enable":true,"RecordName":"position","fileType":6,"MaxSize_MB":100,"schedule":{"scheduleType":0,)"
      R"("File_Interval":3600,"startTime":0,"duration_s":0,"startTime_in_day_s":0},"RangecmpInterval":1,)"
      R"("RawEpochInterval":10,"Observer_Name":"test","Agency_Name":"test","rinexVersion":2})");
  EXPECT_NE(set.find("true"), std::string::npos) << set;
  // Each pass of the capture (46 s, 4.6 s here) is a week after the last,
  // so in a file of its own: four observation files hold two whole ones (on
  // a busy machine the board skips the epochs whose moment it missed).
  auto files = [&](char kind) { return RecordedFiles(root_ + "/mnt/mmc/mmcblk0/1-position", kind); };
  for (const auto until = Clock::now() + std::chrono::seconds(90); Clock::now() < until && files('O').size() < 4;)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_GE(files('O').size(), 3u);
  EXPECT_EQ(Stop(run), 130);

  // A system the board sent no ephemeris of leaves no file, not an empty
  // one per set.
  for (char kind : {'L', 'C', 'J'})
    for (const std::string& path : files(kind)) ADD_FAILURE() << path << ": no such record was sent";
  std::vector<std::string> navigation = files('N');
  for (const std::string& path : files('G')) {
    navigation.push_back(path);
    std::set<std::string> slots;
    for (const std::string& line : station_test::SplitLines(ReadFileBytes(path), "\n"))
      if (line.size() > 3 && line[0] == 'R') slots.insert(line.substr(0, 3));
    const std::set<std::string> captured = {"R13", "R14", "R15", "R17", "R23"};
    for (const std::string& slot : slots) EXPECT_EQ(captured.count(slot), 1u) << path << " " << slot;
  }
  int solved = 0;
  for (const std::string& obs : files('O')) {
    SCOPED_TRACE(obs);
    const station_test::RinexObs read = station_test::RinexObs::Read(obs);
    if (read.epochs.size() < 10) continue;  // a pass the board or the stop cut
    const std::vector<double> approx = station_test::ApproxPosition(obs);
    ASSERT_EQ(approx.size(), 3u);
    EXPECT_LT(station_test::Distance(approx, known), 2.0) << approx[0] << " " << approx[1] << " " << approx[2];
    const station_test::Positions positions =
        station_test::SinglePointPositions(obs, navigation, dir_.path(), "station" + std::to_string(solved));
    size_t matched = 0;
    EXPECT_LT(station_test::LargestDifferenceWeeksApart(positions, original, matched), 10.0);
    EXPECT_GE(positions.size() + 2, read.epochs.size());
    EXPECT_EQ(matched, positions.size());
    ++solved;
  }
  EXPECT_GE(solved, 1);
}

// What a copy of a station's RTCM 3 stream holds: its GPS epochs (times of
// week, seconds, in order of arrival, made one count across the end of a
// week), each GPS satellite's issues of data and each GLONASS satellite's
// t_b with the epoch they came after.
struct StreamFacts {
  std::vector<double> epochs;
  std::map<int, std::vector<std::pair<double, int>>> gpsIssues, glonassIssues;
};
StreamFacts ReadStream(const std::string& bytes) {
  using Vandra_Module::GNSS_RTCM3Message;
  StreamFacts facts;
  double weeks = 0;
  for (const GNSS_RTCM3Message& m : station_test::FrameAll<GNSS_RTCM3Message>(bytes)) {
    const int number = static_cast<int>(GNSS_RTCM3Message::getbitu(m.raw, 24, 12));
    if (number == 1074) {
      double tow = GNSS_RTCM3Message::getbitu(m.raw, 24 + 24, 30) / 1000.0 + weeks;
      if (!facts.epochs.empty() && tow < facts.epochs.back() - 302400) weeks += 604800, tow += 604800;
      if (facts.epochs.empty() || tow != facts.epochs.back()) facts.epochs.push_back(tow);
    }
    const double at = facts.epochs.empty() ? 0 : facts.epochs.back();
    if (number == 1019)  // satellite, then IODE after the week, accuracy, code and IDOT
      facts.gpsIssues[static_cast<int>(GNSS_RTCM3Message::getbitu(m.raw, 24 + 12, 6))].push_back(
          {at, static_cast<int>(GNSS_RTCM3Message::getbitu(m.raw, 24 + 48, 8))});
    if (number == 1020)  // slot, then t_b after the channel, health, P1, t_k, B_n and P2
      facts.glonassIssues[static_cast<int>(GNSS_RTCM3Message::getbitu(m.raw, 24 + 12, 6))].push_back(
          {at, static_cast<int>(GNSS_RTCM3Message::getbitu(m.raw, 24 + 41, 7))});
  }
  return facts;
}

// The longest step between consecutive times.
double LongestGap(const std::vector<double>& times) {
  double longest = 0;
  for (std::size_t i = 1; i < times.size(); ++i) longest = std::max(longest, times[i] - times[i - 1]);
  return longest;
}

// Where the steps longer than a second are, for a failure to show.
std::string GapsIn(const std::vector<double>& times) {
  std::string where;
  for (std::size_t i = 1; i < times.size(); ++i)
    if (times[i] - times[i - 1] > 1.0)
      where += " after " + std::to_string(static_cast<long long>(times[i - 1])) + " (epoch " + std::to_string(i) +
               " of " + std::to_string(times.size()) + ") " + std::to_string(times[i] - times[i - 1]) + " s;";
  return where;
}

// The first warnings and errors in the station's log folder under `root`
// (the console carries none of them), but for those of the system clock:
// the board runs faster than the host's clock, which the sandbox never sets.
std::string Warnings(const std::string& root) {
  const std::string folder = root + "/mnt/mmc/mmcblk0/Log_Vandra/";
  std::string lines;
  int shown = 0, more = 0;
  for (const std::string& entry : station_test::Entries(folder))
    for (const std::string& line : station_test::SplitLines(ReadFileBytes(folder + entry), "\n")) {
      if (line.find("Warning") == std::string::npos && line.find("ERROR") == std::string::npos) continue;
      if (line.find("the system clock did not follow") != std::string::npos) continue;
      if (++shown <= 100)
        lines += line + "\n";
      else
        ++more;
    }
  return more > 0 ? lines + std::to_string(more) + " more\n" : lines;
}

// The most issues one satellite's ephemeris had within any ten minutes.
std::size_t MostIssuesIn10Minutes(const std::map<int, std::vector<std::pair<double, int>>>& issues) {
  std::size_t most = 0;
  for (const auto& satellite : issues) {
    const auto& seen = satellite.second;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      std::set<int> within;
      for (std::size_t j = i; j < seen.size() && seen[j].first < seen[i].first + 600; ++j) within.insert(seen[j].second);
      most = std::max(most, within.size());
    }
  }
  return most;
}

// The epochs (UTC-scale seconds of their GPS time) of RINEX observation files.
std::vector<double> RinexEpochs(const std::vector<std::string>& files) {
  std::vector<double> times;
  for (const std::string& path : files)
    for (const auto& epoch : station_test::RinexObs::Read(path).epochs) {
      std::tm t{};
      std::sscanf(epoch.first.c_str(), "%d %d %d %d %d %d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                  &t.tm_sec);
      t.tm_year -= 1900, t.tm_mon -= 1;
      times.push_back(static_cast<double>(timegm(&t)));
    }
  std::sort(times.begin(), times.end());
  return times;
}

// The plain run, as an operator starts it, its board's clock run ten times
// as fast so that a test sees more than ten minutes of the station's time:
// one station at the present, its base where the board's observations are
// made. Its caster's mount point and channel 1 (str2str's copies) and its
// RINEX 3.04 recording carry an epoch every second without a gap, GLONASS
// ephemerides with the GPS ones and never more than two issues of one
// satellite's ephemeris in ten minutes; rnx2rtkp with GPS alone and with
// GLONASS alone positions every epoch of the stream and of the recording
// within 10 m along the ground of where GetPosition says the station is,
// the 1005 is that place, and a kinematic solution of the recording with
// the stream as its base fixes.
TEST_F(RunStationTest, ThePlainRunIsAReceiverAtItsPlaceEverySecond) {
  if (station_test::FindProgram("str2str").empty() || station_test::FindProgram("convbin").empty() ||
      station_test::FindProgram("rnx2rtkp").empty())
    GTEST_SKIP() << "str2str, convbin and rnx2rtkp (Debian's rtklib) are not installed";
  Run& run = Launch({"--port-offset", std::to_string(offset_), "--state", state_, "--root", root_, "--clock-rate", "10"},
                    out_);
  ASSERT_TRUE(Answers(run));
  const std::string key = Key({"--state", state_});
  ASSERT_FALSE(key.empty());
  Vandra::JSON position = FixedPosition(key, 90);
  ASSERT_EQ(position["fix_status"].Def(0), 1) << position.dumpMinify();
  // Told as an installer tells it, the board says it is fixed there: its
  // height above the ellipsoid, as the station sets the undulation to 0.
  const std::vector<double> there =
      station_test::Ecef(position["latitude"].Def(0.0), position["longitude"].Def(0.0), position["altitude"].Def(0.0));
  EXPECT_NE(ReadFileBytes(root_ + "/var/board.log").find("CMD fix position 35.872994"), std::string::npos);

  const std::string set = Rest(
      offset_, key, "DataRecord/Set",
      R"({"Index":1,"Enable":true,"RecordName":"present","fileType":6,"MaxSize_MB":100,"schedule":{"scheduleType":0,)"
      R"("File_Interval":3600,"startTime":0,"duration_s":0,"startTime_in_day_s":0},"RangecmpInterval":1,)"
      R"("RawEpochInterval":10,"Observer_Name":"test","Agency_Name":"test","rinexVersion":2})");
  EXPECT_NE(set.find("true"), std::string::npos) << set;
  auto files = [&](char kind) { return RecordedFiles(root_ + "/mnt/mmc/mmcblk0/1-present", kind); };
  const std::string caster = dir_.file("caster.bytes"), channel = dir_.file("channel1.bytes");
  {
    station_test::PeerProgram casterReader({station_test::FindProgram("str2str"), "-in",
                                            "ntrip://station:station@127.0.0.1:" + std::to_string(25001 + offset_) +
                                                "/RTCM3",
                                            "-out", "file://" + caster});
    station_test::PeerProgram channelReader({station_test::FindProgram("str2str"), "-in",
                                             "tcpcli://127.0.0.1:" + std::to_string(50001 + offset_), "-out",
                                             "file://" + channel});
    // More than ten minutes of the board's time in both copies and in the
    // recording (which writes its file out in blocks).
    for (const auto until = Clock::now() + std::chrono::seconds(240); Clock::now() < until;) {
      const StreamFacts a = ReadStream(ReadFileBytes(caster)), b = ReadStream(ReadFileBytes(channel));
      if (a.epochs.size() >= 660 && b.epochs.size() >= 660 && RinexEpochs(files('O')).size() >= 620) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }
  EXPECT_EQ(Stop(run), 130);

  // The streams: an epoch every second, GLONASS ephemerides, issues that
  // change as a constellation's do.
  for (const std::string& copy : {caster, channel}) {
    SCOPED_TRACE(copy);
    const StreamFacts facts = ReadStream(ReadFileBytes(copy));
    EXPECT_GE(facts.epochs.size(), 600u);
    EXPECT_LE(LongestGap(facts.epochs), 1.0) << GapsIn(facts.epochs) << "\n" << Warnings(root_);
    EXPECT_EQ(facts.glonassIssues.size(), 5u) << "a GLONASS ephemeris of every GLONASS satellite";
    EXPECT_EQ(facts.gpsIssues.size(), 9u);
    EXPECT_LE(MostIssuesIn10Minutes(facts.gpsIssues), 2u);
    EXPECT_LE(MostIssuesIn10Minutes(facts.glonassIssues), 2u);
  }
  // The recording: the same, its navigation files with the GLONASS ones.
  const std::vector<std::string> observations = files('O');
  ASSERT_FALSE(observations.empty());
  const std::vector<double> recorded = RinexEpochs(observations);
  EXPECT_GE(recorded.size(), 600u);
  // After its first minute: the recording begins as the station sets it
  // up and the web side writes the settings back, its busiest seconds, and
  // with the board ten times as fast as the host a busy host's tenth of a
  // second is a whole epoch of the board's.
  const std::vector<double> steady(recorded.begin() + std::min<std::size_t>(60, recorded.size()), recorded.end());
  EXPECT_LE(LongestGap(steady), 1.0) << GapsIn(recorded) << "\n" << Warnings(root_);
  std::vector<std::string> navigation;
  std::size_t glonass = 0;
  for (char kind : {'N', 'G'})
    for (const std::string& path : files(kind)) {
      navigation.push_back(path);
      for (const std::string& line : station_test::SplitLines(ReadFileBytes(path), "\n")) glonass += line[0] == 'R';
    }
  EXPECT_GT(glonass, 0u) << "GLONASS records in the navigation files";

  // rnx2rtkp, GPS alone and GLONASS alone, every epoch near where the
  // station says it is.
  const double now = static_cast<double>(std::time(nullptr));
  const station_test::Positions solved = station_test::RtcmPositions(ReadFileBytes(caster), now + 600, dir_.path(), "caster");
  const std::string streamObs = dir_.file("caster.obs"), streamNav = dir_.file("caster.nav");
  const std::vector<double> reference = station_test::ApproxPosition(streamObs);
  ASSERT_EQ(reference.size(), 3u);
  EXPECT_LT(station_test::Distance(reference, there), 0.01) << "the 1005 is where GetPosition says";
  // The recording takes the board's ephemerides once a minute: a pass
  // that started in the run's last minute (each hour's, just after the
  // hour's file was written out and the wait above ended) has its
  // ephemerides in no file yet. Every epoch before that minute is solved.
  const double lastMinute = std::floor(recorded.back() / 60) * 60;
  auto before = [lastMinute](const std::vector<double>& times) {
    return static_cast<std::size_t>(std::count_if(times.begin(), times.end(), [&](double t) { return t < lastMinute; }));
  };
  std::vector<std::pair<std::string, std::size_t>> sources = {{streamObs, before(RinexEpochs({streamObs}))}};
  for (const std::string& obs : observations) sources.push_back({obs, before(RinexEpochs({obs}))});
  std::vector<std::string> allNavigation = navigation;
  allNavigation.push_back(streamNav);
  int n = 0;
  for (const auto& [obs, epochs] : sources) {
    for (const char* systems : {"G", "R"}) {
      SCOPED_TRACE(obs + " " + systems);
      const station_test::Positions spp =
          station_test::SinglePointPositions(obs, allNavigation, dir_.path(), "spp" + std::to_string(n++), systems);
      std::size_t solvedBefore = 0;
      for (const auto& p : spp) solvedBefore += station_test::EpochSeconds(p.first) < lastMinute ? 1 : 0;
      EXPECT_GE(solvedBefore + 1, epochs);
      std::size_t far = 0;
      for (const auto& p : spp) far += station_test::HorizontalDistance(there, p.second) < 10.0 ? 0 : 1;
      EXPECT_EQ(far, 0u) << far << " of " << spp.size() << " epochs 10 m or more away";
    }
  }
  // The recording as a rover, the stream as its base.
  std::size_t fixed = 0, rtkEpochs = 0;
  for (const std::string& obs : observations) {
    const auto rtk = station_test::RtkPositions(obs, streamObs, allNavigation, reference, dir_.path(), "rtk" + std::to_string(n++));
    rtkEpochs += rtk.size();
    for (const auto& epoch : rtk) fixed += epoch.second.fixed ? 1 : 0;
  }
  EXPECT_GE(rtkEpochs, 600u);
  EXPECT_GE(fixed * 100, rtkEpochs * 95) << fixed << " of " << rtkEpochs << " epochs fixed";
}

// The RTCM 3 capture at its own time of week, about three times as fast: str2str's
// copy of the caster's mount point, solved by rnx2rtkp with its default
// systems (GPS and GLONASS), gives RTKLIB's solution of the capture itself,
// and its reference station message the capture's position.
TEST_F(RunStationTest, TheRunsCasterStreamGivesTheCapturesPosition) {
  if (station_test::FindProgram("str2str").empty() || station_test::FindProgram("convbin").empty() ||
      station_test::FindProgram("rnx2rtkp").empty())
    GTEST_SKIP() << "str2str, convbin and rnx2rtkp (Debian's rtklib) are not installed";
  const std::string capture = Capture("GMSD7_20121014.rtcm3");
  const std::vector<double> known = {-3607668.515, 4147865.811, 3223722.695};  // written beside it
  Run& run = Launch({"--port-offset", std::to_string(offset_), "--state", state_, "--root", root_, "--capture", capture,
                     "--capture-time", "--period-scale", "0.3"},
                    out_);
  ASSERT_TRUE(Answers(run));

  const std::string copy = dir_.file("caster.rtcm3");
  // A whole pass of the capture (257 epochs, 77 s here) after a part of
  // one; on a busy machine the board skips the epochs whose moment it
  // missed, and three passes tell that one has been whole.
  double approximate = 0;
  int passes = 0;
  auto epochs = [&] {
    int n = 0;
    for (const auto& m : station_test::FrameAll<Vandra_Module::GNSS_RTCM3Message>(
             LongestPass(ReadFileBytes(copy), approximate, passes)))
      n += Vandra_Module::GNSS_RTCM3Message::getbitu(m.raw, 24, 12) == 1074 ? 1 : 0;
    return n;
  };
  {
    station_test::PeerProgram reader({station_test::FindProgram("str2str"), "-in",
                                      "ntrip://station:station@127.0.0.1:" + std::to_string(25001 + offset_) + "/RTCM3",
                                      "-out", "file://" + copy});
    for (const auto until = Clock::now() + std::chrono::seconds(200); Clock::now() < until && epochs() < 240 && passes < 3;)
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_EQ(Stop(run), 130);
  const int whole = epochs();
  ASSERT_GE(whole, 100);

  const station_test::Positions positions = station_test::RtcmPositions(LongestPass(ReadFileBytes(copy), approximate, passes),
                                                                        approximate, dir_.path(), "caster");
  const station_test::Positions original = station_test::RtcmPositions(
      station_test::GpsPartOfRtcm(ReadFileBytes(capture), true), 1350172800.0, dir_.path(), "original");
  ASSERT_FALSE(original.empty());
  size_t matched = 0;
  EXPECT_LT(station_test::LargestDifferenceWeeksApart(positions, original, matched), 10.0);
  EXPECT_GE(matched, static_cast<size_t>(whole) * 3 / 4) << positions.size() << " positions of " << whole << " epochs";
  // convbin writes the 1005's position there.
  const std::vector<double> approx = station_test::ApproxPosition(dir_.file("caster.obs"));
  ASSERT_EQ(approx.size(), 3u);
  EXPECT_LT(station_test::Distance(approx, known), 0.01);
}

}  // namespace
