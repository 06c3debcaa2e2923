// The copper link's IPv4 settings, the five TCP/UDP output channels and the
// five NTRIP uploads. A Set is checked whole before anything changes: an
// index outside 1-5, or a key missing, of another JSON kind or out of range,
// answers 400 and changes nothing. Each change goes through the module's
// own operation; nothing here writes shared memory.
//
// Texts are refused when the web side's settings record could not keep
// them (its field widths are the limits) or when the peer protocol could
// not carry them (a blank in a mount point). A server-mode channel is not
// moved onto a port that another server of the station, or another
// program, already listens on: the refusal names who holds it.
//
// A manual IPv4 setting with an address that is not dotted IPv4 is refused
// before any of it is applied.
//
// Caster passwords never leave the station: Get shows "******" for a stored
// one, and a Set that sends that mask back (or no "Password") keeps it.
//
// What a Get shows, a Set takes back unchanged: a port of 0 (an output
// never set) while the output stays off, a filter shown by its messages,
// a text the setting already holds.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "GNSS_Filter_Preset.h"
#include "GNSS_Message_Name.h"
#include "NetworkInterface.h"
#include "NetworkValues.h"
#include "NtripClient.h"
#include "NtripServer.h"
#include "RequestBody.h"
#include "T820Pro_HTTPServer.h"
#include "T820Pro_NetworkInterface.h"
#include "TCPTransmission.h"
#include "shm.h"

namespace Vandra_Module {

using Vandra::HTTP_Request_Message;
using Vandra::JSON;
using M = T820Pro_HTTPServerModule;

namespace {

const char kPasswordMask[] = "******";

// What the web side's settings record keeps of each text (its fields hold
// a terminating zero).
constexpr std::size_t kChannelHostMax = sizeof(EthUsr::ServerAddr) - 1;
constexpr std::size_t kCasterHostMax = sizeof(NtripServerUsr::CasterAddr) - 1;
constexpr std::size_t kMountPointMax = sizeof(NtripServerUsr::MountPoint) - 1;
constexpr std::size_t kUsernameMax = sizeof(NtripServerUsr::UserName) - 1;
constexpr std::size_t kPasswordMax = sizeof(NtripServerUsr::UserPwd) - 1;
static_assert(sizeof(NtripClientUsr::CasterAddr) - 1 == kCasterHostMax &&
                  sizeof(NtripClientUsr::MountPoint) - 1 == kMountPointMax &&
                  sizeof(NtripClientUsr::UserName) - 1 == kUsernameMax &&
                  sizeof(NtripClientUsr::UserPwd) - 1 == kPasswordMax,
              "the uploads' and the client's texts share their limits");

// Why the station can't listen on `port` with a socket of `type` (TCP or
// UDP), found by binding one itself; "" when it can. A TCP probe passes
// connections of an earlier listener still in TIME_WAIT, as the servers
// do; a UDP probe does not share the port.
std::string BindFault(int port, int type) {
  int fd = ::socket(AF_INET6, type | SOCK_CLOEXEC, 0);
  sockaddr_in6 a6{};
  sockaddr_in a4{};
  sockaddr* address = reinterpret_cast<sockaddr*>(&a6);
  socklen_t length = sizeof a6;
  if (fd >= 0) {
    const int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_any;
    a6.sin6_port = htons(static_cast<uint16_t>(port));
  } else {
    fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    a4.sin_family = AF_INET;
    a4.sin_addr.s_addr = htonl(INADDR_ANY);
    a4.sin_port = htons(static_cast<uint16_t>(port));
    address = reinterpret_cast<sockaddr*>(&a4);
    length = sizeof a4;
  }
  const int on = 1;
  if (type == SOCK_STREAM) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const int result = ::bind(fd, address, length);
  const int err = errno;
  ::close(fd);
  if (result == 0) return "";
  if (err == EADDRINUSE) return "another program of the host listens on it";
  return std::string("the station can't listen on it: ") + std::strerror(err);
}

double IntervalOf(const GNSSMessage_Filter& filter, const char* sentence) {
  return filter.interval(GNSS_Message_Name::Sentence(sentence)).value_or(0.0);
}

// "DataStreamType" and the members of its stream kind, as a Get shows them.
// A filter made from the web side's record is no preset and names no kind:
// its wanted messages (text form, interval) show what the output sends,
// under the kind "Messages", which no Set builds, so the object written
// back unchanged keeps the filter.
void AddStream(const GNSSMessage_Filter& filter, JSON& out) {
  JSON describe = filter.Describe;
  const JSON type = describe["DataStreamType"];
  if (type.Kind() != JSON::String && !filter.wanted().empty()) {
    out["DataStreamType"] = "Messages";
    JSON messages(JSON::Object);
    for (const auto& wanted : filter.wanted())
      if (wanted.second >= 0.001) messages[wanted.first.toString()] = wanted.second;
    out["Messages"] = std::move(messages);
    return;
  }
  out["DataStreamType"] = type;
  if (type.Kind() != JSON::String) return;
  const std::string kind = type.To<std::string>();
  if (kind == "RTCM3") {
    for (const char* key : {"Msm", "MsmInterval", "EpochInterval", "BaseInterval"}) out[key] = describe[key];
  } else if (kind == "DWX") {
    for (const char* key : {"RangecmpInterval", "RawEpochInterval"}) out[key] = describe[key];
  } else if (kind == "NMEA") {
    out["GPGGA"] = IntervalOf(filter, "GPGGA");
    out["GPZDA"] = IntervalOf(filter, "GPZDA");
  }
}

// A request's keys, with the stream kinds of the output channels.
class Body : public RequestBody {
 public:
  using RequestBody::RequestBody;

