#pragma once
// The event-loop streams that listen for peers, and the datagram streams
// (included by Vandra_AsyncStream_Network.h; include that one).
//
// - Server: the listening layer: a port, a listening flag, open and close.
//   Listening sockets are registered level-triggered, without EPOLLOUT.
//   ListenerOn tells which server of the process listens on a port.
// - TCPServer: accepts connections and owns them; a Send to it goes to
//   every connected peer. Its limits are properties of each server, set by
//   its owner before open: at most connections_max peers at once,
//   peer_connections_max from one address and group_connections_max from
//   one network (both as Vandra_PeerKeys.h counts them: an IPv6 /64 is
//   one address, a /48 one network; an IPv4 address is itself, its /24
//   its network). A newcomer beyond a limit takes the place of the
//   connection the derived server names (GiveWay; that one ends through
//   its GiveUpPlace), else it reads
//   refusal_reply and is closed at once; refusals and give-ways are logged
//   ten a minute. They, and closes for silence or a stall, are logged as
//   refusals (LineKind::Refusal), never held back by strangers' lines;
//   what writing to a reader logs is routine (LineKind::Send). With
//   peer_records on (PeerRecords.h: the lines an address may log, the
//   rate of its requests), each connection holds its address's record,
//   and what its events log spends that address's budget first; the
//   counts of what it held back are logged with the time checks (which
//   then run).
//   When idle_timeout is set, a peer that neither sends nor
//   takes bytes for that long is closed; when stall_timeout is set, a peer
//   that takes none of the bytes waiting for it for that long is closed
//   (both checked every check_interval while the server has connections;
//   without any it sets no timer). An accept that fails for lack of
//   descriptors pauses the listener for accept_pause seconds instead of
//   spinning the loop. What a newcomer's accept logs, and what a
//   connection's events and checks log until its owner found it
//   authorised, is logged as a stranger's (PeerLines, Vandra_Logger.h).
// - TCPConnection: one accepted connection, a Client over its socket. One
//   receive event takes at most read_event_max bytes. Bytes that arrive
//   with the peer's close still reach RecvEvent, and the connection ends
//   only once what it answers is written (AnswerPending). Only its server
//   destroys it, never inside one of its own handlers; code that answers
//   later holds Lifetime() and checks it first.
// - UDPServer: a bound datagram socket that answers whoever sent last.
// - UDPClient: a connected datagram socket toward one host and port; each
//   Send is one datagram, and each datagram received reaches RecvEvent on
//   its own (never joined to the next; an empty one is nothing, not a
//   close). One receive event takes at most read_event_max bytes; a flood's
//   rest waits for the next pass. A host name is resolved off the loop
//   (DNS): the client waits for it without a socket, open all the same,
//   and connects when the name resolves. A name still unresolved after
//   kResolveWait seconds, a socket that can't be made and an error on the
//   socket (the peer's host refusing) are failures: the client drops its
//   socket and tries again after its Backoff's wait, logged as a
//   FailureRun.
//
// Contract: everything runs on the event-loop thread without locks. A
// module owns its servers and UDP sockets for the life of the process and
// closes them before destroying them (the destructors close too).

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "Vandra_AsyncStream_Network.h"
#include "Vandra_AsyncStream_Timer.h"
#include "Vandra_LogBudget.h"
#include "Vandra_PeerRecords.h"

namespace Vandra {
namespace AsyncStream {

// The stream-style line "disconnect(): (fd < 0)" of a close without a
// socket, tagged with the stream's name or, without one, the source line.
void NoSocketLine(const std::string& name, const char* file, int line);

class Server : public virtual Network {
 public:
  Server();
  ~Server();

  int port = 0;
  bool listening = false;

  // Stores the port; a listening server is reopened on the new one.
  void Set(int port);
  void open() override;
  void close() override;
  bool isOpened() override;
  bool isListening();
  virtual bool listen() = 0;
  // Closes the socket (deregistered first) and clears `listening`.
  bool disconnect();

  // The server of this process that listens on `port` with the protocol
  // of `like` (TCP or UDP), other than `like` itself; nullptr when none. A
  // caller about to move a server to a port learns who holds it already.
  static const Server* ListenerOn(int port, const Server& like);
};

class TCPServer;

class TCPConnection : public virtual Client {
 public:
  TCPConnection(TCPServer* server, int fd);
  virtual ~TCPConnection();

