// The output-channel and NTRIP-upload endpoints over real HTTP, with the
// channels and uploads talking to loopback peers and frames fed through the
// GNSS module's own decoder.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FilterClock.h"
#include "GNSSFrames.h"
#include "GNSS_Module.h"
#include "LogCapture.h"
#include "NtripClient.h"
#include "NtripServer.h"
#include "RestClient.h"
#include "T820Pro_HTTPServer.h"
#include "TCPTransmission.h"
#include "TempConfigFile.h"
#include "TestSupport.h"
#include "Vandra_AsyncStream_Signal.h"
#include "Vandra_JSON.h"
#include "Vandra_Utilities_Calc.h"

using namespace Vandra_Module;
using namespace rest_test;
using namespace station_test;

namespace {

// Fixture that wires one GNSS module to five TCP channels, five uploads and one NTRIP client, and
// puts a listening server module in front of them. Settings go in through Post, frames through
// Feed, and results are read back through Get, from the objects themselves or from a loopback
// peer. Network progress needs the event loop, so tests wait with RunLoopUntil instead of
// expecting a result straight after a request.
class OutputsApi : public ::testing::Test {
 protected:
  OutputsApi() { std::ofstream(config.path()) << "{\"HTTPServer\": {\"AccessKey\": \"" << kKey << "\"}}\n"; }

  void SetUp() override {
    Vandra::AsyncStream::Signal::Block();
    GNSS_Message_Type::Init();
    // Indexes in the API run from 1 to 5 and vector positions from 0 to 4, so Index 2 is
    // channels[1], tcps[1], uploads[1] and ntrips[1] throughout the tests.
    for (int i = 1; i <= 5; ++i) {
      channels.emplace_back(new TCPTransmission(i, &gnss));
      channels.back()->Init();
      // A plain pointer for the server module; the object stays owned by channels, and ntrips
      // relates to uploads in the same way.
      tcps.push_back(channels.back().get());
      uploads.emplace_back(new NtripServer(i, &gnss));
      uploads.back()->Init();
      ntrips.push_back(uploads.back().get());
    }
    ntripClient.Init();
    // The two lists are passed by address, so they are filled first. They are also declared before
    // api, and are therefore destroyed after it.
    api.Init(&gnss, nullptr, &tcps, nullptr, nullptr, nullptr, &ntrips, &ntripClient, nullptr);
    ASSERT_TRUE(api.server.isListening());
    // The board's seconds come in a blink, each frame when its time says.
    ArriveOnTheirOwnTime(gnss);
  }
  void TearDown() override {
    api.server.close();
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }

  // Bytes go into the decoder one at a time, so frames can simply be joined into one string.
  void Feed(const std::string& bytes) {
    for (char c : bytes) gnss.Decode_Optimized(static_cast<unsigned char>(c));
  }
  Answer Ask(const std::string& request) {
    if (!client) client = std::make_unique<Client>();
    return client->Ask(request);
  }
  Answer Get(const std::string& path) { return Ask(Request("GET", path)); }
  Answer Post(const std::string& path, const std::string& body) { return Ask(Request("POST", path, kKey, body)); }
  // Takes the API's index, 1 to 5, and picks array position index - 1; the index is not checked.
  // Each call sends a new Get, so it shows the state at that moment.
  Vandra::JSON Element(const std::string& path, int index) {
    return Vandra::JSON::Parse(Get(path).body).begin()[index - 1];
  }

  TempConfigFile config;
  GNSS_Module gnss;
  std::vector<std::unique_ptr<TCPTransmission>> channels;
  std::vector<std::unique_ptr<NtripServer>> uploads;
  std::vector<TCPTransmission*> tcps;
  std::vector<NtripServer*> ntrips;
  NtripClient ntripClient{&gnss};
  T820Pro_HTTPServerModule api;
  std::unique_ptr<Client> client;
  std::vector<int> fds;
  LoopTicker ticker;
};

const char kTcpGet[] = "/T820ProAPI/TCPTransmission/Get";
const char kTcpSet[] = "/T820ProAPI/TCPTransmission/Set";
const char kNtripGet[] = "/T820ProAPI/NtripServer/Get";
const char kNtripSet[] = "/T820ProAPI/NtripServer/Set";
const char kClientGet[] = "/T820ProAPI/NtripClient/Get";
const char kClientSet[] = "/T820ProAPI/NtripClient/Set";

// The test's caster or channel peer on a live connection: the station's
// side of the connection it holds, and the request head read on it.
struct LivePeer {
  // The listener is held by reference and must outlive the peer.
  explicit LivePeer(TestListener& l) : listener(l) {}
  // A copy would hold the same descriptor and close it a second time.
  LivePeer(const LivePeer&) = delete;
  LivePeer& operator=(const LivePeer&) = delete;

  TestListener& listener;
  int fd = -1;
  std::string head;

