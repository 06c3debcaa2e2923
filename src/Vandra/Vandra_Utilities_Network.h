#pragma once
// Plain functions over BSD sockets, shared by the event-loop sockets
// (non-blocking listen, accept, connect, send and receive) and the blocking
// TCP client of worker threads (blocking connect, timed send and receive).
//
// Contract:
// - Everything runs on the calling thread without locks. The host-name cache
//   behind Connect_NonblockHost (GetHost_requests, GetHost_find) is used on
//   the event-loop thread only; the system library's resolver threads fill
//   its records, which are read through gai_error.
// - Descriptors are plain ints, -1 meaning none. The caller owns every
//   descriptor these functions hand out and closes it with Disconnect.
// - Failures are return values plus a printf-style line on standard output
//   or standard error (Send_Nonblock's through the logger); nothing retries
//   by itself.
// - Every socket made here is close-on-exec, so that child programs never
//   keep a connection of the station alive.

#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace Vandra {

// The lookup cache of Connect_NonblockHost: heap records appended for each
// new host name, never removed or freed (the resolver may still write them).
namespace Utilities_Network_Staitc_Variable {
extern struct gaicb** reqs;
extern int nreqs;
}  // namespace Utilities_Network_Staitc_Variable

class Utilities_Network {
 public:
  // Closes *fd, sets it to -1 and returns what close returned.
  static int Disconnect(int* fd);
  // The accepted connection's descriptor (blocking), or -1.
  static int Accept(int listenFd);
  // The numeric address of a connected socket's peer ("" when unknown); an
  // IPv4 peer of a dual-stack socket reads as its IPv4 address.
  static std::string PeerAddress(int fd);
  // The same for a socket address (a datagram's sender).
  static std::string AddressText(const sockaddr_storage& address);
  // A non-blocking TCP listener on every address (IPv6 dual stack, or IPv4
  // when IPv6 is missing), backlog 128. 1 when listening, -1 on failure; on
  // a bind or listen failure the socket stays open in *fd for the caller.
  static int Listen(int* fd, int port);
  // A UDP socket bound to the port on the first local address that binds.
  // 1, or -1 with *fd = -1.
  static int Listen_UDP(int* fd, int port);
  // A non-blocking UDP socket connected to host:port. A name is looked up
  // here, blocking: the event loop's UDP client hands in only numeric
  // addresses. The descriptor, or -1 with *fd = -1.
  static int Connect_UDP(int* fd, std::string host, int port);
  // Bytes sent; 0 when the socket can't take data now; negative on another
  // error (logged at level 200).
  static int Send_Nonblock(int fd, const char* data, int len);
  // Drains up to size bytes: bytes read (over 0); -1 when nothing was
  // waiting; 0 when the peer closed or an error came before any byte.
  static int Recv_Nonblock(int fd, char* buf, int size);
  // Starts (or restarts after a failure) the cached lookup of host.
  static void GetHost_requests(std::string host);
  // The first address record of host's finished lookup, or null.
  static struct addrinfo* GetHost_find(std::string host);
  // True when request is one of the cache's own records.
  static bool GetHost_isRecord(const struct gaicb* request);
  // Non-blocking TCP connect to a numeric address or a cached name. The
  // descriptor while the connection is under way or made, else -1.
  static int Connect_NonblockHost(int* fd, const char* host, int port);
  // Blocking connect to host:port; 1 with the descriptor in *fd, or 0 with
  // *fd untouched.
  static int Connect(int* fd, std::string host, int port);
  // Sends all len bytes within timeout seconds (monotonic clock). The length,
  // or -1 on time-out or error.
  static int Send_Timeout(int* fd, const char* data, int len, int timeout);
  // One receive within timeout seconds: bytes received (0 when the peer
  // closed), or -1 on time-out or error.
  static int Recv_Timeout(int* fd, char* buf, int size, int timeout);
  // The same two with the time-out in milliseconds.
  static int Send_Timeout_ms(int* fd, const char* data, int len, std::int64_t timeout_ms);
  static int Recv_Timeout_ms(int* fd, char* buf, int size, std::int64_t timeout_ms);
};

}  // namespace Vandra
