/*
 * Sends one ICMP echo request over a raw IPv4 socket and waits a limited time for the matching
 * reply. The string and C-string entry points both end in Ping_Sync_Within, which builds the
 * packet, sends it and reads until a packet passes Answers() or the deadline goes by. Replies are
 * matched by peer address, process identifier and a sequence number from a counter shared by all
 * threads, so concurrent pings need no lock. Each call opens and closes its own socket and blocks
 * its caller meanwhile.
 */
#include "NetworkUtilities.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "NetworkValues.h"

namespace Vandra_Module {

namespace {

constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kEchoReply = 0;
constexpr size_t kEchoLength = 8;  // type, code, checksum, identifier, sequence number; no payload

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor twice, the second time perhaps after another thread had
  // been given that number.
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// A new number for every echo of the process, so that a reply to an earlier
// echo (or to another thread's) is never taken for this one's.
uint16_t NextSequence() {
  static std::atomic<uint16_t> last{0};
  // fetch_add returns the old value, so the first echo gets 1; after 65535 the cast wraps to 0.
  return static_cast<uint16_t>(last.fetch_add(1) + 1);
}

// Only the low 16 bits of the process id fit the field: 70000 becomes 4464.
uint16_t Identifier() { return static_cast<uint16_t>(getpid()); }

// Whether one received IPv4 packet answers the echo (identifier and sequence
// number compared in the machine's byte order, as they were sent).
bool Answers(const uint8_t* packet, size_t length, const sockaddr_in& from, const in_addr& to, uint16_t sequence) {
  if (from.sin_family != AF_INET || from.sin_addr.s_addr != to.s_addr) return false;
  if (length < 1) return false;
  // A raw IPv4 socket delivers the IP header too. Its low four bits count 32-bit words: 0x45 gives
  // 5 * 4 = 20, so at least 28 bytes must have arrived.
  const size_t header = static_cast<size_t>(packet[0] & 0x0F) * 4;
  if (header < 20 || length < header + kEchoLength) return false;
  const uint8_t* icmp = packet + header;
  if (icmp[0] != kEchoReply || icmp[1] != 0) return false;
  uint16_t identifier;
  uint16_t number;
  std::memcpy(&identifier, icmp + 4, sizeof identifier);
  std::memcpy(&number, icmp + 6, sizeof number);
  return identifier == Identifier() && number == sequence;
}

timeval ToTimeval(std::chrono::milliseconds timeout) {
  // A zero timeval would mean "wait forever" to SO_RCVTIMEO, hence at least 1 ms. 1500 ms becomes
  // 1 s and 500000 us.
  const long long ms = timeout.count() > 0 ? timeout.count() : 1;
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return tv;
}

}  // namespace

bool NetworkUtilities::Ping_Sync(const std::string& address, const std::string& interface, int timeoutSeconds) {
  return C_Ping_Sync(address.c_str(), interface.c_str(), timeoutSeconds);
}

bool NetworkUtilities::C_Ping_Sync(const char* address, const char* interface, int timeoutSeconds) {
  return Ping_Sync_Within(address, interface, std::chrono::seconds(timeoutSeconds));
}

bool NetworkUtilities::Ping_Sync_Within(const char* address, const char* interface,
                                        std::chrono::milliseconds timeout) {
  const Socket sock(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (sock.fd() < 0) {
    perror("socket");
    return false;
  }
  // A null interface leaves the choice to the routing table; an empty name fails, and that is what
  // Ping_Sync passes for an empty string.
  if (interface != nullptr) {
    char name[IFNAMSIZ] = {};
    std::strncpy(name, interface, IFNAMSIZ - 1);
    if (name[0] == '\0' || if_nametoindex(name) == 0) return false;
    if (setsockopt(sock.fd(), SOL_SOCKET, SO_BINDTODEVICE, name, static_cast<socklen_t>(std::strlen(name) + 1)) < 0) {
      perror("setsockopt");
      return false;
    }
  }
  const timeval tv = ToTimeval(timeout);
  if (setsockopt(sock.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) < 0) {
    perror("setsockopt");
    return false;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  if (address == nullptr || inet_pton(AF_INET, address, &to.sin_addr) != 1) {
    std::fprintf(stderr, "inet_pton: \"%s\" is not a dotted IPv4 address\n",
                 NetworkValues::Printable(address == nullptr ? "" : address).c_str());
    return false;
  }

  const uint16_t identifier = Identifier();
  const uint16_t sequence = NextSequence();
  uint8_t request[kEchoLength] = {kEchoRequest, 0, 0, 0};
  std::memcpy(request + 4, &identifier, sizeof identifier);
  std::memcpy(request + 6, &sequence, sizeof sequence);
  // The sum is taken while the checksum field is still zero, so every other field must be filled
  // in before this.
  const uint16_t sum = checksum(request, sizeof request);
  std::memcpy(request + 2, &sum, sizeof sum);
  if (sendto(sock.fd(), request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) <= 0) {
    perror("sendto");
    return false;
  }

  using Clock = std::chrono::steady_clock;
  // One fixed deadline covers all rounds, so unrelated ICMP traffic can't prolong the wait.
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{sock.fd(), POLLIN, 0};
    // Rounded up, so that the last wait does not spin at 0 ms.
    const int polled = poll(&ready, 1, static_cast<int>(left.count()) + 1);
    if (polled < 0) {
      if (errno == EINTR) continue;
      perror("poll");
      return false;
    }
    if (polled == 0) continue;
    // Longer packets are cut off, which does no harm: the fields compared lie within the first 68
    // bytes, even behind the longest IP header (60).
    uint8_t packet[1024];
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    const ssize_t got =
        recvfrom(sock.fd(), packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) {
      perror("recvfrom");
      return false;
    }
    if (Answers(packet, static_cast<size_t>(got), from, to.sin_addr, sequence)) return true;
  }
}

uint16_t NetworkUtilities::checksum(const void* buffer, int length) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  uint32_t sum = 0;
  int at = 0;
  for (; at + 1 < length; at += 2) {
    uint16_t word;
    std::memcpy(&word, bytes + at, sizeof word);
    sum += word;
  }
  if (at < length) sum += bytes[at];
  // Folds the carries back in, twice because the first fold can carry again: 0x1FFFF gives
  // 0x10000, then 0x10001, whose low half inverted is 0xFFFE.
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum += sum >> 16;
  return static_cast<uint16_t>(~sum & 0xFFFF);
}

}  // namespace Vandra_Module
