#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "LogCapture.h"
#include "LoopbackTools.h"
#include "TestSupport.h"
#include "Vandra_AsyncStream_HTTP.h"

using Vandra::HTTP_Request_Message;
using Vandra::HTTP_Respond_Message;
using Vandra::V2::AsyncStream::HTTPServer;
using Vandra::V2::AsyncStream::HTTPServer_Connection;
using station_test::ConnectLoopback;
using station_test::RunLoopUntil;

namespace {

// Counts what the connections receive, so a test can wait until the server
// has taken a given part of a request.
class CountingConnection : public HTTPServer_Connection {
 public:
  CountingConnection(HTTPServer* server, int fd, std::size_t* received)
      : HTTPServer_Connection(server, fd), received_(received) {}
  void RecvEvent(std::string& buffer) override {
    *received_ += buffer.size();
    HTTPServer_Connection::RecvEvent(buffer);
  }

 private:
  std::size_t* received_;
};

class TestServer : public HTTPServer {
 public:
  Vandra::AsyncStream::TCPConnection* accept(int fd) override {
    ++accepted;
    return new CountingConnection(this, fd, &received);
  }
  std::size_t received = 0;
  int accepted = 0;
};

std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

std::string LengthAndSum(const std::string& data) {
  uint32_t sum = 0;
  for (unsigned char c : data) sum += c;
  char text[32];
  snprintf(text, sizeof text, ":%x", sum);
  return std::to_string(data.size()) + text;
}

void Answer(HTTPServer_Connection* c, const std::string& body) {
  HTTP_Respond_Message r;
  r.body = body;
  c->SendRespond(r);
}

struct Deferred {
  HTTPServer_Connection* connection;
  std::weak_ptr<const void> life;
};

class HTTPServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.AddAPI("/echo", [](HTTP_Request_Message q, HTTPServer_Connection* c) {
      Answer(c, q.method + " " + q.URL + "\n" + q.body);
    });
    // An upload path: bodies above the server's body_max come in a file.
    server.AddAPI(
        "/len",
        [this](HTTP_Request_Message q, HTTPServer_Connection* c) {
          uploads.push_back(q.body_file);
          Answer(c, LengthAndSum(q.body_file.empty() ? q.body : station_test::ReadFileBytes(q.body_file)));
        },
        30000000);
    server.AddAPI("/big", [](HTTP_Request_Message, HTTPServer_Connection* c) { Answer(c, Pattern(2000000)); });
    server.AddAPI("/header", [](HTTP_Request_Message q, HTTPServer_Connection* c) {
      Answer(c, q.GetHeader("X-Station-Test"));
    });
    server.AddAPI("/throw", [](HTTP_Request_Message, HTTPServer_Connection*) { throw std::runtime_error("boom"); });
    server.AddAPI("/later", [this](HTTP_Request_Message, HTTPServer_Connection* c) {
      deferred.push_back({c, c->Lifetime()});
    });
    server.AddAPI("/T820ProAPI/GNSSModule/SetStation", [this](HTTP_Request_Message, HTTPServer_Connection* c) {
      ++setting_calls;
      Answer(c, "");
    });
    server.upload_dir = uploads_dir.path();
    Reopen();
  }
  void TearDown() override { server.close(); }

  // Opens the server anew (on a new port), so that limits set since take
  // effect.
  void Reopen() {
    server.close();
    server.Set(0);
    server.open();
    ASSERT_TRUE(server.isListening());
    port = station_test::BoundPort(server.fd);
  }

  // Writes data unless the server closes first; the bytes written.
  std::size_t WriteUnlessClosed(int fd, const std::string& data) {
    std::size_t at = 0;
    bool failed = false;
    station_test::LoopTicker ticker;
    RunLoopUntil([&] {
      const ssize_t n = ::send(fd, data.data() + at, std::min<std::size_t>(data.size() - at, 1 << 20),
                               MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) at += static_cast<std::size_t>(n);
      failed = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
      return at == data.size() || failed;
    }, 60);
    return at;
  }

  // Reads `count` answers from a peer socket (fewer if it closes first).
  std::vector<HTTP_Respond_Message> Read(int fd, std::size_t count, bool* closed = nullptr) {
    station_test::LoopTicker ticker;
    Vandra::Message_Decoder<HTTP_Respond_Message> d;
    std::vector<HTTP_Respond_Message> out;
    bool eof = false;
    RunLoopUntil(
        [&] {
          d.add(station_test::ReadAll(fd, &eof));
          while (d.any()) out.push_back(d.get());
          return eof || (closed == nullptr && out.size() >= count);
        },
        30);
    if (closed != nullptr) *closed = eof;
    return out;
  }

  // Writes all of data, running the loop while the socket is full.
  void WriteAll(int fd, const std::string& data) {
    std::size_t at = 0;
    station_test::LoopTicker ticker;
    RunLoopUntil([&] {
      at += station_test::WriteSome(fd, data.substr(at, 1 << 20));
      return at == data.size();
    }, 60);
    ASSERT_EQ(at, data.size());
  }

  station_test::TempDir uploads_dir{"http-uploads"};
  TestServer server;
  int port = 0;
  int setting_calls = 0;
  std::vector<Deferred> deferred;
  std::vector<std::string> uploads;  // body_file of each /len request
};

