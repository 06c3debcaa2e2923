// The start-up's housekeeping on the event loop: the web-application
// watchdog's count over scripted process lists, the heartbeat files (named
// by the local date in a zone east of UTC, first lines at once, the GGA
// sentence as it came, a restart appending), and the RTCM forwarding that
// lets only RTCM 3 frames through.

#include "Housekeeping.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "FileTree.h"
#include "GNSSFrames.h"
#include "GNSS_Module.h"
#include "LoopbackTools.h"
#include "MQTT_Platform_DidEvozazo.h"
#include "MosquittoBroker.h"
#include "NetPeer.h"
#include "VandraBridge.h"
#include "TestSupport.h"
#include "Vandra_Sysroot.h"

namespace {

using station_test::ReadFileBytes;
using Vandra_Module::GNSS_Message;
using Vandra_Module::GNSS_Message_Type;
using Vandra_Module::GNSS_Module;

// ---------------------------------------------------------------------------
// Watchdog
// ---------------------------------------------------------------------------

const char kWithJava[] =
    "UID PID PPID C STIME TTY TIME CMD\n"
    "root 412 1 3 08:00 ? 00:01:02 /usr/bin/java -jar start.jar\n"
    "root 990 988 0 08:10 ? 00:00:00 grep java\n";
const char kWithoutJava[] = "root 990 988 0 08:10 ? 00:00:00 grep java\n";

// A script of checks: 'h' the web application listed, 'm' not listed, 'f'
// the command could not start, 't' listed only after the bytes the command
// reported (left-overs in the buffer, not output).
std::string Repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

std::vector<int> RebootsAt(const std::string& script) {
  std::size_t at = 0;
  int check = 0;
  std::vector<int> reboots;
  Startup::JavaWebWatchdog watchdog(
      [&](const char* command, char* buffer) {
        EXPECT_STREQ(command, "ps -ef | grep java");
        switch (script[at++]) {
          case 'h':
            std::strcpy(buffer, kWithJava);
            return static_cast<int>(std::strlen(kWithJava));
          case 'f':
            buffer[0] = '\0';
            return -1;
          case 't':
            std::strcpy(buffer, kWithoutJava);
            std::strcat(buffer, kWithJava);
            return static_cast<int>(std::strlen(kWithoutJava));
          default:
            std::strcpy(buffer, kWithoutJava);
            return static_cast<int>(std::strlen(kWithoutJava));
        }
      },
      [&](const char* reason) {
        EXPECT_STREQ(reason, "java dead");
        reboots.push_back(check);
      });
  while (at < script.size()) {
    ++check;
    watchdog.Check();
  }
  return reboots;
}

TEST(JavaWebWatchdog, RebootsOnlyAfterMoreThanSixtyMissesInARow) {
  const struct {
    const char* name;
    std::string script;
    std::vector<int> reboots;
  } cases[] = {
      {"running", Repeat('h', 200), {}},
      {"stopped", Repeat('m', 61), {61}},
      {"stopped for good: asked again a minute later", Repeat('m', 122), {61, 122}},
      {"sixty misses are tolerated", Repeat('m', 60) + "h" + Repeat('m', 60), {}},
      {"30 one day, 31 the next", Repeat('h', 10) + Repeat('m', 30) + Repeat('h', 500) + Repeat('m', 31), {}},
      {"scattered", [] {
         std::string s;
         for (int i = 0; i < 100; ++i) s += "mmh";
         return s;
       }(),
       {}},
      {"list not readable counts", Repeat('m', 30) + Repeat('f', 31), {61}},
      {"left-over bytes are not output", Repeat('m', 60) + "t", {61}},
      {"a hit after the request starts over", Repeat('m', 61) + "h" + Repeat('m', 61), {61, 123}},
  };
  for (const auto& c : cases) EXPECT_EQ(RebootsAt(c.script), c.reboots) << c.name;
}

// ---------------------------------------------------------------------------
// Heartbeat files
// ---------------------------------------------------------------------------

class HeartbeatFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    if (tz != nullptr) oldTz_ = tz, hadTz_ = true;
    // A zone whose date differs from UTC's now: east of UTC (+14 h) from
    // 10:00 UTC on, else west (-12 h), so a name by the UTC date shows.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    offset_ = utc.tm_hour >= 10 ? 14 : -12;
    setenv("TZ", offset_ > 0 ? "<+14>-14" : "<-12>12", 1);
    tzset();
    Vandra::Sysroot() = root_.path();
  }
  void TearDown() override {
    if (hadTz_)
      setenv("TZ", oldTz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    Vandra::Sysroot().clear();
  }

  // One start of the heartbeat: its first lines, then the files written out.
  void RunOnce() {
    auto heartbeat = std::make_unique<Startup::Heartbeat>(gnss_);
    heartbeat->Open();
    ASSERT_TRUE(station_test::RunLoopUntil(
        [&] { return heartbeat->old_log_usr.file.isOpened() && heartbeat->old_log_sys.file.isOpened(); }, 10));
    heartbeat.reset();
  }

  // The day's file by the zone's date, independently of the code.
  std::string DayFile(std::time_t at, const char* suffix) const {
    const std::time_t shifted = at + offset_ * 3600;
    std::tm utc{};
    gmtime_r(&shifted, &utc);
    char name[16];
    std::strftime(name, sizeof name, "%Y%m%d", &utc);
    return root_.path() + "/mnt/mmc/mmcblk0/log/" + name + suffix;
  }

  station_test::LoopTicker ticker_;
  station_test::TempDir root_{"heartbeat-root"};
  GNSS_Module gnss_;
  std::string oldTz_;
  bool hadTz_ = false;
  int offset_ = 0;
};

