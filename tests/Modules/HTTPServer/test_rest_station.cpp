// The GNSS status and station endpoints over real HTTP: the board's frames
// go through the GNSS module's own decoder, the settings through its
// operations; the board link never ticks (the board is a silent pty), so
// every command the settings queue waits for the test to read. The bridge's
// shared-memory writers are recording stand-ins.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DataRecord.h"
#include "GNSSFrames.h"
#include "GNSS_Module.h"
#include "GNSS_Module_GNSSIO.h"
#include "PtyPair.h"
#include "RestClient.h"
#include "T820Pro_HTTPServer.h"
#include "TempConfigFile.h"
#include "TestSupport.h"
#include "Vandra_AsyncStream_Signal.h"
#include "Vandra_JSON.h"
#include "Vandra_TimePoint.h"
#include "Vandra_Utilities.h"

using namespace Vandra_Module;
using namespace rest_test;
using namespace station_test;

namespace {

// Drives a GNSS module, five recording channels and the HTTP module as one assembly, over a single
// client connection. Input takes two paths: Feed pushes board frames through the decoder so that
// the GET endpoints have something to report, and Post changes settings. The effects of a setting
// are read back from the reply, the command queue, the mirror list and the configuration file.
// Take empties the queue as it reads it, while mirror keeps growing until a test clears it, so a
// test has to discard what earlier steps left before it checks a later one.
const std::string kTestModel = "TEST-TEST-TEST  TEST";  // h0 0.1, L 0.2, h1 0.3 in the built-in table

// Copies the four bytes of each value as they lie in memory, so the result has the host's byte
// order and fits a frame body only where the two agree.
std::string Floats(std::initializer_list<float> values) {
  std::string b;
  for (float f : values) b.append(reinterpret_cast<const char*>(&f), 4);
  return b;
}

// The eight-byte counterpart of Floats: three values give 24 bytes. Callers pad with zero bytes in
// front and behind to put the values at their offsets in the body.
std::string Doubles(std::initializer_list<double> values) {
  std::string b;
  for (double d : values) b.append(reinterpret_cast<const char*>(&d), 8);
  return b;
}

// The order of the members matters, as they are destroyed in reverse: the client goes first, then
// the HTTP module, then the channels, and after them the GNSS module whose address they were
// given. The terminal pair and the configuration file outlive them all.
class StationApi : public ::testing::Test {
 protected:
  // Runs once the members exist, so config has its path, and before SetUp initialises the modules.
  // Post sends the same key.
  StationApi() { std::ofstream(config.path()) << "{\"HTTPServer\" : {\"AccessKey\" : \"" << kKey << "\"}}\n"; }

  void SetUp() override {
    Vandra::AsyncStream::Signal::Block();
    // A fatal failure in SetUp makes GoogleTest skip the test's body; TearDown still runs.
    ASSERT_TRUE(pty.ok());
    GNSS_Message_Type::Init();
    // Set before Init_Uart, and far longer than a test lasts, so that no tick takes commands from
    // the queue before Take reads them.
    gnss.LinkTickSeconds = 1000;
    gnss.Init_Uart(pty.port, 2, 921600);
    // The latest-message store, as the module subscribes it once the board
    // first answers.
    gnss.MessagePublisher.Subscribe([this](GNSS_Message* m) { gnss.GNSS_Message_Callback(m); });
    for (int i = 1; i <= 5; ++i) {
      // channels owns the records and channelList lends out plain pointers to them. The records
      // are on the heap, so their addresses stay valid when the vector grows.
      channels.emplace_back(new T820Pro_DataRecord(i, &gnss));
      ASSERT_EQ(channels.back()->Init("", 0, 0, 0), 0);
      channelList.push_back(channels.back().get());
    }
    api.bridge.SetStation = [this] { mirror.push_back("station " + std::to_string(gnss.station.mode)); };
    api.bridge.StationID = [this] { mirror.push_back("id " + channelList[0]->FilePrefixName); };
    api.bridge.MaskAngle = [this] { mirror.push_back("mask " + std::to_string(gnss.satelliteSystem.MaskAngle)); };
    // The height goes through the project's own toString, which gives "1.6" and "1" where
    // std::to_string would give "1.600000" and "1.000000". The type is kept for
    // AntennaMeasurementType to hand back, so after several calls the last one counts.
    api.bridge.Antenna = [this](int type, double height) {
      mirror.push_back("antenna " + gnss.antenna.CurrentAntennaType.Name + " " + std::to_string(type) + " " +
                       Vandra::Utilities::toString(height));
      measurementType = type;
    };
    api.bridge.AntennaMeasurementType = [this] { return measurementType; };
    api.Init(&gnss, nullptr, nullptr, &channelList, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(api.server.isListening());
    // Drops the commands queued during the set-up, so that a test's first Take returns its own.
    Take();
  }
  void TearDown() override { api.server.close(); }

  // Frames from a board that has answered (the data framers are open).
  void Feed(const std::string& bytes) {
    // No board answers on the silent terminal, so the state that lets data frames through is set
    // by hand.
    gnss.gnssIO->recvPortStat = GNSS_Module::GNSSIO::PortCommand;
    // The decoder takes one byte at a time, so a call may carry several frames back to back. The
    // cast keeps bytes from 0x80 up, such as the 0xAA that starts a binary frame, from arriving as
    // negative values.
    for (char c : bytes) gnss.Decode_Optimized(static_cast<unsigned char>(c));
  }

  // The board commands queued since the last call, without their line ends.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    // Counts on a two-character line end on the queued commands; a shorter line would make the
    // unsigned subtraction wrap.
    for (const std::string& line : gnss.gnssIO->commandQueue) out.push_back(line.substr(0, line.size() - 2));
    gnss.gnssIO->commandQueue.clear();
    return out;
  }

