/*
 * Serves the station's REST API from one table of routes. Init loads or makes the access key,
 * opens the server and registers a closure per row; a request then passes the key check, the test
 * for a handler and, where the row asks for it, the JSON check before its handler runs. Handlers
 * answer through a Reply, which adds the header set of their route. Alias rows forward to another
 * row's path and leave all checks to it. The refusal table, shared by ordinary requests and
 * uploads, limits how often one address is logged.
 */
#include "T820Pro_HTTPServer.h"

#include <sys/random.h>

#include <cctype>
#include <cmath>
#include <cstdio>

#include "Vandra_AsyncStream_Server.h"
#include "Vandra_Logger.h"
#include "Vandra_Utilities.h"

namespace Vandra_Module {

using Vandra::HTTP_Request_Message;
using Vandra::HTTP_Respond_Message;
using Vandra::JSON;
using HS = T820Pro_HTTPServerModule::HeaderSet;
using BodyForm = T820Pro_HTTPServerModule::BodyForm;
using M = T820Pro_HTTPServerModule;

namespace {

constexpr const char* kAllMethods = "GET, POST, OPTIONS, PUT, PATCH, DELETE";
// Addresses whose refusals are remembered for the log interval.
constexpr std::size_t kRefusalAddresses = 4096;

// The JSON printer writes a line end inside a text (or a key) as a
// backslash and "n", so every line break of its output is its own and
// stays; the other control bytes a body may hold (ESC, BEL) it copies, and
// they are escaped line by line.
std::string EscapedLines(const std::string& text) {
  std::string out;
  bool first = true;
  for (const std::string& line : Vandra::Utilities_String::split(text, "\n")) {
    if (!first) out += '\n';
    first = false;
    out += Vandra::Utilities_String::EscapeControlBytes(line);
  }
  return out;
}

// A row holds path, header set, handler, aliasOf and bodyLimit, then a body form where the default
// will not do. aliasOf is the 1-based position of the target row, as in the trailing numbers: 31
// in row 35 means DeviceInfo/Get. A row inserted in the middle therefore shifts the targets after
// it, and every aliasOf pointing past that place has to be raised too.
std::vector<M::Route> BuildRoutes() {
  // Handlers still to come are null: the route answers 501 meanwhile.
  return {
      {"", HS::Methods, &M::API_Empty, 0, 0},                                          // 1
      {"/", HS::Methods, &M::API_Hello, 0, 0},                                         // 2
      {"/T820ProAPI/GNSSModule/GetPosition", HS::Methods, &M::API_GNSS_GetPosition, 0, 0},  // 3
      {"/T820ProAPI/GNSSModule/GetTimeInfo", HS::Methods, &M::API_GNSS_GetTimeInfo, 0, 0},  // 4
      {"/T820ProAPI/GNSSModule/GetSatelInfo", HS::Methods, &M::API_GNSS_GetSatelInfo, 0, 0},  // 5
      {"/T820ProAPI/NetworkInterface/Get", HS::Methods, &M::API_NetworkInterface_Get, 0, 0},                // 6
      {"/T820ProAPI/NetworkInterface/Set", HS::Methods, &M::API_NetworkInterface_Set, 0, 0, BodyForm::Json},  // 7
      {"/T820ProAPI/Test", HS::Methods, &M::API_Test, 0, 0},                           // 8
      {"/T820ProAPI/TCPTransmission/Get", HS::Wildcard, &M::API_TCPTransmission_Get, 0, 0},                // 9
      {"/T820ProAPI/TCPTransmission/Set", HS::Origin, &M::API_TCPTransmission_Set, 0, 0, BodyForm::Json},  // 10
      {"/T820ProAPI/GNSSModule/GetStation", HS::Methods, &M::API_GNSS_GetStation, 0, 0},  // 11
      {"/T820ProAPI/GNSSModule/SetStation", HS::Origin, &M::API_GNSS_SetStation, 0, 0, BodyForm::Json},  // 12
      {"/T820ProAPI/GNSSModule/GetStationID", HS::Methods, &M::API_GNSS_GetStationID, 0, 0},  // 13
      {"/T820ProAPI/GNSSModule/SetStationID", HS::Origin, &M::API_GNSS_SetStationID, 0, 0, BodyForm::Json},  // 14
      {"/T820ProAPI/GNSSModule/GetMaskAngle", HS::Methods, &M::API_GNSS_GetMaskAngle, 0, 0},  // 15
      {"/T820ProAPI/GNSSModule/SetMaskAngle", HS::Origin, &M::API_GNSS_SetMaskAngle, 0, 0, BodyForm::Json},  // 16
      {"/T820ProAPI/GNSSModule/GetPsrposJson", HS::Methods, &M::API_GNSS_GetPsrposJson, 0, 0},  // 17
      {"/T820ProAPI/GNSSModule/GetAntennaList", HS::Methods, &M::API_GNSS_GetAntennaList, 0, 0},  // 18
      {"/T820ProAPI/GNSSModule/GetAntennaConfig", HS::Methods, &M::API_GNSS_GetAntennaConfig, 0, 0},  // 19
      {"/T820ProAPI/GNSSModule/SetAntennaConfig", HS::Origin, &M::API_GNSS_SetAntennaConfig, 0, 0, BodyForm::Json},  // 20
      {"/T820ProAPI/DataRecord/Get", HS::Methods, &M::API_DataRecord_Get, 0, 0},      // 21
      {"/T820ProAPI/DataRecord/Set", HS::Origin, &M::API_DataRecord_Set, 0, 0, BodyForm::Json},  // 22
      {"/T820ProAPI/DataRecord/GetFileList", HS::Methods, &M::API_DataRecord_GetFileList, 0, 0, BodyForm::Json},  // 23
      {"/T820ProAPI/DataRecord/GetFileContent", HS::Methods, &M::API_DataRecord_GetFileContent, 0, 0, BodyForm::Json},  // 24
      {"/T820ProAPI/Upgrade", HS::Methods, &M::API_Upgrade, 0, Vandra::HTTP_Request_Max, BodyForm::Upload},  // 25
      {"/T820ProAPI/Upgrade/GetProcess", HS::Wildcard, &M::API_Upgrade_GetProcess, 0, 0},  // 26
      {"/T820ProAPI/NtripServer/Get", HS::Wildcard, &M::API_NtripServer_Get, 0, 0},                    // 27
      {"/T820ProAPI/NtripServer/Set", HS::Origin, &M::API_NtripServer_Set, 0, 0, BodyForm::Json},  // 28
      {"/T820ProAPI/NtripClient/Get", HS::Wildcard, &M::API_NtripClient_Get, 0, 0},                    // 29
      {"/T820ProAPI/NtripClient/Set", HS::Origin, &M::API_NtripClient_Set, 0, 0, BodyForm::Json},  // 30
      {"/T820ProAPI/DeviceInfo/Get", HS::Wildcard, &M::API_DeviceInfo_Get, 0, 0},      // 31
      {"/T820ProAPI/PowerControl/Set", HS::Origin, &M::API_PowerControl_Set, 0, 0, BodyForm::Json},  // 32
      {"/T820ProAPI/app/v1/hello", HS::None, nullptr, 2, 0},                           // 33
      {"/T820ProAPI/app/v1/GNSSModule/GetPosition", HS::Methods, &M::API_App_GetPosition, 0, 0},  // 34
      {"/T820ProAPI/app/v1/DeviceInfo/Get", HS::None, nullptr, 31, 0},                 // 35
      {"/T820ProAPI/app/v1/GNSSModule/GetGGA", HS::None, &M::API_App_GetGGA, 0, 0},    // 36
      {"/T820ProAPI/app/v1/GNSSModule/GetTimeInfo", HS::None, nullptr, 4, 0},          // 37
      {"/T820ProAPI/app/v1/GNSSModule/GetM925B", HS::None, &M::API_App_GetM925B, 0, 0},  // 38
      {"/T820ProAPI/app/v1/GNSSModule/GetStation", HS::None, nullptr, 11, 0},          // 39
      {"/T820ProAPI/app/v1/GNSSModule/SetStation", HS::None, nullptr, 12, 0},          // 40
      {"/T820ProAPI/app/v1/GNSSModule/GetStationID", HS::None, nullptr, 13, 0},        // 41
      {"/T820ProAPI/app/v1/GNSSModule/SetStationID", HS::None, nullptr, 14, 0},        // 42
      {"/T820ProAPI/app/v1/GNSSModule/GetMaskAngle", HS::None, nullptr, 15, 0},        // 43
      {"/T820ProAPI/app/v1/GNSSModule/SetMaskAngle", HS::None, nullptr, 16, 0},        // 44
      {"/T820ProAPI/app/v1/GNSSModule/GetAntennaList", HS::None, nullptr, 18, 0},      // 45
      {"/T820ProAPI/app/v1/GNSSModule/GetAntennaConfig", HS::None, nullptr, 19, 0},    // 46
      {"/T820ProAPI/app/v1/GNSSModule/SetAntennaConfig", HS::None, nullptr, 20, 0},    // 47
      {"/T820ProAPI/app/v1/DataRecord/Get", HS::None, nullptr, 21, 0},                 // 48
      {"/T820ProAPI/app/v1/DataRecord/Set", HS::None, nullptr, 22, 0},                 // 49
      {"/T820ProAPI/app/v1/DataRecord/GetFileList", HS::Methods, &M::API_App_DataRecord_GetFileList, 0, 0, BodyForm::Json},  // 50
      {"/T820ProAPI/app/v1/DataRecord/GetFileContent", HS::None, nullptr, 24, 0},      // 51
      {"/T820ProAPI/app/v1/PowerControl/Set", HS::None, nullptr, 32, 0},               // 52
      {"/T820ProAPI/app/v1/test/test1", HS::Methods, &M::API_Test1, 0, 0},             // 53
  };
}

// Tests whether `word` stands in `a` from `at` on; what follows it is not looked at. `word` must
// be in lower case, as only the bytes of `a` are folded.
bool EqualsNoCase(const std::string& a, std::size_t at, const char* word) {
  for (std::size_t i = 0; word[i] != '\0'; ++i) {
    if (at + i >= a.size()) return false;
    if (std::tolower(static_cast<unsigned char>(a[at + i])) != word[i]) return false;
  }
  return true;
}

// The token of an "Authorization: Bearer <token>" value ("" for any other).
std::string BearerToken(const std::string& value) {
  std::size_t at = value.find_first_not_of(" \t");
  if (at == std::string::npos || !EqualsNoCase(value, at, "bearer")) return "";
  // Steps over the 6 letters of "bearer". A blank must follow, or "bearerabc" would pass as the
  // scheme. For " Bearer  abc " `at` goes 1, 7, 9 and the last non-blank is at 11, so 3
  // characters, "abc", are returned.
  at += 6;
  if (at >= value.size() || (value[at] != ' ' && value[at] != '\t')) return "";
  at = value.find_first_not_of(" \t", at);
  if (at == std::string::npos) return "";
  std::size_t end = value.find_last_not_of(" \t");
  return value.substr(at, end + 1 - at);
}

// Makes a key of 64 hex digits from 32 random bytes, high half of each byte first: 0xA7 becomes
// "a7". getrandom may deliver fewer bytes than asked, hence the loop. A failure gives "", which
// EnsureAccessKey takes as having no key, never a partly filled one.
std::string RandomKey() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) return "";
    got += static_cast<std::size_t>(n);
  }
  static const char hex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += hex[b >> 4];
    key += hex[b & 15];
  }
  return key;
}