  // The next connection and its request head, within a few seconds.
  bool NextRequest() {
    // Closes the held connection and clears the head, so nothing read earlier mixes with the new
    // request. A test that wants to see the station close its side must therefore call Ended
    // first.
    Drop();
    return ReadUntilEndsWith(listener, fd, head, "\r\n\r\n", 10);
  }
  // The next connection, without a request.
  bool NextConnection() {
    Drop();
    // The condition is true from the start, so the wait is for the connection alone.
    fd = AcceptWhen(listener, [] { return true; }, 10);
    return fd >= 0;
  }
  // Whether the station ended the connection held, within a few seconds.
  bool Ended() {
    bool closed = false;
    // Reads away whatever still arrives, since the end of the connection shows up behind it. The
    // loop has to run meanwhile for the station to get to closing.
    RunLoopUntil([&] { ReadAll(fd, &closed); return closed; }, 10);
    return closed;
  }
  // Can be called repeatedly: after the first call fd is -1 and there is nothing left to close.
  void Drop() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    head.clear();
  }
  ~LivePeer() { Drop(); }
};

TEST_F(OutputsApi, ChannelDefaultsOnOneLine) {
  const Answer a = Get(kTcpGet);
  EXPECT_EQ(a.head, Head("200 OK", 'w', a.body.size(), JsonType(a)));
  std::string expected = "[";
  // The default port follows the index, 50000 + i, so channel 1 has 50001 and channel 5 has 50005.
  // Elements are joined with a comma and a space, members inside an object with a comma alone.
  for (int i = 1; i <= 5; ++i) {
    if (i > 1) expected += ", ";
    expected += "{\"Index\" : " + std::to_string(i) +
                ",\"Enable\" : false,\"Mode\" : 0,\"isConnected\" : false,\"Host\" : \"127.0.0.1\",\"Port\" : " +
                std::to_string(50000 + i) +
                ",\"DataStreamType\" : \"RTCM3\",\"Msm\" : 4,\"MsmInterval\" : 1,\"EpochInterval\" : 5,"
                "\"BaseInterval\" : 60}";
  }
  EXPECT_EQ(a.body, expected + "]");
}

// Takes channel 2 through three settings: an NMEA server on port 6000, then DWX with the channel
// disabled, then a stream kind that is not known.
TEST_F(OutputsApi, NmeaServerChannelPassesOnlyWhatItsFilterAsks) {
  EXPECT_EQ(Post(kTcpSet, R"({"Index": 2, "Enable": true, "Mode": 1, "Host": "", "Port": 6000,
                             "DataStreamType": "NMEA", "GPGGA": 1, "GPZDA": 0})")
                .head,
            Head("200 OK", 'o', 0));
  ASSERT_TRUE(channels[1]->tcpServer.isListening());
  const int peer = ConnectLoopback(6000);
  ASSERT_GE(peer, 0);
  fds.push_back(peer);
  // The kernel completes a connect before the server has accepted it. Without this wait the frames
  // could be fed while the channel still has no one to send to.
  ASSERT_TRUE(RunLoopUntil([&] { return !channels[1]->tcpServer.connections.empty(); }, 10));

  const std::string gga1 = NMEASentence("GPGGA,023042.00,3150.7821,N,12030.5,W,4,18,0.9,45.123,M,-20.5,M,1.0,0042");
  const std::string gga2 = NMEASentence("GPGGA,023043.00,3150.7821,N,12030.5,W,4,18,0.9,45.123,M,-20.5,M,1.0,0042");
  const std::string zda = NMEASentence("GPZDA,023042.00,14,12,2026,00,00");
  // The GPZDA sentence, asked for with 0, stands between the two GPGGA ones. If it got through it
  // would arrive ahead of the second GPGGA and spoil the comparison, while at the end it could
  // arrive after reading had stopped.
  Feed(gga1 + zda + gga2);
  std::string got;
  // Data can come in pieces, so they are gathered until both GPGGA sentences fit or the time is
  // up.
  RunLoopUntil([&] { return (got += ReadAll(peer)).size() >= gga1.size() + gga2.size(); }, 10);
  EXPECT_EQ(got, gga1 + gga2);

  // A server with a client attached still shows no client connection.
  Vandra::JSON ch = Element(kTcpGet, 2);
  EXPECT_EQ(ch.dumpMinify(),
            "{\"Index\" : 2,\"Enable\" : true,\"Mode\" : 1,\"isConnected\" : false,\"Host\" : \"\",\"Port\" : 6000,"
            "\"DataStreamType\" : \"NMEA\",\"GPGGA\" : 1,\"GPZDA\" : 0}");
  EXPECT_EQ(Element(kTcpGet, 1)["DataStreamType"].To<std::string>(), "RTCM3");
  // An accepted setting is also written to the configuration file, in a section named after the
  // channel's index.
  EXPECT_EQ(Vandra::JSON::Parse(ReadFileBytes(config.path()))["TCPTransmission-2"]["Port"].To<int>(), 6000);

  // DWX replaces the parameters; an unknown stream kind keeps the filter.
  Post(kTcpSet, R"({"Index": 2, "Enable": false, "Mode": 0, "Host": "127.0.0.1", "Port": 50002,
                   "DataStreamType": "DWX", "RangecmpInterval": 1, "RawEpochInterval": 60})");
  ch = Element(kTcpGet, 2);
  EXPECT_EQ(ch["DataStreamType"].To<std::string>(), "DWX");
  EXPECT_EQ(ch["RangecmpInterval"].To<double>(), 1);
  EXPECT_EQ(ch["RawEpochInterval"].To<double>(), 60);
  // Msm belongs to the RTCM3 parameters, so it has to be absent once the channel is DWX.
  EXPECT_TRUE(ch["Msm"].IsNull());
  // Enable false also closes the port the channel was listening on.
  EXPECT_FALSE(channels[1]->tcpServer.isListening());
  // Lower-case "nmea" is not taken as NMEA. The rest of the request still applies, so the port
  // moves to 50003 while the DWX filter stays.
  Post(kTcpSet, R"({"Index": 2, "Enable": false, "Mode": 0, "Host": "127.0.0.1", "Port": 50003, "DataStreamType": "nmea"})");
  ch = Element(kTcpGet, 2);
  EXPECT_EQ(ch["DataStreamType"].To<std::string>(), "DWX");
  EXPECT_EQ(ch["Port"].To<int>(), 50003);
}

