// The caster's source table describes what it casts: per mount point the
// messages and intervals its source sent, completed by the filter of the
// upload that feeds it, the systems and format they imply, the station's
// position and the credential asked, as NTRIP STR records of 19 fields.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BoardSimulator.h"
#include "CasterStart.h"
#include "FilterClock.h"
#include "GNSSFrames.h"
#include "GNSS_Filter_Preset.h"
#include "GNSS_Message_Name.h"
#include "GNSS_Module.h"
#include "LoopTestSupport.h"
#include "LoopbackTools.h"
#include "NtripCaster.h"
#include "NtripServer.h"
#include "NtripStreamFacts.h"
#include "TempConfigFile.h"
#include "TestSupport.h"
#include "Vandra_TimePoint.h"
#include "Vandra_Utilities_Calc.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> out(1);
  for (char c : text) {
    if (c == separator)
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

std::vector<std::string> Fields(const std::string& line) { return Split(line, ';'); }

// The STR lines of a source-table answer (without their CR LF), keyed by
// mount point.
std::map<std::string, std::vector<std::string>> StrLines(const std::string& answer) {
  std::map<std::string, std::vector<std::string>> out;
  std::size_t at = answer.find("\r\n\r\n");
  while (at != std::string::npos && at < answer.size()) {
    const std::size_t end = answer.find("\r\n", at);
    if (end == std::string::npos) break;
    const std::string line = answer.substr(at, end - at);
    if (line.rfind("STR;", 0) == 0) out[Fields(line)[1]] = Fields(line);
    at = end + 2;
  }
  return out;
}

GNSSMessage_Filter Filter(const std::vector<std::pair<int, double>>& rtcm) {
  GNSSMessage_Filter filter;
  for (const auto& [number, interval] : rtcm) filter.want(GNSS_Message_Name::RTCM3(number), interval);
  return filter;
}

GNSSMessage_Filter Sentences(const std::vector<std::string>& names) {
  GNSSMessage_Filter filter;
  for (const std::string& name : names) filter.want(GNSS_Message_Name::Sentence(name), 1);
  return filter;
}

class CasterSourceTable : public ClientLoopTest {
 protected:
  void SetUp() override {
    ClientLoopTest::SetUp();
    GNSS_Message_Type::Init();
  }
  void TearDown() override {
    for (auto& upload : uploads) {
      upload->Enable = false;
      upload->Change();
    }
    for (int fd : fds) ::close(fd);
    caster.Enable = false;
    caster.Change();
  }

  NtripServer& Upload(int index, NtripVersion version, const std::string& mount, GNSSMessage_Filter filter) {
    uploads.emplace_back(new NtripServer(index, &module));
    NtripServer& upload = *uploads.back();
    upload.Init();
    upload.Enable = true;
    upload.Port = caster.Port;
    upload.ntripVersion = version;
    upload.MountPoint = mount;
    upload.Username = "station";
    upload.Password = "pw";
    upload.filter = std::move(filter);
    upload.Change();
    caster.uploads.push_back(&upload);
    return upload;
  }

  // Frames as the board sends them.
  void Feed(const std::string& bytes) {
    for (char c : bytes) module.Decode_Optimized(static_cast<unsigned char>(c));
  }

  // The answer to "GET / " (of NTRIP 1.0 or 2.0), read to the end of the
  // connection.
  std::string Table(bool version2 = false) {
    const int fd = ConnectLoopback(caster.Port);
    fds.push_back(fd);
    WriteSome(fd, version2 ? "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nNtrip-Version: Ntrip/2.0\r\nUser-Agent: NTRIP "
                             "test\r\n\r\n"
                           : "GET / HTTP/1.0\r\nUser-Agent: NTRIP test\r\n\r\n");
    bool ended = false;
    return ReadToEnd(fd, ended);
  }

  TempConfigFile config;
  GNSS_Module module;
  NtripCaster caster;
  std::vector<std::unique_ptr<NtripServer>> uploads;
  std::vector<int> fds;
};

}  // namespace

