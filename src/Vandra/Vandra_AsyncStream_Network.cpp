// Network (queued messages) and Client (the connected-socket layer).
#include "Vandra_AsyncStream_Network.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "Vandra_Logger.h"
#include "Vandra_TimePoint.h"
#include "Vandra_Units.h"
#include "Vandra_Utilities_Network.h"

namespace Vandra {
namespace AsyncStream {

using namespace Vandra::Units_of_Information_Literals;

// ---- stale messages ----

void StaleDrop::Add(std::size_t length, double age) {
  // The first message seeds both ages, because the zero defaults would win the min: ages 14 then
  // 11 give oldest 14, youngest 11, not youngest 0.
  oldest = count == 0 ? age : std::max(oldest, age);
  youngest = count == 0 ? age : std::min(youngest, age);
  ++count;
  bytes += length;
}

// An empty `other` is skipped because its ages are placeholder zeros that would pull `youngest`
// down to 0.
void StaleDrop::Add(const StaleDrop& other) {
  if (other.count == 0) return;
  oldest = count == 0 ? other.oldest : std::max(oldest, other.oldest);
  youngest = count == 0 ? other.youngest : std::min(youngest, other.youngest);
  count += other.count;
  bytes += other.bytes;
}

// Stops at the first message young enough, so the result is one run from `first` that a caller can
// erase in a single step. With now 100, max_age 10 and stamps 85, 89, 90, 95, the ages 15 and 11
// are counted and 10 ends the walk: a message exactly max_age old is kept. A `first` past the end
// gives an empty result.
StaleDrop StaleFront(const std::deque<QueuedFrame>& frames, std::size_t first, double now, double max_age) {
  StaleDrop stale;
  if (max_age <= 0) return stale;
  for (std::size_t i = first; i < frames.size(); ++i) {
    const double age = now - frames[i].queued_at;
    if (age <= max_age) break;
    stale.Add(frames[i].length, age);
  }
  return stale;
}

// A restart that dropped nothing returns before the budget is asked, so it can't use up a line.
// When the budget refuses, the drop is added to held_; the next line that is let through tells
// those totals, which are then reset so that they are told once.
void StaleLog::Note(const std::string& name, const StaleDrop& dropped, double max_age) {
  if (dropped.count == 0) return;
  if (!budget.Take()) {
    held_.Add(dropped);
    ++held_restarts_;
    return;
  }
  std::string earlier;
  if (held_restarts_ > 0) {
    earlier = " (and " + std::to_string(held_.count) + " messages of " + std::to_string(held_.bytes) + " bytes at " +
              std::to_string(held_restarts_) + " earlier restarts not logged)";
    held_ = StaleDrop();
    held_restarts_ = 0;
  }
  // Logged inside a peer's event: the station's own account of data that
  // never went out, outside the budget of the strangers' lines.
  LineKindScope own(LineKind::Own);
  VLOG_300(name,
           "sending again after an outage: %zu held messages of %zu bytes, %.1f to %.1f s old, dropped as older "
           "than %g s%s",
           dropped.count, dropped.bytes, dropped.youngest, dropped.oldest, max_age, earlier.c_str());
}

// ---- Network ----

Network::Network() : send_buffer_max(1_MB) {}

double Network::QueueNow() const { return queue_clock ? queue_clock() : SteadySeconds(); }

void Network::DropStale() { stale_log.Note(name, TakeStale(), held_age_max); }

// A closed stream queues nothing, yet the write is still tried. When the write is put off, 0 is
// returned though the data is queued, so 0 does not mean that the message was lost.
int Network::Send(const std::string& data) {
  AssertLoopThread("Send");
  if (isOpened()) QueueMessage(data);
  if (send_at_pass_end && epoll != nullptr && epoll->Dispatching()) {
    epoll->AtPassEnd(this);
    return 0;
  }
  return SendinBuffer();
}

void Network::PassEnd_Event() { SendinBuffer(); }

// The four fields change together. A send_head_written left above zero would make the next message
// queued look already begun, and the cap and the stale check would both spare it.
void Network::DropQueued() {
  send_buffer.clear();
  send_frames.clear();
  send_frames_bytes = 0;
  send_head_written = 0;
}

// A difference between the buffer's size and the recorded total is the sign of an outside write.
// Every method here that changes the buffer must therefore adjust send_frames_bytes too, or the
// next call would merge all queued messages into one with a fresh stamp.
void Network::SyncFrames() {
  if (send_frames_bytes == send_buffer.size()) return;
  // Someone wrote send_buffer directly: what is there now is one message.
  send_frames.clear();
  send_head_written = 0;
  send_frames_bytes = send_buffer.size();
  if (!send_buffer.empty()) send_frames.push_back(QueuedFrame{send_buffer.size(), QueueNow()});
}

// Boundaries are synchronised before the append; afterwards the new bytes would themselves look
// like an outside write. Empty data gets no frame, which the datagram path would send as an empty
// datagram.
void Network::QueueMessage(const std::string& data) {
  SyncFrames();
  if (data.empty()) return;
  send_buffer += data;
  send_frames.push_back(QueuedFrame{data.size(), QueueNow()});
  send_frames_bytes += data.size();
  if (send_buffer.size() <= send_buffer_max) return;
  // A message already begun on the wire must be finished, and the newest is
  // kept whole even when it alone exceeds the cap.
  const std::size_t first = send_head_written > 0 ? 1 : 0;
  // The first message counts only its unwritten bytes, so its length is also the offset where the
  // droppable ones begin. With a cap of 100, a begun message with 40 bytes left, then 30, 30 and a
  // new 20 make 120: the first 30 is dropped from offset 40, leaving 90.
  const std::size_t start = first == 1 ? send_frames[0].length : 0;
  std::size_t drop_bytes = 0;
  std::size_t drop_count = 0;
  while (send_buffer.size() - drop_bytes > send_buffer_max && first + drop_count + 1 < send_frames.size()) {
    drop_bytes += send_frames[first + drop_count].length;
    ++drop_count;
  }
  // Nothing could go: only the begun message and the newest are queued, or the newest alone, and
  // the buffer stays over the cap.
  if (drop_count == 0) return;
  send_buffer.erase(start, drop_bytes);
  send_frames.erase(send_frames.begin() + static_cast<std::ptrdiff_t>(first),
                    send_frames.begin() + static_cast<std::ptrdiff_t>(first + drop_count));
  send_frames_bytes -= drop_bytes;
  NoteDropped(drop_count, drop_bytes);
}

// The totals grow before the interval check, so drops that log no line are still counted in the
// next one. The negative initial drop_logged_at lets the first drop be logged at once.
void Network::NoteDropped(std::size_t count, std::size_t bytes) {
  dropped_messages += count;
  dropped_bytes += bytes;
  // A stalled peer drops on every send: one line now and then, not per message.
  constexpr double kDropLogInterval = 10.0;
  const double now = SteadySeconds();
  if (drop_logged_at >= 0 && now - drop_logged_at < kDropLogInterval) return;
  // Raised inside a send to readers, whose routine lines are budgeted; this
  // one says data was lost and is logged whatever that budget holds back.
  LineKindScope own(LineKind::Own);
  VLOG_WARNING("%s: send queue full (%llu bytes), %llu messages dropped (%llu since the last report), %llu bytes in all",
               name.c_str(), static_cast<unsigned long long>(send_buffer_max),
               static_cast<unsigned long long>(dropped_messages),
               static_cast<unsigned long long>(dropped_messages - drop_logged_count),
               static_cast<unsigned long long>(dropped_bytes));
  drop_logged_at = now;
  drop_logged_count = dropped_messages;
}

// Clamping n keeps send_frames_bytes from wrapping below zero. With messages of 100 and 50 bytes,
// n = 120 removes the first and leaves the second with length 30 and send_head_written 20; a
// further 10 makes them 20 and 30.
void Network::TakeWritten(std::size_t n) {
  SyncFrames();
  n = std::min(n, send_buffer.size());
  send_buffer.erase(0, n);
  send_frames_bytes -= n;
  while (n > 0 && !send_frames.empty()) {
    std::size_t& front = send_frames.front().length;
    if (n >= front) {
      n -= front;
      send_frames.pop_front();
      send_head_written = 0;
    } else {
      front -= n;
      send_head_written += n;
      n = 0;
    }
  }
}

// Each round builds at most 32 headers pointing into send_buffer, so the buffer must not change
// until sendmmsg returns; TakeWritten then shifts it and the next round builds them anew. Seventy
// messages go as 32, 32 and 6 if the kernel takes them all.
int Network::SendQueuedDatagrams(int socket, const sockaddr* to, socklen_t to_len, bool& failed) {
  SyncFrames();
  failed = false;
  constexpr std::size_t kBatch = 32;
  mmsghdr messages[kBatch];
  iovec pieces[kBatch];
  int total = 0;
  while (!send_frames.empty()) {
    std::size_t count = 0, offset = 0;
    for (const QueuedFrame& frame : send_frames) {
      if (count == kBatch) break;
      const std::size_t length = frame.length;
      pieces[count] = iovec{&send_buffer[offset], length};
      messages[count] = mmsghdr{};
      messages[count].msg_hdr.msg_name = const_cast<sockaddr*>(to);
      messages[count].msg_hdr.msg_namelen = to == nullptr ? 0 : to_len;
      messages[count].msg_hdr.msg_iov = &pieces[count];
      messages[count].msg_hdr.msg_iovlen = 1;
      offset += length;
      ++count;
    }
    const int sent = sendmmsg(socket, messages, static_cast<unsigned>(count), MSG_DONTWAIT | MSG_NOSIGNAL);
    // sendmmsg returns -1 only when not even the first message went out. A full socket or an
    // interrupted call is no failure: the queue waits for a later try. errno is put back after the
    // logging so that the caller can still read it.
    if (sent < 0) {
      const int err = errno;
      failed = err != EAGAIN && err != EWOULDBLOCK && err != EINTR;
      if (failed) VLOG_200(name, "sendmmsg errno:%d %s", err, strerror(err));
      errno = err;
      break;
    }
    // A message the kernel stopped at is tried again first: its own error,
    // if it has one, comes from that call.
    std::size_t bytes = 0;
    // Adds up whole message lengths, so TakeWritten removes complete frames and never leaves a
    // datagram half written.
    for (int i = 0; i < sent; ++i) bytes += pieces[i].iov_len;
    TakeWritten(bytes);
    total += static_cast<int>(bytes);
    if (sent == 0) break;
  }
  return total;
}

// Data written directly into send_buffer is stamped by SyncFrames at this moment, so it has no age
// yet and is kept. The bytes and the frames are erased over the same range, after a begun first
// message.
StaleDrop Network::TakeStale() {
  SyncFrames();
  // A message already begun on the wire is finished whatever its age.
  const std::size_t first = send_head_written > 0 ? 1 : 0;
  const StaleDrop stale = StaleFront(send_frames, first, QueueNow(), held_age_max);
  if (stale.count == 0) return stale;
  const std::size_t start = first == 1 ? send_frames[0].length : 0;
  send_buffer.erase(start, stale.bytes);
  send_frames.erase(send_frames.begin() + static_cast<std::ptrdiff_t>(first),
                    send_frames.begin() + static_cast<std::ptrdiff_t>(first + stale.count));
  send_frames_bytes -= stale.bytes;
  stale_messages += stale.count;
  stale_bytes += stale.bytes;
  return stale;
}

// ---- Client ----

Client::Client() {
  // Without a handler of its own, a client discards what it receives; clearing the buffer keeps it
  // from growing.
  RecvEvent_Callback = [](std::string& buffer) {
    VLOG_200("", "RecvEvent %d Bytes\r\n", static_cast<int>(buffer.size()));
    buffer.clear();
  };
}

// The new peer is stored first so that open already uses it. The queue is dropped between close
// and open: after close, to catch whatever that leaves queued, and before open, so that none of it
// reaches the new peer.
void Client::Set(std::string new_host, int new_port) {
  if (new_host == host && new_port == port) return;
  host = std::move(new_host);
  port = new_port;
  const bool was_open = isOpened();
  if (was_open) close();
  DropQueued();
  if (was_open) open();
}

// Not a plain getter: the probe may disconnect the client. Testing `connected` first keeps the
// probe off a socket whose connect is still under way.
bool Client::isConnected() { return connected && CheckRecv(); }

bool Client::CheckRecv() {
  // After the peer's half-close the peek always sees it; answers still go.
  if (input_closed) return true;
  char byte = 0;
  // Only 0, an orderly close, ends the connection. A peek leaves the byte in place, so data that
  // arrived before the close is still seen and can be read first; -1, nothing waiting or an error,
  // counts as connected here.
  if (recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
    VLOG_200(name, "CheckRecv() -> ::recv()!=0 -> disconnect()");
    if (fail_reason.empty()) fail_reason = kClosedByPeer;
    disconnect();
    return false;
  }
  return true;
}

void Client::RecvEvent(std::string& buffer) {
  // Runs a copy, so a handler may replace RecvEvent_Callback without destroying the function that
  // is running.
  auto callback = RecvEvent_Callback;
  if (callback) callback(buffer);
}

void Client::closeEvent() {}

std::string Client::Drain(bool& peer_closed) {
  // One scratch buffer for the loop thread: no allocation per event.
  static thread_local std::vector<char> scratch;
  const int size = read_size > 0 ? read_size : 65536;
  if (scratch.size() < static_cast<std::size_t>(size)) scratch.resize(static_cast<std::size_t>(size));
  std::string out;
  peer_closed = false;
  const std::size_t limit = read_event_max > 0 ? read_event_max : static_cast<std::size_t>(size);
  // With read_size 65536 and a limit of 262144, four full reads end the loop. Reaching the limit
  // doesn't tell whether more waits, so Again is asked in any case. A read_event_max of 0 allows
  // one read_size per event.
  while (out.size() < limit) {
    const int want = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(size), limit - out.size()));
    int n = Utilities_Network::Recv_Nonblock(fd, scratch.data(), want);
    if (n > 0) {
      out.append(scratch.data(), static_cast<std::size_t>(n));
      continue;
    }
    peer_closed = (n == 0);
    return out;
  }
  // The rest waits for the next pass: other streams and timers come first.
  Again();
  return out;
}

