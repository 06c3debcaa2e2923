// Strangers flooding the board with command lines through the raw data
// channels, from one address (over 4 and over 24 connections), from many
// addresses of one network, and in datagrams, while a well-behaved peer
// from another network types a line a second on a channel of its own or on
// the flooded one: every line of the well-behaved peer reaches the board,
// and the loop keeps reading the board's own output as it comes.
// The board is the simulator on a pty, which records every command it was
// sent; the peers are loopback sockets from source addresses of the test's
// choice (all of 127/8 is this host's own).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BoardSimulator.h"
#include "GNSS_Module.h"
#include "GNSS_Module_GNSSIO.h"
#include "GNSS_NMEAMessage.h"
#include "LoopbackTools.h"
#include "ModuleOutputTest.h"
#include "RawChannel.h"
#include "StallMeter.h"
#include "TCPTransmission.h"
#include "TestSupport.h"
#include "Vandra_TimePoint.h"

using namespace Vandra_Module;
using namespace station_test;
using Channel = TCPTransmission;

namespace {

// Lines sent without pause from sockets of their own, one thread each,
// until the flood is dropped. A socket the station closes ends its thread.
class Flood {
 public:
  ~Flood() {
    stop_ = true;
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    for (std::thread& t : threads_) t.join();
    for (int fd : fds_) ::close(fd);
  }

  // `connections` TCP connections from each address to the port.
  void Tcp(int port, const std::vector<std::string>& addresses, int connections) {
    for (const std::string& from : addresses)
      for (int n = 0; n < connections; ++n) Start(ConnectLoopback(port, "127.0.0.1", from), nullptr, 0);
  }
  // Datagrams from the address to the port, one line each, about a
  // thousand a second.
  void Udp(int port, const std::string& from) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_storage source{};
    const socklen_t length = MakeAddress(from, 0, source);
    if (bind(fd, reinterpret_cast<sockaddr*>(&source), length) != 0) return;
    to_len_ = MakeAddress("127.0.0.1", port, to_);
    Start(fd, &to_, to_len_);
  }
  std::size_t connections() const { return fds_.size(); }

 private:
  void Start(int fd, const sockaddr_storage* to, socklen_t to_len) {
    if (fd < 0) return;
    fds_.push_back(fd);
    threads_.emplace_back([this, fd, to, to_len] {
      std::string batch;
      for (int n = 0; n < 200; ++n) batch += "flood line " + std::to_string(n) + "\r\n";
      std::uint64_t line = 0;
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      while (!stop_) {
        if (to != nullptr) {
          const std::string one = "flood datagram " + std::to_string(line++);
          if (sendto(fd, one.data(), one.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(to), to_len) < 0 &&
              errno != ENOBUFS && errno != EAGAIN)
            return;
          // Paced below what the socket's buffer holds through a stall of
          // a quarter second of the loop on a busy machine: a datagram
          // flood that overruns it loses anyone's datagrams in the kernel,
          // which no station can help; this one tests the lines' bounds.
          if (line % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
          continue;
        }
        if (::send(fd, batch.data(), batch.size(), MSG_NOSIGNAL) <= 0) return;
      }
    });
  }

  std::atomic<bool> stop_{false};
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
  sockaddr_storage to_{};
  socklen_t to_len_ = 0;
};

class LineFlood : public ModuleOutputTest<Channel> {
 protected:
  std::size_t Waiting() { return module.gnssIO->PeerLinesWaiting(); }
};

}  // namespace

