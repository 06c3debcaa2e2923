// Settings the station can't apply, given to every Set endpoint over real
// HTTP: bodies that are not one whole JSON value, texts the web side's
// record can't keep or the peer protocol can't carry, and server ports
// another listener holds. Each is answered 400 {"Result": false, "Reason"}
// and leaves every Get, the configuration file and the bridge's writers as
// they were; the same body made right is applied.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "RestStation.h"
#include "TestSupport.h"

using namespace Vandra_Module;
using namespace rest_test;
using namespace station_test;
using Vandra::JSON;

namespace {

using RestSettings = RestStation;

// State() joins the answers of these paths in this order. PowerControl is not among them, so
// State() counts power calls instead. A setting that none of these answers shows can be noticed
// only through the configuration file.
const char* const kGets[] = {
    "/T820ProAPI/NetworkInterface/Get",      "/T820ProAPI/TCPTransmission/Get",  "/T820ProAPI/GNSSModule/GetStation",
    "/T820ProAPI/GNSSModule/GetStationID",   "/T820ProAPI/GNSSModule/GetMaskAngle",
    "/T820ProAPI/GNSSModule/GetAntennaConfig", "/T820ProAPI/DataRecord/Get",     "/T820ProAPI/NtripServer/Get",
    "/T820ProAPI/NtripClient/Get",
};

// A body each Set endpoint applies, changing what its Get shows.
struct SetRoute {
  const char* path;
  // One JSON object that differs from what the station holds when it is sent; the first test below
  // fails if applying it leaves State() unchanged.
  std::string body;
};

// The order matters: the text-limit test takes bodies by position, such as 1 for TCPTransmission,
// 3 for the station ID and 7 for NtripServer. An entry put in before those would hand it the wrong
// body, so new ones go at the end.
const std::vector<SetRoute>& SetRoutes() {
  static const std::vector<SetRoute> routes = {
      {"/T820ProAPI/NetworkInterface/Set",
       R"({"RJ45": {"IPv4": {"Method": 3, "Address": "10.45.0.20", "Netmask": "255.255.255.0",
                             "Gateway": "10.45.0.1", "DNSServer1": "10.45.0.1"}}})"},
      {"/T820ProAPI/TCPTransmission/Set",
       R"({"Index": 2, "Enable": false, "Mode": 0, "Host": "127.0.0.2", "Port": 50012, "DataStreamType": "NMEA",
           "GPGGA": 1, "GPZDA": 0})"},
      {"/T820ProAPI/GNSSModule/SetStation", R"({"mode": 2, "latitude": 31.5, "longitude": 121.25, "altitude": 10})"},
      {"/T820ProAPI/GNSSModule/SetStationID", R"({"StationID": "ABCD"})"},
      {"/T820ProAPI/GNSSModule/SetMaskAngle", R"({"MaskAngle": 15})"},
      {"/T820ProAPI/GNSSModule/SetAntennaConfig",
       R"({"AntennaTypeName": "TEST-TEST-TEST  TEST", "Bottom_Height_h0": 0.1, "Circle_Length": 0.2,
           "Bottom_Height_h1": 0.3, "Real_Height": 1.6, "SN": "X1"})"},
      {"/T820ProAPI/DataRecord/Set",
       R"({"Index": 3, "MaxSize_MB": 500, "Enable": false, "RecordName": "Daily", "fileType": 6,
           "schedule": {"scheduleType": 0, "File_Interval": 3600, "startTime": 0, "duration_s": 0,
                        "startTime_in_day_s": 0},
           "RangecmpInterval": 1, "RawEpochInterval": 30, "Observer_Name": "ops", "Agency_Name": "survey",
           "rinexVersion": 2})"},
      {"/T820ProAPI/NtripServer/Set",
       R"({"Index": 1, "Enable": false, "Host": "caster.example", "Port": 2101, "Version": 2, "MountPoint": "MP1",
           "Username": "u", "Password": "p", "DataStreamType": "RTCM3", "Msm": 5, "MsmInterval": 1,
           "EpochInterval": 5, "BaseInterval": 10})"},
      {"/T820ProAPI/NtripClient/Set",
       R"({"Enable": false, "Host": "caster.example", "Port": 2101, "MountPoint": "MP2", "Username": "u",
           "Password": "p"})"},
      {"/T820ProAPI/PowerControl/Set", R"({"Command": "Reboot"})"},
  };
  return routes;
}