// Bytes that came before the close are returned even though the client is disconnected by then, so
// a caller must handle the data without assuming that the connection still stands.
std::string Client::read() {
  if (!isConnected()) return "";
  bool closed = false;
  std::string data = Drain(closed);
  if (closed) {
    VLOG_200(name, "recv() -> rc==0 -> disconnect()");
    if (fail_reason.empty()) fail_reason = kClosedByPeer;
    disconnect();
  }
  return data;
}

int Client::write(std::string data) {
  if (!isConnected()) return 0;
  return SendBytes(data.data(), data.size());
}

int Client::SendBytes(const char* data, std::size_t size) {
  const int want = size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
  int rc = Utilities_Network::Send_Nonblock(fd, data, want);
  if (rc < 0) {
    // errno is saved first because logging may change it. The reason is set before disconnect,
    // which takes it, and only if no earlier one is there.
    const int error = errno;
    VLOG_200(name, "write() -> ret<0 -> disconnect()");
    if (fail_reason.empty()) fail_reason = std::string("send failed: ") + std::strerror(error);
    disconnect();
  }
  return rc > 0 ? rc : 0;
}

int Client::SendinBuffer() {
  if (!isConnected() || send_buffer.empty()) return 0;
  const int before = static_cast<int>(send_buffer.size());
  int n = SendBytes(send_buffer.data(), send_buffer.size());
  const bool short_write = n < before;
  if (short_write && !send_behind_)
    VLOG_300(name, "SendinBuffer o:%d n:%d", before, n);
  else
    VLOG_200(name, "SendinBuffer o:%d n:%d", before, n);
  send_behind_ = short_write;
  // After a failed send n is 0, so nothing is taken from the queue, whatever disconnect did to it.
  TakeWritten(static_cast<std::size_t>(n));
  return n;
}