// Maps a route's header set to its CORS lines: None adds nothing, Origin the allowed origin alone,
// Methods also the list of methods, and Wildcard "*" for methods and headers.
Vandra::HTTP_Headers HeaderLines(HS set) {
  Vandra::HTTP_Headers lines;
  if (set != HS::None) lines["Access-Control-Allow-Origin"] = "*";
  if (set == HS::Methods) lines["Access-Control-Allow-Methods"] = kAllMethods;
  if (set == HS::Wildcard) {
    lines["Access-Control-Allow-Methods"] = "*";
    lines["Access-Control-Allow-Headers"] = "*";
  }
  return lines;
}

std::string FormatAngle(int degrees, int minutes, double seconds, char letter) {
  char text[96];
  // The two escaped bytes are the degree sign in UTF-8. Seconds print with six decimals, and
  // snprintf cuts a text too long for the buffer.
  std::snprintf(text, sizeof text, "%d\xC2\xB0 %d' %f\" %c", degrees, minutes, seconds, letter);
  return text;
}

}  // namespace

// Built on the first call and kept until the program ends. The closures made in Register hold
// references to these rows, so the vector must stay constant and must not be rebuilt.
const std::vector<M::Route>& M::Routes() {
  static const std::vector<Route> routes = BuildRoutes();
  return routes;
}

