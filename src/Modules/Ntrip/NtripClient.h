#pragma once
// The station's NTRIP client: it reads one mount point of an NTRIP caster
// with an NTRIP 1.0-style "GET" request and, once the caster answered
// "ICY 200 OK", hands every byte it receives to the board as correction
// data (GNSS_Module::SendData); while logged in it sends the board's latest
// GGA sentence to the caster once a second. A caster answer without
// "ICY 200 OK" is a refusal; the login client reconnects under its own
// rules. A change of anything the request carries (caster, mount point,
// credential) ends a live connection and opens one with the new request at
// once. Host, mount point, user name and password never reach a request
// when one holds a control byte; the password and the Basic credential
// never reach the log.
//
// Start-up builds the client once, after the uploads and before the caster,
// and calls Init; the configuration bridge and the REST API write the
// settings members and call Change (the REST API reports
// client.isConnected()). Settings: the section NtripClient of the module
// configuration file. Event-loop thread only; no locks.

#include <string>

#include "GNSS_Module.h"
#include "Vandra_AsyncStream_Network.h"
#include "Vandra_AsyncStream_PeerSettings.h"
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
    // True when the answer holds "ICY 200 OK"; a refusal empties `reply`.
    bool CheckLogin(std::string& reply) override;
    // The answer is judged once its first line has ended.
    bool LoginAnswerComplete(const std::string& buffer) override;
    // Drops the answer's chunk and starts the GGA reports.
    void LoginedEvent() override;
    // Corrections: every byte to the board, unchanged.
    void DataRecvEvent(std::string& data) override;
    // Stops the GGA reports until the next login.
    void closeEvent() override;

    NtripClient* owner;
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
};

}  // namespace Vandra_Module
