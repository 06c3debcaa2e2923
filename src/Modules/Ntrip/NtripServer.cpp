// NtripServer: settings, the login exchange and the upload of frames.
#include "NtripServer.h"

#include "GNSS_Filter_Preset.h"
#include "NtripChunks.h"
#include "NtripRequestText.h"
#include "Vandra_Logger.h"
#include "Vandra_Utilities_Calc.h"
#include "Vandra_Utilities_String.h"

namespace Vandra_Module {

namespace {

constexpr std::size_t kAnswerJudged = 1000;  // bytes of the caster's answer looked at
const char* const kMask = kNtripCredentialMask;

}  // namespace

// ---- the login client ----

NtripServer::NtripServer_TCPClient::NtripServer_TCPClient(NtripServer* owner_) : IO(owner_->name), owner(owner_) {
  VLOG_200("", "ntripServer->Name == %s", owner_->name.c_str());
}

bool NtripServer::NtripServer_TCPClient::SendLoginMessage() {
  const std::string fault = owner->RequestFault();
  if (!fault.empty()) {
    VLOG_WARNING("%s: no login request sent: %s", name.c_str(), fault.c_str());
    loginVersion = 0;
    return true;
  }
  const int version = owner->ntripVersion;
  loginVersion = version;
  const std::string request = owner->LoginRequest(false);
  if (request.empty()) return true;
  // Frames queued for a connection of the other version would break this
  // one's framing.
  if (owner->queuedVersion != version) {
    if (!send_buffer.empty())
      VLOG_300(name, "%d bytes queued for NTRIP %d dropped: this connection speaks NTRIP %d",
               static_cast<int>(send_buffer.size()), owner->queuedVersion, version);
    DropQueued();
    owner->queuedVersion = version;
  }
  // Once per attempt: routine; a refusal is logged by the failure run.
  VLOG_200(name, "%s", owner->LoginRequest(true).c_str());
  write(request);
  return true;
}

bool NtripServer::NtripServer_TCPClient::CheckLogin(std::string& reply) {
  // Asked with nothing right after the request is sent: the caster has not
  // answered yet, which is no refusal.
  if (reply.empty()) return false;
  // The status line alone decides, and it must end within the first 1000
  // bytes: "ICY 200 OK" or "HTTP/1.x 200" (and "OK" for a version-1 login).
  // A line that merely holds one of them ("HTTP/1.1 401 Unauthorized ICY
  // 200 OK") is a refusal.
  const NtripStatusLine status = NtripStatus(reply.substr(0, kAnswerJudged));
  const bool ok = status.ended && (status.Icy200() || status.Http200() ||
                                   (loginVersion == NtripVersion_1 && status.BareOk()));
  if (ok) {
    VLOG_300(name, "Login Recv %s", Vandra::FailureRun::Answer(reply.substr(0, status.next)).c_str());
    afterLogin = reply.size() - status.next;
  } else {
    VLOG_200(name, "Login Recv %s", Vandra::FailureRun::Answer(reply, kAnswerJudged).c_str());
    VLOG_200(name, "Login Recv Error");
    refusal = "\"" + Vandra::FailureRun::Answer(status.text) + "\"";
  }
  reply.clear();
  return ok;
}

bool NtripServer::NtripServer_TCPClient::LoginAnswerComplete(const std::string& buffer) {
  return buffer.find('\n') != std::string::npos || buffer.size() >= kAnswerJudged;
}

void NtripServer::NtripServer_TCPClient::DataRecvEvent(std::string& data) {
  afterLogin += data.size();
  if (!data.empty()) {
    // What a caster sends is only shown on the console, a few reads a
    // period, each cut short.
    if (const std::size_t held = dumpLog.Held()) {
      VLOG_200(name, "%zu more reads from the caster (%zu bytes) not shown", held, heldBytes);
      heldBytes = 0;
    }
    if (dumpLog.Take()) {
      VLOG_200(name, "Recv %d Bytes", static_cast<int>(data.size()));
      Vandra::Vandra_Logger::Log(200, data.substr(0, kDumpShown));
    } else {
      heldBytes += data.size();
    }
    data.clear();
  }
  // Nothing is due after the login: a caster that sends on is given up (a
  // failure, so the next attempt waits), instead of being read for ever.
  if (afterLogin > kAfterLoginAllowance)
    Failed("the caster sent more than " + std::to_string(kAfterLoginAllowance) +
           " bytes after the login; an upload expects none");
}

// ---- the upload ----

NtripServer::NtripServer(int index_, GNSS_Module* gnss_)
    : Module("NtripServer", index_), index(index_), gnss(gnss_), client(this) {
  // The frames of one board read share one write to the caster.
  client.send_at_pass_end = true;
}

void NtripServer::Init() {
  Load();
  Change();
  gnss->MessagePublisher.Subscribe([this](GNSS_Message* message) {
    if (message != nullptr) ForwardMessage(*message);
  });
}

void NtripServer::Change() {
  filter.output = "NTRIP upload " + std::to_string(index) + " (" + MountPoint + ")";
  const std::string fault = Enable ? RequestFault() : std::string();
  if (Enable && fault.empty()) {
    gnss->AddFilter(&filter);
    peer.Apply(client, Host, Port, LoginRequest(false));
    client.open();
  } else {
    if (!fault.empty()) VLOG_WARNING("%s not started: %s", name.c_str(), fault.c_str());
    gnss->deleteFilter(&filter);
    client.close();
  }
  Save();
}

void NtripServer::ForwardMessage(const GNSS_Message& message) {
  if (!Enable || !filter.check(message)) return;
  VLOG_CONCISE(200, "\t\tNtripServer-%d Send %s\n", index, message.messageType.toString().c_str());
  // A standing connection keeps the framing of its own login; the next one
  // will log in with the current setting.
  const int version = client.connected ? client.loginVersion : static_cast<int>(ntripVersion);
  if (queuedVersion != version) {
    client.DropQueued();
    queuedVersion = version;
  }
  client.Send(Framed(message.raw, version));
}

const std::string& NtripServer::Framed(const std::string& frame, int version) {
  if (version != NtripVersion_2 || frame.empty()) return frame;
  chunk_.clear();
  AppendHttpChunk(frame.data(), frame.size(), chunk_);
  return chunk_;
}

std::string NtripServer::LoginRequest(bool masked) const {
  using Vandra::Utilities_String::format;
  if (ntripVersion == NtripVersion_1) {
    return format("SOURCE %s %s/%s\r\nSource-Agent: %s/%s\r\n\r\n", masked ? kMask : Password.c_str(), "",
                  MountPoint.c_str(), "NTRIP NtripServerPOSIX", "1.51");
  }
  if (ntripVersion == NtripVersion_2) {
    const std::string credential = masked ? kMask : Vandra::Utilities_Calc::Base64_Encode(Username + ":" + Password);
    return format(
        "POST /%s HTTP/1.1\r\nHost: %s\r\nNtrip-Version: Ntrip/2.0\r\nUser-Agent: NTRIP NtripServerPOSIX/1.51\r\n"
        "Connection: keep-alive\r\nAuthorization: Basic %s\r\nNtrip-STR:\r\nTransfer-Encoding: chunked\r\n\r\n",
        MountPoint.c_str(), Host.c_str(), credential.c_str());
  }
  return std::string();
}

std::string NtripServer::RequestFault() const {
  return NtripRequestFault(Host, MountPoint, Username, Password);
}

void NtripServer::SaveJson(Vandra::JSON& section) {
  section["Enable"] = Enable;
  section["Host"] = Host;
  section["Port"] = Port;
  section["ntripVersion"] = static_cast<int>(ntripVersion);
  section["MountPoint"] = MountPoint;
  section["Username"] = Username;
  section["Password"] = Password;
  section["filter"] = filter.toJSON();
}

void NtripServer::LoadJson(Vandra::JSON& section) {
  Enable = section["Enable"].Def(false);
  Host = section["Host"].Def(std::string("127.0.0.1"));
  Port = section["Port"].Def(25001);
  ntripVersion = static_cast<NtripVersion>(section["ntripVersion"].Def(1));
  MountPoint = section["MountPoint"].Def(std::string());
  Username = section["Username"].Def(std::string());
  Password = section["Password"].Def(std::string());
  Vandra::JSON& stored = section["filter"];
  filter = stored.IsNull() ? GNSS_Filter_Preset::RTCM3(4, 1.0, 5.0, 60.0) : GNSSMessage_Filter::Prase(stored);
}

}  // namespace Vandra_Module