// ---- replies ----

void M::Reply::Answer(int status, std::string body, const char* type) {
  HTTP_Respond_Message respond;
  respond.status = status;
  respond.reason = Vandra::HTTP_Reason(status);
  respond.headers = HeaderLines(headers);
  // Tested before the body is moved away below; afterwards empty() would no longer tell whether
  // there is content to name a type for.
  if (type != nullptr && !body.empty()) respond.headers["Content-Type"] = type;
  respond.body = std::move(body);
  connection->SendRespond(std::move(respond));
}

void M::Reply::Send(std::string body, const char* type) { Answer(200, std::move(body), type); }

void M::Reply::SendFile(int fd, std::uint64_t length) {
  HTTP_Respond_Message respond;
  respond.headers = HeaderLines(headers);
  if (length > 0) respond.headers["Content-Type"] = kBytesType;
  connection->SendRespondFile(std::move(respond), fd, length);
}
void M::Reply::Indented(const JSON& value) { Answer(200, value.dump(1, "  ", "\n"), kJsonType); }
void M::Reply::OneLine(const JSON& value) { Answer(200, value.dumpMinify(), kJsonType); }

// Sends status 400 with a one-line JSON object of Result false and the reason. It goes through
// Answer, so a refusal carries the same CORS lines as a success and a browser page from another
// origin can read the reason.
void M::Reply::Refuse(const std::string& reason) {
  JSON body(JSON::Object);
  body["Result"] = false;
  body["Reason"] = reason;
  Answer(400, body.dumpMinify(), kJsonType);
}

