/*
 * Opens the HTTP server and answers "/" with a page that shows the caller its own request. The
 * echo works in two passes: EchoedRequest copies the raw text line by line and masks credentials
 * in the head, then HtmlEscape makes the result fit for a page. Masking has to come first, since
 * it looks for line ends and header names in the raw bytes.
 */
#include "HTTPServerModule.h"

#include <cctype>

namespace Vandra_Module {
namespace V2 {

void HTTPServerModule::Init() {
  server.Set(port);
  server.open();
  server.AddAPI("/", API_Hello);
}

void HTTPServerModule::API_Hello(Vandra::HTTP_Request_Message request,
                                 Vandra::V2::AsyncStream::HTTPServer_Connection* connection) {
  Vandra::HTTP_Respond_Message respond;
  respond.body = "<html>Hello!<br>" + EchoedRequest(request) + "+</html>";
  respond.headers["Content-Type"] = "text/html";
  connection->SendRespond(respond);
}

namespace {

bool IsAuthorizationLine(const std::string& text, std::size_t begin, std::size_t end) {
  static const char name[] = "authorization:";
  const std::size_t n = sizeof name - 1;
  if (end - begin < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(text[begin + i])) != name[i]) return false;
  return true;
}

}  // namespace

std::string HTTPServerModule::EchoedRequest(const Vandra::HTTP_Request_Message& request) {
  // The page shows what came in, but a page that echoes a credential hands
  // it to whatever script reads the page.
  const std::string& raw = request.raw;
  std::string shown;
  shown.reserve(raw.size());
  std::size_t at = 0;
  bool in_head = true;
  while (at < raw.size()) {
    if (!in_head) {
      shown.append(raw, at, std::string::npos);
      break;
    }
    // A last line without '\n' runs to the end of the text. content_end leaves out the CR and LF,
    // so a masked line still keeps its own line end.
    std::size_t eol = raw.find('\n', at);
    const std::size_t end = eol == std::string::npos ? raw.size() : eol + 1;
    std::size_t content_end = end;
    while (content_end > at && (raw[content_end - 1] == '\n' || raw[content_end - 1] == '\r')) --content_end;
    if (at > 0 && content_end == at) in_head = false;  // the blank line ending the head
    // The request line, at offset 0, is never taken for a header. The name is copied from the
    // request, so its letter case survives, and only the value becomes asterisks.
    if (at > 0 && IsAuthorizationLine(raw, at, content_end)) {
      shown.append(raw, at, sizeof("Authorization:") - 1);
      shown += " ******";
      shown.append(raw, content_end, end - content_end);
    } else {
      shown.append(raw, at, end - at);
    }
    at = end;
  }
  return HtmlEscape(shown);
}

std::string HTTPServerModule::HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace V2
}  // namespace Vandra_Module