TEST_F(LineFlood, AWellBehavedPeerGetsEveryLineThroughWhateverOneAddressOrNetworkFloods) {
  BoardSimulator board;
  ASSERT_TRUE(board.ok()) << board.error();
  double frozen = 100;
  module.peerLog.clock = [&] { return frozen; };
  module.Init_Uart(board.port(), 2, 921600);
  // How late the board's time reaches the station: the serial input read
  // as it comes, or left to pile up behind the floods.
  double zdaLate = 0;
  module.MessagePublisher.Subscribe([&](GNSS_Message* message) {
    auto* zda = dynamic_cast<GNSS_GPZDAMessage*>(message);
    if (zda != nullptr && zda->valid) zdaLate = std::max(zdaLate, Vandra::TimePoint::Now() - zda->time);
  });
  Channel& flooded = RawChannel(Make(1), Channel::TCP_Server);
  Channel& own = RawChannel(Make(2), Channel::TCP_Server);
  Channel& datagrams = RawChannel(Make(3), Channel::UDP_Server);
  ASSERT_TRUE(RunLoopUntil(
      [&] {
        return module.GNSS_Init_Done && module.gnssIO->GetRecvPortStat() == GNSS_Module::GNSSIO::PortCommand &&
               module.gnssIO->commandQueue.empty();
      },
      60));

  const std::string goodAddress = "127.0.9.9";
  const int goodTcp = ConnectLoopback(own.Port, "127.0.0.1", goodAddress);
  ASSERT_GE(goodTcp, 0);
  fds.push_back(goodTcp);
  const int goodUdp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  fds.push_back(goodUdp);
  sockaddr_storage goodSource{};
  ASSERT_EQ(bind(goodUdp, reinterpret_cast<sockaddr*>(&goodSource), MakeAddress(goodAddress, 0, goodSource)), 0);
  sockaddr_storage udpTarget{};
  const socklen_t udpTargetLength = MakeAddress("127.0.0.1", datagrams.Port, udpTarget);

  std::vector<std::string> network;
  for (int host = 1; host <= 8; ++host) network.push_back("127.0.5." + std::to_string(host));
  struct Case {
    const char* name;
    std::vector<std::string> addresses;  // TCP flood on channel 1 from each
    int connections;
    const char* datagramsFrom;  // a datagram flood on channel 3 from here
    bool goodByDatagram;        // the well-behaved peer types on channel 3
  };
  const Case cases[] = {
      {"one address, 4 connections", {"127.0.3.3"}, 4, nullptr, false},
      {"one address, 24 connections", {"127.0.3.3"}, 24, nullptr, false},
      {"8 addresses of one network, 3 connections each", network, 3, nullptr, false},
      {"datagrams from one address on the good peer's own channel", {}, 0, "127.0.6.6", true},
  };
  constexpr int kGoodLines = 8;
  const double kInterval = 1.0;  // a line a second
  for (const Case& c : cases) {
    const std::size_t at = static_cast<std::size_t>(&c - cases);
    SCOPED_TRACE(c.name);
    auto flood = std::make_unique<Flood>();
    flood->Tcp(flooded.Port, c.addresses, c.connections);
    if (c.datagramsFrom != nullptr) flood->Udp(datagrams.Port, c.datagramsFrom);
    // The flood has filled what it may before the first good line.
    ASSERT_TRUE(RunLoopUntil([&] { return Waiting() >= 64; }, 30)) << Waiting();
    StallMeter meter;
    zdaLate = 0;

    std::vector<std::string> good;
    auto through = [&] {
      const std::vector<std::string> commands = board.Commands();
      std::size_t n = 0;
      for (const std::string& line : good) n += std::find(commands.begin(), commands.end(), line) != commands.end();
      return n;
    };
    for (int n = 0; n < kGoodLines; ++n) {
      char line[64];
      std::snprintf(line, sizeof line, "good-%zu-%d", at, n);
      good.emplace_back(line);
      const std::string text = good.back() + (c.goodByDatagram ? "" : "\r\n");
      if (c.goodByDatagram)
        ASSERT_EQ(sendto(goodUdp, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&udpTarget), udpTargetLength),
                  static_cast<ssize_t>(text.size()));
      else
        ASSERT_EQ(::send(goodTcp, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
      const auto sent = std::chrono::steady_clock::now();
      RunLoopUntil([&] { return SecondsSince(sent) >= kInterval; }, kInterval + 1);
    }
    // Taken before the test reads the board's commands: reading them is the
    // test's own work between loop passes, and the meter would count it.
    const double longest = meter.Longest();
    RunLoopUntil([&] { return through() == good.size(); }, 30);
    std::printf("[ figures  ] %s: %zu of %d lines of the well-behaved peer reached the board (%zu flood sockets); "
                "longest loop pass %.3f s, board's time read %.3f s late\n",
                c.name, through(), kGoodLines, flood->connections(), longest, zdaLate);
    EXPECT_EQ(through(), good.size());
    EXPECT_LT(longest, 1.0);
    EXPECT_LT(zdaLate, 2.0);
    flood.reset();
    ASSERT_TRUE(RunLoopUntil([&] { return Waiting() == 0; }, 60)) << Waiting();
  }
}