// The paths that run a route's handler: its own and its aliases'.
std::vector<std::string> PathsOf(const std::string& path) {
  // An alias names its target by one-based position in the route table, hence the i + 1 below: the
  // route at index 4 gathers the aliases whose aliasOf is 5. A path that is not in the table comes
  // back alone.
  const auto& routes = T820Pro_HTTPServerModule::Routes();
  std::vector<std::string> paths = {path};
  for (std::size_t i = 0; i < routes.size(); ++i)
    if (path == routes[i].path)
      for (const auto& alias : routes)
        if (alias.aliasOf == static_cast<int>(i) + 1) paths.push_back(alias.path);
  return paths;
}

// The body with `key` (a top-level member) set to `value` (JSON text).
std::string With(const std::string& body, const std::string& key, const std::string& value) {
  // Since `value` is parsed too, a text must come through Quoted() first, while a number is passed
  // bare, as "1" is for Version. Parsing and dumping again keeps the result one whole JSON value,
  // so a refusal concerns the member and not the form of the body.
  JSON root = JSON::Parse(body);
  root[key] = JSON::Parse(value);
  return root.dumpMinify();
}

// Dumping through JSON escapes what a literal can't hold: the CR and LF in the antenna name below
// arrive as escapes in a well-formed body, and the station gets to judge the decoded text.
std::string Quoted(const std::string& text) { return JSON(text).dumpMinify(); }

// Tests take State() before a run of bad requests and compare it afterwards, while ExpectRefused()
// judges each answer by itself. Both are needed: a 400 alone doesn't show that nothing was
// applied.
class Refusals : public RestSettings {
 protected:
  // Everything a refused request must leave as it was.
  std::string State() {
    // Two calls with no change between them must give the same string, so a Get whose answer
    // varies with time can't be added to the list.
    std::string state;
    for (const char* get : kGets) state += Get(get).body + "\n";
    // The mirrored entries are counted, not compared by content. The power count is loaded
    // atomically because the hook raises it on another thread.
    return state + ReadFileBytes(config.path()) + "\nmirrored " + std::to_string(mirrored.size()) + "\npower " +
           std::to_string(powerCalls.load());
  }

  // The answer is a 400 refusal whose reason holds every one of `words`.
  void ExpectRefused(const Answer& a, const std::vector<std::string>& words) {
    EXPECT_EQ(a.head.substr(0, 24), "HTTP/1.1 400 Bad Request") << a.head;
    JSON reply = JSON::Parse(a.body);
    EXPECT_TRUE(JSON::WellFormed(a.body)) << a.body;
    // The kind is checked apart from the value, so a text or a number in place of the boolean
    // fails here.
    EXPECT_EQ(reply["Result"].Kind(), JSON::Boolean);
    EXPECT_FALSE(reply["Result"].To<bool>());
    const std::string reason = reply["Reason"].To<std::string>();
    EXPECT_FALSE(reason.empty());
    // Each word may stand anywhere in the reason; their order is not checked, which leaves the
    // wording free as long as the member and the limit are named.
    for (const std::string& word : words) EXPECT_NE(reason.find(word), std::string::npos) << reason;
  }
};

TEST_F(Refusals, BodiesThatAreNotOneWholeJsonValueChangeNothingOnAnySetEndpoint) {
  // One snapshot serves every route of the first loop, since none of these bodies may change
  // anything.
  const std::string before = State();
  for (const SetRoute& route : SetRoutes()) {
    // For a body of {"a":1}, 7 characters long, the cuts below give {"a":1 without its brace and
    // {"a from the first 3 characters. The additions leave the value whole but put a brace, a
    // word, a second value or a comma after it, and the last case opens an array that is not
    // closed.
    const std::string& v = route.body;
    // Cut anywhere the lenient parser would still take a part, or with
    // something after the value.
    const std::vector<std::string> bad = {
        "",
        "   ",
        "{",
        "nul",
        v.substr(0, v.size() - 1),
        v.substr(0, v.size() / 2),
        v + "}",
        v + " x",
        v + v,
        v + ",{}",
        "[" + v,
    };
    // Aliases get the same bodies as the route itself, so a handler reached by another path is
    // held to the same rule.
    for (const std::string& path : PathsOf(route.path)) {
      for (const std::string& body : bad) {
        SCOPED_TRACE(path + " " + body);
        ExpectRefused(Post(path, body), {"not one whole JSON value"});
      }
    }
    EXPECT_EQ(State(), before) << route.path;
  }
  // The same bodies, whole, are applied: each changes what a Get shows.
  for (const SetRoute& route : SetRoutes()) {
    SCOPED_TRACE(route.path);
    // Taken anew for each route, because what the earlier routes applied stays in force.
    const std::string ahead = State();
    // JSON allows blanks, tabs, CR and LF around a value, so this body is still one whole value
    // and must be taken.
    const Answer a = Post(route.path, " \r\n" + route.body + "\n\t ");
    EXPECT_EQ(a.head.substr(0, 15), "HTTP/1.1 200 OK") << a.head << a.body;
    // The power hook runs on a thread of its own.
    RunLoopUntil([&] { return std::string(route.path).find("PowerControl") == std::string::npos || powerCalls > 0; },
                 10);
    // For PowerControl the difference is the power count alone, which is why the wait above has to
    // come first; for the other routes that wait is over at once.
    EXPECT_NE(State(), ahead);
  }
  // Bodies that name a channel or a file are held to the same rule.
  for (const char* path : {"/T820ProAPI/DataRecord/GetFileList", "/T820ProAPI/app/v1/DataRecord/GetFileList",
                           "/T820ProAPI/DataRecord/GetFileContent"}) {
    SCOPED_TRACE(path);
    // The first object alone would name a channel and a file; the {} after it is what makes the
    // body refusable.
    ExpectRefused(Post(path, R"({"RecordIndex": 1, "FileName": "/a"} {})"), {"not one whole JSON value"});
  }
}