std::string Curl(std::vector<std::string> args) {
  std::vector<std::string> argv = {"curl", "-s", "--noproxy", "*", "--max-time", "60"};
  argv.insert(argv.end(), args.begin(), args.end());
  station_test::ChildRun child(argv);
  EXPECT_TRUE(station_test::RunChild(child));
  EXPECT_EQ(child.ExitCode(), 0);
  return child.Output();
}

std::string Python(const std::vector<std::string>& args) {
  // Debian's interpreter, as the other peers use: a "python3" found on PATH may be
  // a version manager's shim that costs seconds to start.
  std::vector<std::string> argv = {"/usr/bin/python3", station_test::SourcePath("tests/Vandra/http_client_check.py")};
  argv.insert(argv.end(), args.begin(), args.end());
  station_test::ChildRun child(argv);
  EXPECT_TRUE(station_test::RunChild(child, 240));
  EXPECT_EQ(child.ExitCode(), 0) << child.Output();
  return child.Output();
}

}  // namespace

// Pipelined requests are answered in order on their connection: the CORS
// preflight by the server itself, unknown paths (a query string makes a
// path unknown) by the not-found page, the rest by their handler whatever
// the method.
TEST_F(HTTPServerTest, PipelinedRequestsAreAnsweredInOrder) {
  int fd = ConnectLoopback(port);
  station_test::WriteSome(fd,
                          "OPTIONS /T820ProAPI/GNSSModule/SetStation HTTP/1.1\r\nHost: a\r\n\r\n"
                          "GET /nothing HTTP/1.1\r\n\r\n"
                          "GET /echo?x=1 HTTP/1.1\r\n\r\n"
                          "DELETE /echo HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"
                          "GET /echo HTTP/1.1\r\n\r\n");
  auto answers = Read(fd, 5);
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[0].status, 200);
  EXPECT_EQ(answers[0].raw,
            "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Headers: *\r\nAccess-Control-Allow-Methods: *\r\n"
            "Access-Control-Allow-Origin: *\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(setting_calls, 0);
  const std::string not_found = "<html>404 Not Found<hr>Power by Quillomerack</html>";
  for (int i : {1, 2}) {
    EXPECT_EQ(answers[i].raw, "HTTP/1.1 404 Not Found\r\nContent-Length: " + std::to_string(not_found.size()) +
                                  "\r\nContent-Type: text/html\r\n\r\n" + not_found);
  }
  EXPECT_EQ(answers[3].body, "DELETE /echo\nabc");
  EXPECT_EQ(answers[4].body, "GET /echo\n");
  EXPECT_EQ(server.apis.count("/nothing"), 0u);
  EXPECT_EQ(server.apis.count("/echo?x=1"), 0u);
  ::close(fd);
}