// ---- the module ----

M::T820Pro_HTTPServerModule() : Vandra::Module("HTTPServer", 0) {}

void M::Init(GNSS_Module* gnss_, T820Pro_NetworkInterface* nif_, std::vector<TCPTransmission*>* tcps_,
             std::vector<T820Pro_DataRecord*>* dataRecords_, CapacityAllocator* capacityAllocator_,
             Upgrade* upgrade_, std::vector<NtripServer*>* ntripServers_, NtripClient* ntripClient_,
             DeviceManager* deviceManager_) {
  gnss = gnss_;
  nif = nif_;
  tcps = tcps_;
  dataRecords = dataRecords_;
  upgrade = upgrade_;
  ntripServers = ntripServers_;
  ntripClient = ntripClient_;
  capacityAllocator = capacityAllocator_;
  deviceManager = deviceManager_;
  // The stored key is loaded before EnsureAccessKey, which makes a new one only while AccessKey is
  // empty. In the other order a start would replace the key that clients already use.
  Load();
  EnsureAccessKey();
  V2::HTTPServerModule::Init();
  for (const Route& route : Routes()) Register(route);
  // The key in a head proves its connection before the body has come.
  server.Authorises = [this](const HTTP_Request_Message& head) {
    return KeyMatches(BearerToken(head.GetHeader("Authorization")));
  };
  // An upload is judged by its head: a stranger's body never reaches the disk.
  server.AdmitUpload = [this](const HTTP_Request_Message& head, Connection* connection) {
    // Runs on the head alone, ahead of the route's closure, so it repeats what Admit does: accept
    // and mark the connection, or refuse with 401. The two differ only in how the refusal is sent.
    if (KeyAccepted(head, connection->peer_address)) {
      connection->Authorised();
      return true;
    }
    connection->Refuse(401, {{"WWW-Authenticate", "Bearer"}});
    return false;
  };
  // Unknown paths answer 404 only to a client that may ask at all.
  server.AddAPI("/404", [this](HTTP_Request_Message request, Connection* connection) {
    if (Admit(request, connection)) Vandra::V2::AsyncStream::HTTPServer::API_404(request, connection);
  });
}

