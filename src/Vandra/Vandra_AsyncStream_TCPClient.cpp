// TCPClient: the outgoing TCP connection that keeps itself up.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Vandra_AsyncStream_Network.h"
#include "Vandra_Logger.h"
#include "Vandra_Utilities_DNS.h"
#include "Vandra_Utilities_Network.h"
#include "Vandra_Utilities_String.h"

namespace Vandra {
namespace AsyncStream {

// ---- timers ----

TCPClient::Connect_Timeout_Timer::Connect_Timeout_Timer(TCPClient* owner)
    : IO(owner->name + "_Reconnect_Timer"), Timer(0, owner->name + "_Reconnect_Timer"), client(owner) {}

void TCPClient::Connect_Timeout_Timer::ExpireEvent(int) {
  if (!client->opened || client->isConnected()) return;
  VLOG_200(name, "!!!! client->fd = %d", client->fd);
  client->TimedOut();
}

TCPClient::Send_Timeout_Timer::Send_Timeout_Timer(TCPClient* owner)
    : IO(owner->name + "_Send_Timeout_Timer"), Timer(0, owner->name + "_Send_Timeout_Timer"), client(owner) {
  Set(1);
}

void TCPClient::Send_Timeout_Timer::ExpireEvent(int) {
  if (!client->isConnected()) {
    VLOG_WARNING("Send_Timeout_Timer -> !client->isConnected()");
    return;
  }
  int q = 0;
  const bool known = client->UnackedBytes(q);
  if (known && (q < client->inflight_size || q == 0)) {
    client->inflight_size = q;
    client->TrimInflight(static_cast<std::size_t>(q));
    count = 0;
  } else {
    ++count;
  }
  if (client->backoff.Held()) client->failures.Recovered();
  if (count < client->send_timeout_limit) return;
  VLOG_200(name, "Send_Timeout_Timer -> timeout -> reconnect");
  count = 0;
  // A peer that takes connections and never reads fails like one that
  // refuses them: reconnecting at once every few seconds would hammer it.
  client->Failed("the peer took no data for " + std::to_string(client->send_timeout_limit) + " s");
}

// ---- TCPClient ----

TCPClient::TCPClient() : connect_timeout_timer(this), send_timeout_timer(this), failures(name) {}

TCPClient::~TCPClient() {
  close();
  DNS::Forget(this);
}

void TCPClient::SetName(std::string new_name) {
  connect_timeout_timer.SetName(new_name + "_Reconnect_Timer");
  send_timeout_timer.SetName(new_name + "_Send_Timeout_Timer");
  failures.name = new_name;
  IO::SetName(std::move(new_name));
}

void TCPClient::connectedEvent() {}

bool TCPClient::TakesData() { return true; }

bool TCPClient::isOpened() { return opened; }

void TCPClient::open() {
  if (opened) return;
  opened = true;
  connect();
}

void TCPClient::close() {
  if (!opened) return;
  opened = false;
  VLOG_200(name, "close()");
  if (fd > 0) {
    VLOG_200(name, "close() -> disconnect()");
    disconnect();
  }
  connect_timeout_timer.close();
  resolving = false;
  // Opened again (new settings, most often), it starts with a short wait.
  backoff.Reset();
  // A closed client waits for no name.
  DNS::Forget(this);
}

bool TCPClient::connect() {
  // One attempt at a time. A resolution finishing inside this very call
  // (DNS::Find may run Finish) calls back here and is ignored.
  if (AttemptUnderWay()) return fd > 0;
  in_connect = true;
  // A name that resolved goes on with the attempt that asked for it.
  if (!resolving) backoff.Attempt();
  // The time-out of this attempt (or of the name's resolution).
  connect_timeout_timer.Set(reconnect_interval);
  connect_timeout_timer.open();
  std::string address = host;
  if (!DNS::isIP(host)) {
    auto found = DNS::Find(host);
    if (found.isErr()) {
      DNS::Wait(host, this);
      resolving = true;
      in_connect = false;
      return false;
    }
    DNS::Forget(this);
    address = found.get();
  }
  resolving = false;
  ++attempt;
  int r = Utilities_Network::Connect_NonblockHost(&fd, address.c_str(), port);
  const int error = errno;
  VLOG_200(name, "Network_Connect_Nonblock()=%d, target=%s:%d, connected=%d fd=%d", r, address.c_str(), port,
           connected ? 1 : 0, fd);
  in_connect = false;
  if (r == -1) {
    AttemptFailed();
    Failed(std::string("connection failed: ") + std::strerror(error));
    return false;
  }
  Register();
  return true;
}

bool TCPClient::disconnect() {
  if (fd <= 0) return true;
  const bool was_connected = connected;
  if (was_connected) {
    int q = 0;
    if (UnackedBytes(q) && (q < inflight_size || q == 0)) {
      inflight_size = q;
      TrimInflight(static_cast<std::size_t>(q));
    }
  }
  Deregister();
  send_timeout_timer.close();
  if (was_connected) closeEvent();
  Utilities_Network::Disconnect(&fd);
  connected = false;
  std::string why;
  why.swap(fail_reason);
  if (!opened || hold_reconnect) return true;
  if (!was_connected) {
    AttemptFailed();
    Retry(why.empty() ? "connection failed" : why, backoff.Failed());
    return true;
  }
  // A connection that ends soon after it began failed as surely as a
  // refused one: trying again at once would hammer a peer that
  // accepts and closes.
  Retry(why.empty() ? "connection lost" : why, backoff.Down());
  return true;
}

void TCPClient::Failed(const std::string& what, bool refused) {
  if (fd > 0) {
    hold_reconnect = true;
    disconnect();
    hold_reconnect = false;
  }
  if (!opened) return;
  if (backoff.up())
    Retry(what, backoff.Down(refused));
  else
    Retry(what, refused ? backoff.Refused() : backoff.Failed());
}

void TCPClient::Retry(const std::string& what, double wait) {
  failures.Failed(what, wait);
  if (wait <= 0) {
    connect();
    return;
  }
  connect_timeout_timer.Set(wait);
  connect_timeout_timer.open();
}

void TCPClient::TimedOut() {
  if (fd > 0) {
    // A socket whose connect never completed: the address may be stale.
    fail_reason = "no connection within " + std::to_string(reconnect_interval) + " s";
    disconnect();
    return;
  }
  if (resolving) {
    resolving = false;
    Failed("the name " + Utilities_String::EscapeControlBytes(host) + " does not resolve");
    return;
  }
  // The wait after a failure is over.
  connect();
}

void TCPClient::AttemptFailed() {
  if (!DNS::isIP(host)) DNS::Expire(host);
}

void TCPClient::Established() {
  connected = true;
  VLOG_200(name, "Connect success");
  backoff.Up();
  connect_timeout_timer.close();
  send_timeout_timer.count = 0;
  send_timeout_timer.open();
  connectedEvent();
  RequeueInflight();
  if (TakesData()) DropStale();
  SendinBuffer();
}

bool TCPClient::StillReports(short events) {
  pollfd p{};
  p.fd = fd;
  p.events = POLLIN | POLLOUT;
  return poll(&p, 1, 0) == 1 && (p.revents & events) != 0;
}

void TCPClient::EPOLLOUT_Event() {
  if (!CheckSocketError()) return;
  // A writable report for a descriptor number whose new socket is still
  // connecting (an immediate reconnect reused it) confirms nothing.
  if (!connected) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return;
  }
  if (!CheckRecv()) return;
  if (connected) {
    SendinBuffer();
    return;
  }
  Established();
}

void TCPClient::EPOLLIN_Event() {
  if (!connected) {
    // Readable before the writable report: the peer spoke first. The
    // connection is confirmed here, or the attempt would never succeed.
    if (!CheckSocketError()) return;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return;
    Established();
    if (!connected) return;
  }
  const uint64_t this_attempt = attempt;
  bool closed = false;
  std::string data = Drain(closed);
  recv_buffer += data;
  // The last bytes of a connection reach the handler before closeEvent.
  if (!data.empty()) RecvEvent(recv_buffer);
  if (!closed || attempt != this_attempt || !connected) return;
  if (data.empty())
    VLOG_200(name, "EPOLLIN -> read() -> len == 0 -> disconnect()");
  else
    VLOG_200(name, "recv() -> rc==0 -> disconnect()");
  if (fail_reason.empty()) fail_reason = kClosedByPeer;
  disconnect();
}

void TCPClient::EPOLLHUP_Event() {
  // Only a hang-up of the socket that is there now.
  if (!StillReports(POLLHUP | POLLERR)) return;
  VLOG_200(name, "EPOLLHUP -> disconnect()");
  if (fail_reason.empty()) fail_reason = "connection hung up";
  disconnect();
}

void TCPClient::EPOLLERR_Event() {
  VLOG_200(name, "EPOLLERR -> disconnect()");
  if (fail_reason.empty()) fail_reason = SocketErrorText();
  disconnect();
}

int TCPClient::SendinBuffer() {
  if (!isConnected() || send_buffer.empty()) return 0;
  int n = SendBytes(send_buffer.data(), send_buffer.size());
  if (n <= 0) return 0;
  inflight_size += n;
  NoteWritten(static_cast<std::size_t>(n));
  return n;
}

void TCPClient::DropQueued() {
  Network::DropQueued();
  inflight.clear();
  inflight_frames.clear();
  inflight_open_tail = false;
  inflight_size = 0;
}

bool TCPClient::UnackedBytes(int& q) {
  q = 0;
  if (ioctl(fd, TIOCOUTQ, &q) < 0) {
    q = 0;
    return false;
  }
  // A reset connection has emptied its queue: 0 then says nothing about
  // what the peer received.
  tcp_info info{};
  socklen_t len = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 && info.tcpi_state == TCP_CLOSE) return false;
  return true;
}

