#pragma once
// The station's NTRIP client: it reads one mount point of an NTRIP caster
// with an NTRIP 1.0-style "GET" request and, once the caster took the
// login, hands every byte of the stream to the board as correction data
// (GNSS_Module::SendData); while logged in it sends the board's latest GGA
// sentence to the caster once a second.
//
// The login: the caster's status line alone decides. "ICY 200 OK" is a
// login; so is "HTTP/1.0 200" or "HTTP/1.1 200" once the answer's head has
// come, unless it brings the source table ("Content-Type:
// gnss/sourcetable"), and a head that announces "Transfer-Encoding:
// chunked" has its body taken apart before the board gets a byte. Any
// other answer (the source table, 404, 401, a line that merely holds "ICY
// 200 OK") is a refusal: the login client logs it once, with the caster's
// status line (with what came, when that line is empty), and waits before
// it asks again.
//
// The stream begins right behind the answer's status line ("ICY 200 OK") or
// head (HTTP), in the same read or later. It ends, as a failure (one line,
// the wait, a new request), when its chunk coding breaks or its last chunk
// comes (no framing byte and no trailer reaches the board), and when it has
// brought nothing for silence_limit seconds. A connection counts as having
// worked, so that its end is followed by a new request at once, only once
// its stream has flowed for the backoff's `healthy` seconds.
//
// Reading is paced: no more than pace.rate bytes a second (the board's
// link, 921,600 baud) with pace.burst at once. Beyond that the socket is
// left unread (TCP holds the caster back) and reading resumes on the loop's
// timer, so a caster that sends without end costs a few reads a second
// instead of the processor. Per read, only level-200 lines (console only):
// what a caster can make the log file hold is a line per login and the
// failure run's few lines.
//
// A change of anything the request carries (caster, mount point,
// credential) ends a live connection and opens one with the new request at
// once. Host, mount point, user name and password never reach a request
// when one holds a control byte; the password and the Basic credential
// never reach the log.
//
// Start-up builds the client once, after the uploads and before the caster,
// and calls Init; the configuration bridge and the REST API write the
// settings members and call Change (the REST API reports whether it is
// connected and logged in). Settings: the section NtripClient of the module
// configuration file. Event-loop thread only; no locks.

#include <cstddef>
#include <string>

#include "GNSS_Module.h"
#include "NtripChunks.h"
#include "Vandra_AsyncStream_Network.h"
#include "Vandra_AsyncStream_PeerSettings.h"
#include "Vandra_AsyncStream_ReadPace.h"
#include "Vandra_AsyncStream_Timer.h"
#include "Vandra_Module_Config.h"

namespace Vandra_Module {

class NtripClient : public Vandra::Module_Config {
 public:
  class NtripClient_TCPClient : public Vandra::AsyncStream::TCPClient_Login {
   public:
    explicit NtripClient_TCPClient(NtripClient* owner);

    // Writes the request straight to the socket. Always true: the caster's
    // answer, or the login time-out, decides.
    bool SendLoginMessage() override;
    // True for a status line that is a login (above); a refusal empties
    // `reply` and says why.
    bool CheckLogin(std::string& reply) override;
    // The answer is judged once its status line has ended, and, for an
    // HTTP answer, once its head has.
    bool LoginAnswerComplete(const std::string& buffer) override;
    // Drops the answer's status line or head, keeps what follows it for
    // DataRecvEvent, starts the GGA reports and the watch for silence.
    void LoginedEvent() override;
    // Corrections: every byte of the stream to the board, unchanged; a
    // chunked stream that ends or breaks ends the connection.
    void DataRecvEvent(std::string& data) override;
    // A new connection has shown nothing yet: it holds once its stream flows.
    void connectedEvent() override;
    // Stops the GGA reports, the paced reading and the watch for silence
    // until the next login.
    void closeEvent() override;
    // Reads while the pace allows it; otherwise leaves the socket to the
    // resume timer.
    void EPOLLIN_Event() override;

    NtripClient* owner;
    bool chunked = false;          // the login answer announced HTTP chunks
    std::size_t body_at = 0;       // where the stream began in the answer's chunk
    HttpChunkReader chunks;
    std::string decoded;           // the bytes of one read's chunks
  };

  explicit NtripClient(GNSS_Module* gnss);
  NtripClient(const NtripClient&) = delete;
  NtripClient& operator=(const NtripClient&) = delete;

  GNSS_Module* gnss;
  bool Enable = false;
  std::string Host = "127.0.0.1";
  int Port = 25001;
  std::string MountPoint;
  std::string Username;
  std::string Password;
  NtripClient_TCPClient client;
  Vandra::V1::AsyncStream::Timer timer;  // the GGA report, armed while logged in
  Vandra::AsyncStream::PeerSettings peer;  // what the running connection was opened with

  // Not settings: the pace of reading the stream, the board link's.
  Vandra::AsyncStream::ReadPace pace{"NtripClient_Resume_Timer", Vandra::AsyncStream::kStreamReadRate,
                                     Vandra::AsyncStream::kStreamReadBurst};

  // Not a setting: the longest a logged-in stream may bring nothing. A
  // caster relays every epoch of its source, one a second or at most a few
  // seconds apart; 30 s of nothing is a source or caster that has stopped,
  // and corrections that old are of no more use to the board.
  double silence_limit = 30;
  Vandra::V2::AsyncStream::Timer silence;  // checks the stream's last byte

  void Init();
  void Change();
  void SaveJson(Vandra::JSON& section) override;
  void LoadJson(Vandra::JSON& section) override;

  // The request of the current settings; with `masked`, the credential
  // replaced for the log.
  std::string LoginRequest(bool masked) const;
  // Why the settings may not stand in a request ("" when they may).
  std::string RequestFault() const;
  // The timer's work: the latest GGA sentence to the caster.
  void ReportGGA();
  // The stream brought bytes now.
  void StreamFlowed();
  // The silence timer's work: gives the stream up once it has been silent
  // for silence_limit, else looks again when it could be.
  void CheckSilence();

 private:
  double stream_at_ = 0;     // when the stream last brought bytes (monotonic seconds)
};

}  // namespace Vandra_Module