void M::Register(const Route& route) {
  auto handle = [this, &route](HTTP_Request_Message request, Connection* connection) {
    // The key is checked before anything else, so a client without one can't learn from a 501 or
    // 400 which routes exist or what they take. Admit has already answered when it returns false;
    // a second reply here would be one too many.
    if (!Admit(request, connection)) return;
    Reply reply(connection, route.headers);
    if (route.handler == nullptr) {
      reply.Answer(501, "");
      return;
    }
    // The parser keeps what it read before a fault: a cut body would be
    // applied as far as it goes.
    if (route.body == BodyForm::Json && !JSON::WellFormed(request.body)) {
      VLOG_WARNING("HTTPServer: %s %s refused: the body (%zu bytes) is not one whole JSON value",
                   connection->peer_address.c_str(), route.path, request.body.size());
      reply.Refuse("the body is not one whole JSON value");
      return;
    }
    (this->*route.handler)(request, reply);
  };
  if (route.aliasOf > 0) {
    // aliasOf counts from 1 and the vector from 0: aliasOf 2 takes index 1, the path "/". The path
    // is copied into the closure and looked up at each request, so the target may be registered
    // after its alias. The header set of an alias row plays no part, as the reply is made by the
    // target's closure.
    const std::string target = Routes()[static_cast<std::size_t>(route.aliasOf - 1)].path;
    // The target's handler of the moment answers, with the alias request as
    // it came; it checks the key itself.
    auto forward = [this, target](HTTP_Request_Message request, Connection* connection) {
      Vandra::V2::AsyncStream::HTTP_Handler handler = server.Find(target);
      handler(HTTP_Request_Message(request), connection);
    };
    if (route.bodyLimit > 0) server.AddAPI(route.path, forward, route.bodyLimit);
    else server.AddAPI(route.path, forward);
    return;
  }
  // A bodyLimit of 0 means that the row sets none, and the overload without a limit is used.
  if (route.bodyLimit > 0) server.AddAPI(route.path, handle, route.bodyLimit);
  else server.AddAPI(route.path, handle);
}

// ---- route 1 and the hello page ----

void M::API_Empty(const HTTP_Request_Message&, Reply& reply) { reply.Send(""); }

// The request shown here has passed the key check, so its head holds the access key; EchoedRequest
// masks that value before the page is built.
void M::API_Hello(const HTTP_Request_Message& request, Reply& reply) {
  reply.Send("<html>Hello T820Pro!<br>" + EchoedRequest(request) + "+</html>", kHtmlType);
}

// ---- access ----

void M::LoadJson(JSON& section) { AccessKey = section["AccessKey"].Def<std::string>(""); }

void M::SaveJson(JSON& section) { section["AccessKey"] = AccessKey; }

