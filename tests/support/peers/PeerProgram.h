#pragma once
// A peer program of a test (RTKLIB's str2str, curl and the like) run with
// its standard streams on /dev/null (or its output to a file) and ended with
// SIGINT, so that it closes its output files whole before the test reads
// them. Exited tells, without waiting, whether it ended by itself, and
// ExitCode how. The test owns it; the destructor stops it and reaps it.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace station_test {

class PeerProgram {
 public:
  // argv[0] an absolute path; `output`, when given, takes standard output.
  explicit PeerProgram(std::vector<std::string> args, const std::string& output = "") {
    pid_ = fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      const int out = output.empty() ? null : ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(null, 0);
      dup2(out, 1);
      dup2(null, 2);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~PeerProgram() { Stop(); }
  PeerProgram(const PeerProgram&) = delete;
  PeerProgram& operator=(const PeerProgram&) = delete;

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGINT);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool Exited() {
    if (pid_ <= 0) return true;
    if (waitpid(pid_, &status_, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
  }
  // The exit code of a program that ended by itself (Exited), else -1.
  int ExitCode() const { return pid_ < 0 && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace station_test
