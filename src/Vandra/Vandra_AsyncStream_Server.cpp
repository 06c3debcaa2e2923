// Server (the listening layer), TCPServer and TCPConnection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "Vandra_AsyncStream_Network.h"
#include "Vandra_Logger.h"
#include "Vandra_PeerKeys.h"
#include "Vandra_TimePoint.h"
#include "Vandra_Units.h"
#include "Vandra_Utilities_Network.h"

namespace Vandra {
namespace AsyncStream {

using namespace Vandra::Units_of_Information_Literals;

void NoSocketLine(const std::string& name, const char* file, int line) {
  DebugPrint_Cout(300, name.empty() ? Vandra_Logger::lineinfo(file, line) : name, "\33[94m")
      << "disconnect(): (fd < 0)";
}

// ---- Server ----

namespace {

// Every server of the process, for ListenerOn. Never destroyed: servers
// that are statics of their own may outlive any other static.
struct ServerList {
  std::mutex lock;
  std::vector<Server*> all;
};
ServerList& Servers() {
  static auto* list = new ServerList;
  return *list;
}

}  // namespace

Server::Server() {
  events = EVENTS_LISTENING;
  ServerList& servers = Servers();
  std::lock_guard<std::mutex> hold(servers.lock);
  servers.all.push_back(this);
}

Server::~Server() {
  ServerList& servers = Servers();
  std::lock_guard<std::mutex> hold(servers.lock);
  servers.all.erase(std::remove(servers.all.begin(), servers.all.end(), this), servers.all.end());
}

const Server* Server::ListenerOn(int on_port, const Server& like) {
  const bool tcp = dynamic_cast<const TCPServer*>(&like) != nullptr;
  ServerList& servers = Servers();
  std::lock_guard<std::mutex> hold(servers.lock);
  for (const Server* s : servers.all)
    if (s != &like && s->listening && s->port == on_port && (dynamic_cast<const TCPServer*>(s) != nullptr) == tcp)
      return s;
  return nullptr;
}

void Server::Set(int new_port) {
  if (new_port == port) return;
  port = new_port;
  reopen();
}

void Server::open() {
  AssertLoopThread("Server::open");
  if (!listening) listen();
  if (listening) Register();
}

void Server::close() {
  AssertLoopThread("Server::close");
  Deregister();
  disconnect();
}

bool Server::isOpened() { return listening; }

bool Server::isListening() { return listening; }

bool Server::disconnect() {
  VLOG_300(name, "disconnect() %d", fd);
  if (fd <= 0) {
    NoSocketLine(name, __FILE__, __LINE__);
  } else {
    Deregister();
    Utilities_Network::Disconnect(&fd);
  }
  listening = false;
  return true;
}

// ---- TCPConnection ----

TCPConnection::TCPConnection(TCPServer* owner, int socket_fd)
    : server(owner),
      last_activity(TCPServer::Now()),
      lifetime(std::make_shared<int>(0)),
      waiting_since(last_activity) {
  fd = socket_fd;
  open();
}

TCPConnection::~TCPConnection() {
  // The server disconnects before destroying; a socket still here is
  // released without events, so that the loop never reaches a freed stream.
  if (fd > 0) {
    Deregister();
    Utilities_Network::Disconnect(&fd);
  }
}

void TCPConnection::open() { connect(); }

void TCPConnection::close() { disconnect(); }

bool TCPConnection::isOpened() { return fd > 0; }

namespace {

// A connection's routine lines at its server's level for them.
int ConnectionLineLevel(const TCPServer* server) { return server != nullptr ? server->connection_line_level : 300; }
const char* LevelColour(int level) { return level < 300 ? "\33[92m" : "\33[94m"; }

}  // namespace

bool TCPConnection::connect() {
  const int level = ConnectionLineLevel(server);
  VLOG(level, name, LevelColour(level), "TCPConnection::connect()");
  connected = fd > 0;
  input_closed = false;
  Register();
  if (fd > 0) {
    int size = static_cast<int>(128_KB);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }
  return connected;
}

bool TCPConnection::disconnect() {
  if (fd <= 0) {
    NoSocketLine(name, __FILE__, __LINE__);
  } else {
    Deregister();
    if (connected) closeEvent();
    Utilities_Network::Disconnect(&fd);
  }
  connected = false;
  return true;
}

void TCPConnection::EPOLLHUP_Event() { disconnect(); }

void TCPConnection::EPOLLERR_Event() { disconnect(); }

void TCPConnection::EPOLLIN_Event() {
  if (!connected || input_closed) return;
  bool closed = false;
  std::string data = Drain(closed);
  if (closed) {
    // Set first: the handler's answers to these last bytes still go out;
    // the connection ends once they are written.
    input_closed = true;
    const int level = ConnectionLineLevel(server);
    VLOG(level, name, LevelColour(level), "recv() -> rc==0 -> disconnect()");
  }
  if (!data.empty()) {
    last_activity = TCPServer::Now();
    recv_buffer += data;
    RecvEvent(recv_buffer);
  }
  if (input_closed) CloseWhenDone();
}

void TCPConnection::EPOLLOUT_Event() {
  const std::size_t queued = send_buffer.size();
  {
    // A line per writable event of a reader is routine, not the peer's.
    LineKindScope sending(LineKind::Send);
    Client::EPOLLOUT_Event();
  }
  if (connected && send_buffer.size() < queued) last_activity = TCPServer::Now();
  if (input_closed) CloseWhenDone();
}

bool TCPConnection::AnswerPending() { return !send_buffer.empty(); }

void TCPConnection::GiveUpPlace() { close(); }

void TCPConnection::CloseWhenDone() {
  if (fd <= 0 || !input_closed || AnswerPending()) return;
  disconnect();
}

int TCPConnection::SendinBuffer() {
  const int n = Client::SendinBuffer();
  taken += static_cast<uint64_t>(n);
  return n;
}

void TCPConnection::CheckTimeouts(double now) {
  if (send_buffer.size() != last_send_size) {
    last_send_size = send_buffer.size();
    last_activity = now;
  }
  if (send_buffer.empty() || taken != taken_seen) {
    taken_seen = taken;
    waiting_since = now;
  }
  // Closing a peer for its silence is an eviction the operator may need to see.
  LineKindScope eviction(LineKind::Refusal);
  const double idle = server != nullptr ? server->idle_timeout : 0;
  if (idle > 0 && now - last_activity >= idle) {
    VLOG_300(name, "idle %.0f s -> close()", now - last_activity);
    close();
    return;
  }
  // A reader that never reads would hold its place for ever, its queue full.
  const double stall = server != nullptr ? server->stall_timeout : 0;
  if (stall > 0 && now - waiting_since >= stall) {
    VLOG_300(name, "took none of %zu waiting bytes in %.0f s -> close()", send_buffer.size(), now - waiting_since);
    close();
  }
}

// ---- TCPServer ----

TCPServer::TCPServer() {
  resume_timer.ExpireEvent_Callback = [this](int) {
    if (listening && !registered) {
      VLOG_300(name, "TCPServer accept resumed");
      Register();
    }
  };
  idle_timer.ExpireEvent_Callback = [this](int) { CheckIdle(); };
}

TCPServer::~TCPServer() {
  TCPServer::close();
  for (TCPConnection* c : connections) delete c;
  connections.clear();
}

double TCPServer::Now() { return SteadySeconds(); }

bool TCPServer::WantsTimeChecks() { return idle_timeout > 0 || stall_timeout > 0 || peer_records.lines > 0; }

int TCPServer::ConnectionsFrom(const std::string& key) const {
  int n = 0;
  for (const TCPConnection* c : connections)
    if (c->connected && c->peer_key == key) ++n;
  return n;
}

int TCPServer::ConnectionsFromGroup(const std::string& group) const {
  int n = 0;
  for (const TCPConnection* c : connections)
    if (c->connected && c->peer_group == group) ++n;
  return n;
}

TCPConnection* TCPServer::GiveWay(const std::string&, const std::string&, Crowd) { return nullptr; }

TCPConnection* TCPServer::OldestOfCrowd(const std::string& key, const std::string& group, Crowd crowd,
                                        const std::function<bool(const TCPConnection&)>& may) const {
  std::map<std::string, int> places;
  for (const TCPConnection* c : connections)
    if (c->connected) ++places[c->peer_group];
  TCPConnection* gone = nullptr;
  int goneHeld = 0;
  for (TCPConnection* c : connections) {
    if (!c->connected || !may(*c)) continue;
    if (crowd == Crowd::Address && c->peer_key != key) continue;
    if (crowd == Crowd::Group && c->peer_group != group) continue;
    // In the order accepted: the first of the most crowded group is its oldest.
    const int held = places[c->peer_group];
    if (gone == nullptr || held > goneHeld) {
      gone = c;
      goneHeld = held;
    }
  }
  return gone;
}

bool TCPServer::AdmissionLogged() {
  // A crowd of strangers knocking must not write a line per knock.
  if (const std::size_t held = admissions_log.Held())
    VLOG_300(name, "TCPServer %zu more connections refused or given way, not logged one by one", held);
  return admissions_log.Take();
}

std::string TCPServer::read() { return "accept"; }

int TCPServer::write(std::string data) {
  // Each connection's send checks it once: a closed one is dropped there.
  // What a send logs is routine, a line per reader and message: it goes
  // through a budget of its own, so a crowd of readers costs the log a few
  // lines a minute and never crowds out the lines of refused peers.
  LineKindScope sending(LineKind::Send);
  for (TCPConnection* c : connections) {
    if (!c->connected) continue;
    PeerLines peer(c->PeerAuthorised());
    c->Network::Send(data);
  }
  return static_cast<int>(data.size());
}

int TCPServer::SendinBuffer() {
  int n = write(send_buffer);
  DropQueued();
  return n;
}

bool TCPServer::listen() {
  if (fd > 0) Server::disconnect();
  int r = Utilities_Network::Listen(&fd, port);
  listening = (r == 1);
  if (!listening) Server::disconnect();
  VLOG_300(name, "Network_Listen()=%d, port=%d, listening=%d fd=%d", r, port, listening ? 1 : 0, fd);
  return listening;
}

void TCPServer::open() {
  Server::open();
  // The pause timer gets its descriptor now: when accept fails for lack of
  // descriptors, there would be none left to make it.
  if (listening && resume_timer.fd < 0) {
    resume_timer.open();
    resume_timer.close();
  }
  ArmTimeChecks();
}

void TCPServer::ArmTimeChecks() {
  // Only connections have deadlines: a server without peers lets the loop
  // sleep instead of waking every check_interval for nothing.
  if (!listening || connections.empty() || !WantsTimeChecks() || idle_timer.isOpened()) return;
  idle_timer.Set(check_interval > 0 ? check_interval : 1.0, false, false, true);
  idle_timer.open();
}

void TCPServer::close() {
  resume_timer.close();
  idle_timer.close();
  for (TCPConnection* c : connections) {
    PeerLines peer(c->PeerAuthorised(), c->PeerBudget());
    c->close();
  }
  Server::disconnect();
}

TCPConnection* TCPServer::accept(int socket_fd) {
  auto* c = new TCPConnection(this, socket_fd);
  VLOG_200("", "TCPServer accept %p", static_cast<void*>(c));
  return c;
}

void TCPServer::Sweep() {
  for (auto it = connections.begin(); it != connections.end();) {
    if (sweep_probes ? (*it)->isConnected() : (*it)->connected) {
      ++it;
      continue;
    }
    TCPConnection* dead = *it;
    it = connections.erase(it);
    delete dead;
  }
}

void TCPServer::EPOLLIN_Event() {
  AssertLoopThread("TCPServer accept");
  // Whoever knocks is a stranger until its connection's owner says more.
  PeerLines stranger(PeerLines::Stranger());
  Sweep();
  int socket_fd = Utilities_Network::Accept(fd);
  if (socket_fd < 0) {
    AcceptFailed(errno);
    return;
  }
  // One address, or one network, can't take every place: strangers behind
  // it share a few. The narrowest limit met says who may give way: a place
  // of the same address frees its network's and the total too.
  const std::string address = Utilities_Network::PeerAddress(socket_fd);
  const std::string key = PeerAddressKey(address);
  const std::string group = PeerNetworkKey(address);
  std::shared_ptr<PeerRecord> record = peer_records.Of(key);
  PeerLines newcomer(PeerLines::Stranger(), record ? &record->lines : nullptr);
  bool crowded = true;
  Crowd crowd = Crowd::All;
  if (peer_connections_max > 0 && ConnectionsFrom(key) >= peer_connections_max)
    crowd = Crowd::Address;
  else if (group_connections_max > 0 && ConnectionsFromGroup(group) >= group_connections_max)
    crowd = Crowd::Group;
  else
    crowded = static_cast<int>(connections.size()) >= connections_max;
  if (crowded) {
    // What becomes of a newcomer, and of whom it displaces, is what an
    // operator reads to see an attack: it never waits behind strangers' lines.
    LineKindScope refusal(LineKind::Refusal);
    static const char* const kCrowds[] = {"from the address", "from its network", "in all"};
    const char* what = kCrowds[static_cast<int>(crowd)];
    TCPConnection* gone = GiveWay(key, group, crowd);
    if (gone == nullptr) {
      if (AdmissionLogged())
        VLOG_300(name, "TCPServer refuse fd:%d from %s: %d connections %s", socket_fd, address.c_str(),
                 crowd == Crowd::Address ? ConnectionsFrom(key)
                                         : crowd == Crowd::Group ? ConnectionsFromGroup(group)
                                                                 : static_cast<int>(connections.size()),
                 what);
      Refuse(&socket_fd);
      return;
    }
    if (AdmissionLogged())
      VLOG_300(name, "TCPServer %s from %s gives way to fd:%d from %s (connections %s)", gone->name.c_str(),
               gone->peer_address.c_str(), socket_fd, address.c_str(), what);
    {
      PeerLines theirs(gone->PeerAuthorised(), gone->PeerBudget());
      gone->GiveUpPlace();
    }
    connections.remove(gone);
    delete gone;
  }
  TCPConnection* c = accept(socket_fd);
  if (c == nullptr) {
    Utilities_Network::Disconnect(&socket_fd);
    return;
  }
  connections.push_back(c);
  c->server = this;
  c->peer_address = address;
  c->peer_key = key;
  c->peer_group = group;
  c->record = std::move(record);
  c->accepted_at = Now();
  ArmTimeChecks();
}

void TCPServer::Refuse(int* socket_fd) {
  if (!refusal_reply.empty()) {
    // What the peer sent already is read first: closing on unread bytes
    // would reset the connection, and the reset may take the reply with it.
    DiscardWaiting(*socket_fd);
    (void)::send(*socket_fd, refusal_reply.data(), refusal_reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  Utilities_Network::Disconnect(socket_fd);
}

void TCPServer::DiscardWaiting(int socket_fd) {
  // Bounded: a peer that keeps sending gets its reset.
  char scrap[4096];
  for (int i = 0; i < 16; ++i)
    if (::recv(socket_fd, scrap, sizeof scrap, MSG_DONTWAIT) <= 0) return;
}

void TCPServer::AcceptFailed(int err) {
  // The peer gave up, or the report was stale: the next one is a new peer.
  if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED || err == EPROTO) return;
  // Out of descriptors or memory: the peer waits in the backlog, and the
  // level-triggered listener would be reported on every pass until then.
  VLOG_WARNING("%s accept paused %.1f s (errno %d)", name.c_str(), accept_pause, err);
  Deregister();
  resume_timer.Set(accept_pause > 0 ? accept_pause : 0.001, false, false, false);
  resume_timer.open();
}

void TCPServer::CheckIdle() {
  // The peers' comings and goings make this work; each one's own check
  // logs as that peer's.
  PeerLines peers(PeerLines::Stranger());
  const double now = Now();
  for (TCPConnection* c : connections) {
    if (!c->connected) continue;
    PeerLines peer(c->PeerAuthorised(), c->PeerBudget());
    c->CheckTimeouts(now);
  }
  Sweep();
  ReportPeerLines();
  // An address's count still to come keeps the checks going until it is out.
  if (connections.empty() && !peer_records.Pending()) idle_timer.close();
}

void TCPServer::ReportPeerLines() {
  // One line an address a minute at most, the station's own: it is what
  // an address's budget promised, not one more line of that address.
  LineKindScope own(LineKind::Own);
  peer_records.Report([this](const std::string& key, std::size_t held) {
    VLOG_300(name, "%zu lines of %s not logged (the first %zu of every %.0f s of one address are logged)", held,
             key.c_str(), peer_records.lines, peer_records.interval);
  });
}

}  // namespace AsyncStream
}  // namespace Vandra
