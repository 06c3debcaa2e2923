/*
 * Opens, connects and drives TCP and UDP sockets, with one set of calls that return at once and
 * another that waits. A non-blocking connect to a name takes several calls: the first starts an
 * asynchronous lookup in a process-wide record cache, and a later one finds the finished record,
 * copies its address and connects. Both UDP openers walk the resolved addresses through one
 * template and differ in the step they try on each socket. Timed sends and receives poll against
 * one fixed deadline and then transfer without blocking, so that retries cannot stretch the
 * time-out.
 */
#include "Vandra_Utilities_Network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>

#include "Vandra_Logger.h"
#include "Vandra_Utilities_DNS.h"

namespace Vandra {

namespace Utilities_Network_Staitc_Variable {
// An array of pointers, not of records: growing it may move the array, but each record keeps its
// address, which a running lookup and its completion signal both rely on.
struct gaicb** reqs = nullptr;
int nreqs = 0;
}  // namespace Utilities_Network_Staitc_Variable

namespace {

namespace cache = Utilities_Network_Staitc_Variable;

// F_SETFL replaces the whole flag set, so the current flags are read first and kept.
int MakeNonblocking(int fd) { return fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Whole milliseconds on a clock that setting the system time does not move: 12 s and 345678901 ns
// give 12345.
int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Index of the cached record for host, or -1.
int FindRecord(const std::string& host) {
  // The match is exact, so two spellings of one name that differ in case get separate records.
  for (int i = 0; i < cache::nreqs; ++i)
    if (host == cache::reqs[i]->ar_name) return i;
  return -1;
}

// Numeric text of the first address of a finished lookup; false when it
// can't be converted.
bool FirstAddressText(const struct gaicb* req, char* text, size_t size) {
  const addrinfo* ai = req->ar_result;
  if (ai == nullptr) {
    fprintf(stderr, "getnameinfo() failed: %s\n", gai_strerror(EAI_NONAME));
    return false;
  }
  // NI_NUMERICHOST makes this a plain conversion; without it a reverse lookup could block the
  // caller.
  int rc = getnameinfo(ai->ai_addr, ai->ai_addrlen, text, static_cast<socklen_t>(size), nullptr, 0, NI_NUMERICHOST);
  if (rc != 0) {
    fprintf(stderr, "getnameinfo() failed: %s\n", gai_strerror(rc));
    return false;
  }
  return true;
}

// Starts the asynchronous lookup of one record; completion comes as a
// queued SIGRTMIN carrying the record's address.
void StartLookup(struct gaicb* req) {
  printf("call getaddrinfo_a %s\r\n", Utilities_String::EscapeControlBytes(req->ar_name).c_str());
  struct gaicb* list[1] = {req};
  struct sigevent sev {};
  sev.sigev_notify = SIGEV_SIGNAL;
  sev.sigev_signo = SIGRTMIN;
  // The signal hands this pointer back, and GetHost_isRecord can tell whether such a pointer
  // belongs to the cache.
  sev.sigev_value.sival_ptr = req;
  int rc = getaddrinfo_a(GAI_NOWAIT, list, 1, &sev);
  if (rc != 0) fprintf(stderr, "getaddrinfo_a() failed: %s\n", gai_strerror(rc));
}

}  // namespace

int Utilities_Network::Disconnect(int* fd) {
  // *fd is cleared even when close fails: Linux has usually released the number by then, and a
  // second close could hit a descriptor opened since.
  int rc = ::close(*fd);
  *fd = -1;
  return rc;
}

int Utilities_Network::Accept(int listenFd) {
  // The IPv6 structure is large enough for an IPv4 peer as well. The address is not passed on;
  // PeerAddress asks the socket for it again.
  sockaddr_in6 peer{};
  socklen_t len = sizeof peer;
  // Setting close-on-exec in the same call leaves no gap in which a fork and exec elsewhere could
  // inherit the connection. Linux does not carry the listener's non-blocking mode over to the new
  // socket.
  int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  if (fd < 0) {
    perror("accept failed");
    return -1;
  }
  return fd;
}

std::string Utilities_Network::PeerAddress(int fd) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return "";
  return AddressText(peer);
}

std::string Utilities_Network::AddressText(const sockaddr_storage& peer) {
  char text[INET6_ADDRSTRLEN] = {};
  if (peer.ss_family == AF_INET6) {
    const auto* a6 = reinterpret_cast<const sockaddr_in6*>(&peer);
    if (IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr)) {
      in_addr a4{};
      memcpy(&a4, a6->sin6_addr.s6_addr + 12, sizeof a4);
      return inet_ntop(AF_INET, &a4, text, sizeof text) != nullptr ? text : "";
    }
    return inet_ntop(AF_INET6, &a6->sin6_addr, text, sizeof text) != nullptr ? text : "";
  }
  if (peer.ss_family == AF_INET) {
    const auto* a4 = reinterpret_cast<const sockaddr_in*>(&peer);
    return inet_ntop(AF_INET, &a4->sin_addr, text, sizeof text) != nullptr ? text : "";
  }
  return "";
}