TEST_F(OutputsApi, RefusedChannelSettingsChangeNothing) {
  const std::string before = Get(kTcpGet).body;
  const std::string file = ReadFileBytes(config.path());
  // A valid set of members that would open a server on port 6001. A body that was wrongly accepted
  // would therefore show in the listening check at the end as well as in its status.
  const std::string ok = R"("Enable": true, "Mode": 1, "Host": "127.0.0.1", "Port": 6001)";
  // Each body has a single fault: an index outside 1 to 5 or given as text, a number for Enable,
  // an unknown mode, a port of 70000 or 0, no Host, text for GPGGA, or Msm 9. Port 0 is refused
  // here on an enabled channel; WhatGetShowsSetTakesBackUnchanged has it accepted on a disabled
  // one.
  for (const std::string& body : {
           std::string("{") + R"("Index": 0, )" + ok + "}",
           std::string("{") + R"("Index": 6, )" + ok + "}",
           std::string("{") + R"("Index": "2", )" + ok + "}",
           std::string(R"({"Index": 2, "Enable": 1, "Mode": 1, "Host": "127.0.0.1", "Port": 6001})"),
           std::string(R"({"Index": 2, "Enable": true, "Mode": 4, "Host": "127.0.0.1", "Port": 6001})"),
           std::string(R"({"Index": 2, "Enable": true, "Mode": 1, "Host": "127.0.0.1", "Port": 70000})"),
           std::string(R"({"Index": 2, "Enable": true, "Mode": 1, "Host": "127.0.0.1", "Port": 0})"),
           std::string(R"({"Index": 2, "Enable": true, "Mode": 1, "Port": 6001})"),
           std::string("{") + R"("Index": 2, )" + ok + R"(, "DataStreamType": "NMEA", "GPGGA": "1", "GPZDA": 0})",
           std::string("{") + R"("Index": 2, )" + ok + R"(, "DataStreamType": "RTCM3", "Msm": 9, "MsmInterval": 1, "EpochInterval": 5, "BaseInterval": 60})",
           std::string("not json"),
       }) {
    SCOPED_TRACE(body);
    const Answer a = Post(kTcpSet, body);
    EXPECT_EQ(a.head, Head("400 Bad Request", 'o', a.body.size(), JsonType(a)));
    EXPECT_EQ(Vandra::JSON::Parse(a.body)["Result"].Kind(), Vandra::JSON::Boolean);
  }
  EXPECT_EQ(Get(kTcpGet).body, before);
  // The file is compared too, so a refused request may not leave a half-written setting behind for
  // the next start.
  EXPECT_EQ(ReadFileBytes(config.path()), file);
  for (const auto& ch : channels) EXPECT_FALSE(ch->tcpServer.isListening());
}

// A filter as the configuration bridge builds it from the web side's
// record: RTCM 3 rows of its own choice, no preset, some rows switched off.
GNSSMessage_Filter WebSideRtcm() {
  GNSSMessage_Filter filter;
  // 1005 gets the interval 10, 1019 gets 0, which switches it off, and the other five get 1. Seven
  // rows go in and six are shown.
  for (int number : {1005, 1019, 1074, 1084, 1094, 1114, 1124})
    filter.want(GNSS_Message_Type(GNSS_Message_Type::RTCM3, number, "rtcm" + std::to_string(number),
                                  GNSS_Message_Type::ABBinary),
                number == 1005 ? 10 : number == 1019 ? 0 : 1);
  return filter;
}

