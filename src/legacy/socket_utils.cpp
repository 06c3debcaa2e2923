/*
 * Connects, reads and writes TCP sockets with time limits, and passes listening, accepting, UDP
 * and the non-blocking transfers on to Utilities_Network, remapping some results. The two connects
 * done here share one path through lookup, socket and connect start; one then waits for the
 * outcome, the other returns at once. The GetHost functions work by number on the framework's
 * shared request table, so a lookup must be in that table before it can be waited for or
 * cancelled.
 */
#include "socket_utils.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "Vandra_Utilities_Network.h"

using Vandra::Utilities_Network;
namespace lookups = Vandra::Utilities_Network_Staitc_Variable;

// Bounds, in milliseconds, only the wait for a started connection; the name lookup before it
// blocks for as long as the resolver takes.
int Network_ConnectLimitMs = 10000;

namespace {

// Closes a socket made here that is not handed out, and says so to the
// caller's descriptor variable.
int Fail(int* fd, int sock) {
  if (sock >= 0) ::close(sock);
  *fd = -1;
  return -1;
}

// Looks up host and port for a TCP connect (numeric addresses as such),
// opens a non-blocking socket for the first IPv4 or IPv6 result and starts
// connecting it. The socket, also stored in *fd, with the flags it had
// before in *oldFlags and *pending set while the connection is under way;
// or -1.
int OpenStreamSocket(int* fd, const char* host, int port, int* oldFlags, bool* pending) {
  *fd = -1;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, host, &v4) == 1) {
    hints.ai_family = AF_INET;
    hints.ai_flags |= AI_NUMERICHOST;
  } else if (inet_pton(AF_INET6, host, &v6) == 1) {
    hints.ai_family = AF_INET6;
    hints.ai_flags |= AI_NUMERICHOST;
  }
  const std::string service = std::to_string(port);
  addrinfo* list = nullptr;
  const int rc = getaddrinfo(host, service.c_str(), &hints, &list);
  if (rc != 0) {
    std::printf("Host not found --> %s\n", gai_strerror(rc));
    if (rc == EAI_SYSTEM) std::perror("getaddrinfo() failed");
    return -1;
  }
  // Only one result is tried: when its connect fails, later addresses of the same name are not
  // attempted.
  const addrinfo* pick = list;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET || ai->ai_family == AF_INET6) {
      pick = ai;
      break;
    }
  }
  int sock = socket(pick->ai_family, pick->ai_socktype | SOCK_CLOEXEC, pick->ai_protocol);
  if (sock <= 0) {
    freeaddrinfo(list);
    return Fail(fd, sock);
  }
  *fd = sock;
  *oldFlags = fcntl(sock, F_GETFL);
  fcntl(sock, F_SETFL, *oldFlags | O_NONBLOCK);
  const int connected = ::connect(sock, pick->ai_addr, pick->ai_addrlen);
  // Saved before freeaddrinfo, which may overwrite errno.
  const int error = errno;
  freeaddrinfo(list);
  // A connection made at once (loopback can do that) is as good as one
  // that completes later.
  *pending = connected != 0;
  if (connected != 0 && error != EINPROGRESS) return Fail(fd, sock);
  return sock;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Gathers up to length bytes over several recv calls. The limit applies to each recv, so data
// trickling in can keep the call going longer than ms. When time runs out, 60 bytes received of
// 100 wanted give 60, and none give -1.
int Linux_read(int sock, void* buffer, int length, int ms) {
  int flags = 0;
  if (ms > 0) {
    timeval limit{};
    limit.tv_sec = ms / 1000;
    limit.tv_usec = (ms % 1000) * 1000;
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  } else {
    flags = MSG_DONTWAIT;  // a time-out of 0 on the socket would mean "wait for ever"
  }
  auto* bytes = static_cast<char*>(buffer);
  int got = 0;
  while (got < length) {
    const ssize_t rc = recv(sock, bytes + got, static_cast<size_t>(length - got), flags);
    if (rc < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) got = -1;
      break;
    }
    if (rc == 0) return 0;
    got += static_cast<int>(rc);
  }
  return got == 0 ? -1 : got;
}

