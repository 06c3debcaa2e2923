#pragma once
// One of the station's five NTRIP uploads (NtripServer-1 to -5): it logs in
// to an NTRIP caster as a source under a mount point, with an NTRIP 1.0
// "SOURCE" or an NTRIP 2.0 "POST" request, and then streams the frames of
// every decoded message that passes its own filter. By default it targets
// the station's own caster on port 25001.
//
// Under NTRIP 2.0 the stream is sent in HTTP chunks, as its request
// announces ("Transfer-Encoding: chunked"): each frame is one chunk. Frames
// queued while the caster is away (up to 1,000,000 bytes, whole frames
// dropped oldest first, counted and logged) go out after the next login,
// those at most 10 s old by then: the older ones are dropped with one line
// (Network::held_age_max).
// The caster's status line alone decides the login; a refused login is
// tried again after a growing pause (the login client's rule). A caster
// that keeps sending after the login is given up in the same way: an
// upload reads no stream. A change of anything the login request carries (caster, version,
// mount point, credential) ends a live connection and logs in again with
// the new request at once; frames queued for the same caster stay queued. Host, mount point, user name and password never reach a request
// when one holds a control byte: the upload is then not started, with a log
// line. The password and the Basic credential never appear in the log.
//
// Start-up builds the uploads once, in index order, and calls Init; the
// configuration bridge and the REST API write the settings members and call
// Change. Settings: the section NtripServer-<index> of the module
// configuration file. Event-loop thread only; no locks.

#include <string>

#include "GNSSMessage_Filter.h"
#include "GNSS_Module.h"
#include "NtripVersion.h"
#include "Vandra_AsyncStream_Network.h"
#include "Vandra_AsyncStream_PeerSettings.h"
#include "Vandra_LogBudget.h"
#include "Vandra_Module_Config.h"

namespace Vandra_Module {

class NtripServer : public Vandra::Module_Config {
 public:
  class NtripServer_TCPClient : public Vandra::AsyncStream::TCPClient_Login {
   public:
    explicit NtripServer_TCPClient(NtripServer* owner);

    // Writes the login request of the upload's version straight to the
    // socket (nothing for another version, or for settings that may not
    // stand in a request). Always true: the caster's answer, or the login
    // time-out, decides.
    bool SendLoginMessage() override;
    // True when the caster's status line, ended within its first 1000
    // bytes, is "ICY 200 OK" or "HTTP/1.x 200" (or "OK" for a version-1
    // login). Empties `reply`.
    bool CheckLogin(std::string& reply) override;
    // The answer is judged once its first line has ended (or 1000 bytes
    // came): an answer in pieces is not refused for its first piece.
    bool LoginAnswerComplete(const std::string& buffer) override;
    // Whatever the caster sends after the login: shown on the console (a
    // few reads a period, each cut at kDumpShown bytes, the rest counted)
    // and dropped. Beyond kAfterLoginAllowance bytes since the login (an
    // HTTP caster's header lines fit) the caster is given up as failed.
    void DataRecvEvent(std::string& data) override;

    static constexpr std::size_t kDumpShown = 512;
    static constexpr std::size_t kAfterLoginAllowance = 4096;
    Vandra::LogBudget dumpLog{10, 10};
    std::size_t heldBytes = 0;  // bytes of the reads not shown since the last count
    std::size_t afterLogin = 0;  // bytes the caster sent since the login

    NtripServer* owner;
    // The version of the login request on the current connection (0 before
    // any): the framing of what is sent on it.
    int loginVersion = 0;
  };

  NtripServer(int index, GNSS_Module* gnss);
  NtripServer(const NtripServer&) = delete;
  NtripServer& operator=(const NtripServer&) = delete;

  int index;
  GNSS_Module* gnss;
  bool Enable = false;
  std::string Host;
  int Port = 25001;
  NtripVersion ntripVersion = NtripVersion_1;
  std::string MountPoint;
  std::string Username;
  std::string Password;
  GNSSMessage_Filter filter;
  NtripServer_TCPClient client;
  Vandra::AsyncStream::PeerSettings peer;  // what the running connection was opened with

  // Loads, applies, then subscribes the forwarder to the receiver module.
  void Init();
  // Applies the settings members and saves them.
  void Change();
  void SaveJson(Vandra::JSON& section) override;
  void LoadJson(Vandra::JSON& section) override;

  // The forwarder (subscribed in Init).
  void ForwardMessage(const GNSS_Message& message);

  // The login request of the current settings, and the same with the
  // password or credential masked (for the log); "" for a version other
  // than 1 and 2.
  std::string LoginRequest(bool masked) const;
  // Why the settings may not stand in a request ("" when they may): a
  // control byte in the host, mount point, user name or password.
  std::string RequestFault() const;
  // One frame as it goes on a connection of `version`: an HTTP chunk under
  // NTRIP 2.0 (built in a buffer kept for the next one, valid until then),
  // the bytes as they are otherwise.
  const std::string& Framed(const std::string& frame, int version);

 private:
  // The version the queued bytes are framed for.
  int queuedVersion = 0;
  std::string chunk_;
};

}  // namespace Vandra_Module