int Utilities_Network::Listen(int* fd, int port) {
  // Room for either family, so that one bind call below serves both branches. The IPv4 branch is
  // taken only when the IPv6 socket cannot be created, not when its bind fails.
  sockaddr_storage addr{};
  socklen_t addr_len = 0;
  *fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (*fd >= 0) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
    a6->sin6_family = AF_INET6;
    a6->sin6_addr = in6addr_any;
    a6->sin6_port = htons(static_cast<uint16_t>(port));
    addr_len = sizeof(sockaddr_in6);
  } else {
    fprintf(stderr, "IPv6 not active, falling back to IPv4...\n");
    *fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (*fd < 0) {
      perror("socket failed");
      return -1;
    }
    auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
    a4->sin_family = AF_INET;
    a4->sin_addr.s_addr = htonl(INADDR_ANY);
    a4->sin_port = htons(static_cast<uint16_t>(port));
    addr_len = sizeof(sockaddr_in);
  }
  int on = 1;
  // Must come before bind: it lets a restarted program take the port again while old connections
  // still sit in TIME_WAIT.
  setsockopt(*fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // The default linger stays: a reply written just before close (an HTTP
  // answer, a caster's refusal) must reach the peer, not be cut by a reset.
  MakeNonblocking(*fd);
  if (bind(*fd, reinterpret_cast<sockaddr*>(&addr), addr_len) < 0) {
    perror("bind failed");
    return -1;
  }
  if (::listen(*fd, 128) < 0) {
    perror("listen failed");
    return -1;
  }
  return 1;
}

namespace {

// Listen_UDP and Connect_UDP: the first address of the lookup on which
// `attach` (bind or connect) succeeds; the others are closed.
template <typename Attach>
int FirstUsable(int* fd, const char* host, int port, int flags, const char* none_message, Attach attach) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = flags;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  int rc = getaddrinfo(host, service.c_str(), &hints, &list);
  if (rc != 0) {
    fprintf(stderr, "getaddrinfo: %s\n", gai_strerror(rc));
    return -1;
  }
  // Every failed try leaves s at -1, so after the loop its value alone tells whether an address
  // worked.
  int s = -1;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    s = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (s < 0) continue;
    if (attach(s, ai) == 0) break;
    ::close(s);
    s = -1;
  }
  freeaddrinfo(list);
  *fd = s;
  if (s < 0) {
    fprintf(stderr, "%s", none_message);
    return -1;
  }
  return s;
}

}  // namespace

int Utilities_Network::Listen_UDP(int* fd, int port) {
  // A null host together with AI_PASSIVE resolves to the wildcard address, so the socket receives
  // on all interfaces.
  int s = FirstUsable(fd, nullptr, port, AI_PASSIVE, "Could not bind\n",
                      [](int sock, const addrinfo* ai) { return bind(sock, ai->ai_addr, ai->ai_addrlen); });
  return s < 0 ? -1 : 1;
}

