// The monitoring-platform reporter: its data points byte for byte, its
// settings section, and the whole road to a real broker (Debian's
// mosquitto, user and password required) read back with mosquitto_sub.

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "GNSSFrames.h"
#include "GNSS_NMEAMessage.h"
#include "LogCapture.h"
#include "LogCount.h"
#include "LoopTestSupport.h"
#include "LoopbackTools.h"
#include "MQTT_Platform_DidEvozazo.h"
#include "MosquittoBroker.h"
#include "NetPeer.h"
#include "TestSupport.h"
#include "Vandra_JSON.h"

using station_test::CountLines;
using station_test::FileLines;
using station_test::kBackoffAttempts;
using station_test::kBackoffWindow;
using station_test::TenthOfTheWaits;
using station_test::LogCapture;
using station_test::ReadAll;
using station_test::RunLoopUntil;
using station_test::TestListener;
using station_test::WriteSome;
using Vandra_Module::MQTT_Geo_L1_JS;
using Vandra_Module::MQTT_Geo_RTCM;
using Vandra_Module::MQTT_Geo_RTU;
using Vandra_Module::MQTT_Geo_RTU_Values;
using Vandra_Module::MQTT_Platform_DidEvozazo;

namespace {

// The JSON text of a type-1 or type-3 payload, after checking its frame;
// `bytes` receives what a type-3 payload carries behind it.
std::string PayloadJson(const std::string& payload, int form, std::string* bytes = nullptr) {
  EXPECT_GE(payload.size(), 3u);
  if (payload.size() < 3) return "";
  EXPECT_EQ(payload[0], static_cast<char>(form));
  const std::size_t n = static_cast<uint8_t>(payload[1]) * 256u + static_cast<uint8_t>(payload[2]);
  EXPECT_GE(payload.size(), 3 + n);
  const std::string json = payload.substr(3, n);
  if (form == 1) {
    EXPECT_EQ(payload.size(), 3 + n);
  } else if (payload.size() >= 5 + n) {
    const std::size_t m = static_cast<uint8_t>(payload[3 + n]) * 256u + static_cast<uint8_t>(payload[4 + n]);
    EXPECT_EQ(payload.size(), 5 + n + m);
    if (bytes != nullptr) *bytes = payload.substr(5 + n);
  } else {
    ADD_FAILURE() << "type-3 payload without its byte count";
  }
  return json;
}

std::string FromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

Vandra_Module::GNSS_GPGGAMessage Gga(const std::string& body) {
  const auto frames = station_test::FrameAll<Vandra_Module::GNSS_NMEAMessage>(station_test::NMEASentence(body));
  EXPECT_EQ(frames.size(), 1u);
  return frames.empty() ? Vandra_Module::GNSS_GPGGAMessage() : Vandra_Module::GNSS_GPGGAMessage(frames.front());
}

const char kFix[] = "GPGGA,123456.50,3030.0000,S,12015.0000,W,4,12,0.8,45.123,M,-20.5,M,1.7,0042";
const char kNoFix[] = "GPGGA,123456.50,3030.0000,S,12015.0000,W,0,00,99.9,,M,,M,,";

// A reporter whose configuration file lives in a folder of the test's own.
class PlatformTest : public station_test::ClientLoopTest {
 protected:
  void SetUp() override {
    ClientLoopTest::SetUp();
    Vandra::Module_Config::Dafault_Filename() = dir.file("Config.json");
  }
  void TearDown() override { Vandra::Module_Config::Dafault_Filename().clear(); }

  void WriteSection(const std::string& section) {
    std::ofstream(dir.file("Config.json")) << "{\"MQTT_Platform_DidEvozazo\":" << section << "}\n";
  }

  station_test::TempDir dir{"mqtt-platform"};
};

}  // namespace