  // The new filter by "DataStreamType"; false when the kind is another
  // (the filter stays).
  bool Filter(GNSSMessage_Filter& out) {
    const JSON& v = root["DataStreamType"];
    const std::string kind = v.Kind() == JSON::String ? v.To<std::string>() : std::string();
    if (kind == "RTCM3") {
      const int msm = Integer("Msm", 4, 7);
      const double msmInterval = Number("MsmInterval");
      const double epochInterval = Number("EpochInterval");
      const double baseInterval = Number("BaseInterval");
      out = GNSS_Filter_Preset::RTCM3(msm, msmInterval, epochInterval, baseInterval);
      return true;
    }
    if (kind == "DWX") {
      const double range = Number("RangecmpInterval");
      const double epoch = Number("RawEpochInterval");
      out = GNSS_Filter_Preset::DWX(range, epoch);
      return true;
    }
    if (kind == "NMEA") {
      const double gga = Number("GPGGA");
      const double zda = Number("GPZDA");
      out = GNSSMessage_Filter();
      out.Describe["DataStreamType"] = "NMEA";
      out.want(GNSS_Message_Name::Sentence("GPGGA"), gga);
      out.want(GNSS_Message_Name::Sentence("GPZDA"), zda);
      return true;
    }
    return false;
  }