TEST_F(HeartbeatFiles, FirstLinesAtOnceThenGgaAndARestartAppends) {
  const std::time_t before = std::time(nullptr);
  RunOnce();
  gnss_.GGA.raw = "$GPGGA,080000.00,3959.0000,N,11619.0000,E,1,12,0.8,50.0,M,-9.0,M,,*5C\r\n";
  RunOnce();
  const std::time_t after = std::time(nullptr);
  if (DayFile(before, "") != DayFile(after, "")) GTEST_SKIP() << "the local day changed during the test";

  const std::string user = ReadFileBytes(DayFile(before, "_usr.log"));
  const std::string system = ReadFileBytes(DayFile(before, "_sys.log"));
  const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";
  // Before any GGA the time and the blank stand alone; the next start goes
  // on at the end of the same file.
  EXPECT_TRUE(std::regex_match(user, std::regex(stamp + " " + stamp + R"( \$GPGGA,080000\.00,.*\*5C\r\n)")))
      << user;
  EXPECT_TRUE(std::regex_match(system, std::regex("(" + stamp + R"( Running \d+s \r\n){2})"))) << system;

  // The stamp is the zone's local time.
  std::tm local{};
  const std::time_t shifted = before + offset_ * 3600;
  gmtime_r(&shifted, &local);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &local);
  EXPECT_EQ(user.substr(0, 10), day);
}

// Across a midnight on a clock the test sets: every line goes into the file
// named after its own local date, whether the zone's midnight comes with
// the recorders' split (UTC), before it (east) or after it (west), and also
// when the split reads a clock a few milliseconds behind the moment it
// fires.
TEST_F(HeartbeatFiles, EachLineGoesIntoTheFileOfItsDateAcrossMidnight) {
  // The recorders split at 2026-12-17 00:00:00 UTC.
  const double split = static_cast<double>(Vandra::TimePoint::FromUTC(2026, 12, 17, 0, 0, 0, 0).Timestamp());
  struct Event {
    double at;              // seconds from the split
    bool splits = false;    // the split timer fires first
    double behind = 0;      // what the clock lags the split by
  };
  struct Case {
    const char* name;
    const char* tz;
    std::vector<Event> events;  // the first opens the heartbeat
  };
  const double hour = 3600;
  const std::vector<Case> cases = {
      {"UTC", "UTC0", {{-60}, {-0.004}, {0.004, true}, {60.004}}},
      {"UTC, the split reads the day before", "UTC0", {{-60}, {-0.004}, {0.004, true, 0.008}, {30}, {90}}},
      {"east: the local day begins 8 h before the split", "<+08>-8",
       {{-8 * hour - 60}, {-8 * hour + 0.004}, {-60}, {0.004, true}, {60}}},
      {"west: the split comes 5 h before the local day", "<-05>5",
       {{-60}, {0.004, true}, {60}, {5 * hour - 0.004}, {5 * hour + 0.004}, {5 * hour + 60}}},
  };
  gnss_.GGA.raw = "$GPGGA,235900.00,3959.0000,N,11619.0000,E,1,12,0.8,50.0,M,-9.0,M,,*5C\r\n";
  const std::regex stamp(R"((\d{4})-(\d\d)-(\d\d) \d\d:\d\d:\d\d)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("TZ", c.tz, 1);
    tzset();
    station_test::TempDir root("heartbeat-midnight");
    Vandra::Sysroot() = root.path();
    double now = split + c.events.front().at;
    auto heartbeat = std::make_unique<Startup::Heartbeat>(gnss_);
    heartbeat->Clock = [&now] { return Vandra::TimePoint(now); };
    heartbeat->Open();
    ASSERT_TRUE(station_test::RunLoopUntil(
        [&] { return heartbeat->old_log_usr.file.isOpened() && heartbeat->old_log_sys.file.isOpened(); }, 10));
    for (std::size_t i = 1; i < c.events.size(); ++i) {
      const Event& e = c.events[i];
      if (e.splits) {
        now = split + e.at - e.behind;
        heartbeat->old_log_sys.timer.ExpireEvent_Callback(1);
        heartbeat->old_log_usr.timer.ExpireEvent_Callback(1);
      }
      now = split + e.at;
      heartbeat->Beat();
    }
    heartbeat.reset();  // writes the files out

    // Each file holds only lines of its own date, and all of them.
    const std::string folder = root.path() + "/mnt/mmc/mmcblk0/log/";
    std::map<std::string, std::size_t> lines;
    for (const std::string& name : station_test::Entries(folder)) {
      const std::string text = ReadFileBytes(folder + name);
      for (auto m = std::sregex_iterator(text.begin(), text.end(), stamp); m != std::sregex_iterator(); ++m) {
        EXPECT_EQ((*m)[1].str() + (*m)[2].str() + (*m)[3].str(), name.substr(0, 8)) << name << ": " << m->str();
        ++lines[name];
      }
    }
    EXPECT_EQ(lines.size(), 4u) << "both dates have their two files";
    std::size_t user = 0, system = 0;
    for (const auto& file : lines) (file.first.find("_usr") != std::string::npos ? user : system) += file.second;
    EXPECT_EQ(user, c.events.size());
    EXPECT_EQ(system, c.events.size());
    EXPECT_TRUE(lines.count("20261216_sys.log") && lines.count("20261217_sys.log") &&
                lines.count("20261216_usr.log") && lines.count("20261217_usr.log"));
  }
}