TEST(MqttGeoData, PointLayouts) {
  // Every value given, in the platform's member order.
  const MQTT_Geo_RTU rtu("ST01", 1, 2, 3, 4, 5.5f, 6.0, -7.25, 8, 9, 10, "V4.0.2");
  EXPECT_EQ(rtu.Topic, "$dp");
  EXPECT_EQ(static_cast<uint8_t>(rtu.raw[0]), 0x30);
  EXPECT_EQ(PayloadJson(rtu.Payload, 1),
            "{\"ST01\" : {\"S1_ZT_1\" : {\"ext_power_volt\" : 1,\"solar_volt\" : 2,\"battery_dump_energy\" : 3,\"temp\" : 4,"
            "\"humidity\" : 5.5,\"lon\" : \"6.00000000\",\"lat\" : \"-7.25000000\",\"signal_4g\" : 8,\"signal_NB\" : 9,"
            "\"signal_bd\" : 10,\"sw_version\" : \"V4.0.2\",\"sensor_state\" : {\"L1_JS_1\" : 0,\"L1_LF_1\" : 0,\"L3_YL_1\" : 0,"
            "\"L1_JZ_1\" : 0,\"L1_GP_1\" : 0}}}}");

  // What the station does not know is left out.
  MQTT_Geo_RTU_Values some;
  some.temp = 31;
  some.lat = 30.5;
  some.lon = 120.25;
  EXPECT_EQ(PayloadJson(MQTT_Geo_RTU("ST01", some).Payload, 1),
            "{\"ST01\" : {\"S1_ZT_1\" : {\"temp\" : 31,\"lon\" : \"120.25000000\",\"lat\" : \"30.50000000\",\"sensor_state\" : "
            "{\"L1_JS_1\" : 0,\"L1_LF_1\" : 0,\"L3_YL_1\" : 0,\"L1_JZ_1\" : 0,\"L1_GP_1\" : 0}}}}");

  EXPECT_EQ(PayloadJson(MQTT_Geo_L1_JS("ST01", 1, 2, 3).Payload, 1), "{\"ST01\" : {\"L1_JS_1\" : \"1.000,2.000,3.000\"}}");

  // Type 3: 03, the JSON length, the JSON, 00 14, the 20 bytes.
  const std::string frame = station_test::RTCM3Frame(station_test::RTCM3Payload(1005, 14));
  ASSERT_EQ(frame.size(), 20u);
  const long long before = std::time(nullptr);
  const MQTT_Geo_RTCM rtcm("ST01", frame);
  const long long after = std::time(nullptr);
  std::string carried;
  const std::string json = PayloadJson(rtcm.Payload, 3, &carried);
  EXPECT_EQ(carried, frame);
  EXPECT_EQ(rtcm.Payload.substr(3 + json.size(), 2), std::string("\x00\x14", 2));
  Vandra::JSON doc = Vandra::JSON::Parse(json);
  const long long at = doc["at"].To<long long>();
  EXPECT_TRUE(at >= before && at <= after) << json;
  EXPECT_EQ(json, "{\"did\" : \"ST01\",\"ds_id\" : \"S1_ZT_1\",\"at\" : " + std::to_string(at) +
                      ",\"desc\" : \"GNSS-RTCM-Data\"}");
}

// The per-frame packet, written into a reused buffer, is the packet the
// message classes build, byte for byte: frames around the one-byte to
// two-byte step of the remaining length and the longest frame, one after
// another into the same buffer (a longer packet before must leave nothing).
TEST(MqttGeoData, RtcmPacketIntoAReusedBufferIsThePacketOfTheClasses) {
  const Vandra::JSON head = MQTT_Geo_RTCM::GetJSON("ST01", 1700000000);
  std::string packet;
  for (int payload : {1023, 14, 20, 40, 60, 200, 2}) {
    const std::string frame = station_test::RTCM3Frame(station_test::RTCM3Payload(1005, payload));
    const Vandra_Module::MQTT_Publish_Message reference(Vandra_Module::MQTT_Geo_Topic,
                                                        Vandra_Module::MQTT_Geo_DataThree::Encode_DataThree(head, frame));
    MQTT_Geo_RTCM::EncodePacket(head.dumpMinify(), frame, packet);
    EXPECT_EQ(packet, reference.raw) << "payload " << payload;
  }
}

// The position comes from a GGA with a fix; without shared segments (none
// in this process) and without a fix the station knows nothing else.
TEST(MqttGeoData, StationValuesFromTheLatestGga) {
  MQTT_Platform_DidEvozazo reporter;
  Vandra_Module::GNSS_GPGGAMessage gga = Gga(kFix);
  reporter.GNSSValues_Callback = [&](MQTT_Geo_RTU_Values& v) { MQTT_Platform_DidEvozazo::GGAValues(gga, v); };
  MQTT_Geo_RTU_Values v = reporter.StationValues();
  ASSERT_TRUE(v.lat && v.lon);
  EXPECT_DOUBLE_EQ(*v.lat, -30.5);
  EXPECT_DOUBLE_EQ(*v.lon, -120.25);
  EXPECT_FALSE(v.temp || v.battery_dump_energy || v.signal_4g || v.sw_version || v.ext_power_volt ||
               v.solar_volt || v.humidity || v.signal_NB || v.signal_bd);

  for (const char* body : {kNoFix, "GPGGA,123456.50,3030.0000,S"}) {
    gga = Gga(body);
    v = reporter.StationValues();
    EXPECT_FALSE(v.lat || v.lon) << body;
  }
}