// An output whose filter came from the web side's record shows the
// messages it sends instead of a null stream kind.
TEST_F(OutputsApi, AFilterOfTheWebSideShowsItsMessages) {
  // Assigned directly to the objects, since this kind of filter does not come in through the Set
  // endpoints.
  channels[2]->filter = WebSideRtcm();
  uploads[1]->filter = WebSideRtcm();
  for (const char* path : {kTcpGet, kNtripGet}) {
    SCOPED_TRACE(path);
    // The filters sit at channels[2] and uploads[1], which are Index 3 and Index 2. Making one
    // side a std::string compares the text of the paths rather than two pointers.
    Vandra::JSON one = Element(path, path == std::string(kTcpGet) ? 3 : 2);
    EXPECT_EQ(one["DataStreamType"].To<std::string>(), "Messages");
    // RTCM1019.B is missing because its interval is 0.
    EXPECT_EQ(one["Messages"].dumpMinify(),
              "{\"RTCM1005.B\" : 10,\"RTCM1074.B\" : 1,\"RTCM1084.B\" : 1,\"RTCM1094.B\" : 1,"
              "\"RTCM1114.B\" : 1,\"RTCM1124.B\" : 1}");
    EXPECT_TRUE(one["Msm"].IsNull());
  }
  // A preset still shows its kind and parameters.
  EXPECT_EQ(Element(kTcpGet, 1)["DataStreamType"].To<std::string>(), "RTCM3");
  EXPECT_TRUE(Element(kTcpGet, 1)["Messages"].IsNull());
}

// Every Get/Set pair of the outputs: each object a Get shows, written back
// unchanged, is taken and changes nothing, among them a disabled channel of
// a station started without settings files (port 0), a filter from the web
// side's record and the masked passwords.
TEST_F(OutputsApi, WhatGetShowsSetTakesBackUnchanged) {
  // State is set on the objects before the first Get, so what Get shows includes values that a Set
  // on an enabled output would refuse, such as port 0.
  channels[2]->Port = 0;
  channels[2]->filter = WebSideRtcm();
  channels[3]->connectionType = TCPTransmission::TCP_Client;
  channels[3]->Host = "caster.example";
  uploads[1]->Port = 0;
  uploads[1]->Password = "upl0ad-pw";
  uploads[1]->filter = WebSideRtcm();
  uploads[2]->Password = "other-pw";
  uploads[2]->ntripVersion = NtripVersion_2;
  ntripClient.Password = "cl1ent-pw";
  ntripClient.Port = 0;
  struct Pair {
    const char* get;
    const char* set;
    // True where Get answers with an array of outputs, false where it answers with one object.
    bool list;
  };
  const Pair pairs[] = {
      {kTcpGet, kTcpSet, true},
      {kNtripGet, kNtripSet, true},
      {"/T820ProAPI/NtripClient/Get", "/T820ProAPI/NtripClient/Set", false},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.get);
    const std::string before = Get(p.get).body;
    Vandra::JSON got = Vandra::JSON::Parse(before);
    std::vector<Vandra::JSON> objects;
    // A Set takes one output at a time, so an array is split into its elements and each is posted
    // by itself.
    if (p.list)
      for (Vandra::JSON& one : got) objects.push_back(one);
    else
      objects.push_back(got);
    ASSERT_FALSE(objects.empty());
    for (const Vandra::JSON& one : objects) {
      SCOPED_TRACE(one.dumpMinify());
      const Answer a = Post(p.set, one.dumpMinify());
      EXPECT_EQ(a.head, Head("200 OK", 'o', 0)) << a.body;
    }
    // Read again after all the objects were posted, so a Set that disturbs another output is
    // noticed as well.
    EXPECT_EQ(Get(p.get).body, before);
  }
  // Get shows these filters as "Messages", which is not one of the presets, so posting that back
  // must leave the stored rows alone.
  EXPECT_EQ(channels[2]->filter.wanted(), WebSideRtcm().wanted());
  EXPECT_EQ(uploads[1]->filter.wanted(), WebSideRtcm().wanted());
  // Get shows a mask in place of a stored password, and the loop has posted that mask back. The
  // real passwords must survive it, and the upload without a password must not end up with the
  // mask as one.
  EXPECT_EQ(uploads[1]->Password, "upl0ad-pw");
  EXPECT_EQ(uploads[2]->Password, "other-pw");
  EXPECT_EQ(uploads[0]->Password, "");
  EXPECT_EQ(ntripClient.Password, "cl1ent-pw");
}