// Whatever byte a request is cut at, on the wire, the handler sees it once
// and whole.
TEST_F(HTTPServerTest, RequestsCutAtEveryByteAreAnsweredOnce) {
  const std::string stream =
      "POST /echo HTTP/1.1\r\nContent-Length: 12\r\n\r\nGET / body\r\n"
      "GET /echo HTTP/1.1\r\n\r\n";
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    int fd = ConnectLoopback(port);
    const std::size_t before = server.received;
    station_test::WriteSome(fd, stream.substr(0, cut));
    ASSERT_TRUE(RunLoopUntil([&] { return server.received == before + cut; }));
    station_test::WriteSome(fd, stream.substr(cut));
    auto answers = Read(fd, 2);
    ASSERT_EQ(answers.size(), 2u) << "cut at " << cut;
    EXPECT_EQ(answers[0].body, "POST /echo\nGET / body\r\n") << "cut at " << cut;
    EXPECT_EQ(answers[1].body, "GET /echo\n") << "cut at " << cut;
    ::close(fd);
  }
}

TEST_F(HTTPServerTest, InterleavedConnectionsKeepTheirOwnRequests) {
  const std::string a = "POST /echo HTTP/1.1\r\nContent-Length: 1\r\n\r\nA";
  const std::string b = "PUT /echo HTTP/1.1\r\nContent-Length: 1\r\n\r\nB";
  int fa = ConnectLoopback(port);
  int fb = ConnectLoopback(port);
  std::size_t expect = server.received;
  for (auto [fd, part] : {std::pair<int, std::string>{fa, a.substr(0, 20)}, {fb, b.substr(0, 30)},
                          {fa, a.substr(20)}, {fb, b.substr(30)}}) {
    station_test::WriteSome(fd, part);
    expect += part.size();
    ASSERT_TRUE(RunLoopUntil([&] { return server.received == expect; }));
  }
  auto ra = Read(fa, 1);
  auto rb = Read(fb, 1);
  ASSERT_EQ(ra.size(), 1u);
  ASSERT_EQ(rb.size(), 1u);
  EXPECT_EQ(ra[0].body, "POST /echo\nA");
  EXPECT_EQ(rb[0].body, "PUT /echo\nB");
  ::close(fa);
  ::close(fb);
}

// A malformed request is answered with its status, after the good requests
// before it, and the connection ends once the answer is out.
TEST_F(HTTPServerTest, MalformedRequestGetsItsStatusAndEndsTheConnection) {
  struct Case {
    std::string bytes;
    int status;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"POST /echo HTTP/1.1\r\nContent-Length: ten\r\n\r\n0123456789", 400, "Bad Request"},
      {"BREW /echo HTTP/1.1\r\n\r\n", 501, "Not Implemented"},
      {"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 501, "Not Implemented"},
      {"POST /echo HTTP/1.1\r\nContent-Length: 40000000\r\n\r\n", 413, "Payload Too Large"},
      {std::string("\x16\x03\x01\x00\xa5\x01\x00\x00", 8), 400, "Bad Request"},
      {"GET /echo HTTP/1.1\r\nCookie: " + std::string(10000, 'c') + "\r\n\r\n", 431,
       "Request Header Fields Too Large"},
  };
  for (const Case& c : cases) {
    int fd = ConnectLoopback(port);
    station_test::WriteSome(fd, "GET /echo HTTP/1.1\r\n\r\n" + c.bytes);
    bool closed = false;
    auto answers = Read(fd, 2, &closed);
    ASSERT_EQ(answers.size(), 2u) << c.bytes.substr(0, 40);
    EXPECT_EQ(answers[0].body, "GET /echo\n");
    EXPECT_EQ(answers[1].status, c.status);
    EXPECT_EQ(answers[1].reason, c.reason);
    EXPECT_EQ(answers[1].GetHeader("connection"), " close");
    EXPECT_TRUE(closed);
    ::close(fd);
  }
}

