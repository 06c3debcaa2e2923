#pragma once
// A peer program of a test (RTKLIB's str2str and the like) run with its
// standard streams on /dev/null and ended with SIGINT, so that it closes its
// output files whole before the test reads them. The test owns it; the
// destructor stops it and reaps it.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace station_test {

class PeerProgram {
 public:
  // argv[0] is an absolute path.
  explicit PeerProgram(std::vector<std::string> args) {
    pid_ = fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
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

 private:
  pid_t pid_ = -1;
};

}  // namespace station_test
