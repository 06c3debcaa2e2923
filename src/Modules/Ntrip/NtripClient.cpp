// NtripClient: settings, the login exchange, corrections to the board at
// the pace the board's link takes them, and the GGA reports.
#include "NtripClient.h"

#include <algorithm>
#include <cstdio>

#include "NtripRequestText.h"
#include "Vandra_Logger.h"
#include "Vandra_TimePoint.h"
#include "Vandra_Utilities_Calc.h"
#include "Vandra_Utilities_String.h"

namespace Vandra_Module {

namespace {

const char* const kMask = kNtripCredentialMask;
constexpr std::size_t kRequestMax = 1023;
// The most one read takes (the login client's own limit otherwise).
constexpr std::size_t kReadEventMax = 256 * 1024;

}  // namespace

// ---- the login client ----

NtripClient::NtripClient_TCPClient::NtripClient_TCPClient(NtripClient* owner_) : IO("NtripClient"), owner(owner_) {}

bool NtripClient::NtripClient_TCPClient::SendLoginMessage() {
  const std::string fault = owner->RequestFault();
  if (!fault.empty()) {
    VLOG_WARNING("%s: no request sent: %s", name.c_str(), fault.c_str());
    return true;
  }
  // Once per attempt: routine; a refusal is logged by the failure run.
  VLOG_200(name, "%s", owner->LoginRequest(true).c_str());
  write(owner->LoginRequest(false));
  return true;
}

bool NtripClient::NtripClient_TCPClient::LoginAnswerComplete(const std::string& buffer) {
  const NtripStatusLine status = NtripStatus(buffer);
  if (!status.ended) return false;
  return !status.Http200() || NtripHeadEnd(buffer) != std::string::npos;
}

bool NtripClient::NtripClient_TCPClient::CheckLogin(std::string& reply) {
  // Asked with nothing right after the request is sent: the caster has not
  // answered yet, which is no refusal.
  if (reply.empty()) return false;
  const NtripStatusLine status = NtripStatus(reply);
  // A status line with nothing on it says nothing: the log shows what came.
  const bool blank = status.text.find_first_not_of(" \t") == std::string::npos;
  const std::string said = "\"" + Vandra::FailureRun::Answer(blank ? reply : status.text) + "\"";
  chunked = false;
  body_at = status.next;
  bool ok = false;
  if (status.Icy200()) {
    ok = true;
  } else if (status.Http200()) {
    const std::size_t head_end = NtripHeadEnd(reply);
    const std::string head = reply.substr(0, head_end);
    if (head_end == std::string::npos) {
      refusal = said + " without the end of its head";
    } else if (NtripHeaderValue(head, "Content-Type") == "gnss/sourcetable") {
      refusal = "mount point not on the caster: " + said + " with its source table";
    } else {
      ok = true;
      chunked = NtripChunkedBody(head);
      body_at = head_end;
    }
  } else if (status.text.compare(0, 18, "SOURCETABLE 200 OK") == 0) {
    refusal = "mount point not on the caster: " + said;
  } else {
    refusal = said;
  }
  if (ok) {
    VLOG_300("Ntripclient", "Login Recv %s", Vandra::FailureRun::Answer(reply.substr(0, status.next)).c_str());
    return true;
  }
  VLOG_200("Ntripclient", "Login Recv %s", Vandra::FailureRun::Answer(reply).c_str());
  VLOG_200("Ntripclient", "Login Recv Error");
  reply.clear();
  return false;
}

void NtripClient::NtripClient_TCPClient::LoginedEvent() {
  // The answer goes; the stream that came behind it in the same read is
  // DataRecvEvent's, as any later read.
  recv_buffer.erase(0, std::min(body_at, recv_buffer.size()));
  chunks = HttpChunkReader();
  owner->timer.open();
  owner->StreamFlowed();  // silence counts from the login
  owner->silence.Set(owner->silence_limit, false, false, false);
  owner->silence.open();
}

void NtripClient::NtripClient_TCPClient::connectedEvent() {
  backoff.Unproven();
  TCPClient_Login::connectedEvent();
}

void NtripClient::NtripClient_TCPClient::DataRecvEvent(std::string& data) {
  owner->pace.Taken(data.size());
  // Per read: routine, never in the log file.
  VLOG_200("Ntripclient", "Recv %d Bytes", static_cast<int>(data.size()));
  const std::string* stream = &data;
  if (chunked) {
    decoded.clear();
    chunks.Read(data.data(), data.size(), decoded);
    stream = &decoded;
  }
  if (!stream->empty()) {
    owner->gnss->SendData(*stream);
    owner->StreamFlowed();
    if (!backoff.up()) backoff.Up();
  }
  data.clear();
  // What came before the end or the break went to the board; nothing after.
  if (!chunked) return;
  if (chunks.ended())
    Failed("the caster ended the stream (its last chunk)");
  else if (chunks.broken())
    Failed("the caster's stream broke its chunks: " + chunks.fault());
}

void NtripClient::NtripClient_TCPClient::closeEvent() {
  owner->timer.close();
  owner->pace.Stop();
  owner->silence.close();
}

void NtripClient::NtripClient_TCPClient::EPOLLIN_Event() {
  if (owner->pace.Admit(*this, connected && logined, kReadEventMax)) TCPClient::EPOLLIN_Event();
}

// ---- the module ----

NtripClient::NtripClient(GNSS_Module* gnss_)
    : Module("NtripClient", 0), gnss(gnss_), client(this), timer(0, "Timer") {
  pace.Resume_Callback = [this] {
    if (client.connected && client.logined) client.Again();
  };
  silence.SetName("NtripClient_Silence_Timer");
  silence.ExpireEvent_Callback = [this](int) { CheckSilence(); };
}

void NtripClient::Init() {
  Load();
  Change();
  timer.ExpireEvent_Callback = [this](int) { ReportGGA(); };
  timer.Set(1);
}

void NtripClient::Change() {
  const std::string fault = Enable ? RequestFault() : std::string();
  if (Enable && fault.empty()) {
    peer.Apply(client, Host, Port, LoginRequest(false));
    client.open();
  } else {
    if (!fault.empty()) VLOG_WARNING("%s not started: %s", name.c_str(), fault.c_str());
    client.close();
    timer.close();
    pace.Stop();
    silence.close();
  }
  Save();
}

void NtripClient::ReportGGA() {
  if (!client.logined) return;
  const std::string gga = gnss->GGA.raw;
  if (gga.empty()) return;
  const int n = client.Send(gga);
  // Once a second: routine, never in the log file.
  if (n != 0) VLOG_200("Ntripclient", "Send %d Bytes gga", n);
}

void NtripClient::StreamFlowed() { stream_at_ = Vandra::SteadySeconds(); }

void NtripClient::CheckSilence() {
  if (!client.connected || !client.logined) return;
  const double quiet = Vandra::SteadySeconds() - stream_at_;
  // The timer may wake a hair before the steady clock has moved as far.
  if (quiet + 0.001 < silence_limit) {
    silence.Set(silence_limit - quiet, false, false, false);
    silence.open();
    return;
  }
  char what[64];
  std::snprintf(what, sizeof what, "the stream brought nothing for %g s", silence_limit);
  client.Failed(what);
}

std::string NtripClient::LoginRequest(bool masked) const {
  const bool credentials = !Username.empty() || !Password.empty();
  std::string auth;
  if (credentials)
    auth = masked ? std::string(kMask) : Vandra::Utilities_Calc::Base64_Encode(Username + ":" + Password);
  std::string request = Vandra::Utilities_String::format(
      "GET %s/%s HTTP/1.1\r\nHost: %s\r\nUser-Agent: NTRIP NtripClientPOSIX/1.50\r\nConnection: close%s%s\r\n\r\n",
      "", MountPoint.c_str(), Host.c_str(), credentials ? "\r\nAuthorization: Basic " : "", auth.c_str());
  if (request.size() > kRequestMax) request.resize(kRequestMax);
  return request;
}

std::string NtripClient::RequestFault() const {
  return NtripRequestFault(Host, MountPoint, Username, Password);
}

void NtripClient::SaveJson(Vandra::JSON& section) {
  section["Enable"] = Enable;
  section["Host"] = Host;
  section["Port"] = Port;
  section["MountPoint"] = MountPoint;
  section["Username"] = Username;
  section["Password"] = Password;
}

void NtripClient::LoadJson(Vandra::JSON& section) {
  Enable = section["Enable"].Def(false);
  Host = section["Host"].Def(std::string("127.0.0.1"));
  Port = section["Port"].Def(25001);
  MountPoint = section["MountPoint"].Def(std::string());
  Username = section["Username"].Def(std::string());
  Password = section["Password"].Def(std::string());
}

}  // namespace Vandra_Module
