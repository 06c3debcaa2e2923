#pragma once
// Loopback peers for tests of the network streams (link `vandra`).
//
// - TestListener: a listening socket of the test's own on a loopback
//   address; the test accepts while it runs the event loop.
// - ReadAll, WriteSome: plain reads and writes on the peer's sockets.
// - UdpSocket, RecvDatagrams: a bound UDP peer and what it received.
// - LoopTicker: keeps the loop waking every 10 ms, so that a bounded run
//   re-checks conditions on sockets the loop does not watch.
// Everything runs on the test's thread; the peer's sockets never join the
// loop.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "Vandra_AsyncStream_IO.h"
#include "Vandra_AsyncStream_Timer.h"

namespace station_test {

// A socket address for a numeric IPv4 or IPv6 text and a port.
inline socklen_t MakeAddress(const std::string& address, int port, sockaddr_storage& out) {
  memset(&out, 0, sizeof out);
  auto* a4 = reinterpret_cast<sockaddr_in*>(&out);
  if (inet_pton(AF_INET, address.c_str(), &a4->sin_addr) == 1) {
    a4->sin_family = AF_INET;
    a4->sin_port = htons(static_cast<uint16_t>(port));
    return sizeof(sockaddr_in);
  }
  auto* a6 = reinterpret_cast<sockaddr_in6*>(&out);
  inet_pton(AF_INET6, address.c_str(), &a6->sin6_addr);
  a6->sin6_family = AF_INET6;
  a6->sin6_port = htons(static_cast<uint16_t>(port));
  return sizeof(sockaddr_in6);
}

class TestListener {
 public:
  // rcvbuf > 0 shrinks the receive buffer of every accepted socket, so that
  // a peer that does not read stalls the sender quickly.
  explicit TestListener(const std::string& address = "127.0.0.1", int port = 0, int backlog = 16, int rcvbuf = 0) {
    sockaddr_storage addr{};
    socklen_t len = MakeAddress(address, port, addr);
    fd_ = socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (rcvbuf > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, backlog) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    sockaddr_storage bound{};
    socklen_t blen = sizeof bound;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &blen);
    port_ = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                             : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  }
  ~TestListener() { Close(); }
  TestListener(const TestListener&) = delete;
  TestListener& operator=(const TestListener&) = delete;

  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }
  int fd() const { return fd_; }
  // A newly accepted connection (non-blocking), or -1 when none waits.
  int TryAccept() { return fd_ < 0 ? -1 : accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Everything waiting on a non-blocking socket; *closed is set on end of
// stream or an error.
inline std::string ReadAll(int fd, bool* closed = nullptr) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (closed != nullptr && (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))) *closed = true;
    return out;
  }
}

// Writes what fits now; returns the bytes written.
inline size_t WriteSome(int fd, const std::string& data) {
  ssize_t n = ::send(fd, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// A port of the address on which nothing listens (bound, then released).
// It is drawn at random from 21100-24999: below the kernel's range for the
// local ports of outgoing connections, which the hostile-peer tests running
// beside this one use up by the thousand and one of which could take the
// port before the test binds it; and apart from the ports of the station
// runs (offsets from 1000 on of 6060, 25001 and 50001-50005).
inline int FreePort(const std::string& address = "127.0.0.1") {
  thread_local std::minstd_rand draw(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int port = 21100 + static_cast<int>(draw() % 3900);
    if (TestListener(address, port).ok()) return port;
  }
  TestListener probe(address);
  return probe.port();
}

// A UDP socket bound to a free loopback port.
inline int UdpSocket(int& port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_storage a{};
  socklen_t len = MakeAddress("127.0.0.1", 0, a);
  bind(fd, reinterpret_cast<sockaddr*>(&a), len);
  sockaddr_in bound{};
  socklen_t blen = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &blen);
  port = ntohs(bound.sin_port);
  return fd;
}

// Every datagram waiting, joined.
inline std::string RecvDatagrams(int fd) {
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Wakes the loop every 10 ms while it lives.
class LoopTicker {
 public:
  LoopTicker() {
    timer_.ExpireEvent_Callback = [](int) {};
    timer_.Set(0.01, false, false, true);
    timer_.open();
  }

 private:
  Vandra::V2::AsyncStream::Timer timer_;
};

inline bool RunLoopUntil(const std::function<bool()>& done, double seconds = 20.0) {
  return Vandra::AsyncStream::RunUntil(done, seconds);
}

// What `fd` gives while the loop runs until its peer ends the connection
// (at most `seconds`); `ended` says whether it did.
inline std::string ReadToEnd(int fd, bool& ended, double seconds = 5) {
  std::string got;
  ended = false;
  RunLoopUntil([&] {
    got += ReadAll(fd, &ended);
    return ended;
  }, seconds);
  return got;
}

// Runs the loop until the listener has accepted a connection and `also`
// holds; the accepted socket, or -1 at the deadline.
inline int AcceptWhen(TestListener& listener, const std::function<bool()>& also, double seconds = 20.0) {
  int fd = -1;
  RunLoopUntil(
      [&] {
        if (fd < 0) fd = listener.TryAccept();
        return fd >= 0 && also();
      },
      seconds);
  return fd;
}

// Runs the loop, reading fd (accepted from the listener first when it is
// -1) into got, until got ends with tail.
inline bool ReadUntilEndsWith(TestListener& listener, int& fd, std::string& got, const std::string& tail,
                              double seconds = 20.0) {
  return RunLoopUntil(
      [&] {
        if (fd < 0) fd = listener.TryAccept();
        if (fd >= 0) got += ReadAll(fd);
        return got.size() >= tail.size() && got.compare(got.size() - tail.size(), tail.size(), tail) == 0;
      },
      seconds);
}

}  // namespace station_test
