#pragma once
// The event-loop streams that carry bytes over a network socket.
//
// - Network: what every socket stream shares: a receive buffer, a send
//   buffer of whole queued messages under a size cap, each stamped with
//   the moment it was queued, and Send.
// - Client: the connected-socket layer: peer, receive handler, connected
//   flag, non-blocking read and write, the connection probe.
// - TCPClient: the outgoing TCP connection that keeps itself up: resolves
//   host names without blocking, connects without blocking (an attempt not
//   through within reconnect_interval seconds has failed), reopens a
//   connection whose send queue stopped draining, and sends first on the
//   next connection the whole messages whose bytes the previous one may not
//   have delivered. After a failure (refused, timed out, a name that does
//   not resolve, a connection closed before it held for a while, a refused
//   login) the next attempt waits as its Backoff says, on the loop's timer,
//   counted from the start of the attempt that failed: a peer that is away
//   is tried again at least every Backoff::Rule::longest seconds (5), a
//   refused login waits longer each time up to refused_longest (60). The
//   failures are logged as one FailureRun; a connection that had held is
//   tried again at once.
// - TCPClient_Login: a TCPClient that logs in on each connection and holds
//   queued data back until the peer accepted; a refused login is a failure.
//
// What a client holds while its peer is away: the messages queued since
// (and those the last connection may not have delivered), up to the cap.
// When the peer takes data again (a TCP connection stands, and is logged in
// where a login is due; a UDP socket is made again) the messages queued
// more than held_age_max seconds (10) before that moment are stale: they
// are dropped, whole, oldest first, and one line (StaleLog) says how many,
// their bytes and their ages. The rest goes out oldest first, then the live
// stream. A correction or an epoch that old is of no use to a rover, and on
// a slow link a minute of backlog would keep the live data waiting behind
// it; an outage of a few seconds loses nothing.
//
// Contract: everything runs on the event-loop thread without locks; other
// threads hand work over with Event::Creat. A module owns its clients for
// the life of the process and closes a client before destroying it (the
// destructor closes it too). A client's event handlers may close or reopen
// the client, but must not destroy it. Each Send call is one message: the
// buffer never drops part of a message and never sends part of one to a
// peer that did not get its beginning.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "Vandra_AsyncStream_IO.h"
#include "Vandra_AsyncStream_Timer.h"
#include "Vandra_Backoff.h"
#include "Vandra_LogBudget.h"

namespace Vandra {
namespace AsyncStream {

// One queued message: its length (its bytes not written yet, for the first
// one) and when it was queued (Network::QueueNow).
struct QueuedFrame {
  std::size_t length;
  double queued_at;
};

// The stale messages a client dropped when it sent again after an outage:
// how many, their bytes, and the ages of the oldest and the youngest, in
// seconds.
struct StaleDrop {
  std::size_t count = 0;
  std::size_t bytes = 0;
  double oldest = 0;
  double youngest = 0;

  void Add(std::size_t length, double age);
  void Add(const StaleDrop& other);
};

// The messages of `frames` from index `first` on that were queued more than
// `max_age` seconds before `now`, counted from the front up to the first
// younger one (a queue is in the order of its stamps). max_age <= 0: none.
StaleDrop StaleFront(const std::deque<QueuedFrame>& frames, std::size_t first, double now, double max_age);

// The log of what a client dropped as stale: one line each time it sends
// again after an outage. Its peer decides how often that is (a UDP client
// tries again and again while its peer is away), so the lines go through a
// budget (five each ten minutes); what the budget held back is added up and
// told in the next line logged.
class StaleLog {
 public:
  void Note(const std::string& name, const StaleDrop& dropped, double max_age);

  LogBudget budget{5, 600};

 private:
  StaleDrop held_;  // dropped at restarts not logged one by one
  std::size_t held_restarts_ = 0;
};

class Network : public virtual IO {
 public:
  Network();
  // A stream is its socket and its queue, and the loop holds it by address:
  // a copy would close the socket twice, a move would leave a registered
  // stream behind. A virtual base moved by each path to it would be moved
  // more than once, so no stream is copied or moved at all.
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  std::string recv_buffer;  // received, not yet consumed by the handler
  std::string send_buffer;  // queued, not yet written
  uint64_t send_buffer_max;  // the most queued bytes kept after an append (1_MB)
  // Whole messages (and their bytes) dropped from the front of a full queue
  // since the stream was built: a peer that stops reading costs only its own
  // data, and this tells how much.
  uint64_t dropped_messages = 0;
  uint64_t dropped_bytes = 0;
  // Messages (and bytes) dropped as stale when a peer came back (DropStale).
  uint64_t stale_messages = 0;
  uint64_t stale_bytes = 0;
  // The most seconds a message may have waited when its peer comes back;
  // 0 or less keeps them however old.
  double held_age_max = 10;
  // Monotonic seconds of the queue's stamps; empty: the steady clock. Tests
  // set their own.
  std::function<double()> queue_clock;