TEST_F(PlatformTest, SettingsSectionAndDefaults) {
  LogCapture log;
  {
    // No section: defaults, nothing opens, RTCM frames are dropped.
    MQTT_Platform_DidEvozazo reporter;
    reporter.Init();
    EXPECT_FALSE(reporter.Enable);
    EXPECT_EQ(reporter.Host, "127.0.0.1");
    EXPECT_EQ(reporter.Port, 1883);
    EXPECT_EQ(reporter.UploadInterval, 60.0f);
    EXPECT_EQ(reporter.MqttClient.name, "MQTT_DidEvozazo_Client");
    EXPECT_FALSE(reporter.MqttClient.isOpened());
    EXPECT_FALSE(reporter.UploadTimer.isOpened());
    reporter.Send_RTCM("\xD3\x00\x00");
    EXPECT_TRUE(reporter.MqttClient.send_buffer.empty());
  }
  const std::string text = station_test::ReadFileBytes(dir.file("Config.json"));
  EXPECT_NE(text.find("\"MQTT_Platform_DidEvozazo\" : {\n    \"Enable\" : false,\n    \"Host\" : \"127.0.0.1\",\n"
                      "    \"Port\" : 1883,\n    \"ClientID\" : \"\",\n    \"Username\" : \"\",\n    \"Password\" : \"\",\n"
                      "    \"UploadInterval\" : 60\n  }"),
            std::string::npos)
      << text;

  // A fractional interval is taken in whole seconds; the password is in
  // the file (owner-only) but in no log line.
  Vandra::Module_Config::Configs().clear();
  WriteSection("{\"Host\" : \"broker.example\",\"Port\" : 8883,\"ClientID\" : \"ST01\",\"Username\" : \"u\","
               "\"Password\" : \"Pa55word!\",\"UploadInterval\" : 30.5}");
  MQTT_Platform_DidEvozazo reporter;
  reporter.Init();
  EXPECT_EQ(reporter.Host, "broker.example");
  EXPECT_EQ(reporter.Port, 8883);
  EXPECT_EQ(reporter.ClientID, "ST01");
  EXPECT_EQ(reporter.Password, "Pa55word!");
  EXPECT_EQ(reporter.UploadInterval, 30.0f);
  EXPECT_GE(CountLines(log, "LoadConfig "), 2);

  // An interval no timer can take leaves the default.
  for (const char* bad : {"-5", "1e300"}) {
    Vandra::Module_Config::Configs().clear();
    WriteSection(std::string("{\"UploadInterval\":") + bad + "}");
    MQTT_Platform_DidEvozazo odd;
    odd.Load();
    EXPECT_EQ(odd.UploadInterval, 60.0f) << bad;
  }
  EXPECT_EQ(CountLines(log, "out of range, 60 s used"), 2);
  for (const std::string& line : log.Bodies()) EXPECT_EQ(line.find("Pa55word!"), std::string::npos) << line;
}