// Leaves a loaded key alone; otherwise makes one and saves it. If saving fails, the new key still
// holds for this run, but nothing is stored for the next start to load. If no key could be made,
// AccessKey stays empty and KeyMatches turns every request down. The log lines say where the key
// is kept and never show it.
void M::EnsureAccessKey() {
  if (!AccessKey.empty()) return;
  AccessKey = RandomKey();
  if (AccessKey.empty()) {
    VLOG_ERROR("HTTPServer: no random bytes for an access key: every request is refused");
    return;
  }
  if (Save() != 0)
    VLOG_ERROR("HTTPServer: the new access key could not be stored in %s; set AccessKey there", filename.c_str());
  else
    VLOG_300(name, "HTTPServer: a new access key is stored as AccessKey of section %s in %s", name.c_str(),
             filename.c_str());
}

bool M::KeyMatches(const std::string& token) const {
  // Without this test an empty key would equal the "" that BearerToken returns for a request with
  // no token, and everyone would be let in.
  if (AccessKey.empty()) return false;
  // A difference in length has to count from the start, because the loop looks only at as many
  // bytes as AccessKey has: a token that begins with the whole key and goes on would match
  // otherwise. The loop has no early exit, so its length follows the stored key and not the place
  // of the first wrong byte. Bytes missing from a short token are read as 0.
  unsigned char differ = token.size() != AccessKey.size() ? 1 : 0;
  for (std::size_t i = 0; i < AccessKey.size(); ++i) {
    const unsigned char given = i < token.size() ? static_cast<unsigned char>(token[i]) : 0;
    differ |= static_cast<unsigned char>(given ^ static_cast<unsigned char>(AccessKey[i]));
  }
  return differ == 0;
}

// Decides whether a request may go on, and on refusal sends the 401 itself, so callers just return
// on false. On success it marks the connection as authorised.
bool M::Admit(const HTTP_Request_Message& request, Connection* connection) {
  if (KeyAccepted(request, connection->peer_address)) {
    connection->Authorised();
    return true;
  }
  HTTP_Respond_Message respond;
  respond.status = 401;
  respond.reason = "Unauthorized";
  respond.headers["WWW-Authenticate"] = "Bearer";
  connection->SendRespond(std::move(respond));
  return false;
}

// Checks the token and, when it fails, does the logging; it sends no reply, which is left to Admit
// and the upload check. The first refusal of an address is logged and the next ones within
// AuthLogInterval are only counted. After one line and four silent refusals, the first refusal
// past the interval reports "4 more".
bool M::KeyAccepted(const HTTP_Request_Message& request, const std::string& peer) {
  if (KeyMatches(BearerToken(request.GetHeader("Authorization")))) return true;
  const double now = AuthClock ? AuthClock() : Vandra::AsyncStream::TCPServer::Now();
  auto it = refusals.find(peer);
  if (it != refusals.end() && now - it->second.loggedAt < AuthLogInterval) {
    ++it->second.unlogged;
    return false;
  }
  if (it == refusals.end()) {
    // Bounded: addresses quiet for a whole interval are forgotten; past the
    // bound a new address is logged every time rather than remembered.
    if (refusals.size() >= kRefusalAddresses) {
      // erase returns the iterator after the removed entry, so the loop must not advance it again.
      // The sweep walks the whole table, but only when a new address meets a full one.
      for (auto r = refusals.begin(); r != refusals.end();)
        r = now - r->second.loggedAt >= AuthLogInterval ? refusals.erase(r) : std::next(r);
    }
    // If the sweep freed no place, `it` stays at end(), and the code below has to test for that
    // before it touches the entry.
    if (refusals.size() < kRefusalAddresses) it = refusals.emplace(peer, Refusals{}).first;
  }
  // Read before the entry is reset at the end, which sets the count back to 0 and starts a new
  // interval.
  const int unlogged = it != refusals.end() ? it->second.unlogged : 0;
  // A stranger's refusal is what the operator reads: it does not wait
  // behind the strangers' other lines.
  Vandra::LineKindScope refusal(Vandra::LineKind::Refusal);
  // The URL is the client's own text; with its control bytes escaped it can't start a line of its
  // own in the log.
  const std::string target = Vandra::Utilities_String::EscapeControlBytes(request.URL);
  if (unlogged > 0)
    VLOG_WARNING("HTTPServer: %s %s refused: no valid access key (%d more of this address since the last line)",
                 peer.c_str(), target.c_str(), unlogged);
  else
    VLOG_WARNING("HTTPServer: %s %s refused: no valid access key", peer.c_str(), target.c_str());
  if (it != refusals.end()) it->second = Refusals{now, 0};
  return false;
}