// What a filter's messages make of each field.
TEST(StreamFacts, FormatDetailsSystemsAndCarrierFollowTheMessages) {
  GNSS_Message_Type::Init();
  struct Case {
    const char* what;
    GNSSMessage_Filter filter;
    const char* format;
    const char* details;
    const char* systems;
    int carrier;
  } cases[] = {
      {"the default upload", GNSS_Filter_Preset::RTCM3(4, 1.0, 5.0, 60.0), "RTCM 3.3",
       "1005(60),1007(60),1019(5),1020(5),1033(60),1042(5),1044(5),1045(5),1046(5),1074(1),1084(1),1094(1),1124(1),"
       "1230(60)",
       "GPS+GLO+GAL+BDS", 2},
      {"MSM7 of GPS and GLONASS at 5 Hz", Filter({{1077, 0.2}, {1087, 0.2}, {1006, 10}}), "RTCM 3.2",
       "1006(10),1077(0.2),1087(0.2)", "GPS+GLO", 2},
      {"legacy single frequency", Filter({{1002, 1}, {1010, 1}, {1005, 30}}), "RTCM 3.x", "1002(1),1005(30),1010(1)",
       "GPS+GLO", 1},
      {"ephemerides alone", Filter({{1019, 5}, {1045, 5}}), "RTCM 3.x", "1019(5),1045(5)", "GPS+GAL", 0},
      {"the board's own logs", GNSS_Filter_Preset::DWX(1, 5), "RAW", nullptr, "GNSS", 0},
      {"NMEA sentences", Sentences({"GPGGA", "GPZDA"}), "NMEA", "GPGGA(1),GPZDA(1)", "GNSS", 0},
      {"nothing", GNSSMessage_Filter(), "UNKNOWN", "", "GNSS", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const StreamFacts facts = StreamFacts::OfFilter(c.filter);
    EXPECT_EQ(facts.Format(), c.format);
    if (c.details != nullptr) EXPECT_EQ(facts.Details(), c.details);
    EXPECT_EQ(facts.Systems(), c.systems);
    EXPECT_EQ(facts.Carrier(), c.carrier);
    const std::string line = facts.STRLine("MP");
    EXPECT_EQ(Fields(line.substr(0, line.size() - 2)).size(), 19u) << line;
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
  }
  // A filter entry listed at no interval is not sent.
  EXPECT_EQ(StreamFacts::OfFilter(Filter({{1074, 1}, {1005, 0}})).Details(), "1074(1)");
  EXPECT_NE(StreamFacts::OfFilter(GNSS_Filter_Preset::DWX(1, 5)).Details().find("RANGECMPB(1)"), std::string::npos);
}

// A watched stream: each CRC-checked frame's number, the time between its
// bursts (a burst of ephemerides is one), whatever the chunks; noise and a
// frame with a broken CRC add nothing.
TEST(StreamWatch, LearnsTheMessagesAndTheirIntervalsFromTheFrames) {
  StreamWatch watch;
  std::string broken = RTCM3Frame(RTCM3Payload(1033, 20));
  broken.back() ^= 1;
  const std::string noise = "\xD3\x00garbage" + broken;
  for (int second = 0; second < 5; ++second) {
    std::string epoch = RTCM3Frame(RTCM3Payload(1074, 90)) + RTCM3Frame(RTCM3Payload(1084, 70)) + noise;
    for (int sat = 0; sat < 8 && second % 2 == 0; ++sat) epoch += RTCM3Frame(RTCM3Payload(1019, 61));
    if (second == 0) epoch += RTCM3Frame(RTCM3Payload(1005, 19));
    // Cut at awkward places: in a header, in a payload, between frames.
    for (std::size_t at = 0; at < epoch.size(); at += 37)
      watch.Feed(epoch.data() + at, std::min<std::size_t>(37, epoch.size() - at), 100.0 + second);
  }
  const StreamFacts facts = watch.Facts(105.0);
  EXPECT_EQ(facts.Details(), "1005,1019(2),1074(1),1084(1)");
  EXPECT_EQ(facts.Systems(), "GPS+GLO");
  EXPECT_GT(facts.bitrate, 0);

  // A burst that a slow port spreads over longer than the gap between its
  // frames is still one: the interval is that between bursts.
  StreamWatch slow;
  const std::string ephemeris = RTCM3Frame(RTCM3Payload(1019, 61));
  for (double burst : {200.0, 205.0, 210.0})
    for (int sat = 0; sat < 10; ++sat) slow.Feed(ephemeris.data(), ephemeris.size(), burst + 0.03 * sat);
  EXPECT_EQ(slow.Facts(211.0).Details(), "1019(5)");
}

// However many kinds of message a source sends, its line stays within
// kLineMax bytes under the longest mount point name: the stream's watch
// keeps kKindsMax kinds, and the format details give way to the fields
// behind them.
TEST(StreamFacts, ALineStaysShortWhateverTheStreamCarries) {
  StreamWatch watch;
  std::string every;
  for (int number = 0; number < 4096; ++number) every += RTCM3Frame(RTCM3Payload(number, 8));
  for (double second : {100.0, 101.0, 102.0}) watch.Feed(every.data(), every.size(), second);
  const StreamFacts watched = watch.Facts(103.0);
  EXPECT_EQ(watched.rtcm.size(), StreamWatch::kKindsMax);

  StreamFacts many = watched;
  for (int i = 0; i < 64; ++i) many.other["RANGECMPB_LONG_LOG_NAME_" + std::to_string(i)] = 0.1 * i;
  const std::string mount(MountPointInfo::kNameMax, 'M');
  for (const StreamFacts* facts : {&watched, static_cast<const StreamFacts*>(&many)}) {
    const std::string line = facts->STRLine(mount);
    EXPECT_LE(line.size(), StreamFacts::kLineMax) << line;
    const std::vector<std::string> fields = Fields(line.substr(0, line.size() - 2));
    ASSERT_EQ(fields.size(), 19u) << line;
    EXPECT_EQ(fields[4].rfind("0(1),1(1),2(1),", 0), 0u) << fields[4];
    EXPECT_EQ(fields[17], std::to_string(facts->bitrate));
  }
}

// A message's interval from the moments it came, by the clock the caller
// sets: as an outside source's stream shows it, and as a stream of the
// station's own upload shows it through the upload's filter, which passes
// a message at most once per interval, so at whole multiples of it. Only
// what came is listed: what the filter asks for and the board never sends
// is not. A stream may begin anywhere in a message's cycle (the filter's
// first 1005 anywhere in a minute), so its first interval may be cut
// short; a pause of the source is no interval.
TEST(StreamWatch, ListsWhatCameAtTheIntervalItCame) {
  struct Case {
    const char* what;
    double told;                // the upload filter's interval for it; 0: an outside source
    std::vector<double> came;   // when the message came
    double now;
    const char* listed;
  } cases[] = {
      {"never seen", 0, {}, 10, ""},
      {"asked for, never seen", 60, {}, 10, ""},
      {"asked for, never seen, long after", 60, {}, 1000, ""},
      {"seen once", 0, {42}, 50, "1005"},
      {"seen once, asked every 60 s", 60, {42}, 100, "1005(60)"},
      {"seen once, asked every 5 s, overdue", 5, {42}, 52, "1005"},
      {"every second", 0, {10, 11, 12}, 12.5, "1005(1)"},
      {"every second, asked so", 1, {10, 11}, 11.5, "1005(1)"},
      {"every 5 s", 0, {0, 5, 10}, 11, "1005(5)"},
      {"every 60 s from inside a minute: first interval alone", 0, {42, 60}, 70, "1005"},
      {"every 60 s from inside a minute", 0, {42, 60, 120}, 130, "1005(60)"},
      {"every 60 s from inside a minute, asked so", 60, {42, 60}, 70, "1005(60)"},
      {"every 60 s from 5 s before a minute, asked so", 60, {55, 60}, 61, "1005(60)"},
      {"every 60 s from inside a minute, asked so, 2.5 min on", 60, {42, 60, 120}, 150, "1005(60)"},
      {"every 60 s, asked every 5 s", 5, {42, 102}, 110, "1005(60)"},
      {"every 60 s, asked every 5 s, slot edges", 5, {42, 101, 162, 221}, 230, "1005(60)"},
      {"every 60 s a second off, asked so", 60, {0, 61, 120, 179}, 180, "1005(60)"},
      {"every 60 s a second off", 0, {0, 61, 120, 179}, 180, "1005(59)"},
      {"a pause", 0, {0, 1, 2, 21, 22}, 23, "1005(1)"},
      {"a pause, asked every second", 1, {0, 1, 2, 21, 22}, 23, "1005(1)"},
      {"a pause straight after the first", 1, {0, 19, 20}, 21, "1005(1)"},
      {"a slot edge moves a burst by a second", 0, {0, 5, 11, 15, 20}, 21, "1005(4)"},
      {"a slot edge moves a burst by a second, asked so", 5, {0, 5, 11, 15, 20}, 21, "1005(5)"},
      {"five a second", 0, {0, 0.2, 0.4}, 0.5, "1005(0.2)"},
      {"five a second, asked so", 0.2, {0, 0.2, 0.4}, 0.5, "1005(0.2)"},
      {"every second, asked five a second", 0.2, {0, 1, 2}, 2.5, "1005(1)"},
  };
  const std::string frame = RTCM3Frame(RTCM3Payload(1005, 19));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamWatch watch;
    for (double at : c.came) watch.Feed(frame.data(), frame.size(), at);
    if (c.told == 0) {
      EXPECT_EQ(watch.Facts(c.now).Details(), c.listed);
      continue;
    }
    const StreamFacts told = StreamFacts::OfFilter(Filter({{1005, c.told}, {1007, c.told}, {1033, c.told}}));
    EXPECT_EQ(watch.Facts(c.now, &told).Details(), c.listed);
  }

  // A message the upload's filter no longer passes (changed since) has gone
  // from its stream.
  StreamWatch watch;
  for (double at : {0.0, 1.0, 2.0}) watch.Feed(frame.data(), frame.size(), at);
  const StreamFacts without = StreamFacts::OfFilter(Filter({{1074, 1}}));
  EXPECT_EQ(watch.Facts(3, &without).Details(), "");
}