TEST_F(Refusals, TextsTheRecordCanNotKeepOrThePeerCanNotCarryAreRefusedWithTheLimitNamed) {
  // These indexes follow the order of the list in SetRoutes().
  const std::string tcp = SetRoutes()[1].body;
  const std::string stationId = SetRoutes()[3].body;
  const std::string antenna = SetRoutes()[5].body;
  const std::string record = SetRoutes()[6].body;
  const std::string upload = SetRoutes()[7].body;
  const std::string client = SetRoutes()[8].body;
  struct Case {
    // Without the leading /T820ProAPI/, which is added when the case is sent.
    const char* path;
    std::string body;
    std::vector<std::string> reason;
  };
  // 100 * 1024 is the 102400 the first case looks for in the reason, and 64 * 1024 the 65536 of
  // the mount point case.
  const std::string kb100(100 * 1024, 'h');
  const std::string kb64(64 * 1024, 'm');
  // Most length cases are one byte over: 64 against 63, 32 against 31, 16 against 15. The others
  // use characters with a meaning on the wire: a colon ends the user name in HTTP Basic
  // credentials, and in Ntrip version 1 the password stands between blanks on the SOURCE line, so
  // that case sets Version to 1 first. Limits count bytes, and an accented letter is named by its
  // first UTF-8 byte, 0xC3.
  const std::vector<Case> cases = {
      {"TCPTransmission/Set", With(tcp, "Host", Quoted(kb100)), {"\"Host\"", "102400 bytes", "at most 63"}},
      {"TCPTransmission/Set", With(tcp, "Host", Quoted(std::string(64, 'h'))), {"\"Host\"", "at most 63"}},
      {"TCPTransmission/Set", With(tcp, "Host", Quoted("station one")), {"\"Host\"", "a blank"}},
      {"NtripServer/Set", With(upload, "Host", Quoted(kb100)), {"\"Host\"", "at most 63"}},
      {"NtripServer/Set", With(upload, "MountPoint", Quoted(kb64)), {"\"MountPoint\"", "65536 bytes", "at most 31"}},
      {"NtripServer/Set", With(upload, "MountPoint", Quoted(std::string(32, 'm'))), {"\"MountPoint\"", "at most 31"}},
      {"NtripServer/Set", With(upload, "MountPoint", Quoted("MP 1")), {"\"MountPoint\"", "a blank", "mount point"}},
      {"NtripServer/Set", With(upload, "MountPoint", Quoted("MP1?x=1")), {"\"MountPoint\"", "'?'"}},
      {"NtripServer/Set", With(upload, "Username", Quoted("user:x")), {"\"Username\"", "':'"}},
      {"NtripServer/Set", With(upload, "Username", Quoted(std::string(16, 'u'))), {"\"Username\"", "at most 15"}},
      {"NtripServer/Set", With(upload, "Password", Quoted(std::string(16, 'p'))), {"\"Password\"", "at most 15"}},
      {"NtripServer/Set", With(upload, "Password", Quoted("pass\xC3\xA9")), {"\"Password\"", "byte 0xC3"}},
      {"NtripServer/Set", With(With(upload, "Version", "1"), "Password", Quoted("pa ss")), {"\"Password\"", "SOURCE"}},
      {"NtripClient/Set", With(client, "Host", Quoted(kb100)), {"\"Host\"", "at most 63"}},
      {"NtripClient/Set", With(client, "MountPoint", Quoted("MP 2")), {"\"MountPoint\"", "a blank"}},
      {"NtripClient/Set", With(client, "Username", Quoted(std::string(16, 'u'))), {"\"Username\"", "at most 15"}},
      {"GNSSModule/SetStationID", With(stationId, "StationID", Quoted(std::string(17, 'S'))),
       {"\"StationID\"", "at most 16"}},
      {"GNSSModule/SetStationID", With(stationId, "StationID", Quoted("AB CD")), {"\"StationID\"", "a blank"}},
      {"GNSSModule/SetStationID", With(stationId, "StationID", Quoted("a/b")), {"\"StationID\"", "'/'"}},
      {"GNSSModule/SetStationID", With(stationId, "StationID", Quoted("")), {"\"StationID\"", "empty"}},
      {"GNSSModule/SetAntennaConfig", With(antenna, "AntennaTypeName", Quoted(std::string(21, 'A'))),
       {"\"AntennaTypeName\"", "at most 20"}},
      {"GNSSModule/SetAntennaConfig", With(antenna, "AntennaTypeName", Quoted("LEIAR20\r\nfreset")),
       {"\"AntennaTypeName\"", "control"}},
      {"DataRecord/Set", With(record, "Observer_Name", Quoted(std::string(20, 'o'))),
       {"\"Observer_Name\"", "at most 19"}},
      {"DataRecord/Set", With(record, "Agency_Name", Quoted(std::string(40, 'a'))), {"\"Agency_Name\"", "at most 39"}},
      {"DataRecord/Set", With(record, "Observer_Name", Quoted("Jos\xC3\xA9")), {"\"Observer_Name\"", "byte 0xC3"}},
  };
  const std::string before = State();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body.substr(0, 200));
    ExpectRefused(Post(std::string("/T820ProAPI/") + c.path, c.body), c.reason);
  }
  // Compared once after all cases, so a failure here doesn't tell which case changed the state;
  // the traces above cover only the answers.
  EXPECT_EQ(State(), before);

  // Texts at their limits are taken.
  for (const Case& c : std::vector<Case>{
           {"TCPTransmission/Set", With(tcp, "Host", Quoted(std::string(63, 'h'))), {}},
           {"NtripServer/Set", With(With(upload, "MountPoint", Quoted(std::string(31, 'm'))), "Username",
                                    Quoted(std::string(15, 'u'))),
            {}},
           {"GNSSModule/SetStationID", With(stationId, "StationID", Quoted(std::string(16, 'S'))), {}},
           {"DataRecord/Set", With(With(record, "Observer_Name", Quoted(std::string(19, 'o'))), "Agency_Name",
                                   Quoted(std::string(39, 'a'))),
            {}},
       }) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Post(std::string("/T820ProAPI/") + c.path, c.body).head.substr(0, 15), "HTTP/1.1 200 OK");
  }
  // Index in a body counts from one, so Index 2 is channels[1], Index 1 is uploads[0] and Index 3
  // is records[2]. Comparing the full text shows that nothing was cut at the limit.
  EXPECT_EQ(channels[1]->Host, std::string(63, 'h'));
  EXPECT_EQ(uploads[0]->MountPoint, std::string(31, 'm'));
  EXPECT_EQ(records[2]->Agency_Name, std::string(39, 'a'));

  // What a Get shows, a Set takes back, though the web side's record gave
  // the setting a text no Set could.
  ntripClient.MountPoint = "my mount";
  // Written straight into the objects, past the checks of Set: 70 bytes exceed the 63 a Host may
  // have, and the blank in the mount point is refused when it arrives as a new text.
  uploads[3]->Host = std::string(70, 'c');
  for (const char* route : {"NtripClient", "NtripServer"}) {
    SCOPED_TRACE(route);
    const JSON shown = JSON::Parse(Get(std::string("/T820ProAPI/") + route + "/Get").body);
    // A Get may answer an array or a single object, but each Set takes one object, so both forms
    // become a list to send one by one.
    const std::vector<JSON> objects = shown.Kind() == JSON::Array ? std::vector<JSON>(shown.begin(), shown.end())
                                                                  : std::vector<JSON>{shown};
    for (const JSON& one : objects)
      EXPECT_EQ(Post(std::string("/T820ProAPI/") + route + "/Set", one.dumpMinify()).head.substr(0, 15),
                "HTTP/1.1 200 OK")
          << one.dumpMinify();
  }
  // The 200 alone would not show that the text was kept rather than cut or replaced.
  EXPECT_EQ(ntripClient.MountPoint, "my mount");
  EXPECT_EQ(uploads[3]->Host, std::string(70, 'c'));
}