// Follows one upload from its login to its closing, with a listener as the caster, and watches
// that the password shows neither in Get nor in the log.
TEST_F(OutputsApi, UploadLogsInToTheCasterAndHidesItsPassword) {
  LogCapture log;
  TestListener caster;
  ASSERT_TRUE(caster.ok());
  const std::string set = R"({"Index": 2, "Enable": true, "Host": "127.0.0.1", "Port": )" +
                          std::to_string(caster.port()) +
                          R"(, "Version": 2, "MountPoint": "MP2", "Username": "base", "Password": "s3cret-pw",
                             "DataStreamType": "NMEA", "GPGGA": 1, "GPZDA": 5})";
  EXPECT_EQ(Post(kNtripSet, set).head, Head("200 OK", 'o', 0));
  int fd = -1;
  std::string login;
  // The loopback caster accepts the connection and reads up to the empty line that ends the
  // request head.
  ASSERT_TRUE(ReadUntilEndsWith(caster, fd, login, "\r\n\r\n"));
  // Handed to the fixture right away, so TearDown closes it even if a later assertion ends the
  // test early.
  fds.push_back(fd);
  // Version 2 logs in with an HTTP POST to the mount point; version 1 uses a SOURCE line, as
  // UploadTakesNewSettingsOnItsLiveConnectionAtOnce shows.
  EXPECT_EQ(login.substr(0, login.find("\r\n")), "POST /MP2 HTTP/1.1");

  Vandra::JSON up = Element(kNtripGet, 2);
  EXPECT_EQ(up["Password"].To<std::string>(), "******");
  EXPECT_EQ(up["Version"].To<int>(), 2);
  EXPECT_EQ(up["DataStreamType"].To<std::string>(), "NMEA");
  EXPECT_EQ(up["GPGGA"].To<double>(), 1);
  EXPECT_EQ(up["GPZDA"].To<double>(), 5);
  // An upload without a password shows an empty string, not the mask, so a reader can tell whether
  // one is stored.
  EXPECT_EQ(Element(kNtripGet, 1)["Password"].To<std::string>(), "");
  const Answer all = Get(kNtripGet);
  EXPECT_EQ(all.head, Head("200 OK", 'w', all.body.size(), JsonType(all)));
  EXPECT_EQ(all.body.find("s3cret"), std::string::npos);

  // The mask sent back, or no password at all, keeps the stored one;
  // Enable false closes the connection.
  std::string masked = set;
  // The counts are the lengths of the replaced texts: 9 for the password and 14 for the Enable
  // member with its value.
  masked.replace(masked.find("s3cret-pw"), 9, "******");
  masked.replace(masked.find("\"Enable\": true"), 14, "\"Enable\": false");
  EXPECT_EQ(Post(kNtripSet, masked).head, Head("200 OK", 'o', 0));
  EXPECT_EQ(ntrips[1]->Password, "s3cret-pw");
  bool closed = false;
  // The closing is observed from the caster's side, by reading until the connection ends.
  RunLoopUntil([&] { ReadAll(fd, &closed); return closed; }, 10);
  EXPECT_TRUE(closed);
  EXPECT_FALSE(Element(kNtripGet, 2)["isConnected"].To<bool>());
  std::string without = masked;
  // The member with its comma is 21 characters; the 22nd is the line break behind it in the raw
  // string, which means nothing in JSON.
  without.replace(without.find(R"("Password": "******",)"), 22, "");
  EXPECT_EQ(Post(kNtripSet, without).head, Head("200 OK", 'o', 0));
  EXPECT_EQ(ntrips[1]->Password, "s3cret-pw");

  // The search is for the beginning of the password, so a shortened copy in the log would be found
  // too.
  for (const LogCapture::Line& line : log.Lines()) EXPECT_EQ(line.file.find("s3cret"), std::string::npos) << line.file;
  // Shows that the capture did receive lines, so the loop above did not pass on an empty log.
  EXPECT_TRUE(log.Contains("root: "));
}