// Tells how a non-blocking connect ended, since a failed one also reports the socket writable.
// Reading SO_ERROR clears it, so the value must be used here; a second read would find 0.
bool Client::CheckSocketError() {
  int err = -1;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) {
    int e = errno;
    VLOG_200(name, "errno:%d %s", e, strerror(e));
    VLOG_200(name, "EPOLLOUT -> getsockopt() -> ret<0 -> disconnect()");
    if (fail_reason.empty()) fail_reason = std::string("connection failed: ") + std::strerror(e);
    disconnect();
    return false;
  }
  if (err != 0) {
    VLOG_200(name, "connect failed! errno:%d", err);
    VLOG_200(name, "EPOLLOUT -> getsockopt() -> err -> disconnect()");
    if (fail_reason.empty()) fail_reason = std::string("connection failed: ") + std::strerror(err);
    disconnect();
    return false;
  }
  return true;
}

// This read clears the pending error too, so a later CheckSocketError would no longer see it.
std::string Client::SocketErrorText() {
  int err = 0;
  socklen_t len = sizeof err;
  if (fd <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0 || err == 0) return "connection error";
  return std::string("connection failed: ") + std::strerror(err);
}

// Either check may have disconnected the client, hence the returns. `connected` must be set before
// SendinBuffer, which writes nothing while it is false.
void Client::EPOLLOUT_Event() {
  VLOG_200(name, "Client::EPOLLOUT_Event");
  if (!CheckSocketError()) return;
  if (!CheckRecv()) return;
  if (!connected) {
    connected = true;
    VLOG_200(name, "Connect success");
  }
  SendinBuffer();
}

void Client_connect(Client* client) { client->connect(); }

}  // namespace AsyncStream
}  // namespace Vandra