// ---- request bodies ----

std::string M::BodyLogText(const JSON& value, std::size_t limit, bool* cut) {
  std::string out;
  JSON::PrintOptions options;
  options.limit = limit;
  // Members under this key are left out of the print, so passwords sent to the setting routes do
  // not reach the log.
  options.omitKey = "Password";
  const bool whole = value.Print(out, options);
  // Holds the result to `limit` bytes even if the printer went past it before stopping. Whether
  // the text is complete is told by Print's result, not by its length.
  if (out.size() > limit) out.resize(limit);
  if (cut != nullptr) *cut = !whole;
  return out;
}

JSON M::ParseAndLogBody(const HTTP_Request_Message& request) {
  JSON root = JSON::Parse(request.body);
  // Printing and escaping are done only if level 200 is wanted. The caller gets the full parsed
  // body either way; the cut touches the log text alone.
  if (Vandra::Vandra_Logger::Wants(200)) {
    // A prefix: a body of any size must not hold the loop for its log line.
    bool cut = false;
    const std::string shown = EscapedLines(BodyLogText(root, kLoggedBodyMax, &cut));
    if (cut)
      VLOG(200, "", "\33[92m", "root: %s ... (cut at %zu bytes; the body has %zu)", shown.c_str(), kLoggedBodyMax,
           request.body.size());
    else
      VLOG(200, "", "\33[92m", "root: %s", shown.c_str());
  }
  return root;
}

// ---- angles ----

std::string M::GGA_degree_toString(double value, char hemisphere) {
  static const std::string letters = "snweSNWE";
  const char letter = letters.find(hemisphere) != std::string::npos && hemisphere != '\0' ? hemisphere : ' ';
  // The value is in the NMEA form, degrees times 100 plus minutes. 3723.2475 gives whole 3723,
  // degrees 37, minutes 23 and seconds 0.2475 * 60 = 14.85, shown as 37° 23' 14.850000". A
  // hemisphere letter outside the list prints as a blank.
  const int whole = Vandra::Utilities::Truncate<int>(value);
  const int degrees = whole / 100;
  const int minutes = Vandra::Utilities::Truncate<int>(value - degrees * 100.0);
  const double seconds = (value - whole) * 60;
  return FormatAngle(degrees, minutes, seconds, letter);
}

// Splits decimal degrees by taking off the whole part twice: 30.2625 gives 30, then 0.2625 * 60 =
// 15.75 minutes, so 15, then 0.75 * 60 = 45 seconds. Callers pass a value without sign, since a
// negative one would put a minus on every part.
std::string M::Degree_toString(double degrees, char letter) {
  const int d = Vandra::Utilities::Truncate<int>(degrees);
  const double minutes = (degrees - d) * 60;
  const int m = Vandra::Utilities::Truncate<int>(minutes);
  return FormatAngle(d, m, (minutes - m) * 60, letter);
}

std::string M::MetresDisplay(double metres) { return Vandra::Utilities::DisplayText(metres, 4) + "m"; }

// The sign goes into the letter: -33.5 becomes 33° 30' 0.000000" S, and the equator counts as
// north.
std::string M::Latitude_Degree_toString(double latitude) {
  return latitude >= 0 ? Degree_toString(latitude, 'N') : Degree_toString(-latitude, 'S');
}

std::string M::Longitude_Degree_toString(double longitude) {
  return longitude >= 0 ? Degree_toString(longitude, 'E') : Degree_toString(-longitude, 'W');
}

}  // namespace Vandra_Module