TEST_F(OutputsApi, RefusedUploadSettingsChangeNothing) {
  const std::string before = Get(kNtripGet).body;
  const std::string file = ReadFileBytes(config.path());
  // Builds a body from pieces of JSON text, so strings bring their own quotes and a case can pass
  // null, a number or a quoted port.
  auto body = [](const std::string& index, const std::string& host, const std::string& port,
                 const std::string& version, const std::string& mount, const std::string& user) {
    return "{\"Index\": " + index + ", \"Enable\": true, \"Host\": " + host + ", \"Port\": " + port +
           ", \"Version\": " + version + ", \"MountPoint\": " + mount + ", \"Username\": " + user +
           ", \"Password\": \"pw\"}";
  };
  // Besides wrong indexes, kinds, port and version, some cases carry control characters. A line
  // break in the host or mount point could start a new line in the login request sent to the
  // caster. They come both as JSON escapes, such as \r\n, and as the raw byte 0x01 inside the
  // string.
  for (const std::string& b : {
           body("0", "\"h\"", "2101", "1", "\"MP\"", "\"u\""),
           body("6", "\"h\"", "2101", "1", "\"MP\"", "\"u\""),
           body("null", "\"h\"", "2101", "1", "\"MP\"", "\"u\""),
           body("1", "\"h\\r\\nX: 1\"", "2101", "1", "\"MP\"", "\"u\""),
           body("1", "\"h\"", "2101", "1", "\"MP\\nGET / HTTP/1.0\"", "\"u\""),
           body("1", "\"h\"", "2101", "1", "\"MP\"", "\"u\x01\""),
           body("1", "\"h\"", "2101", "1", "\"MP\"", "\"u\\t\""),
           body("1", "\"h\"", "0", "1", "\"MP\"", "\"u\""),
           body("1", "\"h\"", "2101", "3", "\"MP\"", "\"u\""),
           body("1", "\"h\"", "\"2101\"", "1", "\"MP\"", "\"u\""),
           body("1", "5", "2101", "1", "\"MP\"", "\"u\""),
       }) {
    SCOPED_TRACE(b);
    const Answer a = Post(kNtripSet, b);
    EXPECT_EQ(a.head, Head("400 Bad Request", 'o', a.body.size(), JsonType(a)));
  }
  EXPECT_EQ(Get(kNtripGet).body, before);
  EXPECT_EQ(ReadFileBytes(config.path()), file);
}

// Covers the one NTRIP client from its defaults through a live request to its closing. Its Get
// answers with a single object instead of an array, and its Set takes no Index.
TEST_F(OutputsApi, ClientReadsTheCasterAndHidesItsPassword) {
  LogCapture log;
  const Answer before = Get("/T820ProAPI/NtripClient/Get");
  EXPECT_EQ(before.head, Head("200 OK", 'w', before.body.size(), JsonType(before)));
  EXPECT_EQ(before.body,
            "{\"Enable\" : false,\"isConnected\" : false,\"Host\" : \"127.0.0.1\",\"Port\" : 25001,"
            "\"MountPoint\" : \"\",\"Username\" : \"\",\"Password\" : \"\"}");

  TestListener caster;
  ASSERT_TRUE(caster.ok());
  const std::string set = R"({"Enable": true, "Host": "127.0.0.1", "Port": )" + std::to_string(caster.port()) +
                          R"(, "MountPoint": "RTCM32", "Username": "rover", "Password": "cl1ent-pw"})";
  EXPECT_EQ(Post("/T820ProAPI/NtripClient/Set", set).head, Head("200 OK", 'o', 0));
  int fd = -1;
  std::string request;
  ASSERT_TRUE(ReadUntilEndsWith(caster, fd, request, "\r\n\r\n"));
  fds.push_back(fd);
  // Searching from position 4 skips the space after GET and finds the one after the path, so the
  // HTTP version is left out of the comparison.
  EXPECT_EQ(request.substr(0, request.find(' ', 4)), "GET /RTCM32");
  Vandra::JSON got = Vandra::JSON::Parse(Get("/T820ProAPI/NtripClient/Get").body);
  EXPECT_EQ(got["Password"].To<std::string>(), "******");
  EXPECT_EQ(got["MountPoint"].To<std::string>(), "RTCM32");

  // Control bytes, wrong kinds and ports are refused; the mask sent back
  // keeps the password; Enable false closes.
  const std::string file = ReadFileBytes(config.path());
  // Each body has one fault; the last port, 65536, is one above the highest a port can be.
  for (const std::string& bad : {
           std::string(R"({"Enable": true, "Host": "127.0.0.1\r\nX: y", "Port": 2101, "MountPoint": "M", "Username": "u"})"),
           std::string(R"({"Enable": true, "Host": "127.0.0.1", "Port": 2101, "MountPoint": "M\n", "Username": "u"})"),
           std::string(R"({"Enable": "yes", "Host": "127.0.0.1", "Port": 2101, "MountPoint": "M", "Username": "u"})"),
           std::string(R"({"Enable": true, "Host": "127.0.0.1", "Port": 65536, "MountPoint": "M", "Username": "u"})"),
       }) {
    SCOPED_TRACE(bad);
    // 24 is the length of the expected text, so the status line is compared and the other headers
    // and the body are not.
    EXPECT_EQ(Post("/T820ProAPI/NtripClient/Set", bad).head.substr(0, 24), "HTTP/1.1 400 Bad Request");
  }
  EXPECT_EQ(ReadFileBytes(config.path()), file);
  std::string off = set;
  off.replace(off.find("cl1ent-pw"), 9, "******");
  off.replace(off.find("\"Enable\": true"), 14, "\"Enable\": false");
  EXPECT_EQ(Post("/T820ProAPI/NtripClient/Set", off).head, Head("200 OK", 'o', 0));
  // The request carried the mask, and the password stored earlier must still be there.
  EXPECT_EQ(ntripClient.Password, "cl1ent-pw");
  bool closed = false;
  RunLoopUntil([&] { ReadAll(fd, &closed); return closed; }, 10);
  EXPECT_TRUE(closed);
  for (const LogCapture::Line& line : log.Lines()) EXPECT_EQ(line.file.find("cl1ent"), std::string::npos) << line.file;
}

