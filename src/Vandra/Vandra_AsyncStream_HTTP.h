#pragma once
// HTTP/1.1 messages and the small HTTP server under the REST API.
//
// - HTTP_Message: headers (names compared without regard to case, one
//   value per name, kept in name order) and a body.
// - HTTP_Request_Message: a request cut out of a connection's byte stream
//   by the buffered framer: method, request target as sent, headers, body,
//   and in `raw` the whole request as received. The parser reads from the
//   front of the buffer, waits for the empty line that ends the headers and
//   for the announced body, and answers a malformed request with an error
//   code (the negated HTTP status) instead of guessing.
// - HTTP_Respond_Message: a response to encode and send.
// - V2::AsyncStream::HTTPServer: a TCP server whose connections answer CORS
//   preflights themselves and hand every other request to the handler
//   registered for its exact path ("/404" when none is).
// - V2::AsyncStream::HTTPServer_Connection: one client connection with its
//   own request framer.
//
// Contract: everything runs on the event-loop thread. A handler runs inside
// the connection's receive handler with its own copy of the request and
// answers once with SendRespond, at once or later; requests of one
// connection are handled one after the other, requests_per_pass of them
// before the loop turns to other work, and the next one waits while more
// than dispatch_pause bytes of answers are still queued for a slow reader.
// The connection pointer is valid during the call; a handler that answers
// later keeps the connection's Lifetime() and checks it first. A peer that
// closes its side right after its requests still gets every answer. A
// request that asks for the connection to end ("Connection: close", or
// HTTP/1.0 without keep-alive) is the last one read: once it and those
// before it are answered, its answer saying "Connection: close", the
// server closes its side, and the peer's close (or linger_timeout) ends the
// connection. A malformed request is answered with its 4xx/5xx status and
// ends the connection once that answer is out. The server's limits are
// listed at HTTPServer.
//
// A file answer (SendRespondFile) is streamed: its Content-Length is the
// file's size and its bytes are read in pieces of stream_piece as the
// socket drains, so a download of any size holds about one piece in
// memory. Answers given meanwhile, and further requests, wait behind it.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "Vandra_AsyncStream_Network.h"
#include "Vandra_Message_Decoder.h"

namespace Vandra {

// Orders header names byte-wise after folding ASCII letters to lower case,
// so that "Content-Length" and "content-length" are one name.
struct HTTP_Header_Less {
  bool operator()(const std::string& a, const std::string& b) const;
};
using HTTP_Headers = std::map<std::string, std::string, HTTP_Header_Less>;

// Results of the HTTP parsers besides the framer's own: the negated status
// of the answer that a malformed message gets.
enum : int32_t {
  HTTP_Decode_Bad_Request = -400,
  HTTP_Decode_Too_Large = -413,
  HTTP_Decode_Header_Too_Large = -431,
  HTTP_Decode_Not_Implemented = -501,
  HTTP_Decode_Version = -505,
};
// True for one of the results above.
bool HTTP_isDecodeError(int result);
// The reason phrase of the statuses the server sends itself.
std::string HTTP_Reason(int status);

// The most bytes of a request line and its header lines, blank line included.
constexpr int32_t HTTP_Header_Max = 8192;
// The largest request, headers and body (upgrade packages travel in one).
constexpr int32_t HTTP_Request_Max = 30000000;

class HTTP_Message {
 public:
  explicit HTTP_Message(std::string body = "");

  HTTP_Headers headers;
  std::string body;

  // Sets "Content-Length" to the body's length.
  void SetLength();
  void AddBody(const std::string& data);
  // The value of a header as stored ("" when absent).
  std::string GetHeader(const std::string& name) const;
};

class HTTP_Request_Message : public HTTP_Message, public Recv_Message, public Send_Message {
 public:
  HTTP_Request_Message();

  std::string URL;              // the request target exactly as sent
  std::string method = "POST";
  int32_t ContentLength = 0;    // body length announced by the headers
  std::string version = "HTTP/1.1";  // of the request line ("HTTP/1.1" when it names none)
  // Where a large upload's body was written as it arrived (the server's
  // upload paths); `body` is then empty. The server removes the file when
  // the handler returns: a handler that keeps it moves it first.
  std::string body_file;

  // The first byte that is not part of the blank lines a client may send
  // between requests; -1 when there is none yet.
  int FindSyncHead() override;
  int _Decode(std::string& bytes) override;
  std::string _Encode() override;
  // The framer's in-place forms of FindSyncHead and _Decode: a buffer of
  // pipelined requests is parsed where it lies.
  int64_t FindSyncHeadAt(const std::string& buffer, std::size_t from) override;
  int DecodeAt(const std::string& buffer, std::size_t at, std::size_t length) override;
  // Whether the client wants the connection to end with this answer:
  // "close" among its "Connection" tokens (in any case), or HTTP/1.0
  // without "keep-alive" there. Such a client may read until the close.
  bool ClosesConnection() const;
  // Whether it is HTTP/1.0 asking to keep the connection: its answer must
  // say "Connection: keep-alive", or the client waits for a close.
  bool KeepsOldConnection() const;
  // Whether the "Connection" header lists the token (in any case).
  bool HasConnectionToken(const char* token) const;
  // Parses one request from the front of bytes and cuts bytes to it: 1,
  // Decode_Need_More or an HTTP_Decode_* error.
  int DecodeRequistPack(std::string& bytes);