// ---------------------------------------------------------------------------
// RTCM to the monitoring platform
// ---------------------------------------------------------------------------

class PublishedMessage : public GNSS_Message {
 public:
  PublishedMessage(GNSS_Message_Type::Type kind, std::string bytes) {
    messageType.type = kind;
    raw = std::move(bytes);
  }
  int decode(unsigned char) override { return 0; }
};

TEST(RtcmToPlatform, OnlyRtcm3FramesAreForwardedWhole) {
  station_test::LoopTicker ticker;
  GNSS_Module gnss;
  std::vector<std::string> forwarded;
  Startup::Subscribe_RTCM_To_Platform(gnss, [&](const std::string& frame) { forwarded.push_back(frame); });

  const std::string rtcm("\xD3\x00\x02\x3E\xD0\x01\x02\x03", 8);
  const struct {
    GNSS_Message_Type::Type kind;
    std::string bytes;
  } published[] = {
      {GNSS_Message_Type::NMEA, "$GPGGA,1*00\r\n"},
      {GNSS_Message_Type::RTCM3, rtcm},
      {GNSS_Message_Type::Novatel, std::string("\xAA\x44\x12\x1C", 4)},
      {GNSS_Message_Type::CMR, std::string("\x02\x00\x93", 3)},
      {GNSS_Message_Type::RTCM2, std::string("\x66\x40", 2)},
      {GNSS_Message_Type::RTCM3, rtcm + rtcm},
  };
  for (const auto& p : published) {
    PublishedMessage message(p.kind, p.bytes);
    gnss.MessagePublisher.Publish(&message);
  }
  EXPECT_EQ(forwarded, (std::vector<std::string>{rtcm, rtcm + rtcm}));
}

// Bytes from the board, decoded by the receiver module, reach a real broker
// through the subscription and the platform module; the CMR and NMEA frames
// between them never do.
TEST(RtcmToPlatform, DecodedBoardFramesReachTheBroker) {
  station_test::LoopTicker ticker;
  station_test::MosquittoBroker broker;
  ASSERT_TRUE(broker.ok()) << broker.Log();
  auto sub = broker.Subscribe("$dp", 2);  // the status point and one frame
  ASSERT_NE(sub, nullptr) << broker.Log();

  Vandra_Module::MQTT_Platform_DidEvozazo platform;
  platform.Init();
  station_test::PointPlatformAt(platform, broker);
  platform.Change();
  glo_geomqtt = &platform;

  GNSS_Module gnss;
  Startup::Subscribe_RTCM_To_Platform(gnss);
  const std::string frame = station_test::RTCM3Frame(station_test::RTCM3Payload(1077, 40));
  const std::string cmr = station_test::CMRFrame(0x93, std::string(20, '\x11'));
  const std::string bytes = station_test::NMEASentence("GPGGA,080000.00,3959.0,N,11619.0,E,1,12,0.8,50.0,M,-9.0,M,,") +
                            cmr + frame;
  gnss.Decode_Optimized(bytes.data(), bytes.size());
  const bool done = station_test::RunChild(*sub, 30);
  glo_geomqtt = nullptr;
  ASSERT_TRUE(done);
  EXPECT_EQ(sub->ExitCode(), 0) << sub->Output();

  const std::string hex = station_test::LowerHex(frame);
  std::string out = sub->Output();
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(out.find(hex + "\n"), std::string::npos) << out;
}

}  // namespace