// A setting changed on a live connection takes effect at once: the caster
// sees the old connection end and a request of the new settings (a new
// password alone included), and Get shows a connection only once the
// caster took the current settings: one refused shows as not connected.
TEST_F(OutputsApi, ClientTakesNewSettingsOnItsLiveConnectionAtOnce) {
  TestListener caster;
  ASSERT_TRUE(caster.ok());
  // Host, port and username stay the same in each call, so the mount point and the password are
  // what can trigger a new connection.
  auto set = [&](const std::string& mount, const std::string& password) {
    return Post(kClientSet, R"({"Enable": true, "Host": "127.0.0.1", "Port": )" + std::to_string(caster.port()) +
                                R"(, "MountPoint": ")" + mount + R"(", "Username": "station", "Password": ")" +
                                password + R"("})");
  };
  auto shown = [&] { return Vandra::JSON::Parse(Get(kClientGet).body); };
  LivePeer peer(caster);
  ASSERT_EQ(set("RTCM3", "station").head, Head("200 OK", 'o', 0));
  ASSERT_TRUE(peer.NextRequest());
  // This one line of 12 bytes is the caster's acceptance of the request.
  ASSERT_EQ(WriteSome(peer.fd, "ICY 200 OK\r\n"), 12u);
  // Waits until the station has taken the answer in, so the changes below hit a logged-in
  // connection and not one still being set up.
  ASSERT_TRUE(RunLoopUntil([&] { return ntripClient.client.logined; }, 10));

  struct Step {
    std::string mount, password;
  };
  // The first step changes the mount point alone, from RTCM3 to RTCM32; the second changes the
  // password alone.
  for (const Step& step : {Step{"RTCM32", "station"}, Step{"RTCM32", "n3w-pw"}}) {
    SCOPED_TRACE(step.mount + " " + step.password);
    ASSERT_EQ(set(step.mount, step.password).head, Head("200 OK", 'o', 0));
    // Has to come before NextRequest, which closes the held connection itself and would hide
    // whether the station had done so.
    EXPECT_TRUE(peer.Ended()) << "the connection of the old settings ends";
    ASSERT_TRUE(peer.NextRequest());
    EXPECT_EQ(peer.head.substr(0, peer.head.find("\r\n")), "GET /" + step.mount + " HTTP/1.1");
    // Basic authorization is the Base64 form of username, colon and password, so this proves that
    // the new password was sent, which the request line cannot show.
    EXPECT_NE(peer.head.find("\r\nAuthorization: Basic " +
                             Vandra::Utilities_Calc::Base64_Encode("station:" + step.password) + "\r\n"),
              std::string::npos)
        << peer.head;
    // The request has arrived but is not answered yet, so an open connection by itself must not be
    // reported as connected.
    EXPECT_FALSE(shown()["isConnected"].To<bool>()) << "not before the caster took the request";
    ASSERT_EQ(WriteSome(peer.fd, "ICY 200 OK\r\n"), 12u);
    ASSERT_TRUE(RunLoopUntil([&] { return ntripClient.client.logined; }, 10));
    Vandra::JSON got = shown();
    EXPECT_TRUE(got["isConnected"].To<bool>());
    EXPECT_EQ(got["MountPoint"].To<std::string>(), step.mount);
  }

  // A password the caster refuses: the new connection is answered with an
  // error and closed, and Get no longer shows a connection.
  ASSERT_EQ(set("RTCM32", "wr0ng").head, Head("200 OK", 'o', 0));
  EXPECT_TRUE(peer.Ended());
  ASSERT_TRUE(peer.NextRequest());
  EXPECT_NE(peer.head.find(Vandra::Utilities_Calc::Base64_Encode("station:wr0ng")), std::string::npos);
  // The caster answers with an error and then closes, in place of the acceptance line of the
  // earlier steps.
  ASSERT_GT(WriteSome(peer.fd, "ERROR - Bad Password\r\n"), 0u);
  peer.Drop();
  // Asked through Get rather than the logined flag, because the endpoint's answer is what matters
  // here.
  EXPECT_TRUE(RunLoopUntil([&] { return !shown()["isConnected"].To<bool>(); }, 10));
}

