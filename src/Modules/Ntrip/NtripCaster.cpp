// NtripCaster: settings, the requests of sources, clients and source-table
// readers, and the relay.
#include "NtripCaster.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <strings.h>

#include "GNSS_Module.h"
#include "NtripChunks.h"
#include "NtripRequestText.h"
#include "NtripServer.h"
#include "Vandra_Logger.h"
#include "Vandra_Utilities_Calc.h"
#include "Vandra_Utilities_String.h"

namespace Vandra_Module {

namespace {

constexpr std::size_t kHeadMax = 8192;  // a request head longer than this is refused
const char kNoCredential[] = "Og==";
const char kMountRefused[] = "ERROR - Mount Point Taken or Invalid\r\n";
const char kMountRefusedV2[] = "HTTP/1.1 409 Conflict\r\nConnection: close\r\n\r\n";
const char kFull[] = "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n\r\n";
const char kBadPassword[] = "ERROR - Bad Password\r\n";
// A client of NTRIP 2.0 speaks HTTP/1.1; one of NTRIP 1.0 takes HTTP/1.0
// for a refusal, as casters of the field answer it.
const char kUnauthorizedV1[] =
    "HTTP/1.0 401 Unauthorized\r\nServer: Quillomerack/NtripServer\r\nWWW-Authenticate: Basic realm=\"%s\"\r\n"
    "Content-Type: text/plain\r\nConnection: close\r\n\r\n";
const char kUnauthorizedV2[] =
    "HTTP/1.1 401 Unauthorized\r\nNtrip-Version: Ntrip/2.0\r\nServer: Quillomerack/NtripServer\r\n"
    "WWW-Authenticate: Basic realm=\"%s\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const char kNotFoundV2[] =
    "HTTP/1.1 404 Not Found\r\nNtrip-Version: Ntrip/2.0\r\nServer: Quillomerack/NtripServer\r\n"
    "Content-Length: 0\r\nConnection: close\r\n\r\n";
// A request of an address that makes them faster than its rate.
const char kTooManyV1[] = "HTTP/1.0 429 Too Many Requests\r\nRetry-After: 10\r\nConnection: close\r\n\r\n";
const char kTooManyV2[] =
    "HTTP/1.1 429 Too Many Requests\r\nNtrip-Version: Ntrip/2.0\r\nServer: Quillomerack/NtripServer\r\n"
    "Retry-After: 10\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const char kStreamV1[] = "ICY 200 OK\r\n";
const char kStreamV2[] =
    "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nServer: Quillomerack/NtripServer\r\n"
    "Cache-Control: no-store, no-cache, max-age=0\r\nPragma: no-cache\r\nConnection: close\r\n"
    "Content-Type: gnss/data\r\nTransfer-Encoding: chunked\r\n\r\n";
// Unread bytes drained before a close, at most: beyond them the reset may
// come, rather than the loop reading for a peer that never stops sending.
constexpr std::size_t kDrainBeforeClose = 64 * 1024;
// The most a paced read takes at once, whatever its pace allows.
constexpr std::size_t kPacedReadMax = 64 * 1024;

// Whether a request comes from an NTRIP 2.0 client or source.
bool Version2(const std::string& head) { return NtripHeaderValue(head, "Ntrip-Version") == "Ntrip/2.0"; }

// The 401 answer of a refused credential; the realm names the mount point
// asked for when it may stand in the answer.
std::string Unauthorized(bool version2, const std::string& mount) {
  const std::string realm = MountPointInfo::ValidName(mount) ? mount : std::string();
  return Vandra::Utilities_String::format(version2 ? kUnauthorizedV2 : kUnauthorizedV1, realm.c_str());
}

// The request line: the first line of `head`, without its line end.
std::string RequestLine(const std::string& head) {
  std::size_t end = head.find('\n');
  if (end == std::string::npos) end = head.size();
  if (end > 0 && head[end - 1] == '\r') --end;
  return head.substr(0, end);
}

// The Basic credential of the Authorization header; "" without one.
std::string BasicCredential(const std::string& head) {
  const std::string value = NtripHeaderValue(head, "Authorization");
  if (value.size() < 6 || strncasecmp(value.c_str(), "Basic ", 6) != 0) return std::string();
  std::size_t b = 6;
  while (b < value.size() && value[b] == ' ') ++b;
  return value.substr(b);
}

// The request target of "METHOD target ...": the second word.
std::string Target(const std::string& line) {
  const std::size_t b = line.find(' ');
  if (b == std::string::npos) return std::string();
  std::size_t e = line.find(' ', b + 1);
  if (e == std::string::npos) e = line.size();
  return line.substr(b + 1, e - b - 1);
}

// The mount point a "GET" or "POST" request line names: its target without
// the leading '/'.
std::string TargetMount(const std::string& line) {
  std::string target = Target(line);
  if (!target.empty() && target[0] == '/') target.erase(0, 1);
  return target;
}

// The request for the log: the SOURCE password and the Authorization value
// masked, control bytes (line ends too) escaped: one log line.
std::string Masked(const std::string& head) {
  std::string out;
  std::size_t at = 0;
  while (at < head.size()) {
    std::size_t end = head.find('\n', at);
    end = end == std::string::npos ? head.size() : end + 1;
    std::string line = head.substr(at, end - at);
    if (line.compare(0, 7, "SOURCE ") == 0) {
      const std::size_t e = line.find(' ', 7);
      line = "SOURCE " + std::string(kNtripCredentialMask) + (e == std::string::npos ? std::string("\r\n") : line.substr(e));
    } else if (line.size() > 14 && strncasecmp(line.c_str(), "Authorization:", 14) == 0) {
      line = "Authorization: " + std::string(kNtripCredentialMask) + "\r\n";
    }
    out += line;
    at = end;
  }
  return Vandra::Utilities_String::EscapeControlBytes(out);
}

bool IsLoopback(const std::string& address) {
  return address.compare(0, 4, "127.") == 0 || address == "::1";
}

}  // namespace

// ---- mount points and the table ----

bool MountPointInfo::ValidName(const std::string& name) {
  if (name.empty() || name.size() > kNameMax) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string SourceTable::GetSourceTableString() const {
  std::string out;
  for (const MountPointInfo& m : list) out += describe ? describe(m) : StreamFacts().STRLine(m.name);
  return out;
}

bool SourceTable::Contains(const MountPointInfo& mount) const {
  for (const MountPointInfo& m : list)
    if (m == mount) return true;
  return false;
}

void SourceTable::Remove(const MountPointInfo& mount) {
  for (auto it = list.begin(); it != list.end();) it = (*it == mount) ? list.erase(it) : it + 1;
}

// ---- one connection ----

NtripCaster::NtripCasterConnectionSock::NtripCasterConnectionSock(NtripCasterSock* server_, int fd_)
    : IO(server_->name + "_fd:" + std::to_string(fd_)),
      TCPConnection(server_, fd_),
      caster_sock(server_),
      accepted_at(Vandra::AsyncStream::TCPServer::Now()) {}

NtripCaster::NtripCasterConnectionSock::~NtripCasterConnectionSock() { ReleaseHeld(); }

void NtripCaster::NtripCasterConnectionSock::RecvEvent(std::string& chunk) {
  if (role == 1) {
    HandleData(chunk);
  } else if (role == 2) {
    // A client's words (a rover's position, say) are not needed: dropped.
    if (pace) pace->Taken(chunk.size());
  } else if (role == 0 && (held_until >= 0 || close_when_sent)) {
    // A request held back, or answered: nothing more is read from it.
    if (pace) pace->Taken(chunk.size());
  } else if (role == 0) {
    // The request counts once its empty line has come, in however many
    // packets; what follows it belongs to the stream.
    std::size_t end = chunk.find("\r\n\r\n");
    std::size_t end_len = 4;
    if (end == std::string::npos) {
      end = chunk.find("\n\n");
      end_len = 2;
    }
    if (end == std::string::npos) {
      if (chunk.size() > kHeadMax) {
        Vandra::LineKindScope refusal_line(Vandra::LineKind::Refusal);
        VLOG_300(name, "request head over %d bytes -> close", static_cast<int>(kHeadMax));
        chunk.clear();
        disconnect();
      }
      return;  // the rest of the request is still to come
    }
    std::string head = chunk.substr(0, end + end_len);
    std::string rest = chunk.substr(end + end_len);
    chunk.clear();
    if (!RequestInTime(head)) return;
    // What the request is comes from its request line alone: header
    // values (a user agent, say) may hold any of the method words.
    const std::string line = RequestLine(head);
    const std::string target = Target(line);
    const bool path = target.compare(0, 1, "/") == 0;
    if (line.compare(0, 5, "POST ") == 0 && path) {
      role = 1;
      HandleNtripServerLogin(head);
    } else if (line.compare(0, 7, "SOURCE ") == 0) {
      role = 1;
      HandleNtripServerLoginV1(head);
    } else if (line.compare(0, 4, "GET ") == 0 && path && target == "/") {
      role = 3;
      HandleGetSourceTableLogin(head);
    } else if (line.compare(0, 4, "GET ") == 0 && path) {
      role = 2;
      HandleNtripClientLogin(head);
    } else {
      Vandra::LineKindScope refusal_line(Vandra::LineKind::Refusal);
      VLOG_300(name, "no NTRIP request line in %d bytes: dropped", static_cast<int>(head.size()));
    }
    // Bytes behind a source's request are the start of its stream.
    if (role == 1 && connected && !rest.empty()) HandleData(rest);
  }
  chunk.clear();
}

bool NtripCaster::NtripCasterConnectionSock::RequestInTime(const std::string& head) {
  if (!record || caster_sock->peer_records.TakeRequest(*record)) return true;
  // Faster than any real client reconnects: it waits for its answer, so a
  // client that reconnects without end makes a few requests a second.
  const NtripCaster* caster = caster_sock->caster;
  Vandra::LineKindScope refusal_line(Vandra::LineKind::Refusal);
  held_version2 = Version2(head);
  if (record->slowed >= caster->client_held_max) {
    VLOG_300(name, "requests from %s come faster than %g a second -> 429", peer_address.c_str(),
             caster->client_request_rate);
    Refuse(held_version2 ? kTooManyV2 : kTooManyV1);
    return false;
  }
  ++record->slowed;
  held_until = caster_sock->peer_records.Now() + caster->client_request_hold;
  Pace(caster->client_read_rate, caster->client_read_burst);
  VLOG_300(name, "requests from %s come faster than %g a second: held %g s, then 429", peer_address.c_str(),
           caster->client_request_rate, caster->client_request_hold);
  return false;
}

void NtripCaster::NtripCasterConnectionSock::AnswerHeld() {
  const bool version2 = held_version2;
  ReleaseHeld();
  Refuse(version2 ? kTooManyV2 : kTooManyV1);
}

void NtripCaster::NtripCasterConnectionSock::ReleaseHeld() {
  if (held_until < 0) return;
  held_until = -1;
  if (record && record->slowed > 0) --record->slowed;
}

bool NtripCaster::NtripCasterConnectionSock::SourceAllowed(int version, const std::string& request) {
  // Every line here tells why a source is turned away.
  Vandra::LineKindScope refusal_line(Vandra::LineKind::Refusal);
  NtripCaster* caster = caster_sock->caster;
  if (!caster->CredentialConfigured()) {
    // Nothing to compare: only the station's own uploads may publish.
    if (IsLoopback(peer_address)) return true;
    VLOG_300(name, "Ntrip Server V%d.0 from %s refused: no credential configured, only local sources accepted",
             version, peer_address.c_str());
    return false;
  }
  bool ok = false;
  if (version == 1) {
    const std::string line = RequestLine(request);
    const std::size_t e = line.find(' ', 7);
    const std::string presented = line.substr(7, e == std::string::npos ? std::string::npos : e - 7);
    ok = Vandra::Utilities_Calc::SecretEquals(presented, caster->Password);
    if (!ok) VLOG_300(name, "新的 Ntrip Server V1.0 接入，密码错误");
  } else {
    ok = Vandra::Utilities_Calc::SecretEquals(BasicCredential(request), caster->token);
    if (!ok) VLOG_300(name, "新的 Ntrip Server V2.0 接入，密码错误");
  }
  return ok;
}

void NtripCaster::NtripCasterConnectionSock::Refuse(const std::string& answer) {
  // The answer is all the peer gets: the connection ends once it is out.
  close_when_sent = true;
  if ((answer.empty() || Deliver(answer.data(), answer.size())) && Queued() == 0 && connected) EndAnswered();
}

void NtripCaster::NtripCasterConnectionSock::BecomeSource(int version, const std::string& mount_name) {
  const char* refusal = version == 1 ? kMountRefused : kMountRefusedV2;
  if (!MountPointInfo::ValidName(mount_name)) {
    Vandra::LineKindScope refusal_line(Vandra::LineKind::Refusal);
    VLOG_300(name, "Ntrip Server V%d.0 refused: mount point name not allowed", version);
    Refuse(refusal);
    return;
  }
  if (caster_sock->sourceTable.Contains(MountPointInfo(mount_name))) {
    Vandra::LineKindScope refusal_line(Vandra::LineKind::Refusal);
    VLOG_300(name, "Ntrip Server V%d.0 refused: mount point %s is already served", version, mount_name.c_str());
    Refuse(refusal);
    return;
  }
  if (!TakePlace()) return;
  mount = MountPointInfo(mount_name);
  SetName(caster_sock->name + "_Server_" + mount.name);
  VLOG_300(name, "%s%s", version == 1 ? "新的 Ntrip Server V1.0 接入，挂载点：" : "新的 Ntrip Server V2.0 接入，挂载点：",
           mount.name.c_str());
  caster_sock->sourceTable.list.push_back(mount);
  watch.reset(new StreamWatch);
  Pace(caster_sock->caster->source_read_rate, caster_sock->caster->source_read_burst);
  Authorised();
  static const char kOk[] = "HTTP/1.1 200 OK\r\n";
  Deliver(kOk, sizeof kOk - 1);
}

void NtripCaster::NtripCasterConnectionSock::HandleNtripServerLogin(std::string& request) {
  VLOG_300(name, "HandleNtripServerLogin Caster RecvBuff : %s", Masked(request).c_str());
  if (!SourceAllowed(2, request)) {
    Refuse(Unauthorized(true, TargetMount(RequestLine(request))));
    return;
  }
  chunked = NtripChunkedBody(request);
  BecomeSource(2, TargetMount(RequestLine(request)));
}

void NtripCaster::NtripCasterConnectionSock::HandleNtripServerLoginV1(std::string& request) {
  VLOG_300(name, "HandleNtripServerLoginV1 Caster RecvBuff : %s", Masked(request).c_str());
  if (!SourceAllowed(1, request)) {
    Refuse(kBadPassword);
    return;
  }
  // "SOURCE <password> <mount>", the mount point with or without its '/'.
  const std::string line = RequestLine(request);
  const std::size_t e = line.find(' ', 7);
  std::string mount_name = e == std::string::npos ? std::string() : line.substr(e + 1);
  while (!mount_name.empty() && mount_name.back() == ' ') mount_name.pop_back();
  if (!mount_name.empty() && mount_name[0] == '/') mount_name.erase(0, 1);
  BecomeSource(1, mount_name);
}

void NtripCaster::NtripCasterConnectionSock::HandleNtripClientLogin(std::string& request) {
  VLOG_300(name, "HandleNtripClientLogin Caster RecvBuff : %s", Masked(request).c_str());
  NtripCaster* caster = caster_sock->caster;
  const std::string mount_name = TargetMount(RequestLine(request));
  const bool version2 = Version2(request);
  const bool valid = MountPointInfo::ValidName(mount_name);
  const bool online = valid && caster_sock->sourceTable.Contains(MountPointInfo(mount_name));
  // An NTRIP 1.0 client of a mount point no source serves reads the table
  // whatever it presents: the table is no secret ("GET /" answers it
  // without a credential), and a 401 would name a realm that is not there.
  if ((online || version2) && caster->CredentialConfigured() &&
      !Vandra::Utilities_Calc::SecretEquals(BasicCredential(request), caster->token)) {
    Vandra::LineKindScope refusal_line(Vandra::LineKind::Refusal);
    VLOG_300(name, "新的 Ntrip Client 接入，密码错误");
    Refuse(Unauthorized(version2, mount_name));
    return;
  }
  // A mount point no source serves (or not yet): an NTRIP 1.0 client reads
  // the table of those that are, an NTRIP 2.0 client 404; either asks again
  // later. Silence behind a welcome would keep a rover waiting for ever.
  if (!online) {
    Vandra::LineKindScope refusal_line(Vandra::LineKind::Refusal);
    if (valid)
      VLOG_300(name, "Ntrip Client refused: mount point %s is not online", mount_name.c_str());
    else
      VLOG_300(name, "Ntrip Client refused: mount point name not allowed");
    Refuse(version2 ? std::string(kNotFoundV2) : TableAnswer(false));
    return;
  }
  if (!TakePlace()) return;
  mount = MountPointInfo(mount_name);
  ntrip2 = version2;
  if (caster->CredentialConfigured()) Authorised();
  SetName(caster_sock->name + "_Client_" + mount.name + "_fd:" + std::to_string(fd));
  VLOG_300(name, "新的 Ntrip Client 接入，挂载点：%s", mount.name.c_str());
  Pace(caster->client_read_rate, caster->client_read_burst);
  if (version2)
    Deliver(kStreamV2, sizeof kStreamV2 - 1);
  else
    Deliver(kStreamV1, sizeof kStreamV1 - 1);
}

bool NtripCaster::NtripCasterConnectionSock::TakePlace() {
  if (caster_sock->PlacesHeld(*this) < caster_sock->caster->clients_max) return true;
  Vandra::LineKindScope refusal_line(Vandra::LineKind::Refusal);
  NtripCasterConnectionSock* gone = caster_sock->PlaceFor(*this);
  if (gone == nullptr) {
    VLOG_300(name, "refused: all %d places are held -> 503", caster_sock->caster->clients_max);
    Refuse(kFull);
    return false;
  }
  VLOG_300(name, "%s from %s gives its place to %s (its network holds the most places)", gone->name.c_str(),
           gone->peer_address.c_str(), peer_address.c_str());
  Vandra::PeerLines theirs(gone->PeerAuthorised(), gone->PeerBudget());
  gone->close();
  return true;
}

std::string NtripCaster::NtripCasterConnectionSock::TableAnswer(bool version2) const {
  const std::string table = caster_sock->sourceTable.GetSourceTableString();
  // An NTRIP 2.0 reader is an HTTP client: it takes only an HTTP status line.
  const char* head = version2 ? "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nServer: "
                                "Quillomerack/NtripServer\r\nContent-Type: gnss/sourcetable\r\nContent-Length: "
                                "%d\r\nConnection: close\r\n\r\n"
                              : "SOURCETABLE 200 OK\r\nServer: Quillomerack/NtripServer\r\nContent-Type: "
                                "text/plain\r\nContent-Length: %d\r\n\r\n";
  return Vandra::Utilities_String::format(head, static_cast<int>(table.size()) + 18) + table +
         "\r\nENDSOURCETABLE\r\n";
}

void NtripCaster::NtripCasterConnectionSock::HandleGetSourceTableLogin(std::string& request) {
  VLOG_300(name, "新的 源列表请求 接入");
  // The table is the whole answer: a reader that reads to the end of the
  // connection must see that end.
  Refuse(TableAnswer(Version2(request)));
}

void NtripCaster::NtripCasterConnectionSock::EndAnswered() {
  // Unread bytes would turn the close into a reset, and a reset may cost
  // the reader the end of what it has not read yet.
  char sink[4096];
  std::size_t drained = 0;
  ssize_t n = 0;
  while (drained < kDrainBeforeClose && (n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT)) > 0)
    drained += static_cast<std::size_t>(n);
  disconnect();
}

void NtripCaster::NtripCasterConnectionSock::Pace(double rate, std::size_t burst) {
  pace.reset(new Vandra::AsyncStream::ReadPace(name + "_Pace", rate, burst));
  pace->clock = caster_sock->caster->pace_clock;
  pace->Resume_Callback = [this] {
    if (connected) Again();
  };
}

void NtripCaster::NtripCasterConnectionSock::EndStream() {
  if (chunks.ended()) {
    VLOG_300(name, "last chunk: the source ends its stream -> close()");
  } else {
    // A broken coding can't be read on: whatever follows would reach the
    // clients as stream. The line shows what came, escaped.
    Vandra::LineKindScope refusal_line(Vandra::LineKind::Refusal);
    VLOG_300(name, "source dropped, its HTTP chunks broke: %s", chunks.fault().c_str());
  }
  // Its mount point goes with the connection (closeEvent), free at once.
  EndAnswered();
}

void NtripCaster::NtripCasterConnectionSock::HandleData(std::string& chunk) {
  if (pace) pace->Taken(chunk.size());
  // A source refused at its login is only waiting for its answer to go out.
  if (!watch) {
    chunk.clear();
    return;
  }
  const std::string* bytes = &chunk;
  if (chunked) {
    relay.clear();
    chunks.Read(chunk.data(), chunk.size(), relay);
    bytes = &relay;
  }
  // Per receive: routine, never in the log file (a source sending small
  // packets would otherwise write a line each).
  VLOG_200(name, "收到数据 %d字节", static_cast<int>(bytes->size()));
  const double now = caster_sock->caster->Now();
  watch->Feed(bytes->data(), bytes->size(), now);
  if (!bytes->empty()) {
    // NTRIP 2.0 clients get the same bytes as one HTTP chunk, framed once.
    bool framed = false;
    for (Vandra::AsyncStream::TCPConnection* c : caster_sock->connections) {
      auto* client = static_cast<NtripCasterConnectionSock*>(c);
      if (client->role != 2 || !client->connected || client->close_when_sent || client->mount != mount) continue;
      if (!client->ntrip2) {
        client->Deliver(bytes->data(), bytes->size(), now);
        continue;
      }
      if (!framed) {
        relay_chunk.clear();
        AppendHttpChunk(bytes->data(), bytes->size(), relay_chunk);
        framed = true;
      }
      client->Deliver(relay_chunk.data(), relay_chunk.size(), now);
    }
  }
  chunk.clear();
  // What came before the last chunk or the fault went out; nothing after.
  if (chunked && (chunks.ended() || chunks.broken())) EndStream();
}

StreamFacts NtripCaster::NtripCasterConnectionSock::Watched(const StreamFacts* expected) const {
  return watch ? watch->Facts(caster_sock->caster->Now(), expected) : StreamFacts();
}

bool NtripCaster::NtripCasterConnectionSock::Deliver(const char* data, std::size_t size) {
  return Deliver(data, size, caster_sock->caster->Now());
}

bool NtripCaster::NtripCasterConnectionSock::Deliver(const char* data, std::size_t size, double at) {
  if (!connected || fd <= 0) return false;
  lag.Handed(size, at);
  std::size_t sent = 0;
  if (Queued() == 0) {
    const ssize_t rc = ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (rc < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      VLOG_300(name, "send() -> errno %d -> disconnect()", errno);
      disconnect();
      return false;
    }
    sent = rc > 0 ? static_cast<std::size_t>(rc) : 0;
    if (sent == size) return true;
  }
  const std::size_t limit = caster_sock->caster->client_queue_max;
  if (Queued() + (size - sent) > limit) {
    // Dropping bytes would leave a gap inside a frame: the client goes.
    Vandra::LineKindScope refusal_line(Vandra::LineKind::Refusal);
    VLOG_WARNING("%s falls behind (%d bytes waiting): disconnected", name.c_str(),
                 static_cast<int>(Queued() + size - sent));
    disconnect();
    return false;
  }
  if (queued_from > 0 && queued_from == queued.size()) {
    queued.clear();
    queued_from = 0;
  }
  queued.append(data + sent, size - sent);
  return true;
}

void NtripCaster::NtripCasterConnectionSock::EPOLLOUT_Event() {
  if (!connected || fd <= 0) return;
  while (Queued() > 0) {
    const ssize_t rc = ::send(fd, queued.data() + queued_from, Queued(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (rc < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
      VLOG_300(name, "send() -> errno %d -> disconnect()", errno);
      disconnect();
      return;
    }
    queued_from += static_cast<std::size_t>(rc);
  }
  if (Queued() == 0) {
    queued.clear();
    queued.shrink_to_fit();
    queued_from = 0;
  } else if (queued_from > queued.size() / 2) {
    queued.erase(0, queued_from);
    queued_from = 0;
  }
  last_activity = Vandra::AsyncStream::TCPServer::Now();
  if (close_when_sent && Queued() == 0) {
    EndAnswered();
    return;
  }
  if (input_closed) CloseWhenDone();
}

bool NtripCaster::NtripCasterConnectionSock::AnswerPending() {
  return Queued() > 0 || TCPConnection::AnswerPending();
}

void NtripCaster::NtripCasterConnectionSock::CheckTimeouts(double now) {
  const NtripCaster* caster = caster_sock->caster;
  if (held_until >= 0) {
    if (caster_sock->peer_records.Now() >= held_until) AnswerHeld();
    return;
  }
  if (role == 0 && now - accepted_at >= caster->head_timeout) {
    Vandra::LineKindScope refusal_line(Vandra::LineKind::Refusal);
    VLOG_300(name, "no request within %.0f s -> close()", caster->head_timeout);
    close();
    return;
  }
  // The caster's queue fills only once the socket's buffers are full, and
  // those hold minutes of a slow stream: what waits in the socket, sent or
  // not, waits for the reader all the same.
  if (!connected || caster->client_stall_timeout <= 0 || !lag.Pending()) return;
  const std::size_t in_socket = Vandra::AsyncStream::SendLag::Unacked(fd);
  const double waited = lag.OldestWait(Queued() + in_socket, caster->Now());
  if (waited >= caster->client_stall_timeout) {
    Vandra::LineKindScope refusal_line(Vandra::LineKind::Refusal);
    VLOG_300(name, "the oldest of the %zu bytes waiting for it (%zu in its socket) has waited %.0f s -> close()",
             Queued() + in_socket, in_socket, waited);
    // What its socket holds would never be read: a reset frees it now,
    // where a close would keep it, and the socket, until the reader reads
    // or the kernel gives up on it.
    const linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close();
  }
}

void NtripCaster::NtripCasterConnectionSock::GiveUpPlace() {
  // A peer still to be answered learns why no answer comes; bytes in the
  // middle of a stream would be read as stream.
  if (connected && role == 0 && Queued() == 0) {
    Vandra::AsyncStream::TCPServer::DiscardWaiting(fd);
    (void)::send(fd, kFull, sizeof kFull - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  close();
}

void NtripCaster::NtripCasterConnectionSock::EPOLLIN_Event() {
  // A source's or client's bytes wait in TCP for its pace: a flood holds
  // back its sender instead of the loop.
  if (pace && !pace->Admit(*this, connected && !input_closed, kPacedReadMax)) return;
  TCPConnection::EPOLLIN_Event();
}

void NtripCaster::NtripCasterConnectionSock::closeEvent() {
  if (pace) pace->Stop();
  ReleaseHeld();
  if (role == 2 && !mount.name.empty() && !close_when_sent)
    VLOG_300(name, "Ntrip Client of %s left after %.0f s", mount.name.c_str(),
             Vandra::AsyncStream::TCPServer::Now() - accepted_at);
  if (role != 1 || mount.name.empty()) return;
  VLOG_300(name, "挂载点离线：%s", mount.name.c_str());
  caster_sock->sourceTable.Remove(mount);
}

// ---- the listening socket ----

NtripCaster::NtripCasterSock::NtripCasterSock(NtripCaster* owner) : IO("NtripCaster"), caster(owner) {
  sourceTable.describe = [owner](const MountPointInfo& mount) { return owner->SourceTableLine(mount); };
  refusal_reply = kFull;
  // Many long-lived peers: no probe per connection on each accept.
  sweep_probes = false;
}

NtripCaster::NtripCasterSock::~NtripCasterSock() { TCPServer::close(); }

Vandra::AsyncStream::TCPConnection* NtripCaster::NtripCasterSock::accept(int fd_) {
  auto* c = new NtripCasterConnectionSock(this, fd_);
  VLOG_300(name, "accept %p fd:%d", static_cast<void*>(c), fd_);
  return c;
}

Vandra::AsyncStream::TCPConnection* NtripCaster::NtripCasterSock::GiveWay(const std::string& key,
                                                                         const std::string& group, Crowd crowd) {
  // Half-open requests (held ones too) can't hold the caster: sources and
  // clients can.
  return OldestOfCrowd(key, group, crowd, [](const Vandra::AsyncStream::TCPConnection& c) {
    return static_cast<const NtripCasterConnectionSock&>(c).role == 0;
  });
}

int NtripCaster::NtripCasterSock::PlacesHeld(const NtripCasterConnectionSock& besides) const {
  int held = 0;
  for (const Vandra::AsyncStream::TCPConnection* c : connections)
    held += c != &besides && static_cast<const NtripCasterConnectionSock*>(c)->HoldsPlace();
  return held;
}

NtripCaster::NtripCasterConnectionSock* NtripCaster::NtripCasterSock::PlaceFor(
    const NtripCasterConnectionSock& newcomer) const {
  std::map<std::string, int> places;
  for (const Vandra::AsyncStream::TCPConnection* c : connections)
    if (c != &newcomer && static_cast<const NtripCasterConnectionSock*>(c)->HoldsPlace()) ++places[c->peer_group];
  const int own = places[newcomer.peer_group];
  // The network holding the most places, the first of them on a tie; its
  // first accepted client (sources keep theirs).
  NtripCasterConnectionSock* gone = nullptr;
  int goneHeld = own + 1;
  for (Vandra::AsyncStream::TCPConnection* c : connections) {
    auto* client = static_cast<NtripCasterConnectionSock*>(c);
    if (client == &newcomer || client->role != 2 || !client->HoldsPlace()) continue;
    const int held = places[client->peer_group];
    if (held > goneHeld) {
      gone = client;
      goneHeld = held;
    }
  }
  return gone;
}

// ---- the module ----

NtripCaster::NtripCaster() : Module("NtripCaster", 0), sock(this) {}

void NtripCaster::Init() {
  Load();
  Change();
}

double NtripCaster::Now() const { return clock ? clock() : Vandra::AsyncStream::TCPServer::Now(); }

bool NtripCaster::CredentialConfigured() const { return token != kNoCredential; }

const NtripServer* NtripCaster::FeedingUpload(const std::string& mount) const {
  for (const NtripServer* upload : uploads) {
    const bool here = upload->Host == "127.0.0.1" || upload->Host == "localhost" || upload->Host == "::1";
    if (upload->Enable && here && upload->Port == Port && upload->MountPoint == mount && upload->client.logined)
      return upload;
  }
  return nullptr;
}

std::string NtripCaster::SourceTableLine(const MountPointInfo& mount) const {
  const NtripCasterConnectionSock* source = nullptr;
  for (const Vandra::AsyncStream::TCPConnection* c : sock.connections) {
    const auto* conn = static_cast<const NtripCasterConnectionSock*>(c);
    if (conn->role == 1 && conn->connected && conn->mount == mount) source = conn;
  }
  // The station's own upload's filter says what may pass and at which
  // interval what passes comes (a filter switched off lets everything pass
  // and says nothing); the stream shows what the board really sends.
  const NtripServer* upload = FeedingUpload(mount.name);
  StreamFacts expected;
  if (upload != nullptr && upload->filter.enable) expected = StreamFacts::OfFilter(upload->filter);
  const StreamFacts* told = upload != nullptr && upload->filter.enable ? &expected : nullptr;
  StreamFacts facts = source != nullptr ? source->Watched(told) : StreamFacts();
  // The board's latest fix, as GetPosition shows it; before the first, a
  // base position that was set (0, 0 is the unset default).
  if (gnss != nullptr && gnss->GGA.Quality > 0) {
    facts.positionKnown = true;
    facts.latitude = gnss->GGA.LatitudeDegree;
    facts.longitude = gnss->GGA.LongitudeDegree;
  } else if (gnss != nullptr && gnss->station.mode == GNSS_Module::Station_Config::Base &&
             (gnss->station.latitude != 0 || gnss->station.longitude != 0)) {
    facts.positionKnown = true;
    facts.latitude = gnss->station.latitude;
    facts.longitude = gnss->station.longitude;
  }
  facts.credential = CredentialConfigured();
  return facts.STRLine(mount.name);
}

void NtripCaster::Change() {
  if (Enable) {
    token = Vandra::Utilities_Calc::Base64_Encode(Username + ":" + Password);
    // Room beyond the places: a newcomer's request is read (and answered
    // 503 if no place is free) before it takes one.
    sock.connections_max = clients_max + request_room;
    // Clients of one network often share one address (NAT): a share of the
    // places, not a handful.
    sock.peer_connections_max = client_address_max;
    sock.group_connections_max = client_group_max;
    // An address's lines and requests are its own to spend (PeerRecords).
    sock.peer_records.lines = client_lines;
    sock.peer_records.interval = 60;
    sock.peer_records.rate = client_request_rate;
    sock.peer_records.burst = client_address_max;
    sock.check_interval = 1.0;
    // Every client is a descriptor: make room for the limit and the rest of
    // the station.
    rlimit lim{};
    const rlim_t wanted = static_cast<rlim_t>(clients_max) + static_cast<rlim_t>(request_room) + 512;
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < wanted) {
      lim.rlim_cur = lim.rlim_max == RLIM_INFINITY || lim.rlim_max >= wanted ? wanted : lim.rlim_max;
      if (setrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur < wanted)
        VLOG_WARNING("NtripCaster: descriptor limit %llu, below the %d clients wanted",
                     static_cast<unsigned long long>(lim.rlim_cur), clients_max);
    }
    if (sock.port != Port) {
      sock.Set(Port);
      sock.sourceTable.list.clear();
    }
    // A listening server stays as it is: opened again it would be
    // registered twice with the loop.
    if (!sock.registered) sock.open();
  } else {
    sock.TCPServer::close();
    sock.sourceTable.list.clear();
  }
  Save();
}

void NtripCaster::SaveJson(Vandra::JSON& section) {
  section["Enable"] = Enable;
  section["Port"] = Port;
  section["Username"] = Username;
  section["Password"] = Password;
}

void NtripCaster::LoadJson(Vandra::JSON& section) {
  Enable = section["Enable"].Def(false);
  Port = section["Port"].Def(25001);
  Username = section["Username"].Def(std::string());
  Password = section["Password"].Def(std::string());
}

}  // namespace Vandra_Module
