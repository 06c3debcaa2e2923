#pragma once
// One device simulator program (tools/<name>/<name>) started for one test:
// its control lines on a pipe to its standard input, its standard output
// read line by line, its record file in a temporary folder. The test owns
// it; the destructor ends the program (SIGTERM) and waits for it.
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

// One line of a simulator's record.
struct SimRecord {
  double time = 0;   // monotonic seconds (steady_clock)
  std::string kind;  // CMD, CTRL, ... (the simulator's own kinds)
  std::string text;  // as recorded: bytes outside 0x20-0x7E as \xNN
};

inline std::vector<SimRecord> ReadSimRecords(const std::string& path) {
  std::vector<SimRecord> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    SimRecord r;
    std::string utc;
    fields >> r.time >> utc >> r.kind;
    std::getline(fields, r.text);
    if (!r.text.empty() && r.text[0] == ' ') r.text.erase(0, 1);
    out.push_back(r);
  }
  return out;
}

class SimulatorProcess {
 public:
  // The program tools/<name>/<name>, not started yet; its temporary
  // folder exists.
  explicit SimulatorProcess(const std::string& name) : dir_(name), name_(name) {}

  // Starts the program with "--record <folder>/record.txt" and `args`. A
  // `passFd` of 0 or more becomes the program's descriptor 3. The first
  // line it prints is its port ("port <path>").
  void Start(std::vector<std::string> args, int passFd = -1) {
    const char* bin = std::getenv("STATION_BINARY_DIR");
    const std::string program = std::string(bin ? bin : ".") + "/tools/" + name_ + "/" + name_;
    if (access(program.c_str(), X_OK) != 0) {
      error_ = "simulator not built: " + program;
      return;
    }
    recordPath = dir_.file("record.txt");
    std::vector<std::string> argv = {program, "--record", recordPath};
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
    // A descriptor already numbered 3 would keep its close-on-exec flag.
    const int pass = passFd == 3 ? fcntl(passFd, F_DUPFD_CLOEXEC, 10) : passFd;
    if (pass >= 0) posix_spawn_file_actions_adddup2(&actions, pass, 3);
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(&a[0]);
    raw.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (pass != passFd) close(pass);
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

  ~SimulatorProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (control_ >= 0) close(control_);
    if (output_ >= 0) close(output_);
  }
  SimulatorProcess(const SimulatorProcess&) = delete;
  SimulatorProcess& operator=(const SimulatorProcess&) = delete;

  bool ok() const { return !port_.empty(); }
  const std::string& error() const { return error_; }
  // The port the station opens (a pty slave; "fd 3" with a passed descriptor).
  const std::string& port() const { return port_; }

  // One control line.
  void Control(const std::string& line) {
    const std::string text = line + "\n";
    if (write(control_, text.data(), text.size()) < 0) error_ = "control pipe closed";
  }
  // The next line the program prints ("" after `timeoutMs`).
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

  std::vector<SimRecord> Records() const { return ReadSimRecords(recordPath); }
  // The record's texts of one kind, in order.
  std::vector<std::string> Texts(const std::string& kind) const {
    std::vector<std::string> out;
    for (const SimRecord& r : Records())
      if (r.kind == kind) out.push_back(r.text);
    return out;
  }

  std::string recordPath;

 protected:
  TempDir dir_;

 private:
  pid_t pid_ = -1;
  int control_ = -1;
  int output_ = -1;
  std::string name_;
  std::string port_;
  std::string error_;
};

}  // namespace station_test
