// NtripClient: settings, the login exchange, corrections to the board and
// the GGA reports.
#include "NtripClient.h"

#include "NtripRequestText.h"
#include "Vandra_Logger.h"
#include "Vandra_Utilities_Calc.h"
#include "Vandra_Utilities_String.h"

namespace Vandra_Module {

namespace {

const char* const kMask = kNtripCredentialMask;
constexpr std::size_t kRequestMax = 1023;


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

bool NtripClient::NtripClient_TCPClient::CheckLogin(std::string& reply) {
  // Asked with nothing right after the request is sent: the caster has not
  // answered yet, which is no refusal.
  if (reply.empty()) return false;
  const std::string shown = Vandra::Utilities_String::EscapeControlBytes(reply);
  if (reply.find("ICY 200 OK") != std::string::npos) {
    VLOG_300("Ntripclient", "Login Recv %s", shown.c_str());
    return true;
  }
  VLOG_200("Ntripclient", "Login Recv %s", shown.c_str());
  VLOG_200("Ntripclient", "Login Recv Error");
  reply.clear();
  return false;
}

bool NtripClient::NtripClient_TCPClient::LoginAnswerComplete(const std::string& buffer) {
  return buffer.find('\n') != std::string::npos;
}

void NtripClient::NtripClient_TCPClient::LoginedEvent() {
  recv_buffer.clear();
  owner->timer.open();
}

void NtripClient::NtripClient_TCPClient::DataRecvEvent(std::string& data) {
  VLOG_300("Ntripclient", "Recv %d Bytes", static_cast<int>(data.size()));
  if (!data.empty()) owner->gnss->SendData(data);
  data.clear();
}

void NtripClient::NtripClient_TCPClient::closeEvent() { owner->timer.close(); }

// ---- the module ----

NtripClient::NtripClient(GNSS_Module* gnss_)
    : Module("NtripClient", 0), gnss(gnss_), client(this), timer(0, "Timer") {}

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
  }
  Save();
}

void NtripClient::ReportGGA() {
  if (!client.logined) return;
  const std::string gga = gnss->GGA.raw;
  if (gga.empty()) return;
  const int n = client.Send(gga);
  if (n != 0) VLOG_300("Ntripclient", "Send %d Bytes gga", n);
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