// Every upload setting the caster sees, its version included, changed on a
// live connection: the old connection ends and the caster gets the login
// request of the new settings at once.
TEST_F(OutputsApi, UploadTakesNewSettingsOnItsLiveConnectionAtOnce) {
  TestListener caster;
  ASSERT_TRUE(caster.ok());
  struct Step {
    int version;
    std::string mount, password;
    std::string firstLine;  // of the login request
  };
  // Each step after the first changes one thing: password, mount point, version, password, mount
  // point. The fourth and fifth share the same first line, as version 2 does not put the password
  // there.
  const std::vector<Step> steps = {
      {1, "UP1", "pw-one", "SOURCE pw-one /UP1"},
      {1, "UP1", "pw-two", "SOURCE pw-two /UP1"},
      {1, "UP2", "pw-two", "SOURCE pw-two /UP2"},
      {2, "UP2", "pw-two", "POST /UP2 HTTP/1.1"},
      {2, "UP2", "pw-three", "POST /UP2 HTTP/1.1"},
      {2, "UP3", "pw-three", "POST /UP3 HTTP/1.1"},
  };
  LivePeer peer(caster);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.firstLine + " " + step.password);
    const std::string set = R"({"Index": 3, "Enable": true, "Host": "127.0.0.1", "Port": )" +
                            std::to_string(caster.port()) + R"(, "Version": )" + std::to_string(step.version) +
                            R"(, "MountPoint": ")" + step.mount + R"(", "Username": "base", "Password": ")" +
                            step.password + R"("})";
    ASSERT_EQ(Post(kNtripSet, set).head, Head("200 OK", 'o', 0));
    // The first step has no earlier connection, so there is nothing to see ending.
    if (peer.fd >= 0) EXPECT_TRUE(peer.Ended()) << "the connection of the old settings ends";
    ASSERT_TRUE(peer.NextRequest());
    EXPECT_EQ(peer.head.substr(0, peer.head.find("\r\n")), step.firstLine);
    // Version 1 carries the password in its first line, which was compared above; version 2
    // carries it in this header.
    if (step.version == 2)
      EXPECT_NE(peer.head.find("\r\nAuthorization: Basic " +
                               Vandra::Utilities_Calc::Base64_Encode("base:" + step.password) + "\r\n"),
                std::string::npos)
          << peer.head;
    EXPECT_FALSE(Element(kNtripGet, 3)["isConnected"].To<bool>()) << "not before the caster took the login";
    // Version 1 is answered with a single line, version 2 with an HTTP head that ends in an empty
    // line.
    const std::string ok = step.version == 1 ? "ICY 200 OK\r\n" : "HTTP/1.1 200 OK\r\n\r\n";
    ASSERT_EQ(WriteSome(peer.fd, ok), ok.size());
    // Index 3 is ntrips[2]; the login counts once the station has read the caster's answer, not
    // when the caster wrote it.
    ASSERT_TRUE(RunLoopUntil([&] { return ntrips[2]->client.logined; }, 10));
    EXPECT_TRUE(Element(kNtripGet, 3)["isConnected"].To<bool>());
  }
}

// A client channel moved to another port leaves its peer and connects to
// the new one at once; Get shows the new one connected.
TEST_F(OutputsApi, ClientChannelMovesToANewPortAtOnce) {
  // Both ports listen for the whole test, so a connection made back to the old one would succeed
  // and be noticed at the end.
  TestListener first, second;
  ASSERT_TRUE(first.ok() && second.ok());
  auto set = [&](int port) {
    return Post(kTcpSet, R"({"Index": 4, "Enable": true, "Mode": 0, "Host": "127.0.0.1", "Port": )" +
                             std::to_string(port) + "}")
        .head;
  };
  LivePeer old(first);
  ASSERT_EQ(set(first.port()), Head("200 OK", 'o', 0));
  ASSERT_TRUE(old.NextConnection());
  // The peer may hold the connection before the channel knows it is connected. Waiting for the
  // channel makes sure the move starts from an established connection.
  ASSERT_TRUE(RunLoopUntil([&] { return tcps[3]->tcpClient.connected; }, 10));

  ASSERT_EQ(set(second.port()), Head("200 OK", 'o', 0));
  EXPECT_TRUE(old.Ended()) << "the old peer is left";
  // A second peer of its own, so the new connection is accepted on the second port and cannot be
  // confused with the old one.
  LivePeer moved(second);
  ASSERT_TRUE(moved.NextConnection());
  EXPECT_TRUE(RunLoopUntil([&] { return tcps[3]->tcpClient.connected; }, 10));
  Vandra::JSON shown = Element(kTcpGet, 4);
  EXPECT_TRUE(shown["isConnected"].To<bool>());
  EXPECT_EQ(shown["Port"].To<int>(), second.port());
  // Looks once, without waiting, after the new connection stands; a negative result means that no
  // connection was pending on the old port.
  EXPECT_LT(first.TryAccept(), 0) << "no connection back to the old port";
}

}  // namespace