// The board's own logs and NMEA sentences are watched as RTCM 3 is: a RAW
// or NMEA upload's line lists the logs and sentences its stream carried,
// at the intervals it carried them, and none that its filter asks for and
// the board never sends (here BeiDou, Galileo and QZSS ephemerides, ZDA).
TEST(StreamWatch, ListsTheLogsAndSentencesThatCame) {
  GNSS_Message_Type::Init();
  const std::string range = NovatelFrame(140, 2400, 0, RangeCmpBody({}));
  const std::string ephemeris = NovatelFrame(41, 2400, 0, std::string(102, '\0'));
  StreamWatch raw;
  for (int second = 0; second <= 10; ++second) {
    std::string bytes = range;
    if (second % 5 == 0) bytes += ephemeris;
    raw.Feed(bytes.data(), bytes.size(), 100.0 + second);
  }
  const StreamFacts dwx = StreamFacts::OfFilter(GNSS_Filter_Preset::DWX(1, 5));
  const StreamFacts rawFacts = raw.Facts(110.5, &dwx);
  EXPECT_EQ(rawFacts.Details(), "RANGECMPB(1),RAWEPHEMB(5)");
  EXPECT_EQ(rawFacts.Format(), "RAW");
  EXPECT_EQ(raw.Facts(110.5).Details(), "RANGECMPB(1),RAWEPHEMB(5)");

  StreamWatch nmea;
  const std::string gga = NMEASentence("GPGGA,120000.00,3552.379,N,13823.381,E,1,08,1.0,1003.9,M,0.0,M,,");
  for (int second = 0; second <= 3; ++second) nmea.Feed(gga.data(), gga.size(), 200.0 + second);
  const StreamFacts sentences = StreamFacts::OfFilter(Sentences({"GPGGA", "GPZDA"}));
  const StreamFacts nmeaFacts = nmea.Facts(203.5, &sentences);
  EXPECT_EQ(nmeaFacts.Details(), "GPGGA(1)");
  EXPECT_EQ(nmeaFacts.Format(), "NMEA");
}