// A peer that does not read its answers holds up only its own next
// requests; its queue stays near the pause size, and every answer arrives
// whole and in order once it reads.
TEST_F(HTTPServerTest, SlowReaderHoldsUpOnlyItself) {
  int slow = ConnectLoopback(port);
  int rcvbuf = 65536;
  setsockopt(slow, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  std::string four;
  for (int i = 0; i < 4; ++i) four += "GET /big HTTP/1.1\r\n\r\n";
  station_test::WriteSome(slow, four);
  ASSERT_TRUE(RunLoopUntil([&] { return server.received >= four.size(); }));
  station_test::LoopTicker ticker;
  std::size_t most_queued = 0;
  RunLoopUntil([&] {
    for (auto* c : server.connections) most_queued = std::max(most_queued, c->send_buffer.size());
    return false;
  }, 0.3);

  int quick = ConnectLoopback(port);
  station_test::WriteSome(quick, "GET /echo HTTP/1.1\r\n\r\n");
  auto answer = Read(quick, 1);
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].body, "GET /echo\n");

  Vandra::Message_Decoder<HTTP_Respond_Message> d;
  std::vector<std::string> bodies;
  RunLoopUntil([&] {
    for (auto* c : server.connections) most_queued = std::max(most_queued, c->send_buffer.size());
    d.add(station_test::ReadAll(slow));
    while (d.any()) bodies.push_back(d.get().body);
    return bodies.size() == 4;
  }, 60);
  ASSERT_EQ(bodies.size(), 4u);
  const std::string big = Pattern(2000000);
  for (const std::string& b : bodies) EXPECT_TRUE(b == big);
  EXPECT_LE(most_queued, 1000000u + 2 * (big.size() + 100));
  ::close(slow);
  ::close(quick);
}

// A handler that throws leaves its own request unanswered; the connection
// and the requests behind it go on.
TEST_F(HTTPServerTest, HandlerThatThrowsLosesOnlyItsOwnAnswer) {
  station_test::LogCapture log;
  int fd = ConnectLoopback(port);
  station_test::WriteSome(fd, "GET /throw HTTP/1.1\r\n\r\nGET /echo HTTP/1.1\r\n\r\n");
  auto answers = Read(fd, 1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].body, "GET /echo\n");
  EXPECT_TRUE(log.Contains("Exception: HTTPServer handler /throw"));
  ::close(fd);
}