 private:
  // The parser: one request from the front of bytes; `used` its length.
  int DecodeRequest(std::string_view bytes, std::size_t& used);
};

class HTTP_Respond_Message : public HTTP_Message, public Recv_Message, public Send_Message {
 public:
  HTTP_Respond_Message();

  int32_t status = 200;
  std::string reason = "OK";
  int32_t ContentLength = 0;

  int FindSyncHead() override;
  int _Decode(std::string& bytes) override;
  std::string _Encode() override;
  int64_t FindSyncHeadAt(const std::string& buffer, std::size_t from) override;
  int DecodeAt(const std::string& buffer, std::size_t at, std::size_t length) override;
  int DecodeRespondPack(std::string& bytes);
  // The status line and headers, with "Content-Length" set to `length`: the
  // head of an answer whose body follows apart.
  std::string EncodeHead(uint64_t length);

 private:
  int DecodeRespond(std::string_view bytes, std::size_t& used);
};

namespace V2 {
namespace AsyncStream {

class HTTPServer_Connection;
using HTTP_Handler = std::function<void(Vandra::HTTP_Request_Message, HTTPServer_Connection*)>;

// Limits a stranger meets, all properties of each server (set before open):
// connections_max places, peer_connections_max of them for one address and
// group_connections_max for one network (Vandra_PeerKeys.h: an IPv6 /64 is
// one address, a /48 one network); when a newcomer meets one of
// these, a connection within that limit that has not proved itself gives
// way to it at once: the first accepted of the most crowded group. A
// connection proves itself by a whole authorised request (its owner calls
// Authorised) or by the head of one that Authorises accepts; it never gives
// way. A connection that has had its last answer and only waits for its
// peer's close gives way before any. So strangers who renew their
// connections at any rate keep each one only until the next newcomer, and
// the operator's request gets in. A newcomer that finds no place to take,
// and a connection that gives way before its request was answered, read
// refusal_reply: "503 Service Unavailable" with "Retry-After: 1" and
// "Connection: close", then the close. A
// request head must be
// complete head_timeout seconds after its first byte, and a body, once
// head_timeout has passed, must have come at body_rate_min bytes a second
// since its head (408 otherwise); a body may be body_max bytes, or what the
// path's upload limit says; the unfinished requests of all connections
// together hold at most buffer_budget bytes (the largest holder gets 503);
// a peer silent for idle_timeout is closed.
class HTTPServer : public virtual Vandra::AsyncStream::TCPServer {
 public:
  HTTPServer();

  std::map<std::string, HTTP_Handler> apis;      // exact request target -> handler
  std::map<std::string, int64_t> upload_limits;  // upload path -> largest body it takes
  int64_t body_max = 1000000;                    // largest body on other paths (bytes)
  // Where upload bodies larger than body_max are written as they arrive;
  // "" is /tmp under the system root.
  std::string upload_dir;
  // Removes the bodies that upload_dir still holds from a run that ended
  // while they arrived (nothing else removes them); how many went. Called
  // before the server takes uploads.
  std::size_t ClearSpooledBodies();
  std::size_t buffer_budget = 16000000;  // bytes of unfinished requests, all connections
  double head_timeout = 20;              // seconds
  double body_rate_min = 500;            // bytes per second
  double linger_timeout = 5;             // seconds a refused peer has to take its answer
  int requests_per_pass = 16;            // requests of one connection per turn of the loop
  // Asked with the head of a request whose body is still to come: true
  // when the head proves the connection (its owner's key), which then
  // keeps its place however long the body takes.
  std::function<bool(const Vandra::HTTP_Request_Message& head)> Authorises;
  // Asked with the head of a request whose body would go to a file, before
  // any of the body is taken: false when the owner refused it (it has
  // called the connection's Refuse), so a stranger can't fill the disk.
  std::function<bool(const Vandra::HTTP_Request_Message& head, HTTPServer_Connection* connection)> AdmitUpload;

  // Binds a path to a handler, replacing an earlier one ("/404" included).
  void AddAPI(const std::string& path, HTTP_Handler handler);
  // The same for a path that takes uploads of up to body_limit bytes; a
  // body larger than body_max reaches the handler in a file (body_file).
  void AddAPI(const std::string& path, HTTP_Handler handler, int64_t body_limit);
  // The handler of a path, else the "/404" one; adds no entry.
  HTTP_Handler Find(const std::string& path) const;
  // The largest body a request to the path may carry.
  int64_t BodyLimit(const std::string& path) const;
  // Bytes of requests that all connections hold now (bodies written to a
  // file not counted).
  std::size_t BufferedBytes() const;
  Vandra::AsyncStream::TCPConnection* accept(int fd) override;
  Vandra::AsyncStream::TCPConnection* GiveWay(const std::string& key, const std::string& group,
                                              Crowd crowd) override;
  static void API_404(Vandra::HTTP_Request_Message request, HTTPServer_Connection* connection);