// Two uploads of the station (NTRIP 1.0 and 2.0) with filters of their own
// and an outside source: one line each, with the messages each one's
// stream carried (an upload's at its filter's intervals, none it asks for
// and never got), the station's position (the base position set before
// the board's first fix, the fix after) and "B" in every line;
// ENDSOURCETABLE closes the table.
TEST_F(CasterSourceTable, EachMountPointsLineDescribesItsStream) {
  caster.clock = [] { return 1000.0; };
  caster.gnss = &module;
  module.station.mode = GNSS_Module::Station_Config::Base;
  module.station.latitude = 35.873456;
  module.station.longitude = -138.391;
  ASSERT_TRUE(StartCaster(caster, "station", "pw"));
  NtripServer& one = Upload(1, NtripVersion_1, "ONE", GNSS_Filter_Preset::RTCM3(7, 1.0, 5.0, 10.0));
  NtripServer& two = Upload(2, NtripVersion_2, "TWO", Filter({{1004, 1}, {1012, 1}, {1006, 30}}));
  ASSERT_TRUE(RunLoopUntil([&] { return one.client.logined && two.client.logined; }, 10));
  // The board's frames, each upload passing its filter's: ONE's MSM7 of
  // four systems, the station message and a GPS ephemeris, but no 1007,
  // 1020 or the rest its filter asks for; TWO's observations and position.
  for (int n : {1077, 1087, 1097, 1127, 1005, 1019, 1004, 1012, 1006}) Feed(RTCM3Frame(RTCM3Payload(n, 40)));
  ASSERT_TRUE(RunLoopUntil([&] {
    auto lines = StrLines(Table());
    return lines["ONE"].size() > 4 && lines["ONE"][4].size() > 40 && lines["TWO"].size() > 4 &&
           lines["TWO"][4].size() > 20;
  }, 5));

  const int outside = ConnectLoopback(caster.Port);
  fds.push_back(outside);
  WriteSome(outside, "SOURCE pw /OUT\r\n\r\n");
  std::string ok;
  ASSERT_TRUE(RunLoopUntil([&] {
    ok += ReadAll(outside);
    return ok.size() >= 17;
  }, 5));
  WriteSome(outside, RTCM3Frame(RTCM3Payload(1094, 50)) + RTCM3Frame(RTCM3Payload(1005, 19)));
  ASSERT_TRUE(RunLoopUntil([&] {
    const auto out = StrLines(Table())["OUT"];
    return out.size() > 4 && out[4] == "1005,1094";
  }, 5));

  const std::string answer = Table();
  ASSERT_EQ(answer.rfind("SOURCETABLE 200 OK\r\n", 0), 0u) << answer;
  EXPECT_EQ(answer.substr(answer.size() - 18), "\r\nENDSOURCETABLE\r\n");
  auto lines = StrLines(answer);
  ASSERT_EQ(lines.size(), 3u) << answer;
  for (auto& [mount, f] : lines) {
    SCOPED_TRACE(mount);
    ASSERT_EQ(f.size(), 19u);
    EXPECT_EQ(f[9], "35.87");
    EXPECT_EQ(f[10], "-138.39");
    EXPECT_EQ(f[11], "0");  // the caster takes no NMEA from its clients
    EXPECT_EQ(f[14], "none");
    EXPECT_EQ(f[15], "B");
    EXPECT_EQ(f[16], "N");
  }
  EXPECT_EQ(lines["ONE"][3], "RTCM 3.3");
  EXPECT_EQ(lines["ONE"][4], "1005(10),1019(5),1077(1),1087(1),1097(1),1127(1)");
  EXPECT_EQ(lines["ONE"][6], "GPS+GLO+GAL+BDS");
  EXPECT_EQ(lines["TWO"][3], "RTCM 3.x");
  EXPECT_EQ(lines["TWO"][4], "1004(1),1006(30),1012(1)");
  EXPECT_EQ(lines["TWO"][5], "2");
  EXPECT_EQ(lines["TWO"][6], "GPS+GLO");
  EXPECT_EQ(lines["OUT"][3], "RTCM 3.2");
  EXPECT_EQ(lines["OUT"][4], "1005,1094");
  EXPECT_EQ(lines["OUT"][6], "GAL");

  // Once the board has a fix, the lines give it, as GetPosition does.
  module.GGA.Quality = 1;
  module.GGA.LatitudeDegree = -30.556;
  module.GGA.LongitudeDegree = 131.016;
  lines = StrLines(Table());
  EXPECT_EQ(lines["ONE"][9], "-30.56");
  EXPECT_EQ(lines["ONE"][10], "131.02");

  // Neither a fix nor a base position set (0, 0): nothing to claim.
  module.GGA.Quality = 0;
  module.station.latitude = 0;
  module.station.longitude = 0;
  lines = StrLines(Table());
  EXPECT_EQ(lines["ONE"][9], "0.00");
  EXPECT_EQ(lines["ONE"][10], "0.00");
}

