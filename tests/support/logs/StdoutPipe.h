#pragma once
// Sends the process's standard output into a pipe while the object lives, so
// a test can wait for what a thread prints (the console printer) without
// sleeping: ReadUntil returns as soon as the text has arrived, or at the
// deadline. Standard output is unbuffered meanwhile. One at a time.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace station_test {

class StdoutPipe {
 public:
  StdoutPipe() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    if (pipe2(fds_, O_CLOEXEC) == 0) {
      dup2(fds_[1], STDOUT_FILENO);
      fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  }
  ~StdoutPipe() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    close(fds_[0]);
    close(fds_[1]);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
  }
  StdoutPipe(const StdoutPipe&) = delete;
  StdoutPipe& operator=(const StdoutPipe&) = delete;

  // Everything printed so far once it contains `text` (or once the deadline
  // has passed: then whatever came).
  std::string ReadUntil(const std::string& text, double seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (got_.find(text) == std::string::npos) {
      Drain();
      if (got_.find(text) != std::string::npos) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fds_[0], POLLIN, 0};
      poll(&p, 1, static_cast<int>(left.count()));
    }
    return got_;
  }

  // Everything printed so far.
  std::string Text() {
    Drain();
    return got_;
  }

 private:
  void Drain() {
    char buf[4096];
    for (;;) {
      const ssize_t n = read(fds_[0], buf, sizeof buf);
      if (n <= 0) return;
      got_.append(buf, static_cast<size_t>(n));
    }
  }

  int fds_[2] = {-1, -1};
  int saved_ = -1;
  std::string got_;
};

}  // namespace station_test
