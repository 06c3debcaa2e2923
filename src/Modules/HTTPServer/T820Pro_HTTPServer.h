#pragma once
// The station's REST API on port 6060: T820Pro_HTTPServerModule fills the
// server's path table from one route table (53 paths, in registration
// order), forwards alias paths to their targets, admits only requests that
// carry the access key, and gives every handler the reply conventions of its
// route (header set, JSON forms, the logged request body).
//
// Access: every request but a CORS preflight must carry
// "Authorization: Bearer <AccessKey>", the setting of the module's own
// section "HTTPServer" in the configuration file (filled with a random
// per-device key at first start). Anything else gets 401. A request with
// the key is always answered, whatever its address sent before: many
// clients share one address behind a NAT or a forwarder, and a random
// 256-bit key is not guessed, so holding an address back would only let a
// stranger lock the operator out. Refusals are logged at most once per
// AuthLogInterval per address. The key crosses the network in clear (the
// server speaks plain HTTP).
//
// The start-up builds the module once, after every other module, and calls
// Init once; the module never owns the modules it points to. Everything
// runs on the event-loop thread; only the power hooks run on a thread of
// their own, after the reply was sent.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "HTTPServerModule.h"
#include "UpgradeUpload.h"
#include "Vandra_JSON.h"
#include "Vandra_Module_Config.h"

namespace Vandra_Module {

class GNSS_Module;
class T820Pro_NetworkInterface;
class TCPTransmission;
class T820Pro_DataRecord;
class Upgrade;
class NtripServer;
class NtripClient;
class CapacityAllocator;
class DeviceManager;

class T820Pro_HTTPServerModule : public V2::HTTPServerModule, public Vandra::Module_Config {
 public:
  using Connection = Vandra::V2::AsyncStream::HTTPServer_Connection;

  // The CORS headers a route answers with.
  enum class HeaderSet { None, Origin, Methods, Wildcard };

  // The media types of the answers' bodies ("Content-Type"), so that a
  // client picks its parser by them. An empty body names none.
  static constexpr const char* kJsonType = "application/json";
  static constexpr const char* kHtmlType = "text/html";
  static constexpr const char* kTextType = "text/plain";
  static constexpr const char* kBytesType = "application/octet-stream";

  // The answer to one request, with its route's header set. A handler
  // answers exactly once through one of these.
  class Reply {
   public:
    Reply(Connection* connection, HeaderSet headers) : connection(connection), headers(headers) {}

    // Status 200 with the header set and the body as it stands, of the
    // media type given (none for an empty body).
    void Send(std::string body, const char* type = nullptr);
    // Status 200, the value as indented JSON (two blanks a level).
    void Indented(const Vandra::JSON& value);
    // Status 200, the value on one line.
    void OneLine(const Vandra::JSON& value);
    // Status 400 with {"Result": false, "Reason": reason}: a request the
    // handler can't act on (an index out of range, a key missing or of
    // another kind).
    void Refuse(const std::string& reason);
    // Any status, with the header set and the body's media type.
    void Answer(int status, std::string body, const char* type = nullptr);
    // Status 200 with the first `length` bytes of an open file as the body
    // (bytes of any kind), streamed as the peer takes them; the connection
    // owns fd from here.
    void SendFile(int fd, std::uint64_t length);

    Connection* connection;
    HeaderSet headers;
  };

  using Handler = void (T820Pro_HTTPServerModule::*)(const Vandra::HTTP_Request_Message& request, Reply& reply);

  // What a route reads of the request body. A JSON body must be one whole
  // JSON value (blanks around it at most): anything else, a cut or a
  // trailing rest included, is refused with 400 before the handler runs.
  enum class BodyForm { None, Json, Upload };

  // One row of the route table. An alias (aliasOf: the target's number,
  // counted from 1) forwards to whatever handler its target has when called
  // and has no handler or header set of its own. An own route whose
  // handler is not built yet answers 501 with its header set.
  struct Route {
    const char* path;
    HeaderSet headers;
    Handler handler;
    int aliasOf;
    // Largest body the path takes; 0: the server's body_max.
    int64_t bodyLimit;
    BodyForm body = BodyForm::None;
  };
  // The 53 routes in registration order.
  static const std::vector<Route>& Routes();

  T820Pro_HTTPServerModule();

  // Stores the modules (capacityAllocator may be null), reads the access
  // key (making one when the section has none), opens the server on 6060 and
  // registers the route table.
  void Init(GNSS_Module* gnss, T820Pro_NetworkInterface* nif, std::vector<TCPTransmission*>* tcps,
            std::vector<T820Pro_DataRecord*>* dataRecords, CapacityAllocator* capacityAllocator, Upgrade* upgrade,
            std::vector<NtripServer*>* ntripServers, NtripClient* ntripClient, DeviceManager* deviceManager);

  void SaveJson(Vandra::JSON& section) override;
  void LoadJson(Vandra::JSON& section) override;