// Against a broker of the test's own: the first tick at once, another at
// each Change without a reconnect, an interval of 0 ticking once, and a
// disabled reporter closing the connection without a DISCONNECT.
TEST_F(PlatformTest, TicksFollowChangesOnOneConnection) {
  TestListener broker;
  WriteSection("{\"Enable\" : true,\"Port\" : " + std::to_string(broker.port()) +
               ",\"ClientID\" : \"ST01\",\"UploadInterval\" : 3600}");
  MQTT_Platform_DidEvozazo reporter;
  reporter.Init();
  int fd = -1;
  Vandra::Message_Decoder<Vandra_Module::MQTT_Message> in;
  int publications = 0;
  auto packets = [&] {
    in.add(ReadAll(fd));
    while (in.any()) publications += in.get().Packet_Type == Vandra_Module::MQTT_PUBLISH;
    return publications;
  };
  ASSERT_TRUE(RunLoopUntil([&] {
    if (fd < 0) fd = broker.TryAccept();
    if (fd >= 0) in.add(ReadAll(fd));
    return in.any();
  }, 5));
  EXPECT_EQ(in.get().Packet_Type, Vandra_Module::MQTT_CONNECT);
  ASSERT_EQ(WriteSome(fd, std::string("\x20\x02\x00\x00", 4)), 4u);
  ASSERT_TRUE(RunLoopUntil([&] { return packets() == 1; }, 5));

  reporter.UploadInterval = 3599;
  reporter.Change();
  ASSERT_TRUE(RunLoopUntil([&] { return packets() == 2; }, 5));
  reporter.UploadInterval = 0;
  reporter.Change();
  ASSERT_TRUE(RunLoopUntil([&] { return packets() == 3 && !reporter.UploadTimer.isOpened(); }, 5));
  EXPECT_LT(broker.TryAccept(), 0) << "no second connection";
  EXPECT_TRUE(reporter.MqttClient.isConnected());

  reporter.Enable = false;
  reporter.Change();
  bool closed = false;
  in.add(ReadAll(fd, &closed));
  EXPECT_TRUE(closed);
  EXPECT_FALSE(in.any()) << "no DISCONNECT, no further tick";
  EXPECT_TRUE(in.buffer.empty());
  EXPECT_FALSE(reporter.MqttClient.isOpened());
  EXPECT_FALSE(reporter.UploadTimer.isOpened());
  ::close(fd);
}

// The whole road: the reporter logs in to mosquitto with user and password
// and publishes its status point and a forwarded RTCM frame on "$dp", which
// mosquitto_sub reads back.
TEST_F(PlatformTest, ReportsToARealBroker) {
  station_test::MosquittoBroker broker;
  ASSERT_TRUE(broker.ok()) << broker.Log();
  auto sub = broker.Subscribe("$dp", 2);
  ASSERT_NE(sub, nullptr) << broker.Log();

  WriteSection("{\"Enable\" : true,\"Port\" : " + std::to_string(broker.port()) + ",\"ClientID\" : \"ST01\",\"Username\" : \"" +
               broker.user() + "\",\"Password\" : \"" + broker.password() + "\",\"UploadInterval\" : 3600}");
  MQTT_Platform_DidEvozazo reporter;
  const Vandra_Module::GNSS_GPGGAMessage gga = Gga(kFix);
  reporter.GNSSValues_Callback = [&](MQTT_Geo_RTU_Values& v) { MQTT_Platform_DidEvozazo::GGAValues(gga, v); };
  reporter.Init();
  const std::string frame = station_test::RTCM3Frame(station_test::RTCM3Payload(1077, 40));
  reporter.Send_RTCM(frame);
  ASSERT_TRUE(station_test::RunChild(*sub, 30));
  EXPECT_EQ(sub->ExitCode(), 0) << sub->Output();

  std::vector<std::string> payloads;
  std::string out = sub->Output();
  for (std::size_t lf = out.find('\n'); lf != std::string::npos; lf = out.find('\n')) {
    payloads.push_back(FromHex(out.substr(0, lf)));
    out.erase(0, lf + 1);
  }
  ASSERT_EQ(payloads.size(), 2u) << sub->Output();
  // The frame was forwarded before the first tick ran.
  std::string carried;
  EXPECT_NE(PayloadJson(payloads[0], 3, &carried).find("\"did\" : \"ST01\""), std::string::npos);
  EXPECT_EQ(carried, frame);
  EXPECT_EQ(PayloadJson(payloads[1], 1),
            "{\"ST01\" : {\"S1_ZT_1\" : {\"lon\" : \"-120.25000000\",\"lat\" : \"-30.50000000\",\"sensor_state\" : "
            "{\"L1_JS_1\" : 0,\"L1_LF_1\" : 0,\"L3_YL_1\" : 0,\"L1_JZ_1\" : 0,\"L1_GP_1\" : 0}}}}");
}