  // "Port", 1 to 65535; or 0, the port of an output never set, while the
  // output is off or keeps the port it has: what a Get showed is taken back.
  int Port(bool enable, int current) {
    const int port = Integer("Port", 0, 65535);
    if (port == 0 && enable && current != 0) Fault("Port", "is out of range");
    return port;
  }
};

// Whether a login client's connection runs: the peer took the login on it.
// A connection whose request the caster is still judging, or is about to
// refuse, carries nothing and must not show as the one of the settings.
bool Running(Vandra::AsyncStream::TCPClient_Login& client) { return client.logined && client.isConnected(); }

}  // namespace

// ---- copper link ----

void M::API_NetworkInterface_Get(const HTTP_Request_Message&, Reply& reply) {
  static const NetworkInterface::IPv4Config none;
  JSON body(JSON::Object);
  JSON& ipv4 = body["RJ45"]["IPv4"];
  {
    std::lock_guard<std::recursive_mutex> hold(NetworkInterface::TableLock());
    const NetworkInterface::IPv4Config& c = nif != nullptr && nif->RJ45 != nullptr ? nif->RJ45->IPv4 : none;
    ipv4["Method"] = static_cast<int>(c.Method);
    ipv4["Address"] = c.Address;
    ipv4["Netmask"] = c.Netmask;
    ipv4["Gateway"] = c.Gateway;
    ipv4["DNSServer1"] = c.DNSServer1;
  }
  reply.Indented(body);
}

void M::API_NetworkInterface_Set(const HTTP_Request_Message& request, Reply& reply) {
  // Not logged: the Part's own rule for this route.
  JSON root = JSON::Parse(request.body);
  JSON ipv4 = root["RJ45"]["IPv4"];
  if (ipv4.IsNull()) return reply.Send("");
  if (nif == nullptr || nif->RJ45 == nullptr) return reply.Answer(503, "");
  Body b(ipv4);
  const int method = b.Integer("Method", 0, 255);
  const std::string address = b.Text("Address");
  const std::string netmask = b.Text("Netmask");
  const std::string gateway = b.Text("Gateway");
  const std::string dns = b.Text("DNSServer1");
  if (!b.why.empty()) return reply.Refuse(b.why);
  // A manual setting is taken whole or not at all: a bad address must not
  // leave DHCP stopped with half the values stored.
  if (method == NetworkInterface::Manual &&
      (!NetworkValues::IsIPv4(address) || !NetworkValues::IsIPv4(netmask) ||
       !NetworkValues::IsIPv4OrEmpty(gateway) || !NetworkValues::IsIPv4OrEmpty(dns)))
    return reply.Refuse("the addresses must be dotted IPv4 addresses");
  // "0.0.0.0" as the address would take every address off the link.
  if (method == NetworkInterface::Manual &&
      (!NetworkValues::IsIPv4Host(address) ||
       (netmask != "0.0.0.0" && !NetworkValues::IsIPv4Netmask(netmask)) ||
       (!gateway.empty() && !NetworkValues::IsIPv4Host(gateway)) || (!dns.empty() && !NetworkValues::IsIPv4Host(dns))))
    return reply.Refuse("the link can't use these addresses: 0.0.0.0, or a netmask that is not ones then zeros");
  // Only DHCP and manual do anything; a command that failed is told, and
  // Get then shows what the link has.
  if (!nif->RJ45->SetIPv4(static_cast<NetworkInterface::MethodEnum>(method), address, netmask, gateway, dns)) {
    JSON failed(JSON::Object);
    failed["Result"] = false;
    failed["Reason"] = "the link did not take the setting";
    return reply.Answer(500, failed.dumpMinify(), kJsonType);
  }
  reply.Send("");
}

// ---- TCP/UDP output channels ----

void M::API_TCPTransmission_Get(const HTTP_Request_Message&, Reply& reply) {
  JSON list(JSON::Array);
  if (tcps != nullptr) {
    for (TCPTransmission* t : *tcps) {
      JSON one(JSON::Object);
      one["Index"] = t->index;
      one["Enable"] = t->Enable;
      one["Mode"] = static_cast<int>(t->connectionType);
      one["isConnected"] = t->tcpClient.isConnected();
      one["Host"] = t->Host;
      one["Port"] = t->Port;
      AddStream(t->filter, one);
      list.append(std::move(one));
    }
  }
  reply.OneLine(list);
}

void M::API_TCPTransmission_Set(const HTTP_Request_Message& request, Reply& reply) {
  JSON root = ParseAndLogBody(request);
  Body b(root);
  const int index = b.Integer("Index", 1, tcps != nullptr ? static_cast<int64_t>(tcps->size()) : 0);
  if (!b.why.empty()) return reply.Refuse(b.why);
  TCPTransmission* t = (*tcps)[static_cast<std::size_t>(index - 1)];
  const bool enable = b.Flag("Enable");
  const int mode = b.Integer("Mode", 0, 3);
  const std::string host = b.Field("Host", kChannelHostMax, kHostText, t->Host);
  const int port = b.Port(enable, t->Port);
  GNSSMessage_Filter filter;
  const bool newFilter = b.Filter(filter);
  if (!b.why.empty()) return reply.Refuse(b.why);
  if (enable && (mode == TCPTransmission::TCP_Server || mode == TCPTransmission::UDP_Server)) {
    const std::string holder = PortHolder(*t, mode == TCPTransmission::TCP_Server, port);
    if (!holder.empty()) return reply.Refuse("\"Port\" " + std::to_string(port) + " is taken: " + holder);
  }
  t->Enable = enable;
  t->connectionType = static_cast<TCPTransmission::ConnectionType>(mode);
  t->Host = host;
  t->Port = port;
  if (newFilter) t->filter = std::move(filter);
  t->Change();
  reply.Send("");
}

std::string M::PortHolder(TCPTransmission& channel, bool tcp, int port) {
  using Vandra::AsyncStream::Server;
  const Server& own = tcp ? static_cast<const Server&>(channel.tcpServer) : channel.udpServer;
  // Its own socket already there: Change keeps it.
  if (own.listening && own.port == port) return "";
  const Server* other = Server::ListenerOn(port, own);
  if (other == nullptr) return BindFault(port, tcp ? SOCK_STREAM : SOCK_DGRAM);
  if (other == &server) return "the REST API listens on it";
  if (tcps != nullptr)
    for (TCPTransmission* t : *tcps)
      if (other == &t->tcpServer || other == &t->udpServer)
        return "data channel " + std::to_string(t->index) + " (" + t->name + ") listens on it";
  return other->name + " listens on it";
}

// ---- NTRIP uploads ----

void M::API_NtripServer_Get(const HTTP_Request_Message&, Reply& reply) {
  JSON list(JSON::Array);
  if (ntripServers != nullptr) {
    for (NtripServer* s : *ntripServers) {
      JSON one(JSON::Object);
      one["Index"] = s->index;
      one["Enable"] = s->Enable;
      one["isConnected"] = Running(s->client);
      one["Host"] = s->Host;
      one["Port"] = s->Port;
      one["Version"] = static_cast<int>(s->ntripVersion);
      one["MountPoint"] = s->MountPoint;
      one["Username"] = s->Username;
      one["Password"] = s->Password.empty() ? "" : kPasswordMask;
      AddStream(s->filter, one);
      list.append(std::move(one));
    }
  }
  reply.OneLine(list);
}

void M::API_NtripServer_Set(const HTTP_Request_Message& request, Reply& reply) {
  JSON root = ParseAndLogBody(request);
  Body b(root);
  const int index =
      b.Integer("Index", 1, ntripServers != nullptr ? static_cast<int64_t>(ntripServers->size()) : 0);
  if (!b.why.empty()) return reply.Refuse(b.why);
  NtripServer* s = (*ntripServers)[static_cast<std::size_t>(index - 1)];
  const bool enable = b.Flag("Enable");
  const std::string host = b.Field("Host", kCasterHostMax, kHostText, s->Host);
  const int port = b.Port(enable, s->Port);
  const int version = b.Integer("Version", 1, 2);
  const std::string mountPoint = b.Field("MountPoint", kMountPointMax, kMountText, s->MountPoint);
  const std::string username = b.Field("Username", kUsernameMax, kUserText, s->Username);
  const bool hasPassword = b.Has("Password");
  const std::string password = hasPassword ? b.Field("Password", kPasswordMax, kPrintableText, kPasswordMask)
                                           : std::string();
  // NTRIP 1.0 sends it in the blank-separated "SOURCE" line.
  if (b.why.empty() && version == 1 && password != kPasswordMask && password.find(' ') != std::string::npos)
    b.why = "\"Password\" can't hold a blank: an NTRIP 1.0 upload sends it in its SOURCE line";
  GNSSMessage_Filter filter;
  const bool newFilter = b.Filter(filter);
  if (!b.why.empty()) return reply.Refuse(b.why);
  s->Enable = enable;
  s->Host = host;
  s->Port = port;
  s->ntripVersion = static_cast<NtripVersion>(version);
  s->MountPoint = mountPoint;
  s->Username = username;
  if (hasPassword && password != kPasswordMask) s->Password = password;
  if (newFilter) s->filter = std::move(filter);
  s->Change();
  reply.Send("");
}

// ---- NTRIP client ----

void M::API_NtripClient_Get(const HTTP_Request_Message&, Reply& reply) {
  if (ntripClient == nullptr) return reply.Answer(503, "");
  const NtripClient& c = *ntripClient;
  JSON body(JSON::Object);
  body["Enable"] = c.Enable;
  body["isConnected"] = Running(ntripClient->client);
  body["Host"] = c.Host;
  body["Port"] = c.Port;
  body["MountPoint"] = c.MountPoint;
  body["Username"] = c.Username;
  body["Password"] = c.Password.empty() ? "" : kPasswordMask;
  reply.OneLine(body);
}

void M::API_NtripClient_Set(const HTTP_Request_Message& request, Reply& reply) {
  JSON root = ParseAndLogBody(request);
  if (ntripClient == nullptr) return reply.Answer(503, "");
  NtripClient& c = *ntripClient;
  Body b(root);
  const bool enable = b.Flag("Enable");
  const std::string host = b.Field("Host", kCasterHostMax, kHostText, c.Host);
  const int port = b.Port(enable, c.Port);
  const std::string mountPoint = b.Field("MountPoint", kMountPointMax, kMountText, c.MountPoint);
  const std::string username = b.Field("Username", kUsernameMax, kUserText, c.Username);
  const bool hasPassword = b.Has("Password");
  const std::string password = hasPassword ? b.Field("Password", kPasswordMax, kPrintableText, kPasswordMask)
                                           : std::string();
  if (!b.why.empty()) return reply.Refuse(b.why);
  c.Enable = enable;
  c.Host = host;
  c.Port = port;
  c.MountPoint = mountPoint;
  c.Username = username;
  if (hasPassword && password != kPasswordMask) c.Password = password;
  c.Change();
  reply.Send("");
}

}  // namespace Vandra_Module
