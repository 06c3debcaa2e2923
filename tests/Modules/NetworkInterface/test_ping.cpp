// One ICMP echo over a chosen link of the test network: a peer whose kernel
// answers, and a peer whose kernel keeps quiet while a raw socket of the
// test answers in its place: foreign packets first (another program's
// reply, a late reply to an earlier echo, a destination-unreachable), or
// nothing but such packets.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NetworkSandbox.h"
#include "NetworkUtilities.h"

using station_test::NetworkSandboxTest;
using station_test::TestNetwork;
using Vandra_Module::NetworkUtilities;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr std::chrono::milliseconds kWait{300};

// Answers each echo request arriving at the peer "crafted" in place of its
// kernel with the packets given, in order, and keeps the requests it saw.
class Responder {
 public:
  enum Packet {
    OtherIdentifier,  // an echo reply to another program's ping
    EarlierSequence,  // a late reply to this process's previous echo
    Unreachable,      // "host unreachable" quoting the request
    Reply,            // the answer
  };

  Responder(int fd, std::vector<Packet> answer) : fd_(fd), answer_(std::move(answer)), thread_([this] { Run(); }) {}
  ~Responder() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }

  std::vector<Bytes> Requests() {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
  }

 private:
  static uint16_t Word(const uint8_t* at) {
    uint16_t w;
    std::memcpy(&w, at, 2);
    return w;
  }
  static Bytes Icmp(uint8_t type, uint8_t code, uint16_t identifier, uint16_t sequence, const Bytes& tail = {}) {
    Bytes packet = {type, code, 0, 0, 0, 0, 0, 0};
    std::memcpy(&packet[4], &identifier, 2);
    std::memcpy(&packet[6], &sequence, 2);
    packet.insert(packet.end(), tail.begin(), tail.end());
    const uint16_t sum = NetworkUtilities::checksum(packet.data(), static_cast<int>(packet.size()));
    std::memcpy(&packet[2], &sum, 2);
    return packet;
  }
  void Send(const Bytes& packet, const sockaddr_in& to) {
    sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

  void Run() {
    while (!stop_) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 20) <= 0) continue;
      uint8_t buffer[1024];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t got = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (got <= 0) continue;
      const size_t header = static_cast<size_t>(buffer[0] & 0x0F) * 4;
      if (static_cast<size_t>(got) < header + 8 || buffer[header] != 8) continue;  // echo requests only
      const uint8_t* icmp = buffer + header;
      {
        std::lock_guard<std::mutex> guard(lock_);
        requests_.emplace_back(icmp, static_cast<const uint8_t*>(buffer + got));
      }
      const uint16_t identifier = Word(icmp + 4);
      const uint16_t sequence = Word(icmp + 6);
      for (Packet packet : answer_) {
        switch (packet) {
          case OtherIdentifier: Send(Icmp(0, 0, static_cast<uint16_t>(identifier + 1), sequence), from); break;
          case EarlierSequence: Send(Icmp(0, 0, identifier, static_cast<uint16_t>(sequence - 1)), from); break;
          case Unreachable: Send(Icmp(3, 1, 0, 0, Bytes(buffer, buffer + header + 8)), from); break;
          case Reply: Send(Icmp(0, 0, identifier, sequence), from); break;
        }
      }
    }
  }

  int fd_;
  std::vector<Packet> answer_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<Bytes> requests_;
  std::thread thread_;
};

class Ping : public NetworkSandboxTest {
 protected:
  void SetUp() override {
    NetworkSandboxTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(net.Add("eth0", "answering", "10.46.1.2/24", "10.46.1.1/24"));
    ASSERT_TRUE(net.Add("eth1", "crafted", "10.46.2.2/24", "10.46.2.1/24"));
    TestNetwork::Exec("crafted", "echo 1 > /proc/sys/net/ipv4/icmp_echo_ignore_all");
    ASSERT_EQ(TestNetwork::Exec("crafted", "cat /proc/sys/net/ipv4/icmp_echo_ignore_all"), "1\n");
  }

  static int CraftedSocket() { return TestNetwork::SocketIn("crafted", AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP); }
};

}  // namespace

TEST_F(Ping, AnsweredOnlyThroughTheRightLinkAndByARealPeer) {
  struct Case {
    const char* what;
    const char* address;
    const char* interface;  // null: unbound
    bool answered;
  } cases[] = {
      {"the peer's kernel answers", "10.46.1.1", "eth0", true},
      {"unbound, the route picks the link", "10.46.1.1", nullptr, true},
      {"through a link that does not lead there", "10.46.1.1", "eth1", false},
      {"nobody holds the address", "10.46.1.99", "eth0", false},
      {"a peer whose kernel keeps quiet", "10.46.2.1", "eth1", false},
      {"no such interface", "10.46.1.1", "eth9", false},
      {"an empty interface name", "10.46.1.1", "", false},
      {"not dotted IPv4", "10.46.1", "eth0", false},
      {"a host name is no address", "localhost", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(NetworkUtilities::Ping_Sync_Within(c.address, c.interface, kWait), c.answered);
  }
  // The whole-second forms, answered at once.
  EXPECT_TRUE(NetworkUtilities::Ping_Sync("10.46.1.1", "eth0", 1));
  EXPECT_TRUE(NetworkUtilities::C_Ping_Sync("10.46.1.1", "eth0", 1));
  EXPECT_FALSE(NetworkUtilities::Ping_Sync("10.46.1.1", "", 1)) << "an empty text names no interface";
}

TEST_F(Ping, OnlyTheReplyToThisEchoAnswersItWhateverComesFirst) {
  using R = Responder;
  const struct {
    const char* what;
    std::vector<R::Packet> answer;
    bool answered;
  } cases[] = {
      {"foreign packets, then the reply", {R::OtherIdentifier, R::EarlierSequence, R::Unreachable, R::Reply}, true},
      {"another identifier only", {R::OtherIdentifier}, false},
      {"the previous sequence number only", {R::EarlierSequence}, false},
      {"foreign packets, no reply", {R::OtherIdentifier, R::EarlierSequence, R::Unreachable}, false},
      {"the reply alone", {R::Reply}, true},
  };
  std::vector<Bytes> requests;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = CraftedSocket();
    ASSERT_GE(fd, 0);
    Responder responder(fd, c.answer);
    EXPECT_EQ(NetworkUtilities::Ping_Sync_Within("10.46.2.1", "eth1", kWait), c.answered);
    const std::vector<Bytes> seen = responder.Requests();
    ASSERT_EQ(seen.size(), 1u) << "the request reached the peer";
    requests.push_back(seen[0]);
  }

  // What went on the wire: 8 bytes, this process's identifier and a new
  // sequence number per echo, both in the machine's byte order (the first
  // echo's number travels as 01 00), and a checksum that makes the whole
  // sum to zero.
  const uint16_t pid = static_cast<uint16_t>(getpid());
  for (size_t i = 0; i < requests.size(); ++i) {
    const Bytes& r = requests[i];
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[0], 8);
    EXPECT_EQ(r[1], 0);
    EXPECT_EQ(r[4] | r[5] << 8, pid);
    EXPECT_EQ(r[6] | r[7] << 8, static_cast<int>(i + 1));
    EXPECT_EQ(NetworkUtilities::checksum(r.data(), 8), 0);
  }
}