// A broker that refuses the login: the refusal is logged once without the
// password, nothing is published, and the broker is asked a few times in
// what stands for 30 s of a station.
TEST_F(PlatformTest, BrokerRefusesTheLogin) {
  station_test::MosquittoBroker broker;
  ASSERT_TRUE(broker.ok()) << broker.Log();
  WriteSection("{\"Enable\":true,\"Port\":" + std::to_string(broker.port()) +
               ",\"ClientID\":\"ST01\",\"Username\":\"station\",\"Password\":\"Wr0ngPass\",\"UploadInterval\":3600}");
  LogCapture log;
  MQTT_Platform_DidEvozazo reporter;
  TenthOfTheWaits(reporter.MqttClient.backoff);
  reporter.Init();
  Vandra::AsyncStream::IO::Get_Golbal_Epoll()->RunFor(kBackoffWindow);
  EXPECT_GE(reporter.MqttClient.backoff.failures(), 3) << "it keeps asking";
  EXPECT_LE(reporter.MqttClient.backoff.failures(), kBackoffAttempts);
  EXPECT_EQ(CountLines(log, "] login refused: CONNACK ERROR Code:5; next attempt in"), 1);
  EXPECT_EQ(FileLines(log, "login refused"), 1) << "the later refusals are counted";
  EXPECT_FALSE(reporter.MqttClient.logined);
  EXPECT_EQ(broker.Log().find("Received PUBLISH"), std::string::npos);
  EXPECT_NE(broker.Log().find("not authorised"), std::string::npos);
  for (const LogCapture::Line& line : log.Lines()) {
    EXPECT_EQ(line.console.find("Wr0ngPass"), std::string::npos) << line.console;
  }
}

// New broker settings on a live session take effect at once: the old
// connection ends and the new CONNECT arrives on the new port, then again
// for a new user alone. A change after a refusal connects at once, with no
// wait that the refusal earned.
TEST_F(PlatformTest, NewBrokerSettingsTakeEffectOnTheLiveSessionAtOnce) {
  TestListener first, second;
  ASSERT_TRUE(first.ok() && second.ok());
  WriteSection("{\"Enable\":true,\"Port\":" + std::to_string(first.port()) +
               ",\"ClientID\":\"ST01\",\"Username\":\"user-one\",\"Password\":\"pw-one\",\"UploadInterval\":3600}");
  MQTT_Platform_DidEvozazo reporter;
  reporter.Init();
  // A refusal would hold the next attempt for a minute.
  reporter.MqttClient.reconnect_interval = 60;

  int fd = -1;
  // The next connection's first packet, which must be the CONNECT of these
  // values.
  auto nextConnect = [&](TestListener& broker, const std::string& user, const std::string& password) {
    if (fd >= 0) ::close(fd);
    fd = -1;
    Vandra::Message_Decoder<Vandra_Module::MQTT_Message> in;
    if (!RunLoopUntil([&] {
          if (fd < 0) fd = broker.TryAccept();
          if (fd >= 0) in.add(ReadAll(fd));
          return in.any();
        }, 10))
      return false;
    const Vandra_Module::MQTT_Message packet = in.get();
    EXPECT_EQ(packet.raw, Vandra_Module::MQTT_CONNECT_Message("ST01", user, password).raw);
    return packet.Packet_Type == Vandra_Module::MQTT_CONNECT;
  };
  auto answer = [&](char code) {
    return WriteSome(fd, std::string("\x20\x02\x00", 3) + code) == 4;
  };
  auto ended = [&] {
    bool closed = false;
    RunLoopUntil([&] { ReadAll(fd, &closed); return closed; }, 10);
    return closed;
  };

  ASSERT_TRUE(nextConnect(first, "user-one", "pw-one"));
  ASSERT_TRUE(answer(0));
  ASSERT_TRUE(RunLoopUntil([&] { return reporter.MqttClient.logined; }, 10));

  reporter.Port = second.port();
  reporter.Change();
  EXPECT_TRUE(ended()) << "the old broker is left";
  ASSERT_TRUE(nextConnect(second, "user-one", "pw-one"));
  ASSERT_TRUE(answer(0));
  ASSERT_TRUE(RunLoopUntil([&] { return reporter.MqttClient.logined; }, 10));

  reporter.Username = "user-two";
  reporter.Change();
  EXPECT_TRUE(ended());
  ASSERT_TRUE(nextConnect(second, "user-two", "pw-one"));
  ASSERT_TRUE(answer(5));
  EXPECT_TRUE(ended()) << "the refused session ends";

  reporter.Password = "pw-two";
  reporter.Change();
  ASSERT_TRUE(nextConnect(second, "user-two", "pw-two")) << "no wait after the change";
  ASSERT_TRUE(answer(0));
  ASSERT_TRUE(RunLoopUntil([&] { return reporter.MqttClient.logined; }, 10));
  EXPECT_LT(first.TryAccept(), 0) << "nothing goes back to the old broker";
  ::close(fd);
}