// An answer given later goes out while the connection lives, and is
// skipped, without touching freed memory, once the server destroyed it.
TEST_F(HTTPServerTest, LaterAnswerChecksTheConnectionStillExists) {
  int a = ConnectLoopback(port);
  station_test::WriteSome(a, "GET /later HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(RunLoopUntil([&] { return deferred.size() == 1; }));
  ASSERT_FALSE(deferred[0].life.expired());
  Answer(deferred[0].connection, "late");
  auto answers = Read(a, 1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].body, "late");

  station_test::WriteSome(a, "GET /later HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(RunLoopUntil([&] { return deferred.size() == 2; }));
  // A peer that resets: its answer can never go out.
  linger reset{1, 0};
  setsockopt(a, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(a);
  int b = ConnectLoopback(port);  // its accept sweeps the closed connection away
  ASSERT_TRUE(RunLoopUntil([&] { return server.accepted == 2 && server.connections.size() == 1; }));
  EXPECT_TRUE(deferred[1].life.expired());
  if (!deferred[1].life.expired()) Answer(deferred[1].connection, "too late");
  ::close(b);
}

TEST_F(HTTPServerTest, CurlClients) {
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string not_found = Curl({"-i", base + "/missing"});
  EXPECT_EQ(not_found.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << not_found;
  EXPECT_NE(not_found.find("404 Not Found<hr>"), std::string::npos);

  const std::string preflight = Curl({"-i", "-X", "OPTIONS", base + "/T820ProAPI/GNSSModule/SetStation"});
  EXPECT_EQ(preflight,
            "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Headers: *\r\nAccess-Control-Allow-Methods: *\r\n"
            "Access-Control-Allow-Origin: *\r\nContent-Length: 0\r\n\r\n");

  const std::string unknown = Curl({"-i", "-X", "BREW", base + "/echo"});
  EXPECT_EQ(unknown.rfind("HTTP/1.1 501 Not Implemented\r\n", 0), 0u) << unknown;

  // Two requests on one kept-alive connection.
  const int before = server.accepted;
  EXPECT_EQ(Curl({base + "/echo", base + "/echo"}), "GET /echo\nGET /echo\n");
  EXPECT_EQ(server.accepted, before + 1);

  // A large upload from a file.
  station_test::TempDir dir("http-upload");
  std::string data = Pattern(8000000);
  std::ofstream(dir.file("up.bin"), std::ios::binary) << data;
  EXPECT_EQ(Curl({"-H", "Expect:", "--data-binary", "@" + dir.file("up.bin"), base + "/len"}), LengthAndSum(data));
}

TEST_F(HTTPServerTest, PythonHttpClient) {
  server.peer_connections_max = 16;  // the parallel clients all come from one address
  const std::string p = std::to_string(port);
  EXPECT_EQ(Python({"keepalive", p, "40"}), "ok keepalive 40\n");
  EXPECT_EQ(Python({"headers", p}), "ok headers\n");
  EXPECT_EQ(Python({"parallel", p, "16", "8"}), "ok parallel 128\n");
  EXPECT_EQ(Python({"churn", p, "120"}), "ok churn 120\n");
  EXPECT_EQ(Python({"big", p, "6000000"}), "ok big 6000000\n");
}

// A peer that closes its sending side right after its requests still gets
// every answer, a later one included, and then the end of the connection.
TEST_F(HTTPServerTest, PeerThatClosesItsSideGetsEveryAnswer) {
  int fd = ConnectLoopback(port);
  station_test::WriteSome(fd, "GET /echo HTTP/1.1\r\n\r\nPOST /echo HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi");
  ::shutdown(fd, SHUT_WR);
  bool closed = false;
  auto answers = Read(fd, 2, &closed);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].body, "GET /echo\n");
  EXPECT_EQ(answers[1].body, "POST /echo\nhi");
  EXPECT_TRUE(closed);
  ::close(fd);

  int later = ConnectLoopback(port);
  station_test::WriteSome(later, "GET /later HTTP/1.1\r\n\r\n");
  ::shutdown(later, SHUT_WR);
  ASSERT_TRUE(RunLoopUntil([&] { return deferred.size() == 1; }));
  station_test::LoopTicker ticker;
  RunLoopUntil([] { return false; }, 0.1);  // the peer's close is read meanwhile
  ASSERT_FALSE(deferred[0].life.expired());
  Answer(deferred[0].connection, "late");
  answers = Read(later, 1, &closed);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].body, "late");
  EXPECT_TRUE(closed);
  ::close(later);
}

// A long backlog of pipelined requests on one connection is handled a few
// at a time: a request on another connection is answered long before the
// backlog is done.
TEST_F(HTTPServerTest, OneBacklogDoesNotHoldUpOtherConnections) {
  int counted = 0;
  int counted_when_other_served = -1;
  server.AddAPI("/count", [&](HTTP_Request_Message, HTTPServer_Connection*) { ++counted; });
  server.AddAPI("/other", [&](HTTP_Request_Message, HTTPServer_Connection* c) {
    counted_when_other_served = counted;
    Answer(c, "other");
  });
  const std::string one = "GET /count HTTP/1.1\r\n\r\n";
  std::string flood;
  for (int i = 0; i < 21000; ++i) flood += one;
  int busy = ConnectLoopback(port);
  // What the socket takes before the loop runs at all, up to 20,000 requests.
  std::size_t written = 0;
  while (written < 20000 * one.size()) {
    const std::size_t n = station_test::WriteSome(busy, flood.substr(written, 20000 * one.size() - written));
    if (n == 0) break;
    written += n;
  }
  const int queued = static_cast<int>(written / one.size());
  ASSERT_GT(queued, 1000);

  int other = ConnectLoopback(port);
  station_test::WriteSome(other, "GET /other HTTP/1.1\r\n\r\n");
  auto answer = Read(other, 1);
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].body, "other");
  EXPECT_GE(counted_when_other_served, 0);
  EXPECT_LT(counted_when_other_served, queued / 2);

  const std::size_t end = (written / one.size() + 1000) * one.size();
  WriteAll(busy, flood.substr(written, end - written));
  EXPECT_TRUE(RunLoopUntil([&] { return counted == static_cast<int>(end / one.size()); }, 60));
  ::close(busy);
  ::close(other);
}