  TCPServer* server = nullptr;  // the server that accepted it; not owned
  // Monotonic seconds (TCPServer::Now) of the last received bytes or send
  // progress.
  double last_activity = 0;
  std::size_t last_send_size = 0;  // send_buffer size at the last idle check
  std::string peer_address;        // the peer's numeric address, set at accept
  std::string peer_key;            // its address key (PeerAddressKey)
  std::string peer_group;          // its network key (PeerNetworkKey)
  // What the server remembers of the peer's address, when its records are
  // on (the connection holds it while it lives); else null.
  std::shared_ptr<PeerRecord> record;
  double accepted_at = 0;          // TCPServer::Now at accept

  void open() override;
  void close() override;
  bool isOpened() override;
  bool connect() override;
  bool disconnect() override;
  void EPOLLHUP_Event() override;
  void EPOLLERR_Event() override;
  // Reads at most read_event_max bytes into recv_buffer and calls
  // RecvEvent; on the peer's close, input_closed is set before RecvEvent
  // sees the last bytes, and the connection ends when nothing is pending.
  void EPOLLIN_Event() override;
  void EPOLLOUT_Event() override;

  // Whether the connection still owes the peer something: queued bytes by
  // default; derived connections add answers still to come.
  virtual bool AnswerPending();
  // The server's periodic check (every check_interval seconds, `now` on
  // TCPServer::Now): closes a peer silent for the server's idle_timeout,
  // or one whose waiting bytes it has taken none of for its stall_timeout.
  // Derived connections add their own deadlines.
  virtual void CheckTimeouts(double now);
  // Expires when the server has destroyed the connection: a task that
  // answers later keeps this beside the pointer and checks it first.
  std::weak_ptr<const void> Lifetime() const { return lifetime; }

  // The owner found the peer authorised (its key, its credential): the
  // connection keeps its place against newcomers from then on, and its
  // lines are no longer a stranger's.
  void Authorised() { authorised = true; }
  bool isAuthorised() const { return authorised; }
  const bool* PeerAuthorised() const override { return &authorised; }
  LogBudget* PeerBudget() const override { return record ? &record->lines : nullptr; }

  // Counts what the peer takes, for the server's stall_timeout.
  int SendinBuffer() override;
  // Ends the connection for a newcomer that takes its place (GiveWay); the
  // server destroys it right after. Closes it by default; a protocol with
  // a word for "busy" says it first.
  virtual void GiveUpPlace();

 protected:
  // After the peer's close: disconnects once nothing is pending.
  void CloseWhenDone();

 private:
  std::shared_ptr<const void> lifetime;
  bool authorised = false;
  uint64_t taken = 0;       // bytes the peer took from send_buffer
  uint64_t taken_seen = 0;  // of them, at the last check
  double waiting_since;     // bytes have waited, none taken, since then
};

class TCPServer : public virtual Server {
 public:
  TCPServer();
  ~TCPServer();

  std::list<TCPConnection*> connections;  // owned, in the order accepted
  int connections_max = 64;               // connected peers at once
  int peer_connections_max = 16;          // connected peers at once from one address
  int group_connections_max = 0;          // the same from one network; 0: no limit
  double idle_timeout = 0;                // seconds; 0: peers may stay silent
  double stall_timeout = 0;               // seconds; 0: a peer may leave its bytes waiting
  double accept_pause = 1.0;              // seconds without accepting after a failed accept
  double check_interval = 1.0;            // seconds between the connections' time checks
  // Written (best effort, non-blocking) to a peer refused for the limits
  // above before its socket is closed, after what it sent already is
  // read; empty: closed without a word.
  std::string refusal_reply;
  // Off until the owner sets their lines or rate.
  PeerRecords peer_records;
  // Whether the sweep before each accept probes every connection with a
  // peek (finds peers gone quietly) or trusts the connected flag (no system
  // call per connection: for servers of many long-lived peers).
  bool sweep_probes = true;
  // The level of a connection's routine lines, its start and its peer's
  // close: traffic (300) where a connection is an event, routine (200)
  // where peers come and go with every request.
  int connection_line_level = 300;

  // Monotonic seconds: the clock of last_activity and of every deadline.
  static double Now();
  // Connected peers of an address key, and of a network key.
  int ConnectionsFrom(const std::string& key) const;
  int ConnectionsFromGroup(const std::string& group) const;