  // One connection for the whole test, opened once the server listens.
  Answer Ask(const std::string& request) {
    if (!client) client = std::make_unique<Client>();
    return client->Ask(request);
  }
  Answer Get(const std::string& path) { return Ask(Request("GET", path)); }
  // Settings are sent with the access key, whereas Get passes none.
  Answer Post(const std::string& path, const std::string& body) { return Ask(Request("POST", path, kKey, body)); }
  // Looks at the body alone: an error reply shows up as wrong or absent members, not as a wrong
  // status.
  Vandra::JSON GetJson(const std::string& path) { return Vandra::JSON::Parse(Get(path).body); }

  station_test::PtyPair pty;
  station_test::TempConfigFile config;
  GNSS_Module gnss;
  std::vector<std::unique_ptr<T820Pro_DataRecord>> channels;
  std::vector<T820Pro_DataRecord*> channelList;
  T820Pro_HTTPServerModule api;
  std::vector<std::string> mirror;
  int measurementType = 0;
  std::unique_ptr<Client> client;
};

// Degrees and minutes are run together in NMEA. 3150.7821,N is 31 degrees and 50.7821 minutes, so
// 31 + 50.7821 / 60 = 31.846368... degrees, or 31° 50' 46.926" since 0.7821 * 60 = 46.926.
// 12030.5,W is 120 degrees and 30.5 minutes, which gives -120.508333... as a number.
const std::string kGGA = "GPGGA,023042.00,3150.7821,N,12030.5,W,4,18,0.9,45.123,M,-20.5,M,1.0,0042";

TEST_F(StationApi, StatusBeforeTheFirstMessages) {
  EXPECT_EQ(Get("/T820ProAPI/GNSSModule/GetPosition").body,
            "{\n  \"position\" : {\n    \"latitude\" : \"0\xC2\xB0 0' 0.000000\\\" N\",\n"
            "    \"longitude\" : \"0\xC2\xB0 0' 0.000000\\\" E\",\n    \"altitude\" : \"0m\",\n"
            "    \"fix_status\" : 0\n  }\n}");
  // With no satellites the member must still be an array, so that a client can walk it without a
  // special case.
  EXPECT_EQ(GetJson("/T820ProAPI/GNSSModule/GetSatelInfo")["satel"].Kind(), Vandra::JSON::Array);
  EXPECT_EQ(GetJson("/T820ProAPI/GNSSModule/GetSatelInfo")["satel"].dumpMinify(), "[]");
  Vandra::JSON time = GetJson("/T820ProAPI/GNSSModule/GetTimeInfo")["time"];
  EXPECT_EQ(time["GPSWeek"].To<int>(), 0);
  EXPECT_EQ(time["GPSSec"].To<int>(), 0);
  // For GetPosition the app/v1 path is no alias: it gives signed numbers instead of text and adds
  // the satellite count and hdop.
  EXPECT_EQ(GetJson("/T820ProAPI/app/v1/GNSSModule/GetPosition").dumpMinify(),
            "{\"position\" : {\"latitude\" : 0,\"longitude\" : 0,\"altitude\" : 0,\"fix_status\" : 0,\"fix_satellite\" : 0,"
            "\"hdop\" : 0}}");
  for (const char* path : {"/T820ProAPI/app/v1/GNSSModule/GetGGA", "/T820ProAPI/app/v1/GNSSModule/GetM925B"}) {
    // Without a stored frame the raw endpoints answer 200 with an empty body. The whole head is
    // compared, so a further header such as a content type would fail here.
    const Answer a = Get(path);
    EXPECT_EQ(a.head, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n") << path;
  }
  EXPECT_EQ(GetJson("/T820ProAPI/GNSSModule/GetPsrposJson").dumpMinify(),
            "{\"Psrpos\" : {\"Latitude\" : 0,\"Longitude\" : 0,\"Height\" : 0}}");
}

TEST_F(StationApi, StatusFromTheLatestFrames) {
  const std::string gga = NMEASentence(kGGA);
  const std::string m925 = NovatelFrame(925, 2290, 345600500, M925Body(3, 1, 0, {{40, 10, 20}, {135, 11, 21}, {210, 12, 22}}));
  // Two position sentences in one go: the older one, at 30 north with 5 satellites, must leave no
  // trace in the answers below.
  Feed(NMEASentence("GPGGA,023041.00,3000.0,N,12000.0,E,1,5,1.0,10.0,M,0,M,,") + gga + m925);
  // Five floats make 20 bytes and the zeros fill the body up to 56.
  Feed(NovatelFrame(174, 2290, 345600500, Floats({1.9f, 1.5f, 0.9f, 1.2f, 1.1f}) + std::string(36, '\0')));
  // The three doubles start at offset 8, after the zeros that stand for the fields before them;
  // the whole body is 8 + 24 + 56 = 88 bytes.
  Feed(NovatelFrame(47, 2290, 345600500, std::string(8, '\0') + Doubles({31.25, -120.5, 45.5}) + std::string(56, '\0')));

  const Answer position = Get("/T820ProAPI/GNSSModule/GetPosition");
  EXPECT_EQ(position.head.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_NE(position.head.find(kMethods), std::string::npos);
  EXPECT_EQ(position.body,
            "{\n  \"position\" : {\n    \"latitude\" : \"31\xC2\xB0 50' 46.926000\\\" N\",\n"
            "    \"longitude\" : \"120\xC2\xB0 30' 30.000000\\\" W\",\n    \"altitude\" : \"45.123m\",\n"
            "    \"fix_status\" : 4\n  }\n}");
  EXPECT_EQ(GetJson("/T820ProAPI/app/v1/GNSSModule/GetPosition").dumpMinify(),
            "{\"position\" : {\"latitude\" : 31.84636833333333,\"longitude\" : -120.5083333333333,\"altitude\" : 45.123,"
            "\"fix_status\" : 4,\"fix_satellite\" : 18,\"hdop\" : 0.9}}");

  // The timestamp is the time of the answer, so it can't be compared with a fixed value. It has to
  // lie between two clock readings taken around both requests.
  const int64_t before = Vandra::TimePoint::Now().Timestamp();
  Vandra::JSON time = GetJson("/T820ProAPI/GNSSModule/GetTimeInfo")["time"];
  Vandra::JSON alias = GetJson("/T820ProAPI/app/v1/GNSSModule/GetTimeInfo")["time"];
  const int64_t after = Vandra::TimePoint::Now().Timestamp();
  for (Vandra::JSON* t : {&time, &alias}) {
    EXPECT_GE((*t)["timestamp"].To<int64_t>(), before);
    EXPECT_LE((*t)["timestamp"].To<int64_t>(), after);
    EXPECT_EQ((*t)["GPSWeek"].To<int>(), 2290);
    // The frame's header holds 345600500 milliseconds. The half second is dropped, not rounded up
    // to 345601.
    EXPECT_EQ((*t)["GPSSec"].To<int>(), 345600);
  }

  // Known number ranges are turned into a system and an offset within it: 40 becomes 3 (less 37)
  // and 135 becomes 5 (less 130). 210 falls into no known range, so its system is -1 and its
  // offset is the number itself.
  EXPECT_EQ(GetJson("/T820ProAPI/GNSSModule/GetSatelInfo").dumpMinify(),
            "{\"satel\" : [{\"prn\" : 40,\"system\" : 1,\"prn_offset\" : 3}, {\"prn\" : 135,\"system\" : 5,\"prn_offset\" : 5},"
            " {\"prn\" : 210,\"system\" : -1,\"prn_offset\" : 210}]}");

  const Answer rawGga = Get("/T820ProAPI/app/v1/GNSSModule/GetGGA");
  EXPECT_EQ(rawGga.head, Head("200 OK", '-', gga.size(), kText));
  // The raw endpoints return the frame byte for byte as it was fed, framing included, which is why
  // gga and m925 were kept above.
  EXPECT_EQ(rawGga.body, gga);
  const Answer raw925 = Get("/T820ProAPI/app/v1/GNSSModule/GetM925B");
  EXPECT_EQ(raw925.head, Head("200 OK", '-', m925.size(), kBytes));
  EXPECT_EQ(raw925.body, m925);
  EXPECT_EQ(raw925.body.substr(0, 3), "\xAA\x44\x12");

  EXPECT_EQ(GetJson("/T820ProAPI/GNSSModule/GetPsrposJson").dumpMinify(),
            "{\"Psrpos\" : {\"Latitude\" : 31.25,\"Longitude\" : -120.5,\"Height\" : 45.5}}");

  // A sentence without a fix leaves blanks where the letters were.
  Feed(NMEASentence("GPGGA,023043.00,,,,,0,0,,,M,,M,,"));
  Vandra::JSON nofix = GetJson("/T820ProAPI/GNSSModule/GetPosition")["position"];
  // The two spaces are the separator and the blank in place of the letter. Before the first
  // message the same zeros came with "N" and "E".
  EXPECT_EQ(nofix["latitude"].To<std::string>(), "0\xC2\xB0 0' 0.000000\"  ");
  EXPECT_EQ(nofix["fix_status"].To<int>(), 0);

  // The height text rounds to the 0.1 mm it shows.
  Feed(NMEASentence("GPGGA,023044.00,3000.0,N,12000.0,E,1,5,1.0,964.40830000000012,M,0,M,,"));
  EXPECT_EQ(GetJson("/T820ProAPI/GNSSModule/GetPosition")["position"]["altitude"].To<std::string>(), "964.4083m");
}

TEST_F(StationApi, StationModeAndPosition) {
  Take();
  // A non-zero antenna height makes the sum in the position command below visible. The Take after
  // it discards the commands that this call queues.
  gnss.antenna.Set_Real_Height(1.5);
  Take();
  Answer a = Post("/T820ProAPI/GNSSModule/SetStation", R"({"mode": 2, "latitude": 31.5, "longitude": 121.25, "altitude": 10})");
  EXPECT_EQ(a.head, Head("200 OK", 'o', 0));
  // The board gets the height of the antenna, 10 + 1.5 = 11.5, while GetStation goes on reporting
  // the 10 that was posted. The undulation command comes before the position.
  EXPECT_EQ(Take(), (std::vector<std::string>{"undulation user 0", "fix position 31.50000000 121.25000000 11.5000"}));
  EXPECT_EQ(mirror, (std::vector<std::string>{"station 2"}));
  const Answer station = Get("/T820ProAPI/GNSSModule/GetStation");
  EXPECT_NE(station.head.find(kMethods), std::string::npos);
  EXPECT_EQ(station.body,
            "{\n  \"station\" : {\n    \"mode\" : 2,\n    \"latitude\" : 31.5,\n    \"longitude\" : 121.25,\n"
            "    \"altitude\" : 10,\n    \"latitude_Display\" : \"31\xC2\xB0 30' 0.000000\\\" N\",\n"
            "    \"longitude_Display\" : \"121\xC2\xB0 15' 0.000000\\\" E\",\n    \"altitude_Display\" : \"10m\"\n  }\n}");

  // Rover keeps the stored position; the alias answers alike.
  mirror.clear();
  // Mode 1 needs no coordinates; mode 2 without all three is refused, as
  // RefusedSettingsChangeNothing shows.
  EXPECT_EQ(Post("/T820ProAPI/app/v1/GNSSModule/SetStation", R"({"mode": 1})").head, Head("200 OK", 'o', 0));
  EXPECT_EQ(Take(), (std::vector<std::string>{"set autotobase off", "fix none"}));
  Vandra::JSON s = GetJson("/T820ProAPI/app/v1/GNSSModule/GetStation")["station"];
  EXPECT_EQ(s["mode"].To<int>(), 1);
  EXPECT_EQ(s["latitude"].To<double>(), 31.5);
  EXPECT_EQ(mirror, (std::vector<std::string>{"station 1"}));

  // Another mode changes nothing, yet the web side still hears the mode.
  mirror.clear();
  const std::string file = ReadFileBytes(config.path());
  EXPECT_EQ(Post("/T820ProAPI/GNSSModule/SetStation", R"({"mode": 3, "latitude": 1, "longitude": 1, "altitude": 1})").head,
            Head("200 OK", 'o', 0));
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(ReadFileBytes(config.path()), file);
  // The mirror shows the mode the module still holds, 1, and not the 3 that was asked for.
  EXPECT_EQ(mirror, (std::vector<std::string>{"station 1"}));

  // Southern and western positions show their letters and absolute values.
  Post("/T820ProAPI/GNSSModule/SetStation", R"({"mode": 2, "latitude": -33.75, "longitude": -70.5, "altitude": -2.25})");
  s = GetJson("/T820ProAPI/GNSSModule/GetStation")["station"];
  // The number keeps its sign, while the text drops it in favour of the letter: 0.75 * 60 gives
  // the 45 minutes. The altitude has no letter, so its text keeps the minus.
  EXPECT_EQ(s["latitude"].To<double>(), -33.75);
  EXPECT_EQ(s["latitude_Display"].To<std::string>(), "33\xC2\xB0 45' 0.000000\" S");
  EXPECT_EQ(s["longitude_Display"].To<std::string>(), "70\xC2\xB0 30' 0.000000\" W");
  EXPECT_EQ(s["altitude_Display"].To<std::string>(), "-2.25m");

  // The display text shows the 0.1 mm the board is given, the number all
  // there is.
  Post("/T820ProAPI/GNSSModule/SetStation", R"({"mode": 2, "latitude": 1, "longitude": 1, "altitude": 964.4083000000001})");
  s = GetJson("/T820ProAPI/GNSSModule/GetStation")["station"];
  EXPECT_EQ(s["altitude_Display"].To<std::string>(), "964.4083m");
  EXPECT_EQ(s["altitude"].To<double>(), 964.4083000000001);
}

TEST_F(StationApi, StationIdGoesToAllFiveChannels) {
  EXPECT_EQ(Post("/T820ProAPI/GNSSModule/SetStationID", R"({"StationID": "ABCD"})").head, Head("200 OK", 'o', 0));
  for (T820Pro_DataRecord* ch : channelList) EXPECT_EQ(ch->FilePrefixName, "ABCD");
  // The fifth channel's section stands for the rest: it shows that saving reached the last one.
  EXPECT_EQ(Vandra::JSON::Parse(ReadFileBytes(config.path()))["DataRecord-5"]["FilePrefixName"].To<std::string>(),
            "ABCD");
  // Five channels change, but the bridge is told once.
  EXPECT_EQ(mirror, (std::vector<std::string>{"id ABCD"}));
  const Answer id = Get("/T820ProAPI/app/v1/GNSSModule/GetStationID");
  EXPECT_EQ(id.head, Head("200 OK", 'm', id.body.size(), JsonType(id)));
  EXPECT_EQ(id.body, "{\n  \"StationID\" : \"ABCD\"\n}");

  // Ids that would not be safe in a file name or the board's line, too
  // long for the shared field, or empty: refused, nothing else.
  mirror.clear();
  const std::string file = ReadFileBytes(config.path());
  // In these raw literals \n and \r are JSON escapes, so the id holds a real line break only once
  // it is parsed. The long id has 17 characters, one more than the longest accepted below.
  for (const char* body : {R"({"StationID": "a/b"})", R"({"StationID": "AB\nCD"})", R"({"StationID": "AB\rCD"})",
                           R"({"StationID": "AB CD"})", R"({"StationID": "../x"})", R"({"StationID": "ABCDEFGHIJKLMNOPQ"})",
                           R"({"StationID": ""})", R"({"StationID": 12})", "{}", "", "not json"}) {
    SCOPED_TRACE(body);
    const Answer a = Post("/T820ProAPI/GNSSModule/SetStationID", body);
    EXPECT_EQ(a.head, Head("400 Bad Request", 'o', a.body.size(), JsonType(a)));
    EXPECT_FALSE(Vandra::JSON::Parse(a.body)["Result"].To<bool>());
    for (T820Pro_DataRecord* ch : channelList) EXPECT_EQ(ch->FilePrefixName, "ABCD");
  }
  EXPECT_EQ(ReadFileBytes(config.path()), file);
  EXPECT_TRUE(mirror.empty());
  // Sixteen characters still fit.
  Post("/T820ProAPI/GNSSModule/SetStationID", R"({"StationID": "ABCDEFGHIJKLMN_-"})");
  EXPECT_EQ(channelList[4]->FilePrefixName, "ABCDEFGHIJKLMN_-");
}

TEST_F(StationApi, MaskAngle) {
  EXPECT_EQ(Post("/T820ProAPI/GNSSModule/SetMaskAngle", R"({"MaskAngle": 10})").head, Head("200 OK", 'o', 0));
  std::vector<std::string> commands = Take();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back(), "ECUTOFF 10");
  EXPECT_EQ(commands.front(), "unlockout gps");
  EXPECT_EQ(mirror, (std::vector<std::string>{"mask 10"}));

  Post("/T820ProAPI/app/v1/GNSSModule/SetMaskAngle", R"({"MaskAngle": 95})");
  commands = Take();
  // 95 is more than an elevation can be, so no ECUTOFF goes to the board, yet the other six
  // commands do, and the value is reported and saved as posted.
  EXPECT_EQ(commands.size(), 6u);
  for (const std::string& c : commands) EXPECT_EQ(c.find("ECUTOFF"), std::string::npos) << c;
  EXPECT_EQ(Get("/T820ProAPI/GNSSModule/GetMaskAngle").body, "{\n  \"MaskAngle\" : 95\n}");
  EXPECT_EQ(Vandra::JSON::Parse(ReadFileBytes(config.path()))["SatelliteSystemControl"]["MaskAngle"].To<int>(), 95);
}

TEST_F(StationApi, AntennaHeights) {
  // heights is a piece of JSON put into the request as it stands; mirrored lists the expected
  // bridge calls in order.
  struct Case {
    std::string heights;
    double real, tilt, above;
    std::vector<std::string> mirrored;
    int measurementType;
  };
  // With h0 0.1, L 0.2 and h1 0.3, a real height of 1.6 gives a tilt height of sqrt((1.6 - 0.1)² +
  // 0.2²) = sqrt(2.29) and a height above ground of 1.6 - 0.1 - 0.3 = 1.2. The third case goes the
  // other way: sqrt(0.5² - 0.2²) = sqrt(0.21), plus 0.1 for the real height. Where two heights are
  // given both are applied in turn, and the later one, above ground, decides: 1.0 + 0.1 + 0.3 =
  // 1.4.
  const Case cases[] = {
      {R"("Real_Height": 1.6)", 1.6, std::sqrt(2.29), 1.2, {"antenna " + kTestModel + " 0 1.6"}, 0},
      {R"("Real_Height": 1.6, "Above_Ground_Height": 1.0)", 1.4, std::sqrt(1.73), 1.0,
       {"antenna " + kTestModel + " 0 1.6", "antenna " + kTestModel + " 4 1"}, 4},
      {R"("Tilt_Height": 0.5)", 0.1 + std::sqrt(0.21), 0.5, std::sqrt(0.21) - 0.3, {"antenna " + kTestModel + " 1 0.5"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heights);
    mirror.clear();
    const std::string body = "{\"AntennaTypeName\" : \"" + kTestModel +
                             "\", \"Bottom_Height_h0\" : 0.1, \"Circle_Length\" : 0.2, \"Bottom_Height_h1\" : 0.3, " +
                             c.heights + ", \"SN\" : \"A123\"}";
    EXPECT_EQ(Post("/T820ProAPI/GNSSModule/SetAntennaConfig", body).head, Head("200 OK", 'o', 0));
    Vandra::JSON got = GetJson("/T820ProAPI/GNSSModule/GetAntennaConfig");
    // The heights come out of square roots and sums, so they are compared with a tolerance.
    EXPECT_NEAR(got["Real_Height"].To<double>(), c.real, 1e-9);
    EXPECT_NEAR(got["Tilt_Height"].To<double>(), c.tilt, 1e-9);
    EXPECT_NEAR(got["Above_Ground_Height"].To<double>(), c.above, 1e-9);
    EXPECT_EQ(got["SN"].To<std::string>(), "A123");
    EXPECT_EQ(got["MeasurementType"].To<int>(), c.measurementType);
    EXPECT_EQ(mirror, c.mirrored);
    const std::vector<std::string> commands = Take();
    ASSERT_FALSE(commands.empty());
    // The board's line separates its arguments with spaces, so the two spaces inside the model's
    // name are sent as asterisks.
    EXPECT_EQ(commands.front(), "baseantennamodel TEST-TEST-TEST**TEST 20160201 0 0");
  }

  // Members in their own orders; without a height only the model and serial
  // number change, and nothing is mirrored; without "SN" it empties.
  mirror.clear();
  const Answer config = Get("/T820ProAPI/GNSSModule/GetAntennaConfig");
  // The text is compared up to the first height, as the heights behind it are computed values.
  EXPECT_EQ(config.body.substr(0, config.body.find("\"Real_Height\"")),
            "{\n  \"AntennaType\" : {\n    \"Name\" : \"" + kTestModel +
                "\",\n    \"Bottom_Height_h0\" : 0.1,\n    \"Bottom_Height_h1\" : 0.3,\n    \"Circle_Length\" : 0.2\n  },\n  ");
  const double real = gnss.antenna.Real_Height;
  Post("/T820ProAPI/app/v1/GNSSModule/SetAntennaConfig",
       R"({"AntennaTypeName": "", "Bottom_Height_h0": 0, "Circle_Length": 0, "Bottom_Height_h1": 0})");
  // An empty name is accepted and clears the model, whereas an unknown name is refused.
  EXPECT_EQ(gnss.antenna.CurrentAntennaType.Name, "");
  EXPECT_EQ(gnss.antenna.Real_Height, real);
  EXPECT_EQ(gnss.antenna.SN, "");
  EXPECT_TRUE(mirror.empty());
}

TEST_F(StationApi, AntennaListInTableOrder) {
  const Answer a = Get("/T820ProAPI/app/v1/GNSSModule/GetAntennaList");
  EXPECT_EQ(a.head, Head("200 OK", 'm', a.body.size(), JsonType(a)));
  Vandra::JSON list = Vandra::JSON::Parse(a.body);
  const std::size_t models = gnss.antenna.AntennaTypeList.size();
  // Guards against comparing two empty lists, and makes the element 0 used at the end certain to
  // exist.
  ASSERT_GT(models, 600u);
  ASSERT_EQ(static_cast<std::size_t>(list.end() - list.begin()), models);
  for (std::size_t i = 0; i < models; ++i) {
    Vandra::JSON e = list.begin()[i];
    // Fatal, so that one shifted entry doesn't report hundreds of mismatches.
    ASSERT_EQ(e["Name"].To<std::string>(), gnss.antenna.AntennaTypeList[i].Name) << i;
  }
  // Here the circle length comes before h1, the reverse of their order in GetAntennaConfig.
  EXPECT_EQ(list.begin()[0].Members()[2].first, "Circle_Length");
  EXPECT_EQ(list.begin()[0].Members()[3].first, "Bottom_Height_h1");
}

// A refused setting answers 400 with its reason (a name unsafe in a file
// or a board line among them) and leaves the modules, the
// configuration file, the board's queue and shared memory as they were.
TEST_F(StationApi, RefusedSettingsChangeNothing) {
  // Starts from settings other than the defaults, so that a refusal that reset something would
  // show as well.
  Post("/T820ProAPI/GNSSModule/SetStation", R"({"mode": 2, "latitude": 31.5, "longitude": 121.25, "altitude": 10})");
  Post("/T820ProAPI/GNSSModule/SetAntennaConfig", "{\"AntennaTypeName\" : \"" + kTestModel +
                                                      "\", \"Bottom_Height_h0\" : 0.1, \"Circle_Length\" : 0.2, "
                                                      "\"Bottom_Height_h1\" : 0.3, \"Real_Height\" : 1.6, \"SN\" : \"X\"}");
  Take();
  mirror.clear();
  const std::string file = ReadFileBytes(config.path());
  const std::string station = Get("/T820ProAPI/GNSSModule/GetStation").body;
  const std::string antenna = Get("/T820ProAPI/GNSSModule/GetAntennaConfig").body;
  const std::string mask = Get("/T820ProAPI/GNSSModule/GetMaskAngle").body;
  const std::string model = "\"AntennaTypeName\" : \"" + kTestModel + "\", ";
  // Valid dimensions, so that a case built on them fails for the one thing it adds.
  const std::string dims = R"("Bottom_Height_h0": 0.1, "Circle_Length": 0.2, "Bottom_Height_h1": 0.3)";
  struct Case {
    const char* path;
    std::string body;
  };
  // 2.0 is refused because the mode must be an integer. A tilt height of 0.1 is shorter than the
  // circle length of 0.2, so 0.1² - 0.2² is negative and has no root. The case with a good real
  // height and a tilt height given as text shows that a request is checked whole before any of it
  // is applied.
  const Case cases[] = {
      {"SetStation", ""},
      {"SetStation", R"({"mode": "2", "latitude": 1, "longitude": 1, "altitude": 1})"},
      {"SetStation", R"({"mode": 2.0, "latitude": 1, "longitude": 1, "altitude": 1})"},
      {"SetStation", R"({"mode": 2, "latitude": 90.5, "longitude": 1, "altitude": 1})"},
      {"SetStation", R"({"mode": 2, "latitude": 1, "longitude": -180.5, "altitude": 1})"},
      {"SetStation", R"({"mode": 2, "latitude": "31", "longitude": 1, "altitude": 1})"},
      {"SetStation", R"({"mode": 2, "latitude": 1, "longitude": 1})"},
      {"SetStation", R"({"mode": 2, "latitude": 0, "longitude": 0.0, "altitude": 1})"},  // what "unset" reads as
      {"SetMaskAngle", ""},
      {"SetMaskAngle", R"({"MaskAngle": -1})"},
      {"SetMaskAngle", R"({"MaskAngle": 256})"},
      {"SetMaskAngle", R"({"MaskAngle": "10"})"},
      {"SetMaskAngle", R"({"MaskAngle": 10.5})"},
      {"SetAntennaConfig", "{" + model + R"("Circle_Length": 0.2, "Bottom_Height_h1": 0.3})"},
      {"SetAntennaConfig", "{" + model + R"("Bottom_Height_h0": "0.1", "Circle_Length": 0.2, "Bottom_Height_h1": 0.3})"},
      {"SetAntennaConfig", "{" + model + dims + R"(, "Real_Height": -1})"},
      {"SetAntennaConfig", "{" + model + dims + R"(, "Above_Ground_Height": -0.5})"},
      {"SetAntennaConfig", "{" + model + dims + R"(, "Tilt_Height": 0.1})"},
      {"SetAntennaConfig", "{" + model + dims + R"(, "Real_Height": 1.6, "Tilt_Height": "2"})"},
      {"SetAntennaConfig", "{\"AntennaTypeName\" : \"NOT-A-MODEL\", " + dims + "}"},
      {"SetAntennaConfig", "{\"AntennaTypeName\" : \"LEIAR20\\r\\nfreset\", " + dims + R"(, "Real_Height": 1})"},
      {"SetAntennaConfig", "{\"AntennaTypeName\" : \"A\x01\", " + dims + "}"},
      {"SetAntennaConfig", "{\"AntennaTypeName\" : \"" + kTestModel + "X\", " + dims + "}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body);
    const Answer a = Post(std::string("/T820ProAPI/GNSSModule/") + c.path, c.body);
    EXPECT_EQ(a.head, Head("400 Bad Request", 'o', a.body.size(), JsonType(a)));
    Vandra::JSON reply = Vandra::JSON::Parse(a.body);
    // The kind is checked first, so that a Result of another type can't pass for false.
    EXPECT_EQ(reply["Result"].Kind(), Vandra::JSON::Boolean);
    EXPECT_FALSE(reply["Result"].To<bool>());
    EXPECT_FALSE(reply["Reason"].To<std::string>().empty());
    // Checked inside the loop, so that a stray command is reported under the case that queued it.
    EXPECT_TRUE(Take().empty());
  }
  EXPECT_EQ(ReadFileBytes(config.path()), file);
  EXPECT_EQ(Get("/T820ProAPI/GNSSModule/GetStation").body, station);
  EXPECT_EQ(Get("/T820ProAPI/GNSSModule/GetAntennaConfig").body, antenna);
  EXPECT_EQ(Get("/T820ProAPI/GNSSModule/GetMaskAngle").body, mask);
  EXPECT_TRUE(mirror.empty());
}

}  // namespace
