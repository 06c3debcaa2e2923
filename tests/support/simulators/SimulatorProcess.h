#pragma once
// One of the project's device simulators (tools/<name>/<name>) started for a
// test: control lines on a pipe to its standard input, answer lines from its
// standard output, and its record file (one event a line: monotonic
// seconds, UTC time, a kind, the text). The simulator reports "port <pty>"
// once its port is ready. The test owns the object; the destructor ends the
// program (SIGTERM) and waits for it. The program is found under
// STATION_BINARY_DIR. Header-only; the record is read anew on every call.
// A descriptor passed at the start (a socket standing in for the port)
// becomes the program's descriptor 3.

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

extern char** environ;

namespace station_test {

class SimulatorProcess {
 public:
  struct Record {
    double time = 0;   // monotonic seconds (steady_clock)
    std::string kind;  // the simulator's event kinds
    std::string text;
  };

  // Starts tools/<tool>/<tool> with `args` (and `passFd`, when 0 or more,
  // as its descriptor 3).
  SimulatorProcess(const std::string& tool, const std::vector<std::string>& args, int passFd = -1) {
    const char* bin = std::getenv("STATION_BINARY_DIR");
    const std::string program = std::string(bin ? bin : ".") + "/tools/" + tool + "/" + tool;
    if (access(program.c_str(), X_OK) != 0) {
      error_ = tool + " not built: " + program;
      return;
    }
    std::vector<std::string> argv = {program};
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
    // Generous: a sanitized simulator on a busy machine can take seconds to
    // start, and the wait ends with the line.
    const std::string first = ReadLine(60000);
    if (first.rfind("port ", 0) != 0) {
      error_ = tool + " did not report its port: '" + first + "'";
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
  // The simulated device's port (a pty slave) for the code under test.
  const std::string& port() const { return port_; }

  // One control line.
  void Control(const std::string& line) {
    const std::string text = line + "\n";
    if (write(control_, text.data(), text.size()) < 0) error_ = "control pipe closed";
  }
  // The answer line of a control line that has one ("" after `timeoutMs`).
  std::string Answer(const std::string& line, int timeoutMs = 5000) {
    Control(line);
    return ReadLine(timeoutMs);
  }

  // The events of a record file.
  static std::vector<Record> ReadRecords(const std::string& path) {
    std::vector<Record> out;
    std::ifstream in(path);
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
  // The texts of a record file's events of one kind, in order.
  static std::vector<std::string> RecordTexts(const std::string& path, const std::string& kind) {
    std::vector<std::string> out;
    for (const Record& r : ReadRecords(path))
      if (r.kind == kind) out.push_back(r.text);
    return out;
  }

 protected:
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

  std::string error_;

 private:
  pid_t pid_ = -1;
  int control_ = -1;
  int output_ = -1;
  std::string port_;
};

}  // namespace station_test