// The station's own mount point fed by the board through the upload's
// default filter, the board's clock, the filter's and the caster's run
// twenty times as fast, read as an NTRIP 2.0 client reads it: from the
// first minute the line lists only what the board sends (no 1007 or 1033,
// which it makes none of; no Galileo or BeiDou), each at the interval it
// comes, 1005 and 1230 once a minute whatever part of a minute the stream
// began in.
TEST_F(CasterSourceTable, TheBoardsMountPointListsWhatItCarriesFromTheFirstMinute) {
  BoardSimulator board({"--capture", SourcePath("tools/board_simulator/data/oemv_200911218.gps"), "--capture-time",
                        "--period-scale", "0.05"});
  ASSERT_TRUE(board.ok()) << board.error();
  const BoardPaceFor boardPace(0.05);
  module.LinkTickSeconds = 0.05;
  // A base, so that the board sends its station message.
  ASSERT_TRUE(module.station.SetStation(35.873, 138.39, 1003.9));
  module.Init_Uart(board.port(), 2, 921600);
  const double pace = 20;
  const auto clock = [pace] { return pace * Vandra::SteadySeconds(); };
  caster.clock = clock;
  ASSERT_TRUE(StartCaster(caster, "station", "pw"));
  GNSSMessage_Filter filter = GNSS_Filter_Preset::RTCM3(4, 1.0, 5.0, 60.0);
  filter.clock = clock;
  NtripServer& upload = Upload(1, NtripVersion_1, "RTCM3", std::move(filter));
  ASSERT_TRUE(RunLoopUntil([&] { return upload.client.logined; }, 30));

  const double from = clock();
  for (double minutes : {1.0, 2.5, 5.0}) {
    SCOPED_TRACE(std::to_string(minutes) + " minutes of the board's clock");
    ASSERT_TRUE(RunLoopUntil([&] { return clock() - from >= minutes * 60; }, 60));
    const std::string answer = Table(true);
    ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    const auto line = StrLines(answer)["RTCM3"];
    ASSERT_EQ(line.size(), 19u) << answer;
    EXPECT_EQ(line[3], "RTCM 3.2");
    // Each message with its interval. A busy machine may keep the board,
    // at twenty times its pace, from an epoch now and then, so the MSM's
    // one second is left to the table test: here it must be known.
    std::map<std::string, std::string> listed;
    for (const std::string& entry : Split(line[4], ',')) {
      const std::size_t open = entry.find('(');
      listed[entry.substr(0, open)] = open == std::string::npos ? "" : entry.substr(open);
    }
    const std::map<std::string, std::string> carried = {{"1005", "(60)"}, {"1019", "(5)"}, {"1020", "(5)"},
                                                        {"1074", "(1)"},  {"1084", "(1)"}, {"1230", "(60)"}};
    ASSERT_EQ(listed.size(), carried.size()) << line[4];
    for (const auto& [message, interval] : carried) {
      ASSERT_EQ(listed.count(message), 1u) << line[4];
      if (message == "1074" || message == "1084")
        EXPECT_NE(listed[message], "") << line[4];
      else
        EXPECT_EQ(listed[message], interval) << line[4];
    }
    EXPECT_EQ(line[5], "2");
    EXPECT_EQ(line[6], "GPS+GLO");
  }
}
