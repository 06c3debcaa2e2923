// UDPServer and UDPClient.
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "Vandra_AsyncStream_Network.h"
#include "Vandra_Logger.h"
#include "Vandra_Utilities_DNS.h"
#include "Vandra_Utilities_Network.h"
#include "Vandra_Utilities_String.h"

namespace Vandra {
namespace AsyncStream {

namespace {

// One datagram into the loop thread's scratch buffer, with its sender when
// asked: its size (0 for an empty one), or -1 with errno set.
ssize_t ReceiveDatagram(int fd, int size, std::vector<char>& scratch, sockaddr_storage* from = nullptr,
                        socklen_t* from_len = nullptr) {
  if (scratch.size() < static_cast<std::size_t>(size)) scratch.resize(static_cast<std::size_t>(size));
  ssize_t n;
  do {
    n = recvfrom(fd, scratch.data(), static_cast<std::size_t>(size), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(from),
                 from_len);
  } while (n < 0 && errno == EINTR);
  return n;
}

thread_local std::vector<char> datagram_scratch;

}  // namespace

// ---- UDPServer ----

UDPServer::UDPServer() {
  RecvEvent_Callback = [](std::string& buffer) {
    VLOG_200("", "RecvEvent %d Bytes\r\n", static_cast<int>(buffer.size()));
    buffer.clear();
  };
}

UDPServer::~UDPServer() {
  if (fd > 0) Server::close();
}

bool UDPServer::listen() {
  if (fd > 0) Server::disconnect();
  int r = Utilities_Network::Listen_UDP(&fd, port);
  listening = (r == 1);
  if (!listening) Server::disconnect();
  VLOG_300(name, "Network_Listen_UDP()=%d, port=%d, listening=%d fd=%d", r, port, listening ? 1 : 0, fd);
  return listening;
}

ssize_t UDPServer::Receive() {
  sockaddr_storage from{};
  socklen_t from_len = sizeof from;
  const ssize_t n = ReceiveDatagram(fd, read_size > 0 ? read_size : 65536, datagram_scratch, &from, &from_len);
  if (n < 0) return n;
  peer = from;
  peer_len = from_len;
  has_peer = true;
  return n;
}

std::string UDPServer::read() {
  const ssize_t n = Receive();
  return n > 0 ? std::string(datagram_scratch.data(), static_cast<std::size_t>(n)) : std::string();
}

int UDPServer::write(std::string data) { return SendTo(data.data(), data.size()); }

int UDPServer::SendTo(const char* data, std::size_t size) {
  // Before the first datagram there is nobody to answer.
  if (!has_peer) return -1;
  ssize_t n = sendto(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&peer), peer_len);
  return static_cast<int>(n);
}

int UDPServer::SendinBuffer() {
  // Before the first datagram there is nobody to answer; what the socket
  // does not take now is not kept either.
  int n = -1;
  if (has_peer) {
    bool failed = false;
    n = SendQueuedDatagrams(fd, reinterpret_cast<const sockaddr*>(&peer), peer_len, failed);
    if (failed && n == 0) n = -1;
  }
  DropQueued();
  return n;
}

void UDPServer::RecvEvent(std::string& buffer) {
  auto callback = RecvEvent_Callback;
  if (callback) callback(buffer);
}

void UDPServer::EPOLLIN_Event() {
  // As many datagrams as wait, up to read_event_max, each on its own (its
  // sender is the peer of its lines). One a pass let a flood fill the
  // socket's buffer, and the kernel then dropped every sender's datagrams
  // alike, a well-behaved peer's with the flood's.
  std::size_t taken = 0;
  while (taken < read_event_max) {
    if (fd <= 0) return;
    const ssize_t n = Receive();
    if (n < 0) return;  // none waits; an error of an earlier send is read once
    taken += static_cast<std::size_t>(n) + 1;
    if (n == 0) continue;  // an empty datagram says nothing
    recv_buffer.append(datagram_scratch.data(), static_cast<std::size_t>(n));
    RecvEvent(recv_buffer);
  }
  // The rest waits for the next pass: other streams and timers come first.
  if (fd > 0) Again();
}

// ---- UDPClient ----

UDPClient::Retry_Timer::Retry_Timer(UDPClient* owner)
    : IO(owner->name + "_Retry_Timer"), Timer(0, owner->name + "_Retry_Timer"), client(owner) {}

void UDPClient::Retry_Timer::ExpireEvent(int) {
  close();
  if (client->connected) {
    if (client->backoff.Held()) client->failures.Recovered();
    return;
  }
  if (client->resolving) {
    client->Failed("the name " + Utilities_String::EscapeControlBytes(client->host) + " does not resolve");
    return;
  }
  if (!client->waiting) return;
  client->waiting = false;
  client->connect();
}

UDPClient::UDPClient() : retry_timer(this), failures(name) {}

UDPClient::~UDPClient() {
  if (fd > 0) UDPClient::disconnect();
  DNS::Forget(this);
}

void UDPClient::SetName(std::string new_name) {
  retry_timer.SetName(new_name + "_Retry_Timer");
  failures.name = new_name;
  IO::SetName(std::move(new_name));
}

void UDPClient::open() {
  if (!connected && !waiting) connect();
}

void UDPClient::close() {
  // A closed client waits for no name: its resolution must not open it.
  resolving = false;
  waiting = false;
  retry_timer.close();
  backoff.Reset();
  DNS::Forget(this);
  disconnect();
}

bool UDPClient::isOpened() { return fd > 0 || resolving || waiting; }

void UDPClient::Failed(const std::string& what) {
  const double wait = backoff.up() ? backoff.Down() : backoff.Failed();
  resolving = false;
  DNS::Forget(this);
  if (fd > 0) UDPClient::disconnect();
  failures.Failed(what, wait);
  waiting = true;
  retry_timer.Set(wait > 0 ? wait : 0.001);
  retry_timer.open();
}

bool UDPClient::connect() {
  std::string address = host;
  if (!DNS::isIP(host)) {
    // Off the list first: a lookup that Find finishes calls its waiting
    // clients, and this one is connecting already.
    DNS::Forget(this);
    auto found = DNS::Find(host);
    if (found.isErr()) {
      if (fd > 0) UDPClient::disconnect();
      if (!resolving) {
        resolving = true;
        retry_timer.Set(kResolveWait);
        retry_timer.open();
      }
      DNS::Wait(host, this);
      VLOG_200(name, "Network_Connect_UDP() waits for the address of %s",
               Utilities_String::EscapeControlBytes(host).c_str());
      return false;
    }
    address = found.get();
  }
  resolving = false;
  waiting = false;
  retry_timer.close();
  if (fd > 0) UDPClient::disconnect();
  int r = Utilities_Network::Connect_UDP(&fd, address, port);
  const int error = errno;
  connected = r > 0;
  VLOG_200(name, "Network_Connect_UDP()=%d, target=%s:%d, connected=%d fd=%d", r, address.c_str(), port,
           connected ? 1 : 0, fd);
  if (!connected) {
    if (fd > 0) disconnect();
    Failed(std::string("no socket: ") + std::strerror(error));
    return false;
  }
  Register();
  backoff.Up();
  // Tells, once it has held, that the socket works again.
  retry_timer.Set(backoff.rule.healthy);
  retry_timer.open();
  DropStale();
  return connected;
}

bool UDPClient::disconnect() {
  if (fd <= 0) {
    NoSocketLine(name, __FILE__, __LINE__);
  } else {
    Deregister();
    Utilities_Network::Disconnect(&fd);
  }
  connected = false;
  return true;
}

int UDPClient::SendinBuffer() {
  // Joined messages could exceed the largest datagram and would fail as a
  // whole; one datagram per Send keeps each message's fate its own.
  // One probe for the whole queue, and the datagrams sent from the queue
  // together; a full socket keeps the rest for the writable event.
  if (!isConnected()) return 0;
  bool failed = false;
  const int total = SendQueuedDatagrams(fd, nullptr, 0, failed);
  if (failed) {
    const int error = errno;
    VLOG_200(name, "write() -> ret<0 -> disconnect()");
    Failed(std::string("send failed: ") + std::strerror(error));
  }
  return total;
}


std::string UDPClient::read() {
  if (fd <= 0) return "";
  const ssize_t n = ReceiveDatagram(fd, read_size > 0 ? read_size : 65536, datagram_scratch);
  return n > 0 ? std::string(datagram_scratch.data(), static_cast<std::size_t>(n)) : std::string();
}

void UDPClient::EPOLLERR_Event() {
  VLOG_200(name, "EPOLLERR");
  Failed(SocketErrorText());
}

void UDPClient::EPOLLIN_Event() {
  // A stream read would join the datagrams that wait into one piece (two
  // lines of a peer would reach the board as one) and take an empty
  // datagram for the peer's close: they are taken one by one.
  const int size = read_size > 0 ? read_size : 65536;
  const std::size_t limit = read_event_max > 0 ? read_event_max : static_cast<std::size_t>(size);
  std::size_t taken = 0;
  while (taken < limit) {
    if (fd <= 0) return;
    const ssize_t n = ReceiveDatagram(fd, size, datagram_scratch);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      // The peer's host refused (nobody listens there): as a stream read.
      const int error = errno;
      VLOG_200(name, "recv() -> rc==0 -> disconnect()");
      Failed(std::string("receive failed: ") + std::strerror(error));
      return;
    }
    taken += static_cast<std::size_t>(n) + 1;
    if (n == 0) continue;  // an empty datagram says nothing
    recv_buffer.append(datagram_scratch.data(), static_cast<std::size_t>(n));
    RecvEvent(recv_buffer);
  }
  // The rest waits for the next pass: other streams and timers come first.
  if (fd > 0) Again();
}

}  // namespace AsyncStream
}  // namespace Vandra