// Makes at most ten send attempts, partial sends included, so the result can be less than length,
// even 0. The socket's time-out is fixed at 100 ms; ms only sets the pause after a failed attempt,
// a tenth of it each time: 50 gives 5 ms, or 50 ms over ten failures.
int Linux_write(int sock, const void* data, int length, int ms) {
  timeval limit{};
  limit.tv_sec = 0;
  limit.tv_usec = 100000;
  setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  const auto* bytes = static_cast<const char*>(data);
  int sent = 0;
  for (int attempts = 0; sent < length && attempts < 10; ++attempts) {
    // A peer that hung up is an error here, not a SIGPIPE for the process.
    const ssize_t rc = send(sock, bytes + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
    if (rc < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
      if (ms > 0) usleep(static_cast<useconds_t>(ms) * 100);
      continue;
    }
    if (rc == 0) return -1;
    sent += static_cast<int>(rc);
  }
  return sent;
}

int Network_Connect(int* fd, const char* host, int port) {
  int oldFlags = 0;
  bool pending = false;
  const int sock = OpenStreamSocket(fd, host, port, &oldFlags, &pending);
  if (sock < 0) return -1;
  if (pending) {
    const int64_t deadline = NowMs() + Network_ConnectLimitMs;
    for (;;) {
      // Recomputed on each pass, so that a poll interrupted by a signal resumes with the time
      // left, not the full limit.
      const int64_t left = deadline - NowMs();
      if (left <= 0) return Fail(fd, sock);
      pollfd p{sock, POLLOUT, 0};
      const int rc = poll(&p, 1, static_cast<int>(left));
      if (rc > 0) break;
      if (rc == 0 || errno != EINTR) return Fail(fd, sock);
    }
    // poll also wakes when the connection was refused, so SO_ERROR has to tell success from
    // failure.
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return Fail(fd, sock);
  }
  fcntl(sock, F_SETFL, oldFlags);
  return sock;
}

// Returns while the connection may still be under way and leaves the socket non-blocking; the
// caller learns the outcome by waiting for writability and reading SO_ERROR.
int Network_Connect_Nonblock(int* fd, const char* host, int port) {
  int oldFlags = 0;
  bool pending = false;
  return OpenStreamSocket(fd, host, port, &oldFlags, &pending);
}

int Network_Connect_NonblockHost(int* fd, const char* host, int port) {
  return Utilities_Network::Connect_NonblockHost(fd, host, port);
}

int Network_Disconnect(int* fd) { return Utilities_Network::Disconnect(fd); }

int Network_Listen(int* fd, int port) {
  if (Utilities_Network::Listen(fd, port) == 1) return 1;
  if (*fd >= 0) Utilities_Network::Disconnect(fd);  // a socket that could not bind or listen
  *fd = -1;
  return -1;
}

int Network_Accept(int sock) { return Utilities_Network::Accept(sock); }

int Network_Listen_UDP(int* fd, int port) { return Utilities_Network::Listen_UDP(fd, port); }

int Network_Connect_UDP(int* fd, const char* host, int port) {
  return Utilities_Network::Connect_UDP(fd, host, port);
}

// The framework's negative results come out as 0, and its 0 for a non-empty send as -1, so here -1
// means try later.
int Network_Send_Nonblock(int sock, const void* data, int length) {
  const int rc = Utilities_Network::Send_Nonblock(sock, static_cast<const char*>(data), length);
  if (rc > 0) return rc;
  if (rc == 0) return length == 0 ? 0 : -1;  // the framework's "can't take data now"
  return 0;
}

int Network_Recv_Nonblock(int sock, void* buffer, int length) {
  return Utilities_Network::Recv_Nonblock(sock, static_cast<char*>(buffer), length);
}

void GetHost_requests(const char* host) { Utilities_Network::GetHost_requests(host); }

struct addrinfo* GetHost_find(const char* host) { return Utilities_Network::GetHost_find(host); }

namespace {

bool BadRequestNumber(int number) {
  if (number >= 0 && number < lookups::nreqs) return false;
  std::printf("Bad request number: %d\n", number);
  return true;
}

}  // namespace

void GetHost_wait(int number) {
  if (BadRequestNumber(number)) return;
  struct gaicb* request = lookups::reqs[number];
  const struct gaicb* const list[1] = {request};
  const int rc = gai_suspend(list, 1, nullptr);
  // EAI_ALLDONE means the request had already finished, which is no error: its status is still
  // printed below.
  if (rc != 0 && rc != EAI_ALLDONE) {
    std::printf("gai_suspend(): %s\n", gai_strerror(rc));
    return;
  }
  const int status = gai_error(request);
  if (status == EAI_INPROGRESS) return;
  std::printf("[%02d] %s: %s\n", number, request->ar_name, status == 0 ? "Finished" : gai_strerror(status));
}

// The printed text is gai_cancel's answer, so a request that could not be cancelled or was already
// done is reported as such; the table entry stays.
void GetHost_cancel(int number) {
  if (BadRequestNumber(number)) return;
  struct gaicb* request = lookups::reqs[number];
  const int rc = gai_cancel(request);
  std::printf("[%d] %s: %s\n", number, request->ar_name, gai_strerror(rc));
}

void GetHost_list() {
  for (int i = 0; i < lookups::nreqs; ++i) {
    const struct gaicb* request = lookups::reqs[i];
    std::printf("[%02d] %s: ", i, request->ar_name);
    // A request still in progress has a non-zero status too and takes the error line; ar_result is
    // read only after status 0.
    const int status = gai_error(const_cast<struct gaicb*>(request));
    if (status != 0) {
      std::printf("%s", gai_strerror(status));
      std::printf("GetHost ERROR!2 ret:%d\r\n", status);
      continue;
    }
    char text[NI_MAXHOST];
    const addrinfo* first = request->ar_result;
    const int rc = first == nullptr ? EAI_NONAME
                                    : getnameinfo(first->ai_addr, first->ai_addrlen, text, sizeof text, nullptr, 0,
                                                  NI_NUMERICHOST);
    if (rc != 0) {
      std::fprintf(stderr, "getnameinfo() failed: %s\n", gai_strerror(rc));
      continue;
    }
    std::printf("%s\r\n", text);
  }
}