 protected:
  bool WantsTimeChecks() override;

 private:
  friend class HTTPServer_Connection;
  static constexpr const char* kSpoolPrefix = "stationd-upload-";
  // While over buffer_budget: refuses the connection holding the most.
  void EnforceBudget();
  std::string SpoolFolder() const;
};

class HTTPServer_Connection : public Vandra::AsyncStream::TCPConnection {
 public:
  HTTPServer_Connection(HTTPServer* server, int fd);
  ~HTTPServer_Connection() override;

  Vandra::Message_Decoder<Vandra::HTTP_Request_Message> respondDecoder;
  // Requests wait while more than this many answer bytes are queued.
  std::size_t dispatch_pause;

  // Encodes the response and queues it for the peer: the answer to one
  // request handed to a handler.
  void SendRespond(Vandra::HTTP_Respond_Message respond);
  // The same with the first `length` bytes of an open file as the body
  // (respond.body is ignored), read from the file's current offset as the
  // peer takes them. The connection owns fd from here on and closes it.
  // A file that ends early cuts the connection: the peer can't take a
  // short body for a whole one.
  void SendRespondFile(Vandra::HTTP_Respond_Message respond, int fd, uint64_t length);
  // Bytes read from a streamed file at a time, and the most bytes one pass
  // of the loop sends of it before other work is done.
  std::size_t stream_piece = 64 * 1024;
  std::size_t stream_pass_max = 1024 * 1024;
  // Whether a file answer is being sent.
  bool Streaming() const { return stream_fd >= 0; }
  // Answers with an error status ("Connection: close" and the extra
  // headers) and ends the connection once that answer is out; what else
  // arrives is dropped.
  void Refuse(int status, const Vandra::HTTP_Headers& extra = {});
  // Bytes of unfinished requests this connection holds.
  std::size_t Buffered() const;
  void RecvEvent(std::string& buffer) override;
  void EPOLLIN_Event() override;
  void EPOLLOUT_Event() override;
  int SendinBuffer() override;
  bool disconnect() override;
  bool AnswerPending() override;
  void CheckTimeouts(double now) override;
  // Tells a peer whose request was not answered yet that the server is
  // busy (the server's refusal_reply) before closing.
  void GiveUpPlace() override;

 private:
  friend class HTTPServer;
  HTTPServer* http;
  bool closing = false;        // the last answer was given: input is dropped
  bool last_request = false;   // a request asked to close: none after it is read
  bool old_keep_alive = false;  // the latest request is HTTP/1.0 with keep-alive
  bool served = false;          // a request reached a handler
  bool write_shut = false;
  bool input_waiting = false;  // readable while dispatching waited
  bool in_handler = false;
  int answers_due = 0;         // requests handed to handlers, not answered yet
  // Method and target of those requests, oldest first, for the console
  // line that each answer prints with its status.
  std::deque<std::string> unanswered;
  double closing_since = 0;    // the refusal, or the half-close after the last answer
  double head_since = 0;       // first byte of the head being received (0: none)
  double body_since = 0;       // end of the head whose body is awaited (0: none)
  // The upload whose body is being written to a file.
  int spool_fd = -1;
  int64_t spool_left = 0;
  int64_t spool_done = 0;
  Vandra::HTTP_Request_Message spool_request;
  // The file answer being sent, and the answers queued behind it (a file
  // answer among them keeps its descriptor until its turn).
  struct Outgoing {
    std::string bytes;
    int fd = -1;
    uint64_t length = 0;
  };
  int stream_fd = -1;
  uint64_t stream_left = 0;
  std::string stream_chunk;
  std::deque<Outgoing> waiting;

  bool Paused() const;
  void Emit(Outgoing out);
  void Start(Outgoing out);
  void Pump();
  void EndStream();
  void DropWaiting();
  void Dispatch();
  void Handle(Vandra::HTTP_Request_Message& request);
  void Queue(Vandra::HTTP_Respond_Message& respond);
  // Counts one answer given (or lost to a throwing handler) and prints
  // the console line of its request with `outcome`.
  void Answered(const std::string& outcome);
  void FinishClosing();
  // Marks the answer to send now: "Connection: close" when it is the last
  // one (the connection then closes once it is out; true), or the
  // keep-alive an HTTP/1.0 client waits for.
  bool MarkAnswer(Vandra::HTTP_Headers& headers);
  // A request that asked to close had no answer (its handler failed): the
  // connection ends all the same.
  void CloseIfAnswered();
  void UpdateDeadlines();
  void CheckFront();
  void StartSpool(const Vandra::HTTP_Request_Message& front);
  bool Spool(std::string& data);
  void EndSpool();
};

}  // namespace AsyncStream
}  // namespace V2
}  // namespace Vandra
