#pragma once
// Upload of one local file to an FTP server (RFC 959, passive mode), for the
// FTP push of closed recording files and the FTP connection test.
//
// The host may be given as "host:port" (the push settings' address field):
// the number after the colon then takes the place of the port argument, as
// the older code base's client reads it. A host with more than one colon is
// an IPv6 address and is taken whole.
//
// UploadFile logs in, creates every level of the remote folder (a failed MKD
// is only logged: the folder may exist), switches to binary type ("TYPE I"),
// stores the file through a passive data connection and logs out. It is true
// only when the server confirmed the stored file (226) and the logout (221).
//
// A reply is read whole (every line of a multi-line reply, over as many
// receives as it takes) and judged by the code of its final line. The data
// connection goes to the control connection's peer, with the port that the
// PASV reply names. A command whose text holds CR, LF or NUL before its
// closing CR LF is refused, never sent. The password is never logged.
//
// Beside the upload, the older code base's FTP client (src/netservice) uses
// the client's parts one by one: a connect with several attempts, a single
// command and its reply code, the opening of a session the RFC way (USER
// answered 230, or 331 then PASS), ALLO, SIZE, RETR and a login test.
//
// Blocking: runs entirely on the calling thread (a worker thread, never the
// event loop); every reply read and every chunk sent waits at most 10 s.
// Beyond that, a whole reply has a deadline however slowly its bytes come
// (ReplyDeadline_ms), and so has a whole file's transfer (TransferDeadline_ms
// plus a second per TransferFloorRate bytes): a server that trickles holds a
// thread no longer. A reply not whole by its deadline closes the control
// connection, since a late reply would be taken for the next command's; the
// rest of the session then fails at once. Each call builds its own
// connections and closes both before it returns, so uploads may run on
// several threads at once.

#include <atomic>
#include <cstdint>
#include <string>

#include "Vandra_SyncStream_Network.h"

namespace Vandra {
namespace SyncStream {

class FTPClient : public TCPClient {
 public:
  // `failure`, when given, receives what went wrong (the server's reply
  // escaped), for the caller's failure run; `refused`, when given, whether
  // the server said no (a permanent negative reply, 5xx: a login or a file
  // it refuses) rather than being away or silent. Routine lines are level
  // 200.
  static bool UploadFile(std::string host, int port, std::string user, std::string password, std::string local,
                         std::string remote, std::string* failure = nullptr, bool* refused = nullptr);

  // USER (331 within five replies), then PASS (230).
  bool login(std::string user, std::string password);
  // QUIT; on 221 the control connection is closed.
  bool logout();
  // MKD path; true on 257.
  bool createRemoteDirectory(std::string path);
  // TYPE I, PASV, STOR and the file's bytes in chunks of 4096, all within
  // the transfer's deadline; true on 226.
  bool uploadFile(std::string local, std::string remote);
  // PASV, then connects `data` to the peer at the port of the 227 reply.
  bool setupDataConnection(TCPClient& data);
  // The command text with its closing CR LF; false when refused or not sent.
  bool sendCommand(std::string command);
  // One whole reply (all its lines); what arrived so far ("" when nothing)
  // on a time-out, a closed connection or an oversized reply. Past the
  // reply's deadline the control connection is closed.
  std::string receiveResponse();
  // The data connection's write() result.
  int sendData(TCPClient& data, std::string bytes);

  // Up to `attempts` connects, pausing pause_ms after every failed one but
  // the last. True when connected.
  bool openRetrying(int attempts, int pause_ms);
  // Sends the command (its text without CR LF; "" sends nothing) and reads
  // one whole reply, kept in lastReply. The reply's code; -1 when the
  // command was refused or not sent, or no complete reply came (time-out,
  // closed connection).
  int exchange(const std::string& command);

  // The opening of a session on a fresh control connection: the greeting
  // must be 220; USER answered 230 is enough, 331 asks for PASS, which must
  // be answered 230; then "TYPE I" (its reply read, not judged). lastReply
  // holds the reply that decided a failure.
  enum class Session { Open, NoGreeting, UserRefused, PasswordRefused };
  Session openSession(const std::string& user, const std::string& password);
  // ALLO with the byte count; true on 200 or 202.
  bool allocate(std::uint64_t bytes);
  // SIZE path: the size that a 213 reply names; -1 for another reply or a
  // number that is not a byte count.
  std::int64_t remoteSize(const std::string& path);
  // RETR path: the reply code (125 or 150 when the data follows).
  int retrieve(const std::string& path);

  // Whether host:port takes this login: one connect, openSession, then the
  // control connection is closed.
  enum class LoginTest { LoggedIn, NoConnection, NoGreeting, Refused };
  static LoginTest TestLogin(const std::string& host, int port, const std::string& user, const std::string& password);

  // Splits "host:port" into host and port (a host without a colon, or with
  // more than one, stays as it is). False when the text after the colon is
  // no port number (1 to 65535) or nothing stands before it.
  static bool SplitAddress(std::string& host, int& port);

  // The data port that a 227 reply names in its parentheses; -1 when the
  // reply is no 227 with parentheses, -2 when its six numbers don't parse.
  static int PassivePort(const std::string& reply);

  // The code of a reply that receiveResponse returned: the three digits of
  // its final line, or -1 when the text is not one complete reply.
  static int ReplyCode(const std::string& reply);

  // The deadlines, in milliseconds, and the transfer's floor rate in bytes
  // per second; read at the start of each reply and transfer, so tests may
  // shorten them.
  static std::atomic<std::int64_t> ReplyDeadline_ms;     // 10 s
  static std::atomic<std::int64_t> TransferDeadline_ms;  // 60 s, plus the file at the floor rate
  static std::atomic<std::int64_t> TransferFloorRate;    // 2048 bytes per second

  // Bytes received after the end of the last reply returned.
  std::string pending;
  // The last failure in words: `head` and the server's reply, escaped; and
  // whether that reply was a permanent negative one (5xx).
  std::string failure;
  bool refused = false;
  void Fail(const char* head, const std::string& reply);
  // The reply that exchange read last.
  std::string lastReply;
};

}  // namespace SyncStream
}  // namespace Vandra