// A listening socket of another program on the host.
int ListenOn(int port) {
  // Returns a descriptor the caller must close, or -1 on failure. Nothing accepts on it; being
  // bound and listening is enough to hold the port on all IPv4 addresses.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
    // A failed bind or listen still leaves an open descriptor, which would leak without this.
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// Mode 1 makes the channel a TCP server, 3 a UDP server, and 0 lets it connect out. `index` counts
// from one, so channel 1 is channels[0].
std::string ServerChannel(int index, int mode, int port, bool enable = true) {
  return "{\"Index\": " + std::to_string(index) + ", \"Enable\": " + (enable ? "true" : "false") +
         ", \"Mode\": " + std::to_string(mode) + ", \"Host\": \"\", \"Port\": " + std::to_string(port) + "}";
}

TEST_F(Refusals, AServerChannelIsNotMovedOntoAPortThatIsListenedOnAlready) {
  const char kSet[] = "/T820ProAPI/TCPTransmission/Set";
  ASSERT_EQ(Post(kSet, ServerChannel(1, 1, 6000)).head.substr(0, 15), "HTTP/1.1 200 OK");
  ASSERT_TRUE(channels[0]->tcpServer.isListening());
  // Channel 1 written again as it stands keeps its port.
  EXPECT_EQ(Post(kSet, ServerChannel(1, 1, 6000)).head.substr(0, 15), "HTTP/1.1 200 OK");
  // The check for a taken port must pass over the channel's own listener, or saving unchanged
  // settings would be refused.
  EXPECT_TRUE(channels[0]->tcpServer.isListening());

  // Opened by the test itself, yet it belongs to none of the station's listeners, so the reason
  // can only speak of another program.
  const int other = ListenOn(6001);
  ASSERT_GE(other, 0);
  struct Case {
    int port;
    std::vector<std::string> reason;
  };
  const Case cases[] = {
      {6000, {"\"Port\" 6000", "data channel 1"}},
      {25001, {"\"Port\" 25001", "NtripCaster"}},
      {6060, {"\"Port\" 6060", "REST API"}},
      {6001, {"\"Port\" 6001", "another program"}},
  };
  // Taken after channel 1 and the foreign socket are up, so the comparison covers only what the
  // refused requests might do.
  const std::string before = State();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    ExpectRefused(Post(kSet, ServerChannel(2, 1, c.port)), c.reason);
    // Channel 2 must not have opened a listener before the refusal.
    EXPECT_FALSE(channels[1]->tcpServer.isListening());
  }
  EXPECT_EQ(State(), before);
  ::close(other);

  // Another protocol on the same number is no conflict, nor is a channel
  // that stays off or connects out.
  EXPECT_EQ(Post(kSet, ServerChannel(2, 3, 6000)).head.substr(0, 15), "HTTP/1.1 200 OK");
  // TCP and UDP ports are separate spaces, so channel 2 can hold UDP 6000 while channel 1 holds
  // TCP 6000.
  EXPECT_TRUE(channels[1]->udpServer.isListening());
  // The reason must name channel 2, the UDP holder, and not channel 1, which has the same number
  // on TCP.
  ExpectRefused(Post(kSet, ServerChannel(3, 3, 6000)), {"\"Port\" 6000", "data channel 2"});
  EXPECT_EQ(Post(kSet, ServerChannel(3, 1, 6000, false)).head.substr(0, 15), "HTTP/1.1 200 OK");
  // Here 6060 is the port to connect to, not one to bind, so the REST API's listener is no
  // obstacle.
  EXPECT_EQ(Post(kSet, ServerChannel(4, 0, 6060)).head.substr(0, 15), "HTTP/1.1 200 OK");
  // A port let go is free again.
  EXPECT_EQ(Post(kSet, ServerChannel(1, 1, 6000, false)).head.substr(0, 15), "HTTP/1.1 200 OK");
  // Channel 3 is still set to TCP 6000 but is off, and channel 2 holds only UDP 6000, so once
  // channel 1 lets go nothing stands in the way.
  EXPECT_EQ(Post(kSet, ServerChannel(5, 1, 6000)).head.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_TRUE(channels[4]->tcpServer.isListening());
}

}  // namespace