int Utilities_Network::Connect_UDP(int* fd, std::string host, int port) {
  // A numeric address must never reach the resolver (the loop calls this).
  const int flags = DNS::isIP(host) ? AI_NUMERICHOST : 0;
  int s = FirstUsable(fd, host.c_str(), port, flags, "Could not connect\n",
                      [](int sock, const addrinfo* ai) { return ::connect(sock, ai->ai_addr, ai->ai_addrlen); });
  if (s < 0) return -1;
  // Can wait until after connect, because connecting a datagram socket only records the peer and
  // exchanges no packets.
  MakeNonblocking(s);
  return s;
}

int Utilities_Network::Send_Nonblock(int fd, const char* data, int len) {
  // The flags act on this call alone, so it does not wait even on a blocking socket, and a peer
  // that hung up gives EPIPE instead of SIGPIPE. A short count is possible: with 300 of 1000 bytes
  // taken, the caller still has to send the other 700.
  ssize_t rc = send(fd, data, static_cast<size_t>(len), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (rc < 0) {
    // Saved first, since logging may change errno before the test below reads it.
    int err = errno;
    VLOG_200("", "Send_Nonblock fd:%d rc:%d errno:%d", fd, static_cast<int>(rc), err);
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return 0;
    return static_cast<int>(rc);
  }
  return static_cast<int>(rc);
}

int Utilities_Network::Recv_Nonblock(int fd, char* buf, int size) {
  int got = 0;
  // Reads until the buffer is full or the socket is empty. With 1500 bytes waiting and a size of
  // 4096, the first pass takes 1500, the second meets EAGAIN, and 1500 is returned. A close met
  // after some bytes still returns those bytes; the next call then reports 0.
  while (got < size) {
    ssize_t rc = recv(fd, buf + got, static_cast<size_t>(size - got), MSG_DONTWAIT);
    if (rc < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == EINTR) continue;
      return got;
    }
    if (rc == 0) return got;
    got += static_cast<int>(rc);
  }
  return got > 0 ? got : -1;
}

void Utilities_Network::GetHost_requests(std::string host) {
  DNS::HandleCompletions();
  int i = FindRecord(host);
  if (i >= 0) {
    struct gaicb* req = cache::reqs[i];
    int status = gai_error(req);
    // A record still in flight belongs to the resolver: it must be neither submitted again nor
    // have its result freed.
    if (status == EAI_INPROGRESS) {
      printf("ret == EAI_INPROGRESS\r\n");
      return;
    }
    if (status != 0) {
      printf("ret == error\r\n");
    } else {
      printf("ret == 0\r\n");
      printf("[%02d] %s: ", i, Utilities_String::EscapeControlBytes(req->ar_name).c_str());
      char text[NI_MAXHOST];
      if (!FirstAddressText(req, text, sizeof text)) {
        printf("GetHost ERROR!1 \r\n");
      } else {
        printf("host2[0]=%d, host2[1]=%d", text[0], text[1]);
        if (text[0] != '0') {
          printf("ret == OK\r\n");
          return;
        }
        printf("ret == 0.0.0.0\r\n");
      }
    }
    // A finished record is started again: its old answer goes first.
    if (req->ar_result != nullptr) {
      // Pointers handed out earlier by GetHost_find lead into this list, so they end here.
      // Clearing the field keeps the record from pointing at freed memory while the new lookup
      // runs.
      freeaddrinfo(req->ar_result);
      req->ar_result = nullptr;
    }
    StartLookup(req);
    return;
  }
  printf("ret == new\r\n");
  auto** grown =
      static_cast<struct gaicb**>(realloc(cache::reqs, sizeof(struct gaicb*) * static_cast<size_t>(cache::nreqs + 1)));
  // A failed realloc leaves the old array valid, so the cache stays as it was.
  if (grown == nullptr) return;
  cache::reqs = grown;
  // Zeroed, so the record has no service and no hints; the answer therefore carries port 0, and
  // the connecting code fills in the port.
  auto* req = static_cast<struct gaicb*>(calloc(1, sizeof(struct gaicb)));
  if (req == nullptr) return;
  // The lookup reads the name after this function has returned, when the host parameter is gone,
  // so the record needs its own copy.
  req->ar_name = strdup(host.c_str());
  // Entered before the lookup starts, so that a completion arriving at once already finds the
  // record in the cache.
  cache::reqs[cache::nreqs++] = req;
  StartLookup(req);
}

