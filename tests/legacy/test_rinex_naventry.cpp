// The older RINEX writer's navigation entry, fed with framed logs built by
// the test support's frame builders: the header check, the GPS and QZSS
// week resolution, QZSS numbering from both logs, the week bookkeeping of
// every system, and the logs that must leave everything as it was.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "EphemerisFrames.h"
#include "GNSSFrames.h"
#include "LegacyNavTest.h"

using namespace station_test;
using namespace legacy_test;

namespace {

// A GPS or QZSS ephemeris of satellite `prn`, toc = toe.
GpsEphemerisCounts Counts(uint32_t prn, int week10, double toe, int health = 0) {
  // The fields are the raw integers of the broadcast message, not physical units; the decoder
  // under test has to scale them.
  GpsEphemerisCounts c;
  c.prn = prn;
  c.week = week10;
  c.health = health;
  c.ura = 2;
  // The three issue numbers agree, as they do in a consistent set of GPS subframes.
  c.iodc = 44, c.iode2 = 44, c.iode3 = 44;
  // toe is broadcast in units of 16 s, so 518400 becomes 32400. A toe that is no multiple of 16
  // would be cut down here.
  c.toe = static_cast<int64_t>(toe / 16);
  c.toc = c.toe;
  c.af0 = -1000, c.af1 = 25;
  // The square root of the semi-major axis has a scale of 2^-19, so ldexp by 19 turns 5153.625
  // into its count without loss.
  c.sqrtA = static_cast<int64_t>(std::ldexp(5153.625, 19));
  c.e = 1 << 24;
  return c;
}

// logWeek and ms go into the frame's header, week10 and toe into the ephemeris itself. Keeping
// them apart lets a test make the two weeks disagree.
std::string GpsFrame(uint16_t id, uint32_t prn, uint16_t logWeek, uint32_t ms, int week10, double toe, int health = 0) {
  return NovatelFrame(id, logWeek, static_cast<int32_t>(ms), RawEphemBody(Counts(prn, week10, toe, health)));
}

// Only the slot and the string contents vary; channel, week and time in the body come from the
// published example, while the frame's header is fixed at week 2438, second 0.
std::string GloFrame(const GlonassEphemerisCounts& c, int slot = 12) {
  const PublishedGlonassEphemeris p = PublishedGlonassR12();
  return NovatelFrame(792, 2438, 0, GloRawEphemBody(slot, p.channel, p.week, p.milliseconds, GlonassStrings(c)));
}

// week and ms are the time in the frame's header, which WeekBookkeepingOfEachSystem expects to
// find in Orbit: 37200000 ms become 37200 s. The toe of 36600 differs, so the two cannot be
// confused.
std::string GalFrame(uint32_t sat, uint16_t week = 2438, uint32_t ms = 37200000) {
  GalileoRecord r;
  r.satId = sat;
  r.inavReceived = 1;
  r.toe = 36600;
  r.orbit[0] = 5440.6;
  return NovatelFrame(1122, week, static_cast<int32_t>(ms), GalEphemerisBody(r));
}

std::string BdsFrame(const BeidouEphemerisCounts& c) {
  return NovatelFrame(412, 2438, 37300000, BD2RawEphemBody(c.prn, BeidouD1(c)));
}

// GLONASS records have 4 lines, the other systems 8. The division rounds down, so a record cut
// short is not counted.
size_t Records(const RinexTextBuf& buf, size_t linesPerRecord = 8) { return RecordLines(buf).size() / linesPerRecord; }

class LegacyNavEntry : public LegacyNavFixture {};

// ProcessFrame answers 0 only for the cases whose sync or length is refused. An answer of 1 says
// that the header passed, not that a record was written, so the buffer and the week are checked
// too.
TEST_F(LegacyNavEntry, FrameHeaderCheck) {
  std::string noSync = GpsFrame(41, 11, 1562, 515226000, 538, 518400);
  noSync[2] = 0x13;
  std::string tooLong = NovatelFrame(41, 1562, 0, "");
  // The body length sits in bytes 8 and 9, low byte first: 8093 is 0x1F9D, stored as 9D 1F. The
  // frame has no such body, so the length must be refused before the body is read.
  tooLong[8] = static_cast<char>(8093 & 0xFF), tooLong[9] = static_cast<char>(8093 >> 8);
  // The longest body that is accepted. Log 42 is not an ephemeris, hence 1 with nothing written.
  const std::string longest = NovatelFrame(42, 1562, 0, std::string(8092, '\x5A'));
  // A header length past the 28 bytes of the framing must not take the
  // decoder past the frame (the copy is exactly the frame's size).
  std::string wideHeader = GpsFrame(41, 11, 1562, 515226000, 538, 518400);
  wideHeader[3] = static_cast<char>(0xFF);
  std::string narrowHeader = GpsFrame(41, 11, 1562, 515226000, 538, 518400);
  // The opposite case, a header length shorter than the 28 bytes of the framing, must also end
  // without a record.
  narrowHeader[3] = 12;
  struct Case {
    const char* what;
    std::string frame;
    int result;
  };
  const Case cases[] = {
      {"no sync", noSync, 0},
      {"body of 8,093 bytes", tooLong, 0},
      {"body of 8,092 bytes, no ephemeris", longest, 1},
      {"header length 255", wideHeader, 1},
      {"header length 12", narrowHeader, 1},
  };
  for (const Case& c : cases) {
    auto rec = NavRecord(2);
    EXPECT_EQ(ProcessFrame(c.frame, rec.get()), c.result) << c.what;
    EXPECT_EQ(rec->GpsNavBuf.dwLength, 0u) << c.what;
    EXPECT_EQ(rec->Orbit.iWeek, 0) << c.what;
  }
  auto rec = NavRecord(2);
  EXPECT_EQ(ProcessFrame(GpsFrame(41, 11, 1562, 515226000, 538, 518400), rec.get()), 1);
  EXPECT_EQ(Records(rec->GpsNavBuf), 1u) << "the same log with its header intact";
}

// The broadcast week must equal the log's week modulo 1024: 2438 - 2048 = 390 fits, 389 does not.
// Week 1024 is refused although its remainder 0 fits; 1025 is the first one written. A toe of
// exactly 0 belongs to the next week once the log is more than 86400 s into its own: 86401000 ms
// gives 2439, 86400000 ms stays at 2438.
TEST_F(LegacyNavEntry, GpsWeekFromTheLogWeek) {
  struct Case {
    const char* what;
    uint16_t logWeek;
    int week10;
    double toe;
    uint32_t ms;
    int printed;  // 0: not written
    const char* epoch;
  };
  const Case cases[] = {
      {"the log's week modulo 1024", 1562, 538, 518400, 515226000, 1562, "G11 2009 12 19  0  0  0"},
      {"after the 2019 roll-over", 2438, 390, 39600, 37200000, 2438, "G11 2026  9 27 11  0  0"},
      {"another 10-bit week", 2438, 389, 39600, 37200000, 0, nullptr},
      {"week 1024", 1024, 0, 7200, 0, 0, nullptr},
      {"week 1025", 1025, 1, 7200, 0, 1025, "G11 1999  8 29  2  0  0"},
      {"toe 0 more than a day into the week", 2438, 390, 0, 86401000, 2439, "G11 2026 10  4  0  0  0"},
      {"toe 0 a day into the week", 2438, 390, 0, 86400000, 2438, "G11 2026  9 27  0  0  0"},
      {"toe 16 late in the week", 2438, 390, 16, 590000000, 2438, "G11 2026  9 27  0  0 16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto rec = NavRecord(2);
    ASSERT_EQ(ProcessFrame(GpsFrame(41, 11, c.logWeek, c.ms, c.week10, c.toe), rec.get()), 1);
    // A refused week must not reach the week bookkeeping either.
    if (c.printed == 0) {
      EXPECT_EQ(rec->GpsNavBuf.dwLength, 0u);
      EXPECT_EQ(rec->Orbit.iWeek, 0);
      continue;
    }
    const auto lines = RecordLines(rec->GpsNavBuf);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0].substr(0, 23), c.epoch);
    // The sixth line of a RINEX 3 GPS record carries the full week as its third value, here index
    // 2.
    EXPECT_EQ(NavValue(lines[5], 2, true), c.printed);
    EXPECT_EQ(rec->Orbit.iWeek, c.printed);
  }
}

