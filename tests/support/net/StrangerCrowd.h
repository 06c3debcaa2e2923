#pragma once
// A crowd of strangers against one of the station's servers, on a thread of
// its own while the test runs the event loop: connections to a loopback
// port from the given source addresses in turn (any 127.x address works on
// loopback), `rate` new ones a second (0: as fast as they connect), each
// sending `opening` once (half a request, a wrong key, or nothing) and then
// held, silent and unread, until `held_max` newer ones are open; the oldest
// goes then. It stops after `total` connections (0: when destroyed), and
// closes every socket when destroyed.
//
//   StrangerCrowd crowd({port, {"127.0.0.1", "127.0.0.2"}, 200, "", 300, 0});
//   ... the operator's requests while the loop runs ...
//
// Connects block at most a second each: a full backlog costs the crowd a
// place, not the test its time. ConnectFrom makes one such connection for
// the test itself.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "NetPeer.h"

namespace station_test {

class StrangerCrowd {
 public:
  struct Options {
    int port = 0;
    std::vector<std::string> sources{"127.0.0.1"};
    double rate = 0;             // new connections a second; 0: no pause
    std::string opening;         // sent once on each connection
    std::size_t held_max = 300;  // open at once; the oldest closes beyond
    std::size_t total = 0;       // connections in all; 0: until destroyed
    int rcvbuf = 0;              // > 0: each socket's receive buffer
  };

  explicit StrangerCrowd(Options options) : options_(std::move(options)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~StrangerCrowd() {
    stop_ = true;
    thread_.join();
    for (int fd : held_) ::close(fd);
  }
  StrangerCrowd(const StrangerCrowd&) = delete;
  StrangerCrowd& operator=(const StrangerCrowd&) = delete;

  // A connection to a loopback port from a source address of the test's
  // choice (blocking at most a second, non-blocking once made); -1 when it
  // could not be made.
  static int ConnectFrom(const std::string& source, int port, int rcvbuf = 0) {
    sockaddr_storage from{};
    const socklen_t from_len = MakeAddress(source, 0, from);
    sockaddr_storage to{};
    const socklen_t to_len = MakeAddress(from.ss_family == AF_INET ? "127.0.0.1" : "::1", port, to);
    const int fd = socket(from.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    const timeval second{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&from), from_len) != 0 ||
        connect(fd, reinterpret_cast<const sockaddr*>(&to), to_len) != 0) {
      ::close(fd);
      return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
  }

  // Connections made so far (connected and sent their opening).
  std::size_t Opened() const { return opened_; }
  // Whether the crowd made all `total` connections.
  bool Done() const { return done_; }

 private:
  void Run() {
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now();
    std::size_t n = 0;
    while (!stop_ && (options_.total == 0 || n < options_.total)) {
      const int fd = ConnectFrom(options_.sources[n % options_.sources.size()], options_.port, options_.rcvbuf);
      ++n;
      if (fd >= 0) {
        if (!options_.opening.empty())
          (void)::send(fd, options_.opening.data(), options_.opening.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        held_.push_back(fd);
        ++opened_;
        while (held_.size() > options_.held_max) {
          ::close(held_.front());
          held_.pop_front();
        }
      }
      if (options_.rate > 0) {
        next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options_.rate));
        std::this_thread::sleep_until(next);
      }
    }
    done_ = true;
  }

  const Options options_;
  std::deque<int> held_;
  std::atomic<std::size_t> opened_{0};
  std::atomic<bool> done_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace station_test
