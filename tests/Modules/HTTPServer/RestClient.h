#pragma once
// A plain HTTP client of the REST API tests: one loopback connection to
// port 6060, requests with or without the access key, and answers read as
// the server wrote them (the event loop runs while the client waits).

#include <unistd.h>

#include <string>

#include "LoopTestSupport.h"
#include "LoopbackTools.h"

namespace rest_test {

using station_test::RunLoopUntil;

inline const std::string kKey = "5f1c0e9a7b2d44c3a1e8f6b0d9c2a7e4";
inline constexpr int kPort = 6060;

inline const std::string kMethods =
    "Access-Control-Allow-Methods: GET, POST, OPTIONS, PUT, PATCH, DELETE\r\nAccess-Control-Allow-Origin: *\r\n";
inline const std::string kOrigin = "Access-Control-Allow-Origin: *\r\n";
inline const std::string kWildcard =
    "Access-Control-Allow-Headers: *\r\nAccess-Control-Allow-Methods: *\r\nAccess-Control-Allow-Origin: *\r\n";
inline const std::string kUnauthorized = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nWWW-Authenticate: Bearer\r\n\r\n";

// The CORS header lines of a header set letter: m methods, o origin,
// w wildcard, - none.
inline std::string SetLines(char set) {
  switch (set) {
    case 'm': return kMethods;
    case 'o': return kOrigin;
    case 'w': return kWildcard;
    default: return "";
  }
}

// The media types the API names ("Content-Type").
inline const std::string kJson = "application/json";
inline const std::string kHtml = "text/html";
inline const std::string kText = "text/plain";
inline const std::string kBytes = "application/octet-stream";
inline const std::string kNone;  // an empty body's

// An answer's head: its CORS lines, the length and, for a body of a type,
// that type ("" for an empty body, which names none).
inline std::string Head(const std::string& status, char set, std::size_t length, const std::string& type = "") {
  return "HTTP/1.1 " + status + "\r\n" + SetLines(set) + "Content-Length: " + std::to_string(length) + "\r\n" +
         (type.empty() ? "" : "Content-Type: " + type + "\r\n") + "\r\n";
}

struct Answer {
  std::string head;  // status line through the blank line
  std::string body;
};

// The type of an answer that is JSON unless it is empty.
inline const std::string& JsonType(const Answer& a) { return a.body.empty() ? kNone : kJson; }

// One client connection to the API, reading answers as the server wrote
// them (the loop runs while it waits).
class Client {
 public:
  Client() : fd(station_test::ConnectLoopback(kPort)) {}
  ~Client() {
    if (fd >= 0) ::close(fd);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void Send(const std::string& bytes) { EXPECT_EQ(station_test::WriteSome(fd, bytes), bytes.size()); }

  Answer Read() {
    Answer a;
    station_test::LoopTicker ticker;
    bool closed = false;
    std::size_t end = std::string::npos;
    std::size_t length = 0;
    RunLoopUntil(
        [&] {
          pending += station_test::ReadAll(fd, &closed);
          if (end == std::string::npos) {
            end = pending.find("\r\n\r\n");
            if (end == std::string::npos) return closed;
            const std::size_t at = pending.find("\r\nContent-Length: ");
            if (at == std::string::npos || at > end) return true;
            length = std::stoul(pending.substr(at + 18, 12));
          }
          return pending.size() >= end + 4 + length || closed;
        },
        60);
    if (end == std::string::npos) {
      ADD_FAILURE() << "no answer, got: " << pending.substr(0, 200);
      return a;
    }
    a.head = pending.substr(0, end + 4);
    a.body = pending.substr(end + 4, length);
    pending.erase(0, end + 4 + a.body.size());
    return a;
  }

  Answer Ask(const std::string& bytes) {
    Send(bytes);
    return Read();
  }

  int fd;
  std::string pending;
};

inline std::string Request(const std::string& method, const std::string& path, const std::string& key = kKey,
                    const std::string& body = "") {
  // The empty path is a request line without a target.
  std::string r = method + " " + (path.empty() ? "" : path + " HTTP/1.1") + "\r\nHost: station\r\n";
  if (!key.empty()) r += "Authorization: Bearer " + key + "\r\n";
  if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

inline Answer AskOnce(const std::string& bytes) {
  Client c;
  return c.Ask(bytes);
}

}  // namespace rest_test