void TCPClient::TrimInflight(std::size_t q) {
  // Keep from the start of the message that holds the oldest unacknowledged
  // byte, so that a resend never begins mid-message.
  std::size_t dropped = 0;
  while (!inflight_frames.empty()) {
    const std::size_t front = inflight_frames.front().length;
    if (inflight_frames.size() == 1 && inflight_open_tail) break;
    if (inflight.size() - dropped - front < q) break;
    dropped += front;
    inflight_frames.pop_front();
  }
  inflight.erase(0, dropped);
}

void TCPClient::NoteWritten(std::size_t n) {
  SyncFrames();
  inflight.append(send_buffer, 0, n);
  std::size_t left = n;
  for (std::size_t i = 0; left > 0 && i < send_frames.size(); ++i) {
    const std::size_t piece = std::min(left, send_frames[i].length);
    if (i == 0 && send_head_written > 0 && inflight_open_tail && !inflight_frames.empty())
      inflight_frames.back().length += piece;
    else
      inflight_frames.push_back(QueuedFrame{piece, send_frames[i].queued_at});
    left -= piece;
  }
  TakeWritten(n);
  inflight_open_tail = send_head_written > 0;
}

void TCPClient::RequeueInflight() {
  SyncFrames();
  if (send_head_written > 0 && !send_frames.empty()) {
    if (inflight_open_tail && !inflight_frames.empty()) {
      // The message begun on the old connection goes out whole again.
      inflight_frames.back().length += send_frames.front().length;
    } else {
      // Its beginning is gone: never send the rest alone.
      send_buffer.erase(0, send_frames.front().length);
      send_frames_bytes -= send_frames.front().length;
    }
    send_frames.pop_front();
  }
  send_buffer.insert(0, inflight);
  send_frames.insert(send_frames.begin(), inflight_frames.begin(), inflight_frames.end());
  send_frames_bytes = send_buffer.size();
  send_head_written = 0;
  inflight.clear();
  inflight_frames.clear();
  inflight_open_tail = false;
  inflight_size = 0;
}

}  // namespace AsyncStream
}  // namespace Vandra