  // Sends during a pass of the loop wait for its end and go out together:
  // a stream fed frame by frame from one read of the board makes one write
  // (and one connection check) for them all instead of one each.
  bool send_at_pass_end = false;

  // Queues data as one message when the stream is open, then tries to
  // write. Returns what SendinBuffer returned (0 on a closed stream, and
  // while the write waits for the pass's end).
  int Send(const std::string& data);
  virtual int SendinBuffer() = 0;
  void PassEnd_Event() override;
  // Forgets everything queued (the peer changed).
  virtual void DropQueued();
  double QueueNow() const;
  // The peer takes data again: the stale messages are dropped (TakeStale),
  // with one line. A client calls it before its queue goes out to a peer
  // that came back.
  virtual void DropStale();

 protected:
  // Appends one message; when over the cap, drops the oldest whole
  // messages, never the one partly written and never the newest.
  void QueueMessage(const std::string& data);
  // Removes n written bytes from the front of send_buffer.
  void TakeWritten(std::size_t n);
  // Re-reads the boundaries when send_buffer was changed from outside.
  void SyncFrames();
  // Sends the queued messages as datagrams, one each, as many in one call
  // as the kernel takes; to `to`, or to the connected peer when null.
  // Returns the bytes sent; `failed` tells an error other than a full
  // socket. What was not sent stays queued.
  int SendQueuedDatagrams(int socket, const sockaddr* to, socklen_t to_len, bool& failed);
  // Removes the stale messages from the front (never one partly written)
  // and counts them in stale_messages and stale_bytes; returns them.
  StaleDrop TakeStale();
  StaleLog stale_log;  // what came back too old to send

  // The queued messages, oldest first; the first one counts only its bytes
  // not written yet.
  std::deque<QueuedFrame> send_frames;
  std::size_t send_frames_bytes = 0;
  std::size_t send_head_written = 0;  // bytes of the first message already written

 private:
  // Counts drops and logs them, at most one line per 10 s.
  void NoteDropped(std::size_t count, std::size_t bytes);
  double drop_logged_at = -1;
  uint64_t drop_logged_count = 0;
};

class Client : public virtual Network {
 public:
  Client();

  std::string host;
  int port = 0;
  std::function<void(std::string&)> RecvEvent_Callback;
  bool connected = false;
  // The most bytes one receive event takes; what else waits is read on the
  // next pass of the loop, so that a flooding peer can't hold the loop.
  std::size_t read_event_max = 256 * 1024;
  // The peer closed its sending side; the connection still sends (the
  // probe no longer takes the close for the end of the connection).
  bool input_closed = false;

  // Stores a new peer (no change: nothing). Queued data was meant for the
  // old peer and is dropped; an open client is reopened toward the new one.
  void Set(std::string host, int port);
  // connected and the probe does not see an orderly close.
  bool isConnected();
  // One-byte peek: false (after disconnect) when the peer has closed.
  bool CheckRecv();

  virtual bool connect() = 0;
  virtual bool disconnect() = 0;
  virtual void RecvEvent(std::string& buffer);
  // Called once when an established connection ends, before its socket is
  // closed.
  virtual void closeEvent();
  // Reads what waits, as Drain (empty when not connected); disconnects on a
  // close.
  std::string read() override;
  // One non-blocking send straight to the socket: bytes sent or 0; a hard
  // error disconnects.
  int write(std::string data) override;
  // Writes what the queue holds. A write that goes out whole is routine
  // (level 200): a reader takes a few a second for as long as it stays. The
  // write that leaves bytes behind (the peer falls behind, a backlog
  // begins) is logged at 300; the short writes while that backlog lasts
  // are routine again, until a whole write has emptied the queue.
  int SendinBuffer() override;
  void EPOLLOUT_Event() override;

 protected:
  // Reads what waits, at most read_event_max bytes; peer_closed tells that
  // the peer closed (or an error came) after the returned bytes. When the
  // limit stopped it, the stream is called again on the next pass (Again).
  std::string Drain(bool& peer_closed);
  // The socket's pending error: false (after logging and disconnecting)
  // when there is one or it can't be read.
  bool CheckSocketError();
  // The send of write, for a caller that checked the connection itself:
  // the queue goes out without a copy and without a second probe.
  int SendBytes(const char* data, std::size_t size);
  // The socket's pending error in words, for a failure's log line.
  std::string SocketErrorText();

  // Why the connection is about to end, set by whoever saw it end first;
  // disconnect takes it (empty: no reason known).
  std::string fail_reason;
  // The reason of a connection its peer ended; the login client adds to it.
  static constexpr const char* kClosedByPeer = "closed by the peer";

