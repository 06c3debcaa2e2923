#pragma once
// Upload of one local file to an FTP server (RFC 959, passive mode), for the
// FTP push of closed recording files and the FTP connection test.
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
// Blocking: runs entirely on the calling thread (a worker thread, never the
// event loop); every reply read and every chunk sent waits at most 10 s.
// Each call builds its own connections and closes both before it returns,
// so uploads may run on several threads at once.

#include <string>

#include "Vandra_SyncStream_Network.h"

namespace Vandra {
namespace SyncStream {

class FTPClient : public TCPClient {
 public:
  static bool UploadFile(std::string host, int port, std::string user, std::string password, std::string local,
                         std::string remote);

  // USER (331 within five replies), then PASS (230).
  bool login(std::string user, std::string password);
  // QUIT; on 221 the control connection is closed.
  bool logout();
  // MKD path; true on 257.
  bool createRemoteDirectory(std::string path);
  // TYPE I, PASV, STOR and the file's bytes in chunks of 4096; true on 226.
  bool uploadFile(std::string local, std::string remote);
  // PASV, then connects `data` to the peer at the port of the 227 reply.
  bool setupDataConnection(TCPClient& data);
  // The command text with its closing CR LF; false when refused or not sent.
  bool sendCommand(std::string command);
  // One whole reply (all its lines); what arrived so far ("" when nothing)
  // on a time-out, a closed connection or an oversized reply.
  std::string receiveResponse();
  // The data connection's write() result.
  int sendData(TCPClient& data, std::string bytes);

  // The code of a reply that receiveResponse returned: the three digits of
  // its final line, or -1 when the text is not one complete reply.
  static int ReplyCode(const std::string& reply);

  // Bytes received after the end of the last reply returned.
  std::string pending;
};

}  // namespace SyncStream
}  // namespace Vandra