struct addrinfo* Utilities_Network::GetHost_find(std::string host) {
  int i = FindRecord(host);
  if (i < 0) {
    printf("GetHost ERROR!3 \r\n");
    return nullptr;
  }
  struct gaicb* req = cache::reqs[i];
  printf("[%02d] %s: ", i, Utilities_String::EscapeControlBytes(req->ar_name).c_str());
  int status = gai_error(req);
  // A lookup still running has a non-zero status too, so it gives null just as a failed one does.
  if (status != 0) {
    printf("%s\r\n", gai_strerror(status));
    printf("GetHost ERROR!2 \r\n");
    return nullptr;
  }
  char text[NI_MAXHOST];
  if (!FirstAddressText(req, text, sizeof text)) {
    printf("GetHost ERROR!1 \r\n");
    return nullptr;
  }
  printf("%s\r\n", text);
  // The list stays the cache's property: callers must not free it, and should copy what they need
  // before the name is requested again.
  return req->ar_result;
}

bool Utilities_Network::GetHost_isRecord(const struct gaicb* request) {
  // Compares addresses only and does not read through the argument, so a stale or foreign pointer
  // can be tested.
  for (int i = 0; i < cache::nreqs; ++i)
    if (cache::reqs[i] == request) return true;
  return false;
}

int Utilities_Network::Connect_NonblockHost(int* fd, const char* host, int port) {
  *fd = -1;
  sockaddr_storage target{};
  socklen_t target_len = 0;
  auto* a4 = reinterpret_cast<sockaddr_in*>(&target);
  auto* a6 = reinterpret_cast<sockaddr_in6*>(&target);
  // Numeric forms are tried first, so an address in text form does not enter the lookup cache.
  if (inet_pton(AF_INET, host, &a4->sin_addr) == 1) {
    a4->sin_family = AF_INET;
    a4->sin_port = htons(static_cast<uint16_t>(port));
    target_len = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, host, &a6->sin6_addr) == 1) {
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(static_cast<uint16_t>(port));
    target_len = sizeof(sockaddr_in6);
  } else {
    // For a new name this starts the lookup, and the next line usually finds it unfinished, so the
    // call returns -1. The caller has to try again later; once the answer is in, the same call
    // goes on to connect.
    GetHost_requests(host);
    addrinfo* ai = GetHost_find(host);
    if (ai == nullptr || ai->ai_addrlen > sizeof target) return -1;
    // Works on a copy, so that setting the port leaves the cached address unchanged for other
    // connections to the same host.
    memcpy(&target, ai->ai_addr, ai->ai_addrlen);
    target_len = ai->ai_addrlen;
    if (target.ss_family == AF_INET)
      a4->sin_port = htons(static_cast<uint16_t>(port));
    else if (target.ss_family == AF_INET6)
      a6->sin6_port = htons(static_cast<uint16_t>(port));
    else
      return -1;
  }
  int s = socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Descriptor 0 is given back and treated as a failure, so a success is always a positive number.
  if (s == 0) ::close(s);
  if (s <= 0) return -1;
  MakeNonblocking(s);
  // EINPROGRESS is the normal answer here: the handshake goes on in the background, and its
  // outcome shows once the socket turns writable.
  if (::connect(s, reinterpret_cast<sockaddr*>(&target), target_len) == 0 || errno == EINPROGRESS) {
    *fd = s;
    return s;
  }
  ::close(s);
  return -1;
}

int Utilities_Network::Connect(int* fd, std::string host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  // A failed lookup and a failed connection both give 0, without a message. Both steps block, and
  // each further address adds its own connect wait.
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) return 0;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    int s = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (s < 0) continue;
    if (::connect(s, ai->ai_addr, ai->ai_addrlen) == 0) {
      *fd = s;
      freeaddrinfo(list);
      return 1;
    }
    ::close(s);
  }
  freeaddrinfo(list);
  return 0;
}