 private:
  // The last write left bytes in the queue: the peer is behind.
  bool send_behind_ = false;
};

// How a resolved host name restarts a waiting client.
void Client_connect(Client* client);

class TCPClient : public virtual Client {
 public:
  // The attempt timer: the time-out of an attempt under way (or of the
  // name's resolution), and the wait after a failure.
  class Connect_Timeout_Timer : public V1::AsyncStream::Timer {
   public:
    explicit Connect_Timeout_Timer(TCPClient* owner);
    TCPClient* client;
    void ExpireEvent(int count) override;
  };
  // The send-stall watchdog: every second while connected; ends, as a
  // failure, a connection whose kernel queue made no progress for
  // send_timeout_limit ticks, and tells the backoff how long the
  // connection has held.
  class Send_Timeout_Timer : public V1::AsyncStream::Timer {
   public:
    explicit Send_Timeout_Timer(TCPClient* owner);
    TCPClient* client;
    int count = 0;
    void ExpireEvent(int count) override;
  };

  TCPClient();
  ~TCPClient();

  int inflight_size = 0;  // kernel queue at the last check plus bytes written since
  std::string inflight;   // whole messages handed to the kernel, maybe not delivered
  Connect_Timeout_Timer connect_timeout_timer;
  int reconnect_interval = 5;  // seconds an attempt may take
  Send_Timeout_Timer send_timeout_timer;
  int send_timeout_limit = 5;  // watchdog ticks
  bool opened = false;
  Backoff backoff;      // the waits between attempts
  FailureRun failures;  // their log

  // Once per established connection, before queued data goes out.
  virtual void connectedEvent();
  // Whether the connection takes queued data (a login client: once logged
  // in); the stale messages are dropped once it does.
  virtual bool TakesData();
  bool isOpened() override;
  void open() override;
  void close() override;
  // Starts one attempt: true when a socket now exists and its connect is
  // under way; false while the name resolves or when no socket could be
  // made. Ignored while an attempt is under way or the connection stands.
  bool connect() override;
  bool disconnect() override;
  int SendinBuffer() override;
  void EPOLLIN_Event() override;
  void EPOLLOUT_Event() override;
  void EPOLLHUP_Event() override;
  void EPOLLERR_Event() override;
  void SetName(std::string name) override;
  void DropQueued() override;

  // Ends the current connection (or attempt) as failed for the reason
  // `what` (for the log, escaped by the caller): the next attempt comes
  // after the backoff's wait, that of a peer that said no when `refused`
  // (a refused login), else that of a peer away.
  void Failed(const std::string& what, bool refused = false);

 protected:
  bool AttemptUnderWay() const { return fd > 0 || in_connect; }

 private:
  void Established();
  void AttemptFailed();
  // Logs the failure and arms the next attempt `wait` seconds from now (at
  // once for 0).
  void Retry(const std::string& what, double wait);
  // The attempt timer expired while not connected.
  void TimedOut();
  bool UnackedBytes(int& q);
  void TrimInflight(std::size_t q);
  void NoteWritten(std::size_t n);
  void RequeueInflight();
  bool StillReports(short events);

  std::deque<QueuedFrame> inflight_frames;  // the messages in inflight
  bool inflight_open_tail = false;          // the last one continues in send_buffer
  bool in_connect = false;
  bool hold_reconnect = false;
  bool resolving = false;  // waiting for the host's name
  uint64_t attempt = 0;  // counts connect attempts that made a socket
};

class TCPClient_Login : public virtual TCPClient {
 public:
  // The login time-out: ends an attempt not logged in within its period.
  class Login_Timeout_Timer : public V1::AsyncStream::Timer {
   public:
    explicit Login_Timeout_Timer(TCPClient_Login* owner);
    TCPClient_Login* client;
    void ExpireEvent(int count) override;
  };

  TCPClient_Login();

  bool logined = false;
  Login_Timeout_Timer login_timeout_timer;
  std::function<bool()> SendLoginMessage_Callback;
  std::function<void(std::string&)> DataRecvEvent_Callback;
  int login_timeout = 10;  // seconds from each attempt's connect

  // Sends the login request straight to the socket with write (never
  // Send: queued data waits for the login).
  virtual bool SendLoginMessage();
  // Whether the peer's answer accepts the login. Asked with an empty string
  // right after the request, then with the receive buffer once the answer
  // is complete (LoginAnswerComplete). May remove the answer; may say why
  // it refused in `refusal` (else the log shows the answer itself).
  virtual bool CheckLogin(std::string& buffer);
  virtual void LoginedEvent();
  // Every chunk from the one that completed the login on.
  virtual void DataRecvEvent(std::string& buffer);
  // Whether the received bytes hold the peer's whole answer; until then they
  // wait in the receive buffer (within the login time-out). The default
  // judges every chunk as it comes; text protocols wait for the line end.
  virtual bool LoginAnswerComplete(const std::string& buffer);

  void connectedEvent() override;
  bool TakesData() override;
  bool connect() override;
  bool disconnect() override;
  void open() override;
  void close() override;
  int SendinBuffer() override;
  void RecvEvent(std::string& buffer) override;
  void SetName(std::string name) override;

  // Queues data; it is written only while logged in.
  int Send(const std::string& data);

 protected:
  std::string refusal;  // CheckLogin's words for its last refusal

 private:
  void Refused(const std::string& answer);
};

}  // namespace AsyncStream
}  // namespace Vandra

// Servers, accepted connections and datagram sockets.
#include "Vandra_AsyncStream_Server.h"
