// HTTPServer and HTTPServer_Connection.
#include "Vandra_AsyncStream_HTTP.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>

#include "Vandra_AsyncStream_File.h"
#include "Vandra_Logger.h"
#include "Vandra_Sysroot.h"
#include "Vandra_Units.h"
#include "Vandra_Utilities_Network.h"
#include "Vandra_Utilities_String.h"

namespace Vandra {
namespace V2 {
namespace AsyncStream {

using namespace Vandra::Units_of_Information_Literals;
using Vandra::HTTP_Request_Message;
using Vandra::HTTP_Respond_Message;
using Vandra::Utilities_String::EscapeControlBytes;

// ---- HTTPServer ----

HTTPServer::HTTPServer() {
  SetName("HTTPServer");
  // A stranger may hold a few connections, not the station's descriptors;
  // one that sends nothing for a minute gives its place back.
  connections_max = 32;
  peer_connections_max = 8;
  group_connections_max = 16;
  idle_timeout = 60;
  // A client that asks every few seconds must not fill the log folder: a
  // connection, its bytes and its close are routine here. What goes wrong
  // (refusals, time-outs, evictions) is still logged as traffic.
  connection_line_level = 200;
  apis["/404"] = API_404;
  // What a client can't be served reads instead of a reset: when to try
  // again, and that this connection ends.
  HTTP_Respond_Message busy;
  busy.status = 503;
  busy.reason = HTTP_Reason(503);
  busy.headers["Retry-After"] = "1";
  busy.headers["Connection"] = "close";
  busy.headers["Content-Type"] = "application/json";
  busy.body = R"({"Result": false, "Reason": "the server has no free connection; try again in a second"})";
  busy.Encode();
  refusal_reply = std::move(busy.raw);
}

std::size_t HTTPServer::ClearSpooledBodies() {
  std::size_t removed = 0;
  DIR* dir = ::opendir(SpoolFolder().c_str());
  if (dir == nullptr) return 0;
  while (const dirent* entry = ::readdir(dir)) {
    // Only our own names, and only files: a link is removed, never followed.
    if (std::strncmp(entry->d_name, kSpoolPrefix, std::strlen(kSpoolPrefix)) != 0) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
    removed += ::unlinkat(::dirfd(dir), entry->d_name, 0) == 0;
  }
  ::closedir(dir);
  return removed;
}

std::string HTTPServer::SpoolFolder() const { return upload_dir.empty() ? Vandra::SysPath("/tmp") : upload_dir; }

void HTTPServer::AddAPI(const std::string& path, HTTP_Handler handler) { apis[path] = std::move(handler); }

void HTTPServer::AddAPI(const std::string& path, HTTP_Handler handler, int64_t body_limit) {
  apis[path] = std::move(handler);
  upload_limits[path] = body_limit;
}

HTTP_Handler HTTPServer::Find(const std::string& path) const {
  auto it = apis.find(path);
  if (it == apis.end()) it = apis.find("/404");
  if (it == apis.end() || !it->second) return API_404;
  return it->second;
}

int64_t HTTPServer::BodyLimit(const std::string& path) const {
  auto it = upload_limits.find(path);
  return it == upload_limits.end() ? body_max : it->second;
}

std::size_t HTTPServer::BufferedBytes() const {
  std::size_t total = 0;
  for (const auto* c : connections)
    if (const auto* h = dynamic_cast<const HTTPServer_Connection*>(c)) total += h->Buffered();
  return total;
}

bool HTTPServer::WantsTimeChecks() {
  return idle_timeout > 0 || head_timeout > 0 || body_rate_min > 0 || linger_timeout > 0;
}

void HTTPServer::EnforceBudget() {
  while (BufferedBytes() > buffer_budget) {
    HTTPServer_Connection* largest = nullptr;
    for (auto* c : connections) {
      auto* h = dynamic_cast<HTTPServer_Connection*>(c);
      if (h == nullptr || !h->connected || h->closing || h->Buffered() == 0) continue;
      if (largest == nullptr || h->Buffered() > largest->Buffered()) largest = h;
    }
    if (largest == nullptr) return;
    Vandra::LineKindScope refusal(Vandra::LineKind::Refusal);
    VLOG_WARNING("%s holds %u request bytes of all connections' %u: refused", largest->name.c_str(),
                 static_cast<unsigned>(largest->Buffered()), static_cast<unsigned>(buffer_budget));
    largest->Refuse(503);
  }
}

Vandra::AsyncStream::TCPConnection* HTTPServer::accept(int socket_fd) {
  auto* c = new HTTPServer_Connection(this, socket_fd);
  VLOG_200("", "HTTPServer accept %p", static_cast<void*>(c));
  return c;
}

Vandra::AsyncStream::TCPConnection* HTTPServer::GiveWay(const std::string& key, const std::string& group,
                                                        Crowd crowd) {
  // A connection that had its last answer costs no one anything; then the
  // operator's way in: a place held without proof is anyone's.
  auto* done = OldestOfCrowd(key, group, crowd, [](const Vandra::AsyncStream::TCPConnection& c) {
    const auto* h = dynamic_cast<const HTTPServer_Connection*>(&c);
    return h != nullptr && h->closing && h->write_shut;
  });
  if (done != nullptr) return done;
  return OldestOfCrowd(key, group, crowd,
                       [](const Vandra::AsyncStream::TCPConnection& c) { return !c.isAuthorised(); });
}

void HTTPServer::API_404(HTTP_Request_Message, HTTPServer_Connection* connection) {
  HTTP_Respond_Message respond;
  respond.status = 404;
  respond.reason = "Not Found";
  respond.body = "<html>404 Not Found<hr>Power by Quillomerack</html>";
  respond.headers["Content-Type"] = "text/html";
  connection->SendRespond(respond);
}

// ---- HTTPServer_Connection ----

HTTPServer_Connection::HTTPServer_Connection(HTTPServer* owner, int socket_fd)
    : TCPConnection(owner, socket_fd), dispatch_pause(1_MB), http(owner) {
  SetName(owner->name + "_fd:" + std::to_string(socket_fd));
  // Whole answers are never dropped: a reader that falls behind holds up
  // its own next requests instead (dispatch_pause).
  send_buffer_max = UINT64_MAX;
}

HTTPServer_Connection::~HTTPServer_Connection() {
  EndSpool();
  if (stream_fd >= 0) ::close(stream_fd);
  DropWaiting();
}

void HTTPServer_Connection::SendRespond(HTTP_Respond_Message respond) {
  Answered(std::to_string(respond.status) + " " + respond.reason);
  const bool last = MarkAnswer(respond.headers);
  Queue(respond);
  if (last) FinishClosing();
  // A late answer may be the last thing a peer that closed its side waits for.
  if (!in_handler && input_closed) CloseWhenDone();
}

void HTTPServer_Connection::SendRespondFile(HTTP_Respond_Message respond, int file_fd, uint64_t length) {
  Answered(std::to_string(respond.status) + " " + respond.reason);
  const bool last = MarkAnswer(respond.headers);
  Outgoing out;
  out.bytes = respond.EncodeHead(length);
  out.fd = file_fd;
  out.length = length;
  Emit(std::move(out));
  if (last) FinishClosing();
  if (!in_handler && input_closed) CloseWhenDone();
}

void HTTPServer_Connection::Answered(const std::string& outcome) {
  if (answers_due > 0) --answers_due;
  if (unanswered.empty()) return;
  // Answers leave in the order of their requests, so the oldest line is
  // this answer's. The operator reads refusals (401, 400) here as well.
  printf("Get A Success Request: %s -> %s\n", unanswered.front().c_str(), outcome.c_str());
  unanswered.pop_front();
}

bool HTTPServer_Connection::MarkAnswer(Vandra::HTTP_Headers& headers) {
  if (closing) return false;
  if (!last_request || answers_due > 0) {
    if (old_keep_alive) headers["Connection"] = "keep-alive";
    return false;
  }
  headers["Connection"] = "close";
  closing = true;
  // The linger starts once the answer is out, however long a file takes.
  closing_since = 0;
  return true;
}

void HTTPServer_Connection::CloseIfAnswered() {
  if (!last_request || answers_due > 0 || closing || !connected) return;
  closing = true;
  closing_since = 0;
  FinishClosing();
}

void HTTPServer_Connection::GiveUpPlace() {
  // A peer still waiting for an answer reads why none comes; one that had
  // its answers, or is being refused already, is just closed.
  int unread = 0;
  if (connected) ioctl(fd, FIONREAD, &unread);
  const bool owed = !served || Buffered() > 0 || spool_fd >= 0 || unread > 0;
  if (connected && !closing && owed && send_buffer.empty() && !Streaming() && waiting.empty() &&
      !http->refusal_reply.empty()) {
    Vandra::AsyncStream::TCPServer::DiscardWaiting(fd);
    (void)::send(fd, http->refusal_reply.data(), http->refusal_reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  close();
}

void HTTPServer_Connection::Queue(HTTP_Respond_Message& respond) {
  respond.Encode();
  Outgoing out;
  out.bytes = std::move(respond.raw);
  Emit(std::move(out));
}

void HTTPServer_Connection::Emit(Outgoing out) {
  // Nothing may slip into a file body on its way.
  if (Streaming() || !waiting.empty()) {
    waiting.push_back(std::move(out));
    return;
  }
  Start(std::move(out));
  if (Streaming()) Pump();
}

void HTTPServer_Connection::Start(Outgoing out) {
  if (!out.bytes.empty()) Send(std::move(out.bytes));
  if (out.fd < 0) return;
  if (!connected || out.length == 0) {
    ::close(out.fd);
    return;
  }
  stream_fd = out.fd;
  stream_left = out.length;
}

void HTTPServer_Connection::Pump() {
  std::size_t sent = 0;
  while (connected && Streaming()) {
    if (send_buffer.size() < stream_piece) {
      const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(stream_piece, stream_left));
      stream_chunk.resize(want);
      const ssize_t n = ::read(stream_fd, &stream_chunk[0], want);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int err = n < 0 ? errno : 0;
        VLOG_ERROR("%s file answer ended %llu bytes early%s%s: connection cut", name.c_str(),
                   static_cast<unsigned long long>(stream_left), err != 0 ? ": " : "", err != 0 ? strerror(err) : "");
        disconnect();
        return;
      }
      stream_chunk.resize(static_cast<std::size_t>(n));
      QueueMessage(stream_chunk);
      stream_left -= static_cast<uint64_t>(n);
      if (stream_left == 0) EndStream();
    }
    const int n = SendinBuffer();
    if (!connected) return;
    if (n > 0) last_activity = Vandra::AsyncStream::TCPServer::Now();
    sent += static_cast<std::size_t>(n);
    // A partial write: the socket is full and says when it drained.
    if (!send_buffer.empty()) return;
    if (sent >= stream_pass_max && Streaming()) {
      Again();
      return;
    }
  }
  if (closing) FinishClosing();
}

int HTTPServer_Connection::SendinBuffer() {
  // Written from the queue in place: a download of many pieces is never
  // copied on its way to the socket.
  if (!isConnected() || send_buffer.empty()) return 0;
  const int n = Vandra::Utilities_Network::Send_Nonblock(fd, send_buffer.data(), static_cast<int>(send_buffer.size()));
  if (n < 0) {
    VLOG_300(name, "write() -> ret<0 -> disconnect()");
    disconnect();
    return 0;
  }
  TakeWritten(static_cast<std::size_t>(n));
  return n;
}

void HTTPServer_Connection::EndStream() {
  if (stream_fd >= 0) ::close(stream_fd);
  stream_fd = -1;
  stream_left = 0;
  while (!waiting.empty() && !Streaming()) {
    Outgoing next = std::move(waiting.front());
    waiting.pop_front();
    Start(std::move(next));
  }
}

void HTTPServer_Connection::DropWaiting() {
  for (Outgoing& out : waiting)
    if (out.fd >= 0) ::close(out.fd);
  waiting.clear();
}

std::size_t HTTPServer_Connection::Buffered() const { return respondDecoder.Pending() + recv_buffer.size(); }

bool HTTPServer_Connection::Paused() const {
  return send_buffer.size() > dispatch_pause || Streaming() || !waiting.empty();
}

bool HTTPServer_Connection::AnswerPending() {
  return !send_buffer.empty() || Streaming() || !waiting.empty() ||
         (!closing && (answers_due > 0 || respondDecoder.any()));
}

void HTTPServer_Connection::RecvEvent(std::string& buffer) {
  VLOG_200(name, "HTTPServer_Connection Recv %d Bytes", static_cast<int>(buffer.size()));
  if (closing || last_request) {
    buffer.clear();
    return;
  }
  if (spool_fd >= 0 && !Spool(buffer)) {
    buffer.clear();
    return;
  }
  if (!connected || closing || last_request) {
    buffer.clear();
    return;
  }
  if (buffer.empty()) return;
  if (respondDecoder.Pending() == 0 && head_since == 0) head_since = Vandra::AsyncStream::TCPServer::Now();
  respondDecoder.add(buffer);
  buffer.clear();
  Dispatch();
  http->EnforceBudget();
}

void HTTPServer_Connection::Dispatch() {
  int handled = 0;
  while (connected && !closing && !last_request && respondDecoder.any()) {
    if (Paused()) {
      input_waiting = true;
      break;
    }
    // A long backlog of one peer waits for the next pass: other peers and
    // the station's timers come first.
    if (handled >= http->requests_per_pass) {
      Again();
      break;
    }
    HTTP_Request_Message request = respondDecoder.get();
    ++handled;
    Handle(request);
  }
  if (!connected || closing) return;
  if (handled > 0) {
    // The head and body in progress now belong to the next request.
    head_since = 0;
    body_since = 0;
  }
  if (respondDecoder.any()) return;
  if (HTTP_isDecodeError(respondDecoder.result)) {
    Refuse(-respondDecoder.result);
    return;
  }
  CheckFront();
  if (input_closed) CloseWhenDone();
}

void HTTPServer_Connection::UpdateDeadlines() {
  const double now = Vandra::AsyncStream::TCPServer::Now();
  if (respondDecoder.any() || spool_fd >= 0) {
    head_since = 0;
    return;
  }
  if (respondDecoder.Partial() != nullptr) {
    head_since = 0;
    if (body_since == 0) body_since = now;
    return;
  }
  body_since = 0;
  if (respondDecoder.Pending() == 0)
    head_since = 0;
  else if (head_since == 0)
    head_since = now;
}

void HTTPServer_Connection::CheckFront() {
  UpdateDeadlines();
  const HTTP_Request_Message* front = respondDecoder.Partial();
  if (front == nullptr) return;
  // A key in the head proves the connection now: a long body must not
  // leave it open to newcomers meanwhile.
  if (!isAuthorised() && http->Authorises && http->Authorises(*front)) Authorised();
  // Judged by its head, before the body is held: a body the path does not
  // take is refused at once.
  const int64_t limit = http->BodyLimit(front->URL);
  if (front->ContentLength > limit) {
    VLOG_300(name, "HTTPServer_Connection %s body %d > %lld", EscapeControlBytes(front->URL).c_str(), front->ContentLength,
             static_cast<long long>(limit));
    Refuse(413);
    return;
  }
  if (front->ContentLength > http->body_max) {
    if (http->AdmitUpload && !http->AdmitUpload(*front, this)) return;
    StartSpool(*front);
  }
}

void HTTPServer_Connection::StartSpool(const HTTP_Request_Message& front) {
  const std::size_t head_size =
      static_cast<std::size_t>(front.wanted_length) - static_cast<std::size_t>(front.ContentLength);
  const std::string dir = http->SpoolFolder();
  Vandra::AsyncStream::File::MakeDirs(dir);
  std::string path;
  const int fd = Vandra::AsyncStream::File::CreateUnique(dir + "/" + HTTPServer::kSpoolPrefix, path);
  if (fd < 0) {
    const int err = errno;
    VLOG_ERROR("%s upload file in %s: %s", name.c_str(), dir.c_str(), strerror(err));
    Refuse(507);
    return;
  }
  VLOG_300(name, "HTTPServer_Connection %s body %d -> %s", EscapeControlBytes(front.URL).c_str(), front.ContentLength,
           path.c_str());
  spool_fd = fd;
  spool_request = front;
  spool_request.body.clear();
  spool_request.body_file = path;
  spool_left = front.ContentLength;
  spool_done = 0;
  // The head stays the request's raw bytes; what follows it goes to the file.
  // A pass that awaits a body leaves the request at the front of the buffer.
  spool_request.raw.assign(respondDecoder.buffer, 0, head_size);
  std::string rest(respondDecoder.buffer, head_size, std::string::npos);
  respondDecoder.Clear();
  if (!Spool(rest) || rest.empty() || !connected || closing || last_request) return;
  respondDecoder.add(rest);
  Dispatch();
}

bool HTTPServer_Connection::Spool(std::string& data) {
  const std::size_t n = static_cast<std::size_t>(std::min<int64_t>(spool_left, static_cast<int64_t>(data.size())));
  if (!Vandra::AsyncStream::File::WriteAll(spool_fd, data.data(), n)) {
    const int err = errno;
    VLOG_ERROR("%s upload file %s: %s", name.c_str(), spool_request.body_file.c_str(), strerror(err));
    Refuse(507);
    return false;
  }
  data.erase(0, n);
  spool_left -= static_cast<int64_t>(n);
  spool_done += static_cast<int64_t>(n);
  if (spool_left > 0) return true;
  ::close(spool_fd);
  spool_fd = -1;
  HTTP_Request_Message request = std::move(spool_request);
  spool_request = HTTP_Request_Message();
  body_since = 0;
  head_since = 0;
  Handle(request);
  // The handler moved the file if it keeps it.
  ::unlink(request.body_file.c_str());
  return true;
}

void HTTPServer_Connection::EndSpool() {
  if (spool_fd < 0) return;
  ::close(spool_fd);
  spool_fd = -1;
  ::unlink(spool_request.body_file.c_str());
  spool_request = HTTP_Request_Message();
}

void HTTPServer_Connection::Handle(HTTP_Request_Message& request) {
  // Printed with the status once the answer is given, which may be later.
  unanswered.push_back(EscapeControlBytes(request.method + " " + request.URL));
  ++answers_due;
  served = true;
  if (request.ClosesConnection()) {
    // Nothing after it is read: what follows is dropped with the close.
    last_request = true;
    respondDecoder.Clear();
    recv_buffer.clear();
  } else {
    old_keep_alive = request.KeepsOldConnection();
  }
  if (request.method == "OPTIONS") {
    VLOG_200(name, "Preflight handle");
    HTTP_Respond_Message respond;
    respond.headers["Access-Control-Allow-Origin"] = "*";
    respond.headers["Access-Control-Allow-Methods"] = "*";
    respond.headers["Access-Control-Allow-Headers"] = "*";
    SendRespond(respond);
    CloseIfAnswered();
    return;
  }
  VLOG_200(name, "HTTPServer_Connection Mothed %s", EscapeControlBytes(request.method).c_str());
  VLOG_200(name, "HTTPServer_Connection URL %s", EscapeControlBytes(request.URL).c_str());
  HTTP_Handler handler = http->Find(request.URL);
  // A handler that throws leaves its request unanswered; the requests
  // behind it on this connection are still handled.
  in_handler = true;
  try {
    handler(request, this);
  } catch (const std::exception& e) {
    VLOG_ERROR("Exception: HTTPServer handler %s", EscapeControlBytes(request.URL).c_str());
    fprintf(stderr, "%s\n", e.what());
    Answered("no answer");
  } catch (...) {
    VLOG_ERROR("Exception: HTTPServer handler %s", EscapeControlBytes(request.URL).c_str());
    Answered("no answer");
  }
  in_handler = false;
  CloseIfAnswered();
}

void HTTPServer_Connection::Refuse(int status, const Vandra::HTTP_Headers& extra) {
  if (!connected || closing) return;
  Vandra::LineKindScope refusal(Vandra::LineKind::Refusal);
  VLOG_300(name, "HTTPServer_Connection refuse %d", status);
  closing = true;
  closing_since = Vandra::AsyncStream::TCPServer::Now();
  EndSpool();
  respondDecoder.Clear();
  recv_buffer.clear();
  HTTP_Respond_Message respond;
  respond.status = status;
  respond.reason = HTTP_Reason(status);
  respond.headers = extra;
  respond.headers["Connection"] = "close";
  Queue(respond);
  FinishClosing();
}

void HTTPServer_Connection::FinishClosing() {
  // Half-close once the answer is out: closing with unread input would
  // reset the connection and could destroy the answer on its way. The
  // peer's close, or linger_timeout, ends it.
  if (!connected || write_shut || !send_buffer.empty() || Streaming() || !waiting.empty()) return;
  write_shut = true;
  if (closing_since == 0) closing_since = Vandra::AsyncStream::TCPServer::Now();
  shutdown(fd, SHUT_WR);
  if (input_closed) CloseWhenDone();
}

void HTTPServer_Connection::EPOLLIN_Event() {
  if (!connected) return;
  // A file answer that used its share of a pass goes on here (Again).
  if (Streaming()) {
    Pump();
    if (!connected) return;
  }
  if (respondDecoder.any()) {
    // Requests of an earlier read come first. While a slow reader's answers
    // pile up, its further requests stay in the socket: TCP holds the
    // sender back.
    if (Paused()) {
      input_waiting = true;
      return;
    }
    Dispatch();
    if (!connected || respondDecoder.any()) return;
  }
  if (input_closed) {
    CloseWhenDone();
    return;
  }
  TCPConnection::EPOLLIN_Event();
}

void HTTPServer_Connection::EPOLLOUT_Event() {
  TCPConnection::EPOLLOUT_Event();
  if (!connected) return;
  if (Streaming()) {
    Pump();
    if (!connected) return;
  }
  if (closing) {
    FinishClosing();
    return;
  }
  if (Paused()) return;
  if (input_waiting) {
    input_waiting = false;
    EPOLLIN_Event();
  }
}

bool HTTPServer_Connection::disconnect() {
  EndSpool();
  if (stream_fd >= 0) ::close(stream_fd);
  stream_fd = -1;
  stream_left = 0;
  DropWaiting();
  return TCPConnection::disconnect();
}

void HTTPServer_Connection::CheckTimeouts(double now) {
  if (closing) {
    // The last answer still going out is watched like any other.
    if (closing_since == 0) {
      TCPConnection::CheckTimeouts(now);
      return;
    }
    if (http->linger_timeout > 0 && now - closing_since >= http->linger_timeout) {
      Vandra::LineKindScope eviction(Vandra::LineKind::Refusal);
      VLOG_300(name, "HTTPServer_Connection refused peer lingers -> close()");
      close();
    }
    return;
  }
  // While a file answer goes out the peer's next request waits behind it:
  // its head and body are not being asked for yet.
  if (Streaming()) {
    TCPConnection::CheckTimeouts(now);
    return;
  }
  if (http->head_timeout > 0 && head_since > 0 && now - head_since >= http->head_timeout) {
    Vandra::LineKindScope refusal(Vandra::LineKind::Refusal);
    VLOG_300(name, "HTTPServer_Connection request head not complete in %.1f s", now - head_since);
    Refuse(408);
    return;
  }
  if (http->body_rate_min > 0 && body_since > 0 && now - body_since >= http->head_timeout) {
    int64_t received = spool_done;
    if (spool_fd < 0) {
      const HTTP_Request_Message* front = respondDecoder.Partial();
      const int64_t head_size = front == nullptr ? 0 : front->wanted_length - front->ContentLength;
      received = static_cast<int64_t>(respondDecoder.Pending()) - head_size;
    }
    const double elapsed = now - body_since;
    if (static_cast<double>(received) < http->body_rate_min * elapsed) {
      Vandra::LineKindScope refusal(Vandra::LineKind::Refusal);
      VLOG_300(name, "HTTPServer_Connection body %lld bytes in %.1f s: too slow", static_cast<long long>(received),
               elapsed);
      Refuse(408);
      return;
    }
  }
  TCPConnection::CheckTimeouts(now);
}

}  // namespace AsyncStream
}  // namespace V2
}  // namespace Vandra