// A head that does not complete in time, or a body that trickles, loses its
// place with 408, however regularly its bytes come.
TEST_F(HTTPServerTest, SlowSendersLoseTheirPlace) {
  server.head_timeout = 0.3;
  server.body_rate_min = 1000;
  server.check_interval = 0.05;
  Reopen();
  struct Case {
    std::string start;
    char trickle;
  };
  const Case cases[] = {
      {"GET /echo HTTP/1.1\r\nX-Trickle: ", 'a'},
      {"POST /echo HTTP/1.1\r\nContent-Length: 100000\r\n\r\n", 'b'},
  };
  for (const Case& c : cases) {
    int fd = ConnectLoopback(port);
    station_test::WriteSome(fd, c.start);
    // One byte every 10 ms, far within the idle limit.
    std::size_t trickled = 0;
    Vandra::V2::AsyncStream::Timer trickle;
    trickle.ExpireEvent_Callback = [&](int) { trickled += station_test::WriteSome(fd, std::string(1, c.trickle)); };
    trickle.Set(0.01, false, false, true);
    trickle.open();
    Vandra::Message_Decoder<HTTP_Respond_Message> d;
    std::vector<HTTP_Respond_Message> answers;
    bool closed = false;
    ASSERT_TRUE(RunLoopUntil(
        [&] {
          d.add(station_test::ReadAll(fd, &closed));
          while (d.any()) answers.push_back(d.get());
          return closed;
        },
        20))
        << c.start;
    ASSERT_EQ(answers.size(), 1u) << c.start;
    EXPECT_EQ(answers[0].status, 408);
    EXPECT_EQ(answers[0].reason, "Request Timeout");
    EXPECT_LT(trickled, 4000u);
    ::close(fd);
  }
}

// A body larger than its path takes is refused by its head alone; an upload
// path takes its large body into a file as it arrives, so the server holds
// little of it; and all connections together hold at most the budget.
TEST_F(HTTPServerTest, RequestBodiesAreBoundedPerPathAndInTotal) {
  int small = ConnectLoopback(port);
  station_test::WriteSome(small, "POST /echo HTTP/1.1\r\nContent-Length: 1000001\r\n\r\n");
  auto refused = Read(small, 1);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].status, 413);
  ::close(small);

  // An upload of 5 MB: the handler finds it whole in a file, removed after.
  std::size_t most_held = 0;
  station_test::LoopTicker sampler_ticker;
  Vandra::V2::AsyncStream::Timer sampler;
  sampler.ExpireEvent_Callback = [&](int) { most_held = std::max(most_held, server.BufferedBytes()); };
  sampler.Set(0.001, false, false, true);
  sampler.open();
  const std::string data = Pattern(5000000);
  int up = ConnectLoopback(port);
  WriteAll(up, "POST /len HTTP/1.1\r\nContent-Length: 5000000\r\n\r\n" + data);
  auto sum = Read(up, 1);
  ASSERT_EQ(sum.size(), 1u);
  EXPECT_EQ(sum[0].body, LengthAndSum(data));
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].rfind(uploads_dir.path() + "/", 0), 0u) << uploads[0];
  EXPECT_FALSE(station_test::FileExists(uploads[0]));
  EXPECT_LE(most_held, 2000000u);
  ::close(up);

  // Five unfinished bodies of 600 kB against a budget of 2 MB.
  server.buffer_budget = 2000000;
  most_held = 0;
  const std::string head = "POST /echo HTTP/1.1\r\nContent-Length: 900000\r\n\r\n";
  const std::string body = Pattern(900000);
  std::vector<int> peers;
  for (int i = 0; i < 5; ++i) {
    peers.push_back(ConnectLoopback(port));
    WriteUnlessClosed(peers.back(), head + body.substr(0, 600000));
    RunLoopUntil([] { return false; }, 0.05);
  }
  EXPECT_LE(most_held, server.buffer_budget);
  int unavailable = 0, served = 0;
  for (int fd : peers) {
    WriteUnlessClosed(fd, body.substr(600000));
    auto answers = Read(fd, 1);
    ASSERT_EQ(answers.size(), 1u);
    if (answers[0].status == 503) ++unavailable;
    if (answers[0].status == 200 && answers[0].body == "POST /echo\n" + body) ++served;
    ::close(fd);
  }
  EXPECT_GE(unavailable, 2);
  EXPECT_GE(served, 2);
  EXPECT_EQ(unavailable + served, 5);
  EXPECT_LE(most_held, server.buffer_budget);
}