// While no session stands (mosquitto refuses the password with CONNACK 5,
// or no broker listens on the port) the points the reporter makes are held,
// not sent and not logged as published; the corrected setting logs in at
// once without an error line. The held points then reach the broker first,
// oldest first; when the port changed they were meant for the old one and
// are dropped.
TEST_F(PlatformTest, NothingIsPublishedWhileNoSessionStandsAndACorrectionLogsInCleanly) {
  station_test::MosquittoBroker broker;
  ASSERT_TRUE(broker.ok()) << broker.Log();
  struct Case {
    const char* what;
    int port;
    std::string password;
    bool held_kept;
  };
  const std::vector<Case> cases = {
      {"refused login", broker.port(), "Wr0ngPass", true},
      {"no broker", station_test::FreePort(), broker.password(), false},
  };
  const std::string frame = station_test::RTCM3Frame(station_test::RTCM3Payload(1077, 40));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Vandra::Module_Config::Configs().clear();
    const std::string id = std::string("ST-") + (c.held_kept ? "refused" : "absent");
    WriteSection("{\"Enable\":true,\"Port\":" + std::to_string(c.port) + ",\"ClientID\":\"" + id +
                 "\",\"Username\":\"" + broker.user() + "\",\"Password\":\"" + c.password +
                 "\",\"UploadInterval\":3600}");
    LogCapture log;
    MQTT_Platform_DidEvozazo reporter;
    TenthOfTheWaits(reporter.MqttClient.backoff);
    reporter.Init();
    // The receiver's RTCM frames keep coming meanwhile.
    int forwarded = 0;
    ASSERT_TRUE(RunLoopUntil([&] {
      if (forwarded < 100) {
        reporter.Send_RTCM(frame);
        ++forwarded;
      }
      return reporter.MqttClient.backoff.failures() >= 3;
    }, 20));
    EXPECT_GT(forwarded, 3);
    EXPECT_EQ(CountLines(log, "Publish"), 0) << "nothing logged as published";
    EXPECT_FALSE(reporter.MqttClient.logined);
    EXPECT_EQ(broker.Log().find("Received PUBLISH from " + id), std::string::npos);
    // The frames and the status point of the first tick.
    EXPECT_EQ(reporter.MqttClient.Held(), static_cast<std::size_t>(forwarded + 1));

    auto sub = broker.Subscribe("$dp", 1);
    ASSERT_NE(sub, nullptr) << broker.Log();
    const std::size_t changed_at = log.Lines().size();
    reporter.Port = broker.port();
    reporter.Password = broker.password();
    reporter.Change();
    ASSERT_TRUE(RunLoopUntil([&] { return reporter.MqttClient.logined; }, 10));
    ASSERT_TRUE(station_test::RunChild(*sub, 30));
    // The first point out is the oldest held: the first frame forwarded, or
    // the status point of the tick that the change itself ran.
    const std::string first = FromHex(sub->Output().substr(0, sub->Output().find('\n')));
    std::string carried;
    const std::string json = PayloadJson(first, c.held_kept ? 3 : 1, &carried);
    EXPECT_NE(json.find("\"" + id + "\""), std::string::npos) << sub->Output();
    if (c.held_kept) EXPECT_EQ(carried, frame);
    ASSERT_TRUE(broker.AwaitLog("Received PUBLISH from " + id));
    const std::vector<LogCapture::Line> lines = log.Lines();
    for (std::size_t i = changed_at; i < lines.size(); ++i) {
      EXPECT_LT(lines[i].level, 400) << lines[i].file;
      EXPECT_EQ(lines[i].file.find("ERROR"), std::string::npos) << lines[i].file;
    }
    const int held = c.held_kept ? forwarded + 2 : 1;
    EXPECT_EQ(CountLines(log, "held while no session stood: " + std::to_string(held) + " publications"), 1);
    EXPECT_EQ(FileLines(log, "held while"), 0) << "none was dropped for the bound";
    // From now on each publication has its routine line, for the console.
    reporter.Send_RTCM(frame);
    EXPECT_EQ(CountLines(log, "] Publish "), 1);
    EXPECT_EQ(FileLines(log, "Publish"), 0);
    reporter.Enable = false;
    reporter.Change();
  }
}