namespace {

// One wait of the timed functions: poll (descriptors of any number) for
// `events` until the deadline on the monotonic clock. 1 ready, 0 timed out,
// -1 failed (errno set), -2 deadline already passed.
int WaitUntil(int fd, short events, int64_t deadline_ms) {
  // The time left is worked out anew for each wait: with a 5000 ms time-out and 3200 ms used, the
  // next poll gets 1800. A time-out of zero or less ends here, before any poll.
  int64_t left = deadline_ms - MonotonicMs();
  if (left <= 0) return -2;
  pollfd p{};
  p.fd = fd;
  p.events = events;
  // poll takes an int, so longer waits are cut to its maximum, about 24.8 days.
  int rc = poll(&p, 1, left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left));
  if (rc < 0) return -1;
  // A hang-up or socket error also counts as ready; the send or receive that follows then reports
  // it.
  return rc == 0 ? 0 : 1;
}

}  // namespace

int Utilities_Network::Send_Timeout(int* fd, const char* data, int len, int timeout) {
  // Widened before multiplying: 3000000 seconds times 1000 would overflow a 32-bit int.
  return Send_Timeout_ms(fd, data, len, static_cast<int64_t>(timeout) * 1000);
}

int Utilities_Network::Send_Timeout_ms(int* fd, const char* data, int len, int64_t timeout_ms) {
  // One deadline covers the whole buffer, not each piece. When it passes, -1 does not tell how
  // many bytes had already gone out.
  const int64_t deadline = MonotonicMs() + timeout_ms;
  int sent = 0;
  while (sent < len) {
    int w = WaitUntil(*fd, POLLOUT, deadline);
    if (w == -2) {
      std::cerr << "Network_Send_Timeout: 发送超时" << std::endl;
      return -1;
    }
    if (w == 0) {
      std::cerr << "Network_Send_Timeout: select超时" << std::endl;
      return -1;
    }
    if (w < 0) {
      if (errno == EINTR) continue;
      std::cerr << "Network_Send_Timeout: select error, errno=" << errno << std::endl;
      return -1;
    }
    // Only what fits now: a blocking send of the rest could outlast the
    // time-out on a peer that stopped reading. A peer that hung up is an
    // error here, not a SIGPIPE for a worker thread that left it unblocked.
    ssize_t rc = send(*fd, data + sent, static_cast<size_t>(len - sent), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (rc >= 0) {
      // If 4096 of 10000 bytes were taken, the next pass sends the remaining 5904 from offset
      // 4096.
      sent += static_cast<int>(rc);
      continue;
    }
    // When the buffer space has gone again, the loop returns to poll rather than spinning, still
    // under the same deadline.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    std::cerr << "Network_Send_Timeout: send error, errno=" << errno << std::endl;
    return -1;
  }
  return sent;
}

int Utilities_Network::Recv_Timeout(int* fd, char* buf, int size, int timeout) {
  return Recv_Timeout_ms(fd, buf, size, static_cast<int64_t>(timeout) * 1000);
}

int Utilities_Network::Recv_Timeout_ms(int* fd, char* buf, int size, int64_t timeout_ms) {
  const int64_t deadline = MonotonicMs() + timeout_ms;
  for (;;) {
    int w = WaitUntil(*fd, POLLIN, deadline);
    if (w == -2) {
      std::cerr << "Network_Recv_Timeout: 超时未收到数据" << std::endl;
      return -1;
    }
    if (w < 0) {
      if (errno == EINTR) continue;
      std::cerr << "Network_Recv_Timeout: select error, errno=" << errno << std::endl;
      return -1;
    }
    if (w == 0) {
      std::cerr << "Network_Recv_Timeout: select超时" << std::endl;
      return -1;
    }
    // poll can report data that is then not there; without MSG_DONTWAIT a blocking socket would
    // wait here past the deadline.
    ssize_t rc = recv(*fd, buf, static_cast<size_t>(size), MSG_DONTWAIT);
    // The first data to arrive ends the call, so the count may be below size; a caller that needs
    // a full message must loop.
    if (rc >= 0) return static_cast<int>(rc);
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    std::cerr << "Network_Recv_Timeout: recv error, errno=" << errno << std::endl;
    return -1;
  }
}

}  // namespace Vandra