// A newcomer beyond its address's places takes, at once, the place of the
// first accepted connection that has not proved itself; one proved by a
// whole authorised request, or by a head that Authorises accepts while its
// body still comes, keeps its place; when every place is proved the
// newcomer is refused.
TEST_F(HTTPServerTest, ANewcomerTakesThePlaceOfTheOldestUnprovedConnectionAtOnce) {
  server.AddAPI("/key", [](HTTP_Request_Message, HTTPServer_Connection* c) {
    c->Authorised();
    Answer(c, "in");
  });
  server.Authorises = [](const HTTP_Request_Message& head) {
    return head.GetHeader("X-Key").find("right") != std::string::npos;
  };
  server.peer_connections_max = 2;
  enum Proof { None, WholeRequest, HeadOnly };
  struct Case {
    const char* name;
    Proof first;
    Proof second;
    bool newcomer_in;
    bool first_kept;
    bool second_kept;
  };
  const Case cases[] = {
      {"nobody proved: the oldest goes", None, None, true, false, true},
      {"the first proved: the second goes", WholeRequest, None, true, true, false},
      {"a key in the head is proof", HeadOnly, None, true, true, false},
      {"every place proved: refused", WholeRequest, HeadOnly, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reopen();
    auto prove = [&](int fd, Proof proof) {
      if (proof == WholeRequest) {
        station_test::WriteSome(fd, "GET /key HTTP/1.1\r\n\r\n");
        ASSERT_EQ(Read(fd, 1).size(), 1u);
      } else if (proof == HeadOnly) {
        const std::size_t before = server.received;
        const std::string head = "POST /echo HTTP/1.1\r\nX-Key: right\r\nContent-Length: 100\r\n\r\nhalf";
        station_test::WriteSome(fd, head);
        ASSERT_TRUE(RunLoopUntil([&] { return server.received == before + head.size(); }, 5));
      }
    };
    const int first = ConnectLoopback(port);
    ASSERT_TRUE(RunLoopUntil([&] { return server.ConnectionsFrom("127.0.0.1") == 1; }, 5));
    prove(first, c.first);
    const int second = ConnectLoopback(port);
    ASSERT_TRUE(RunLoopUntil([&] { return server.ConnectionsFrom("127.0.0.1") == 2; }, 5));
    prove(second, c.second);
    const int newcomer = ConnectLoopback(port);
    station_test::WriteSome(newcomer, "GET /echo HTTP/1.1\r\n\r\n");
    // Whoever is turned away, newcomer or the connection that gives way
    // before its answer, reads why.
    const std::vector<HTTP_Respond_Message> answer = Read(newcomer, 1);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].status, c.newcomer_in ? 200 : 503);
    bool firstClosed = false;
    bool secondClosed = false;
    const std::string firstGot = station_test::ReadAll(first, &firstClosed);
    const std::string secondGot = station_test::ReadAll(second, &secondClosed);
    EXPECT_EQ(!firstClosed, c.first_kept);
    EXPECT_EQ(!secondClosed, c.second_kept);
    if (!c.first_kept) EXPECT_EQ(firstGot.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << firstGot;
    if (!c.second_kept && c.second != WholeRequest)
      EXPECT_EQ(secondGot.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << secondGot;
    for (int fd : {first, second, newcomer}) ::close(fd);
  }
}