  std::string read() override;
  int write(std::string data) override;
  bool listen() override;
  void open() override;
  void close() override;
  // Makes the connection object of an accepted socket; the server owns what
  // it returns. Derived servers make their own connection class.
  virtual TCPConnection* accept(int fd);
  // The limit a newcomer met: places of its address, of its network, or all.
  enum class Crowd { Address, Group, All };
  // A connection that gives its place to a newcomer of address key `key`
  // (in network `group`) that met the limit `crowd`, one within that
  // limit; nullptr (the default) refuses the newcomer. The server closes
  // and destroys the connection named.
  virtual TCPConnection* GiveWay(const std::string& key, const std::string& group, Crowd crowd);
  // The rule the servers' GiveWay share: of the connected peers within the
  // limit met (the newcomer's address, its network, or all) that `may` lets
  // go, the first accepted of the network that holds the most places; one
  // of a crowded network goes before a lone peer elsewhere. nullptr when
  // none may go.
  TCPConnection* OldestOfCrowd(const std::string& key, const std::string& group, Crowd crowd,
                               const std::function<bool(const TCPConnection&)>& may) const;
  int SendinBuffer() override;
  void EPOLLIN_Event() override;
  // Reads and drops what a peer about to be closed has sent (a bounded
  // amount), so that the close does not reset what was written to it.
  static void DiscardWaiting(int fd);

 protected:
  // Destroys every connection that is no longer connected. Runs only from
  // the server's own events, never inside a connection's handler.
  void Sweep();
  // Whether the connections' time checks run while listening (the default:
  // when idle_timeout or stall_timeout is set, or the records' lines).
  virtual bool WantsTimeChecks();

 private:
  void AcceptFailed(int err);
 private:
  // Starts the periodic time checks if a connection needs them.
  void ArmTimeChecks();
  void CheckIdle();
  // Logs the counts of lines the addresses' budgets held back that are due.
  void ReportPeerLines();
  void Refuse(int* socket_fd);
  // True when one more admission line fits admissions_log; logs the count
  // of the lines held back, once a minute.
  bool AdmissionLogged();

  LogBudget admissions_log{10, 60};

  V2::AsyncStream::Timer resume_timer;  // ends an accept pause
  V2::AsyncStream::Timer idle_timer;    // the time checks while listening
};

class UDPServer : public virtual Server {
 public:
  UDPServer();
  ~UDPServer();

  sockaddr_storage peer{};  // sender of the last datagram; where writes go
  socklen_t peer_len = sizeof(sockaddr_storage);
  // The most one receive event takes (each datagram counts a byte more);
  // what else waits is read on the next pass of the loop.
  std::size_t read_event_max = 256 * 1024;
  std::function<void(std::string&)> RecvEvent_Callback;

  // One datagram (its sender becomes the peer); "" when none waits.
  std::string read() override;
  // One datagram to the peer: bytes sent, or -1 (also before any peer).
  int write(std::string data) override;
  int SendinBuffer() override;
  bool listen() override;
  virtual void RecvEvent(std::string& buffer);
  void EPOLLIN_Event() override;

 private:
  bool has_peer = false;
  int SendTo(const char* data, std::size_t size);
  // One datagram into the loop thread's scratch buffer, its sender taken
  // as the peer: its size, or -1 (errno set) when none waits.
  ssize_t Receive();
};

class UDPClient : public virtual Client {
 public:
  // The retry timer: the end of the wait after a failure, and the check
  // that a socket has held.
  class Retry_Timer : public V1::AsyncStream::Timer {
   public:
    explicit Retry_Timer(UDPClient* owner);
    UDPClient* client;
    void ExpireEvent(int count) override;
  };

  UDPClient();
  ~UDPClient();

  Retry_Timer retry_timer;
  Backoff backoff;      // the waits after failures
  FailureRun failures;  // their log

  void open() override;
  // Also stops waiting for the host's name and for the next attempt.
  void close() override;
  // A socket, waiting for the host's name, or waiting to try again.
  bool isOpened() override;
  // True once connected; false while the host's name resolves (the client
  // is connected again when it does) or when no socket could be made. A
  // new socket drops the stale messages (the peer may take data again);
  // the rest go out with the next send.
  bool connect() override;
  bool disconnect() override;
  // Each queued message goes out as its own datagram.
  int SendinBuffer() override;
  // One datagram (none waiting, or an empty one: ""); never closes.
  std::string read() override;
  void EPOLLIN_Event() override;
  // The peer's host refused (an error queued on the socket): a failure.
  void EPOLLERR_Event() override;
  void SetName(std::string name) override;

 private:
  // Drops the socket and tries again after the backoff's wait.
  void Failed(const std::string& what);

  bool resolving = false;  // waiting for the host's name, without a socket
  bool waiting = false;    // waiting to try again after a failure

 public:
  static constexpr double kResolveWait = 5;  // seconds a name may take
};

}  // namespace AsyncStream
}  // namespace Vandra