  // Angles as "D° M' S.ssssss\" L".
  static std::string GGA_degree_toString(double value, char hemisphere);
  static std::string Degree_toString(double degrees, char letter);
  static std::string Latitude_Degree_toString(double latitude);
  static std::string Longitude_Degree_toString(double longitude);
  // A height for display: metres to 0.1 mm, as the board takes them, with
  // "m" (964.40830000000005 gives "964.4083m", 10.5 "10.5m").
  static std::string MetresDisplay(double metres);

  // Parses the body as JSON (null when it is none) and logs it at level 200
  // without any "Password" member, its first kLoggedBodyMax bytes only, its
  // control bytes escaped: the setting handlers and those whose body names a
  // channel or a file.
  static Vandra::JSON ParseAndLogBody(const Vandra::HTTP_Request_Message& request);
  static constexpr std::size_t kLoggedBodyMax = 4096;
  // The value as the "root" line shows it: dump(1, "  ", "\n") without the
  // "Password" members, cut at `limit` bytes (then `cut` is set), in time
  // that grows with the limit, not with the value.
  static std::string BodyLogText(const Vandra::JSON& value, std::size_t limit, bool* cut = nullptr);

  // Whether the token equals the access key; time independent of where
  // they differ.
  bool KeyMatches(const std::string& token) const;

  GNSS_Module* gnss = nullptr;
  T820Pro_NetworkInterface* nif = nullptr;
  std::vector<TCPTransmission*>* tcps = nullptr;
  std::vector<T820Pro_DataRecord*>* dataRecords = nullptr;
  Upgrade* upgrade = nullptr;
  std::vector<NtripServer*>* ntripServers = nullptr;
  NtripClient* ntripClient = nullptr;
  CapacityAllocator* capacityAllocator = nullptr;
  DeviceManager* deviceManager = nullptr;

  // The configuration bridge's writers into the configuration segment, so
  // that the web side sees what the API changed. The start-up sets them;
  // one left unset is skipped (and the measurement type reads 0).
  struct BridgeWriters {
    // The station mode as it now stands (position or rover state), and the
    // save request.
    std::function<void()> SetStation;
    // Channel 1's file prefix as the station id.
    std::function<void()> StationID;
    // The satellite-control mask.
    std::function<void()> MaskAngle;
    // The mounted model's name with one height: type 0 real, 1 tilt,
    // 4 above ground.
    std::function<void(int type, double height)> Antenna;
    // The measurement-type byte of the shared antenna block.
    std::function<int()> AntennaMeasurementType;
    // A recording channel's settings as they now stand.
    std::function<void(T820Pro_DataRecord* channel)> RecordChannel;
    // The largest size in megabytes the record takes for the channel
    // beside the others on its storage; negative when it keeps none.
    std::function<int64_t(T820Pro_DataRecord* channel)> RecordSpaceMB;
  };
  BridgeWriters bridge;

  // Setting: the bearer key every request must carry (hex text).
  std::string AccessKey;
  // Seconds between two log lines of refusals from one address; the line
  // counts the refusals it did not log.
  double AuthLogInterval = 60;
  // The clock of AuthLogInterval in seconds (TCPServer::Now unless set: a
  // seam for tests).
  std::function<double()> AuthClock;

  // Handlers of this module's own routes.
  void API_Empty(const Vandra::HTTP_Request_Message& request, Reply& reply);
  void API_Hello(const Vandra::HTTP_Request_Message& request, Reply& reply);
  void API_Test(const Vandra::HTTP_Request_Message& request, Reply& reply);
  void API_DeviceInfo_Get(const Vandra::HTTP_Request_Message& request, Reply& reply);
  void API_PowerControl_Set(const Vandra::HTTP_Request_Message& request, Reply& reply);
  void API_Test1(const Vandra::HTTP_Request_Message& request, Reply& reply);
  void API_Upgrade(const Vandra::HTTP_Request_Message& request, Reply& reply);
  void API_Upgrade_GetProcess(const Vandra::HTTP_Request_Message& request, Reply& reply);

  // The room on the package folder's file system: free bytes, free files
  // and folders, block size (statvfs unless UpgradeFreeSpace is set: a seam
  // for tests).
  UpgradeUpload::Room UpgradeFreeRoom(const std::string& folder) const;
  std::function<UpgradeUpload::Room(const std::string& folder)> UpgradeFreeSpace;

  // What an upgrade cut short leaves (a half-unpacked package, unsigned and
  // unchecked) goes with the start: the package folder is emptied as for a
  // refused package, and a line says what was removed. No package is taken
  // up again after a start, so a finished one goes too. The start-up,
  // before the loop runs.
  void ClearUpgradeFolder();
  // Ends the unzip of an upload being unpacked, so that nothing more lands
  // in the package folder once the station has ended. The orderly stop, on
  // the loop thread; any thread may call it.
  void StopUnpacking();
  // Unpacks the stored archive `zip` into `folder` with unzip, overwriting
  // without asking, in a way StopUnpacking can end; the wait status, -1
  // when unzip could not start or the stop came first. The upload's thread.
  int UnzipPackage(const std::string& zip, const std::string& folder);