// Log 1331 numbers QZSS satellites either from 193 or from 131, so 195 and 133 would both be J03.
// Log 41 knows only the range from 131, next to GPS 1 to 32, so 202 gives nothing there.
TEST_F(LegacyNavEntry, QzssNumbersFromBothLogs) {
  struct Case {
    uint16_t id;
    uint32_t prn;
    const char* written;  // first characters of the record, or "" for none
  };
  const Case cases[] = {
      {1331, 193, "J01"}, {1331, 202, "J10"}, {1331, 195, "J03"}, {1331, 131, "J01"}, {1331, 140, "J10"},
      {1331, 141, ""},    {1331, 192, ""},    {1331, 5, ""},      {41, 131, "J01"},   {41, 140, "J10"},
      {41, 5, "G05"},     {41, 32, "G32"},    {41, 141, ""},      {41, 202, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("log " + std::to_string(c.id) + " satellite " + std::to_string(c.prn));
    auto rec = NavRecord(2);
    ASSERT_EQ(ProcessFrame(GpsFrame(c.id, c.prn, 2438, 37200000, 390, 39600), rec.get()), 1);
    const std::string w = c.written;
    const auto gps = RecordLines(rec->GpsNavBuf);
    const auto qzs = RecordLines(rec->QzsNavBuf);
    // For an empty expectation w[0] is the terminating zero, which std::string allows, so both
    // buffers must then be empty.
    EXPECT_EQ(gps.size(), w[0] == 'G' ? 8u : 0u);
    EXPECT_EQ(qzs.size(), w[0] == 'J' ? 8u : 0u);
    if (!w.empty()) EXPECT_EQ((w[0] == 'G' ? gps : qzs)[0].substr(0, 3), w);
    // Satellites that are written carry the week; the others still set it.
    EXPECT_EQ(rec->Orbit.iWeek, 2438);
  }
}

// A healthy satellite stores the full week. An unhealthy one is still written, but the record's
// week is only lifted from 0 to 1024 because the year is past 2000. BDS counts its weeks from GPS
// week 1356, so 1082 + 1356 = 2438.
TEST_F(LegacyNavEntry, WeekBookkeepingOfEachSystem) {
  GlonassEphemerisCounts unhealthyGlo = PublishedGlonassR12().counts;
  unhealthyGlo.bn = 4;  // the top bit of Bn
  BeidouEphemerisCounts c08 = PublishedBeidouC08();
  struct Case {
    const char* what;
    std::string frame;
    // A pointer to member names the buffer that the log should fill, so one loop serves the
    // different systems.
    RinexTextBuf RecordConfigPara::*buf;
    int firstWeek, week;
    double seconds;  // Orbit's seconds after the log (-1 when untouched)
    int leap;        // Orbit's leap seconds after the log
  };
  const Case cases[] = {
      {"healthy GPS", GpsFrame(41, 11, 2438, 37200000, 390, 39600), &RecordConfigPara::GpsNavBuf, 2438, 2438, -1, -7},
      {"unhealthy GPS: only the year's lift", GpsFrame(41, 11, 2438, 37200000, 390, 39600, 1),
       &RecordConfigPara::GpsNavBuf, 1024, 1024, -1, -7},
      {"healthy BDS week 1082", BdsFrame(c08), &RecordConfigPara::BdsNavBuf, 2438, 2438, -1, -7},
      {"healthy GLONASS", GloFrame(PublishedGlonassR12().counts), &RecordConfigPara::GloNavBuf, 2438, 2438, -1, 18},
      {"unhealthy GLONASS", GloFrame(unhealthyGlo), &RecordConfigPara::GloNavBuf, 1024, 1024, -1, 18},
      {"Galileo: the log's week and seconds", GalFrame(25), &RecordConfigPara::GalNavBuf, 2438, 2438, 37200, -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto rec = NavRecord(2);
    // -1 and -7 are markers that no case here stores, so finding them afterwards proves that the
    // log left the field alone.
    rec->Orbit.dSeconds = -1;
    rec->Orbit.iLeapSeconds = -7;
    // Set apart from 18 on purpose: the leap seconds expected after a GLONASS log are not this
    // value passed through.
    m_gps_leap_seconds = 5;
    ASSERT_EQ(ProcessFrame(c.frame, rec.get()), 1);
    EXPECT_EQ(Records(rec.get()->*c.buf, c.buf == &RecordConfigPara::GloNavBuf ? 4 : 8), 1u);
    EXPECT_EQ(rec->Orbit.iFirstWeek, c.firstWeek);
    EXPECT_EQ(rec->Orbit.iWeek, c.week);
    EXPECT_EQ(rec->Orbit.dSeconds, c.seconds);
    EXPECT_EQ(rec->Orbit.iLeapSeconds, c.leap);
  }
  // The BDS D1 record brings its ionosphere into the header.
  auto rec = NavRecord(2);
  ASSERT_EQ(ProcessFrame(BdsFrame(c08), rec.get()), 1);
  const std::string text = Text(rec->BdsNavBuf);
  EXPECT_NE(text.find("COMA "), std::string::npos);
  EXPECT_NE(text.find("COMB "), std::string::npos);
}

TEST_F(LegacyNavEntry, LogsThatWriteNothing) {
  BeidouEphemerisCounts noise = PublishedBeidouC08();
  // 2000 squared is a semi-major axis of 4,000 km, less than the Earth's radius.
  noise.sqrtA = static_cast<int64_t>(std::ldexp(2000.0, 19));  // healthy yet below any orbit
  const PublishedGlonassEphemeris r12 = PublishedGlonassR12();
  struct Case {
    const char* what;
    std::string frame;
  };
  const Case cases[] = {
      {"Galileo satellite 36", GalFrame(36)},
      {"BDS refused by its decoder", BdsFrame(noise)},
      {"GLONASS decoded ephemeris log 723", NovatelFrame(723, 2438, 0, std::string(144, '\x01'))},
      {"GLONASS slot field 37",
       NovatelFrame(792, 2438, 0, GloRawEphemBody(0, -1, 2438, 36918000, GlonassStrings(r12.counts)))},
      {"GPS satellite 33", GpsFrame(41, 33, 2438, 37200000, 390, 39600)},
      {"another log", NovatelFrame(42, 2438, 0, std::string(72, '\0'))},
  };
  for (const Case& c : cases) {
    // A fresh record for each case, with its headers still due, so that the checks below start
    // from a known state.
    auto rec = NavRecord(2);
    EXPECT_EQ(ProcessFrame(c.frame, rec.get()), 1) << c.what;
    for (const RinexTextBuf* buf :
         {&rec->GpsNavBuf, &rec->GloNavBuf, &rec->BdsNavBuf, &rec->GalNavBuf, &rec->QzsNavBuf})
      EXPECT_EQ(buf->dwLength, 0u) << c.what;
    // Not being written does not always leave the week alone: satellite 33 in log 41 does, but 141
    // and 202 in QzssNumbersFromBothLogs still set it.
    EXPECT_EQ(rec->Orbit.iWeek, 0) << c.what;
    // A refused log must not use up a header, or the file's first real record would come without
    // one.
    for (int due : rec->bNavHeadPending) EXPECT_EQ(due, 1) << c.what;
  }
}

TEST_F(LegacyNavEntry, UnknownVersionSelectorKeepsTheLastVersion) {
  auto rec = NavRecord(1);
  ASSERT_EQ(ProcessFrame(GpsFrame(41, 11, 2438, 37200000, 390, 39600), rec.get()), 1);
  // Selector 3 has no version of its own. The text that the first log set for selector 1, 3.02,
  // must stay and the record must still be written.
  rec->iRinexVersion = 3;
  ASSERT_EQ(ProcessFrame(GpsFrame(41, 12, 2438, 37200000, 390, 39600), rec.get()), 1);
  EXPECT_STREQ(rec->szVersion, "     3.02           ");
  const auto lines = RecordLines(rec->GpsNavBuf);
  // Two records of 8 lines, so the second satellite begins at index 8.
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[8].substr(0, 4), "G12 ");
}

}  // namespace
