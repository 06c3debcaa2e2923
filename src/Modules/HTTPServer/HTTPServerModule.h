#pragma once
// The reusable base of the REST API: an HTTP server on TCP port 6060 with a
// hello page on "/". It has no name, no settings and no section of its own;
// the station's API module derives from it and fills the path table.
//
// Owns its server for its whole life (the server closes with it). Event-loop
// thread only; Init once.

#include "Vandra_AsyncStream_HTTP.h"

namespace Vandra_Module {
namespace V2 {

class HTTPServerModule {
 public:
  static constexpr int Port = 6060;
  // The port Init listens on: Port in the station; 0 takes any free one
  // (a benchmark on a machine whose 6060 may be another's).
  int port = Port;

  HTTPServerModule() = default;
  HTTPServerModule(const HTTPServerModule&) = delete;
  HTTPServerModule& operator=(const HTTPServerModule&) = delete;

  // Listens on `port` on every local address and registers the hello page
  // on "/". A port that can't be bound leaves the server closed (logged).
  void Init();

  // "<html>Hello!<br>", the request as received (HTML-escaped), "+</html>",
  // as text/html.
  static void API_Hello(Vandra::HTTP_Request_Message request,
                        Vandra::V2::AsyncStream::HTTPServer_Connection* connection);

  // The request text of a hello page: the request as received, every
  // Authorization value masked, HTML-escaped.
  static std::string EchoedRequest(const Vandra::HTTP_Request_Message& request);
  // &, <, > and " as character references; every other byte kept.
  static std::string HtmlEscape(const std::string& text);

  Vandra::V2::AsyncStream::HTTPServer server;
};

}  // namespace V2
}  // namespace Vandra_Module