  // What the board last said: position, time, satellites, raw frames.
  void API_GNSS_GetPosition(const Vandra::HTTP_Request_Message& request, Reply& reply);
  void API_GNSS_GetTimeInfo(const Vandra::HTTP_Request_Message& request, Reply& reply);
  void API_GNSS_GetSatelInfo(const Vandra::HTTP_Request_Message& request, Reply& reply);
  void API_App_GetPosition(const Vandra::HTTP_Request_Message& request, Reply& reply);
  void API_App_GetGGA(const Vandra::HTTP_Request_Message& request, Reply& reply);
  void API_App_GetM925B(const Vandra::HTTP_Request_Message& request, Reply& reply);

  // Station mode and position, station id, mask angle and antenna.
  void API_GNSS_GetStation(const Vandra::HTTP_Request_Message& request, Reply& reply);
  void API_GNSS_SetStation(const Vandra::HTTP_Request_Message& request, Reply& reply);
  void API_GNSS_GetStationID(const Vandra::HTTP_Request_Message& request, Reply& reply);
  void API_GNSS_SetStationID(const Vandra::HTTP_Request_Message& request, Reply& reply);
  void API_GNSS_GetMaskAngle(const Vandra::HTTP_Request_Message& request, Reply& reply);
  void API_GNSS_SetMaskAngle(const Vandra::HTTP_Request_Message& request, Reply& reply);
  void API_GNSS_GetPsrposJson(const Vandra::HTTP_Request_Message& request, Reply& reply);
  void API_GNSS_GetAntennaList(const Vandra::HTTP_Request_Message& request, Reply& reply);
  void API_GNSS_GetAntennaConfig(const Vandra::HTTP_Request_Message& request, Reply& reply);
  void API_GNSS_SetAntennaConfig(const Vandra::HTTP_Request_Message& request, Reply& reply);

  // The recording channels: settings, file lists and one file's bytes.
  void API_DataRecord_Get(const Vandra::HTTP_Request_Message& request, Reply& reply);
  void API_DataRecord_Set(const Vandra::HTTP_Request_Message& request, Reply& reply);
  void API_DataRecord_GetFileList(const Vandra::HTTP_Request_Message& request, Reply& reply);
  void API_App_DataRecord_GetFileList(const Vandra::HTTP_Request_Message& request, Reply& reply);
  void API_DataRecord_GetFileContent(const Vandra::HTTP_Request_Message& request, Reply& reply);

  // The copper link's IPv4 settings, the output channels, the NTRIP uploads.
  void API_NetworkInterface_Get(const Vandra::HTTP_Request_Message& request, Reply& reply);
  void API_NetworkInterface_Set(const Vandra::HTTP_Request_Message& request, Reply& reply);
  void API_TCPTransmission_Get(const Vandra::HTTP_Request_Message& request, Reply& reply);
  void API_TCPTransmission_Set(const Vandra::HTTP_Request_Message& request, Reply& reply);
  void API_NtripServer_Get(const Vandra::HTTP_Request_Message& request, Reply& reply);
  void API_NtripServer_Set(const Vandra::HTTP_Request_Message& request, Reply& reply);
  void API_NtripClient_Get(const Vandra::HTTP_Request_Message& request, Reply& reply);
  void API_NtripClient_Set(const Vandra::HTTP_Request_Message& request, Reply& reply);

 private:
  // The refusals of one address since its last log line.
  struct Refusals {
    double loggedAt = 0;  // AuthClock time of the last line
    int unlogged = 0;
  };

  // Makes a key when the section held none, and saves it.
  void EnsureAccessKey();
  // True when the request carries the key; logs a refusal within the
  // address's log interval.
  bool KeyAccepted(const Vandra::HTTP_Request_Message& request, const std::string& peer);
  // KeyAccepted, else answers 401.
  bool Admit(const Vandra::HTTP_Request_Message& request, Connection* connection);
  void Register(const Route& route);
  // Who listens on `port` already (TCP, or else UDP), so that the
  // channel's server of that protocol can't: "" when nobody does, or the
  // channel's own server does.
  std::string PortHolder(TCPTransmission& channel, bool tcp, int port);
  // The channel a request's index key names (1 to the number of
  // channels), else null after a 400 answer.
  T820Pro_DataRecord* RecordChannelOf(Vandra::JSON& root, const char* key, Reply& reply);
  // Both file lists; the app form gives the modification time as a number.
  void DataRecordFileList(const Vandra::HTTP_Request_Message& request, Reply& reply, bool numericTime);

  std::map<std::string, Refusals> refusals;

  // The unzip writing into the package folder (-1 while none), held while
  // the stop may still signal it: its id is never reused before it is
  // reaped, and it is reaped only once cleared here.
  std::mutex unpackingLock;
  pid_t unpacking = -1;
  bool unpackingStopped = false;  // the stop came: no unzip starts any more
};

}  // namespace Vandra_Module
