#pragma once
// The board simulator (tools/board_simulator) started for one test: its
// own pty as the board's port, its command record and correction file in a
// temporary folder, its control lines on a pipe. The test owns it; the
// destructor ends the program (SIGTERM) and waits for it.
//
//   station_test::BoardSimulator board({"--period-scale", "0.05"});
//   ASSERT_TRUE(board.ok()) << board.error();
//   module.Init_Uart(board.port(), 2, 921600);
//   ... run the loop until board.Commands() holds what the test needs ...
//
// The program is found under STATION_BINARY_DIR. Header-only; the record is
// read anew on every call.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

extern char** environ;

namespace station_test {

class BoardSimulator {
 public:
  struct Record {
    double time = 0;   // monotonic seconds (steady_clock)
    std::string kind;  // CMD, DATA or CTRL
    std::string text;  // the command, the byte count or the control line
  };

  explicit BoardSimulator(std::vector<std::string> args = {}) : dir_("board-sim") {
    const char* bin = std::getenv("STATION_BINARY_DIR");
    const std::string program = std::string(bin ? bin : ".") + "/tools/board_simulator/board_simulator";
    if (access(program.c_str(), X_OK) != 0) {
      error_ = "board simulator not built: " + program;
      return;
    }
    recordPath = dir_.file("record.txt");
    dataPath = dir_.file("data.bin");
    std::vector<std::string> argv = {program, "--record", recordPath, "--data", dataPath};
    argv.insert(argv.end(), args.begin(), args.end());
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      error_ = "no pipe";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(&a[0]);
    raw.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    control_ = in[1];
    output_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      error_ = "cannot start " + program;
      return;
    }
    const std::string first = ReadLine(10000);
    if (first.rfind("port ", 0) != 0) {
      error_ = "simulator did not report its port: '" + first + "'";
      return;
    }
    port_ = first.substr(5);
  }

  ~BoardSimulator() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (control_ >= 0) close(control_);
    if (output_ >= 0) close(output_);
  }
  BoardSimulator(const BoardSimulator&) = delete;
  BoardSimulator& operator=(const BoardSimulator&) = delete;

  bool ok() const { return !port_.empty(); }
  const std::string& error() const { return error_; }
  // The board's port (a pty slave) for the link under test.
  const std::string& port() const { return port_; }

  // One control line ("silent on", "delay 0.3", "reset").
  void Control(const std::string& line) {
    const std::string text = line + "\n";
    if (write(control_, text.data(), text.size()) < 0) error_ = "control pipe closed";
  }
  // The answer line of "status".
  std::string Status() {
    Control("status");
    return ReadLine(5000);
  }

  std::vector<Record> Records() const {
    std::vector<Record> out;
    std::ifstream in(recordPath);
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      Record r;
      std::string utc;
      fields >> r.time >> utc >> r.kind;
      std::getline(fields, r.text);
      if (!r.text.empty() && r.text[0] == ' ') r.text.erase(0, 1);
      out.push_back(r);
    }
    return out;
  }
  // The texts of the commands received, in order.
  std::vector<std::string> Commands() const {
    std::vector<std::string> out;
    for (const Record& r : Records())
      if (r.kind == "CMD") out.push_back(r.text);
    return out;
  }
  // How many times `command` was received.
  int Count(const std::string& command) const {
    int n = 0;
    for (const std::string& c : Commands()) n += c == command;
    return n;
  }
  // The correction bytes received in data mode.
  std::string Data() const { return ReadFileBytes(dataPath); }

  std::string recordPath;
  std::string dataPath;

 private:
  std::string ReadLine(int timeoutMs) {
    std::string line;
    while (true) {
      pollfd p{output_, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) <= 0) return line;
      char c;
      if (read(output_, &c, 1) != 1) return line;
      if (c == '\n') return line;
      line += c;
    }
  }

  TempDir dir_;
  pid_t pid_ = -1;
  int control_ = -1;
  int output_ = -1;
  std::string port_;
  std::string error_;
};

}  // namespace station_test
