#pragma once
// Tools for tests of the servers against real loopback peers (link
// `vandra`; the tests run the event loop on their own thread).
//
// - BoundPort: the port a socket is bound to (servers opened on port 0).
// - ConnectLoopback: a plain connected TCP socket of the test's own,
//   from a source address of the test's choice when one is given (any of
//   127/8 is this host's own).
// - ChildRun: a program (curl, python3) run as a child with its standard
//   output captured; Finished() is polled while the loop runs, so the
//   server in the test answers while the child talks to it. The child is
//   killed and reaped if the test ends first.
// - SourcePath: a file of the source tree (scripts beside the tests).

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "NetPeer.h"

namespace station_test {

inline int BoundPort(int fd) {
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) return -1;
  return ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                          : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
}

// A blocking connect, then the socket is made non-blocking; -1 on failure.
inline int ConnectLoopback(int port, const std::string& address = "127.0.0.1", const std::string& from = "") {
  sockaddr_storage addr{};
  socklen_t len = MakeAddress(address, port, addr);
  int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_storage source{};
  const socklen_t source_len = from.empty() ? 0 : MakeAddress(from, 0, source);
  if (source_len > 0 && bind(fd, reinterpret_cast<sockaddr*>(&source), source_len) != 0) {
    ::close(fd);
    return -1;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    ::close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

inline std::string SourcePath(const std::string& relative) {
  const char* top = getenv("STATION_SOURCE_DIR");
  return std::string(top != nullptr ? top : ".") + "/" + relative;
}

class ChildRun {
 public:
  explicit ChildRun(const std::vector<std::string>& argv) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    ::close(out[1]);
    out_fd_ = out[0];
    fcntl(out_fd_, F_SETFL, fcntl(out_fd_, F_GETFL) | O_NONBLOCK);
  }
  ~ChildRun() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
  }
  ChildRun(const ChildRun&) = delete;
  ChildRun& operator=(const ChildRun&) = delete;

  // Takes what the child wrote; true once it has exited and all is read.
  bool Finished() {
    if (done_ || pid_ <= 0) return true;
    Drain();
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    Drain();
    done_ = true;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }
  int ExitCode() const { return exit_code_; }
  const std::string& Output() const { return output_; }

 private:
  void Drain() {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(out_fd_, buf, sizeof buf);
      if (n <= 0) return;
      output_.append(buf, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  bool done_ = false;
  int exit_code_ = -1;
  std::string output_;
};

// Runs the loop until the child has exited (or `seconds` passed).
inline bool RunChild(ChildRun& child, double seconds = 60.0) {
  LoopTicker ticker;
  return RunLoopUntil([&] { return child.Finished(); }, seconds);
}

}  // namespace station_test
