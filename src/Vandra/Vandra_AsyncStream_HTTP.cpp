// HTTPServer and HTTPServer_Connection.
#include "Vandra_AsyncStream_HTTP.h"

#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <exception>

#include "Vandra_Logger.h"
#include "Vandra_Units.h"

namespace Vandra {
namespace V2 {
namespace AsyncStream {

using namespace Vandra::Units_of_Information_Literals;
using Vandra::HTTP_Request_Message;
using Vandra::HTTP_Respond_Message;

// ---- HTTPServer ----

HTTPServer::HTTPServer() {
  SetName("HTTPServer");
  // A stranger may hold a few connections, not the station's descriptors;
  // one that sends nothing for a minute gives its place back.
  connections_max = 32;
  idle_timeout = 60;
  apis["/404"] = API_404;
}

void HTTPServer::AddAPI(const std::string& path, HTTP_Handler handler) { apis[path] = std::move(handler); }

HTTP_Handler HTTPServer::Find(const std::string& path) const {
  auto it = apis.find(path);
  if (it == apis.end()) it = apis.find("/404");
  if (it == apis.end() || !it->second) return API_404;
  return it->second;
}

Vandra::AsyncStream::TCPConnection* HTTPServer::accept(int socket_fd) {
  auto* c = new HTTPServer_Connection(this, socket_fd);
  VLOG_200("", "HTTPServer accept %p", static_cast<void*>(c));
  return c;
}

void HTTPServer::API_404(HTTP_Request_Message, HTTPServer_Connection* connection) {
  HTTP_Respond_Message respond;
  respond.status = 404;
  respond.reason = "Not Found";
  respond.body = "<html>404 Not Found<hr>Power by Quillomerack</html>";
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

void HTTPServer_Connection::SendRespond(HTTP_Respond_Message respond) {
  respond.Encode();
  Send(std::move(respond.raw));
}

bool HTTPServer_Connection::Paused() const { return send_buffer.size() > dispatch_pause; }

void HTTPServer_Connection::RecvEvent(std::string& buffer) {
  VLOG(300, name, "\33[94m", "HTTPServer_Connection Recv %d Bytes", static_cast<int>(buffer.size()));
  if (closing) {
    buffer.clear();
    return;
  }
  respondDecoder.add(buffer);
  buffer.clear();
  Dispatch();
}

void HTTPServer_Connection::Dispatch() {
  while (connected && !closing && respondDecoder.any()) {
    if (Paused()) return;
    HTTP_Request_Message request = respondDecoder.get();
    Handle(request);
  }
  if (connected && !closing && HTTP_isDecodeError(respondDecoder.result)) Refuse(-respondDecoder.result);
}

void HTTPServer_Connection::Handle(HTTP_Request_Message& request) {
  const std::string line = request.method + " " + request.URL;
  printf("Get A Success Request: %s\n", line.c_str());
  if (request.method == "OPTIONS") {
    VLOG_200(name, "Preflight handle");
    HTTP_Respond_Message respond;
    respond.headers["Access-Control-Allow-Origin"] = "*";
    respond.headers["Access-Control-Allow-Methods"] = "*";
    respond.headers["Access-Control-Allow-Headers"] = "*";
    SendRespond(respond);
    return;
  }
  VLOG_200(name, "HTTPServer_Connection Mothed %s", request.method.c_str());
  VLOG_200(name, "HTTPServer_Connection URL %s", request.URL.c_str());
  HTTP_Handler handler = http->Find(request.URL);
  // A handler that throws leaves its request unanswered; the requests
  // behind it on this connection are still handled.
  try {
    handler(request, this);
  } catch (const std::exception& e) {
    VLOG_ERROR("Exception: HTTPServer handler %s", request.URL.c_str());
    fprintf(stderr, "%s\n", e.what());
  } catch (...) {
    VLOG_ERROR("Exception: HTTPServer handler %s", request.URL.c_str());
  }
}

void HTTPServer_Connection::Refuse(int status) {
  VLOG_300(name, "HTTPServer_Connection refuse %d", status);
  closing = true;
  respondDecoder.buffer.clear();
  HTTP_Respond_Message respond;
  respond.status = status;
  respond.reason = HTTP_Reason(status);
  respond.headers["Connection"] = "close";
  SendRespond(respond);
  FinishClosing();
}

void HTTPServer_Connection::FinishClosing() {
  // Half-close once the answer is out: closing with unread input would
  // reset the connection and could destroy the answer on its way. The
  // peer's close, or the idle limit, ends it.
  if (!connected || write_shut || !send_buffer.empty()) return;
  write_shut = true;
  shutdown(fd, SHUT_WR);
}

void HTTPServer_Connection::EPOLLIN_Event() {
  // While a slow reader's answers pile up, its further requests stay in the
  // socket: TCP holds the sender back.
  if (respondDecoder.any() && Paused()) {
    input_waiting = true;
    return;
  }
  TCPConnection::EPOLLIN_Event();
}

void HTTPServer_Connection::EPOLLOUT_Event() {
  TCPConnection::EPOLLOUT_Event();
  if (!connected) return;
  if (closing) {
    FinishClosing();
    return;
  }
  if (Paused()) return;
  Dispatch();
  if (input_waiting && connected && !(respondDecoder.any() && Paused())) {
    input_waiting = false;
    EPOLLIN_Event();
  }
}

}  // namespace AsyncStream
}  // namespace V2
}  // namespace Vandra
