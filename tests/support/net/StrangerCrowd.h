#pragma once
// A crowd of strangers against one of the station's servers, on a thread of
// its own while the test runs the event loop: connections to a loopback
// port from the given source addresses in turn (any 127.x address works on
// loopback; so does any IPv6 one of a prefix the test made local in the
// sandbox, TestNetwork::LocalRoute), `rate` new ones a second (0: as fast
// as they connect), each sending `opening` once (half a request, a wrong
// key, or nothing) and then held, silent and unread, until `held_max`
// newer ones are open; the oldest goes then. It stops after `total` connections (0: when destroyed), and
// closes every socket when destroyed.
//
//   StrangerCrowd crowd({port, {"127.0.0.1", "127.0.0.2"}, 200, "", 300, 0});
//   ... the operator's requests while the loop runs ...
//
// Connects block at most a second each: a full backlog costs the crowd a
// place, not the test its time. ConnectFrom makes one such connection for
// the test itself.
//
// ChurnCrowd, below, is the other kind: clients that reconnect without end.
// DescriptorsFor makes room for either in the test process.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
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
    // An IPv6 address of a local prefix is nobody's own until bound.
    const int on = 1;
    if (from.ss_family == AF_INET6) setsockopt(fd, SOL_IP, IP_FREEBIND, &on, sizeof on);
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

// Clients that reconnect without end, `threads` of them on threads of
// their own, each from a source address in turn: connect, send `request`,
// read the answer's first line (or its end), close, and again, until
// destroyed. What the answers began with is counted.
//
//   ChurnCrowd churn({port, {"127.0.90.2", "127.0.90.3"}, 4, request});
//   ... the loop runs ...
//   churn.Answers("ICY 200 OK")
class ChurnCrowd {
 public:
  struct Options {
    int port = 0;
    std::vector<std::string> sources;
    int threads = 1;
    std::string request;
  };

  explicit ChurnCrowd(Options options) : options_(std::move(options)) {
    for (int t = 0; t < options_.threads; ++t)
      threads_.emplace_back([this, t] { Run(options_.sources[static_cast<std::size_t>(t) % options_.sources.size()]); });
  }
  ~ChurnCrowd() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }
  ChurnCrowd(const ChurnCrowd&) = delete;
  ChurnCrowd& operator=(const ChurnCrowd&) = delete;

  // Connections made so far.
  std::size_t Connections() const { return connections_; }
  // Answers whose first line began with `status` ("ICY 200 OK", "HTTP/1.0 429").
  std::size_t Answers(const std::string& status) const {
    std::lock_guard<std::mutex> hold(lock_);
    std::size_t n = 0;
    for (const std::string& line : lines_)
      if (line.compare(0, status.size(), status) == 0) ++n;
    return n;
  }

 private:
  void Run(const std::string& source) {
    while (!stop_) {
      const int fd = StrangerCrowd::ConnectFrom(source, options_.port);
      if (fd < 0) continue;
      ++connections_;
      (void)::send(fd, options_.request.data(), options_.request.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      const std::string line = FirstLine(fd);
      ::close(fd);
      std::lock_guard<std::mutex> hold(lock_);
      lines_.push_back(line);
    }
  }
  // Waits for the first line (its answer may be held back for seconds),
  // looking up at the stop flag every 50 ms.
  std::string FirstLine(int fd) {
    std::string line;
    while (!stop_ && line.find('\n') == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    return line.substr(0, line.find("\r\n"));
  }

  const Options options_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> connections_{0};
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
  std::atomic<bool> stop_{false};
};

// Room for a crowd of connections and the station's own descriptors in
// the test process: false when the hard limit is below `wanted`.
inline bool DescriptorsFor(rlim_t wanted) {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
  if (lim.rlim_cur >= wanted) return true;
  if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < wanted) return false;
  lim.rlim_cur = wanted;
  return setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

}  // namespace station_test
