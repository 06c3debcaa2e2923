// The older RINEX writer's navigation files against RTKLIB (Debian's
// rtklib): every log of a real capture, or a log built with the frame
// builders, goes through the navigation entry as the recorder hands it on,
// and each record must agree with convbin's record of the same satellite
// and epoch, in 2.10, 3.02 and 3.04, to the printed precision: clock,
// orbit, week, health and group delays. The columns where the older writer
// chose otherwise are checked for its own value. rnx2rtkp must compute
// the same single-point positions from convbin's observations with our
// navigation file as with convbin's.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "EphemerisConvbin.h"
#include "EphemerisFrames.h"
#include "GNSSFrames.h"
#include "GNSS_NovatelMessage.h"
#include "LegacyNavTest.h"
#include "ReferenceDecoders.h"
#include "RinexNav.h"
#include "TestSupport.h"

using namespace station_test;
using namespace legacy_test;

namespace {

const char* const kVersions[] = {"2.10", "3.02", "3.04"};

class LegacyNavReference : public LegacyNavFixture {};

// The framed logs of a capture, as the recorder's framer hands them on.
std::vector<std::string> CaptureLogs(const std::string& capture) {
  std::vector<std::string> out;
  for (const auto& m : FrameAll<Vandra_Module::GNSS_NovatelMessage>(ReadFileBytes(capture))) out.push_back(m.raw);
  return out;
}

// Our navigation file of `system` for `logs` under version selector
// `version`: its path.
std::string OurFile(const std::vector<std::string>& logs, int version, char system, const TempDir& dir) {
  auto rec = NavRecord(version);
  for (const std::string& log : logs) EXPECT_EQ(ProcessFrame(log, rec.get()), 1);
  const RinexTextBuf* buf = system == 'G'   ? &rec->GpsNavBuf
                            : system == 'R' ? &rec->GloNavBuf
                            : system == 'C' ? &rec->BdsNavBuf
                            : system == 'E' ? &rec->GalNavBuf
                                            : &rec->QzsNavBuf;
  const std::string path = dir.file(std::string("ours-") + system + kVersions[version] + ".nav");
  std::ofstream(path, std::ios::binary) << Text(*buf);
  return path;
}

// The same, read back.
std::vector<RinexNavRecord> Ours(const std::vector<std::string>& logs, int version, char system, const TempDir& dir) {
  const std::string path = OurFile(logs, version, system, dir);
  return version == 0 ? ReadRinex2Nav(path, system) : ReadRinexNav(path);
}

// convbin's records of `system` for `input` in RINEX `version` ("2.10"
// gives GPS and GLONASS only).
std::vector<RinexNavRecord> Theirs(const std::string& convbin, const std::string& input, const std::string& version,
                                   char system, const TempDir& dir) {
  const std::string nav = dir.file("convbin-" + version + ".nav");
  const std::string glonass = dir.file("convbin-" + version + ".gnav");
  EXPECT_EQ(
      RunProgram({convbin, "-r", "nov", "-v", version, "-o", dir.file("convbin.obs"), "-n", nav, "-g", glonass, input}),
      0);
  if (version != "2.10") {
    std::vector<RinexNavRecord> out;
    for (const auto& r : ReadRinexNav(nav)) {
      if (r.system == system) out.push_back(r);
    }
    return out;
  }
  if (system == 'G') return ReadRinex2Nav(nav, 'G');
  if (system == 'R') return ReadRinex2Nav(glonass, 'R');
  return {};
}

std::string Epoch(const RinexNavRecord& r) {
  char text[48];
  std::snprintf(text, sizeof text, "%c%02d %04d-%02d-%02d %02d:%02d:%02d", r.system, r.prn, r.year, r.month, r.day,
                r.hour, r.minute, r.second);
  return text;
}

// Matches every record of ours with theirs of the same satellite and epoch
// and compares `fields`; `chosen` checks the columns the older writer
// fills its own way. Returns the number of records matched.
template <typename Chosen>
size_t ExpectSameRecords(const std::vector<RinexNavRecord>& ours, const std::vector<RinexNavRecord>& theirs,
                         const std::vector<int>& fields, Chosen chosen) {
  size_t matched = 0;
  for (const RinexNavRecord& o : ours) {
    SCOPED_TRACE(Epoch(o));
    const RinexNavRecord* t = nullptr;
    for (const RinexNavRecord& r : theirs) {
      if (Epoch(r) == Epoch(o)) t = &r;
    }
    if (t == nullptr) {
      ADD_FAILURE() << "convbin has no record of this satellite and epoch";
      continue;
    }
    ++matched;
    for (int i : fields) {
      const size_t at = static_cast<size_t>(i);
      if (at >= o.v.size() || at >= t->v.size()) {
        ADD_FAILURE() << "value " << i << " missing: ours has " << o.v.size() << ", convbin " << t->v.size();
        continue;
      }
      EXPECT_RINEX(o.v[at], t->v[at]) << "value " << i;
    }
    chosen(o, *t);
  }
  return matched;
}

std::vector<int> Range(int from, int to) {
  std::vector<int> out;
  for (int i = from; i <= to; ++i) out.push_back(i);
  return out;
}
std::vector<int> Join(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Clock, the orbit, week, health and TGD of a GPS-like record.
const std::vector<int> kKepler = Join(Join({0, 1, 2}, Range(4, 19)), {21, 24, 25});

// The URA of the older writer's table for convbin's nominal accuracy of the
// same index.
double OurUra(double nominal) {
  const double ours[15] = {2, 3, 4, 6, 8, 12, 20, 36, 72, 150, 300, 600, 1200, 2200, 4500};
  const double theirs[15] = {2, 2.8, 4, 5.7, 8, 11.3, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096};
  for (int i = 0; i < 15; ++i) {
    if (theirs[i] == nominal) return ours[i];
  }
  return -1;
}

// The older writer's own columns of a GPS or QZSS record: the IODE, and in
// the IODC column the IODE too, both 0 when the IODC leaves 0-255; URA from
// its table, the toe as transmission time, no fit interval.
void GpsChoices(const RinexNavRecord& o, const RinexNavRecord& t) {
  EXPECT_EQ(o.v[3], t.v[26] <= 255 ? t.v[3] : 0) << "IODE column, IODC " << t.v[26];
  EXPECT_EQ(o.v[26], o.v[3]) << "IODC column";
  EXPECT_EQ(o.v[23], OurUra(t.v[23])) << "URA " << t.v[23];
  EXPECT_EQ(o.v[27], o.v[11]) << "transmission time";
  EXPECT_EQ(o.v[28], 0.0) << "fit interval";
}

TEST_F(LegacyNavReference, GpsCaptureMatchesConvbinInEachVersion) {
  REQUIRE_CONVBIN(convbin);
  STATION_REQUIRE_TESTDATA(capture, "rtklib/oemv_200911218.gps");
  const auto logs = CaptureLogs(capture);
  for (int version = 0; version < 3; ++version) {
    SCOPED_TRACE(kVersions[version]);
    TempDir dir("legacy-nav-gps");
    const auto theirs = Theirs(convbin, capture, kVersions[version], 'G', dir);
    const auto ours = Ours(logs, version, 'G', dir);
    ASSERT_EQ(theirs.size(), 9u);
    EXPECT_EQ(ours.size(), theirs.size()) << "the 25 logs repeat 9 ephemerides: the repeats are dropped";
    EXPECT_EQ(ExpectSameRecords(ours, theirs, kKepler, GpsChoices), theirs.size());
  }
}

TEST_F(LegacyNavReference, GalileoCaptureMatchesConvbin) {
  REQUIRE_CONVBIN(convbin);
  STATION_REQUIRE_TESTDATA(capture, "satpulse-bynav-m20/raw-obs-nav.excerpt.bin");
  const auto logs = CaptureLogs(capture);
  // Clock, IODnav, orbit, data sources, week, SISA, health, both BGDs;
  // the transmission time is the older writer's "unknown".
  const std::vector<int> fields = Join(Range(0, 21), {23, 24, 25, 26});
  for (int version = 0; version < 3; ++version) {
    SCOPED_TRACE(kVersions[version]);
    TempDir dir("legacy-nav-gal");
    // RINEX 2.10 has no Galileo file: ours is read against convbin's 3.04.
    const auto theirs = Theirs(convbin, capture, version == 0 ? "3.04" : kVersions[version], 'E', dir);
    const auto ours = Ours(logs, version, 'E', dir);
    ASSERT_EQ(theirs.size(), 2u);
    EXPECT_EQ(ours.size(), 2u);
    EXPECT_EQ(ExpectSameRecords(ours, theirs, fields,
                                [](const RinexNavRecord& o, const RinexNavRecord&) {
                                  EXPECT_EQ(o.v[27], 9.999e8) << "transmission time";
                                }),
              2u);
  }
}

// Logs the board writes but convbin does not read, built from published
// values, against what convbin reads of a twin holding the same values:
// QZSS J03 in log 1331 (convbin reads the log with four more bytes, which
// the older decoder ignores), GLONASS R12 in log 792 (twin: the capture's
// decoded log 723) and BDS C08 in log 412 (twin: the capture's log 1696).
TEST_F(LegacyNavReference, BuiltLogsMatchConvbinOnTheirTwins) {
  REQUIRE_CONVBIN(convbin);
  STATION_REQUIRE_TESTDATA(capture, "satpulse-bynav-m20/raw-obs-nav.excerpt.bin");
  const PublishedGpsEphemeris j03 = PublishedQzssJ03();
  const std::string qzss = NovatelFrame(1331, 2438, 37295000, RawEphemBody(j03.counts) + std::string(4, '\0'));
  const PublishedGlonassEphemeris r12 = PublishedGlonassR12();
  const std::string glonass = NovatelFrame(
      792, 2438, 0, GloRawEphemBody(r12.slot, r12.channel, r12.week, r12.milliseconds, GlonassStrings(r12.counts)));
  const BeidouEphemerisCounts c08 = PublishedBeidouC08();
  const std::string bds = NovatelFrame(412, 2438, 37300000, BD2RawEphemBody(c08.prn, BeidouD1(c08)));

  TempDir twins("legacy-nav-twins");
  // convbin needs the capture's observations to write a file at all.
  const std::string input = twins.file("capture-and-qzss.bin");
  std::ofstream(input, std::ios::binary) << ReadFileBytes(capture) << qzss;

  struct Case {
    char system;
    std::string log;
    std::vector<int> fields;
    std::function<void(const RinexNavRecord&, const RinexNavRecord&, bool)> chosen;
  };
  const Case cases[] = {
      {'J', qzss, kKepler, [](const RinexNavRecord& o, const RinexNavRecord& t, bool) { GpsChoices(o, t); }},
      // -tau, gamma, frame time, position, velocity, acceleration, health,
      // channel; the age of data is the builder's own.
      {'R', glonass, Range(0, 13),
       [](const RinexNavRecord& o, const RinexNavRecord&, bool) { EXPECT_EQ(o.v[14], 3.0) << "age of data"; }},
      // Clock (af2 apart: the builder's own), orbit, week, health, TGD1.
      {'C', bds, Join(Join({0, 1}, Range(4, 19)), {21, 24, 25}),
       [](const RinexNavRecord& o, const RinexNavRecord& t, bool v3) {
         EXPECT_NEAR(o.v[2], t.v[2], 1e-19) << "af2";
         EXPECT_RINEX(o.v[v3 ? 26 : 29], t.v[26]) << "TGD2";
         // AODE, URA, AODC and transmission time: the BDS decoder fills none.
         EXPECT_EQ(o.v[3], 0.0);
         EXPECT_EQ(o.v[23], 0.0);
         EXPECT_EQ(o.v[27], 0.0);
         EXPECT_EQ(o.v[v3 ? 28 : 26], 0.0);
       }},
  };
  for (const Case& c : cases) {
    for (int version = 0; version < 3; ++version) {
      SCOPED_TRACE(std::string(1, c.system) + " " + kVersions[version]);
      TempDir dir("legacy-nav-built");
      // convbin writes no 2.10 QZSS or BDS file: ours is read against 3.04.
      const bool v2Twin = version == 0 && c.system == 'R';
      const auto theirs = Theirs(convbin, input, version == 0 && !v2Twin ? "3.04" : kVersions[version], c.system, dir);
      const auto ours = Ours({c.log}, version, c.system, dir);
      ASSERT_EQ(ours.size(), 1u);
      EXPECT_EQ(
          ExpectSameRecords(ours, theirs, c.fields,
                            [&](const RinexNavRecord& o, const RinexNavRecord& t) { c.chosen(o, t, version > 0); }),
          1u);
    }
  }
}

// Single-point positions of rnx2rtkp from convbin's observation file with
// our GPS navigation file, against those with convbin's.
TEST_F(LegacyNavReference, Rnx2rtkpPositionsWithOurNavigationFiles) {
  REQUIRE_CONVBIN(convbin);
  const std::string rnx2rtkp = FindProgram("rnx2rtkp");
  if (rnx2rtkp.empty()) GTEST_SKIP() << "rnx2rtkp (Debian package rtklib) not installed";
  STATION_REQUIRE_TESTDATA(capture, "rtklib/oemv_200911218.gps");
  TempDir dir("legacy-nav-spp");
  const std::string obs = dir.file("convbin.obs");
  const std::string nav = dir.file("convbin.nav");
  ASSERT_EQ(RunProgram({convbin, "-r", "nov", "-v", "3.04", "-o", obs, "-n", nav, capture}), 0);
  auto positions = [&](const std::string& navigation, const std::string& name) {
    return GpsSinglePointPositions(rnx2rtkp, obs, navigation, dir.path(), name);
  };
  const auto reference = positions(nav, "convbin");
  ASSERT_EQ(reference.size(), 46u);

  const auto logs = CaptureLogs(capture);
  for (int version = 0; version < 3; ++version) {
    SCOPED_TRACE(kVersions[version]);
    const auto solved = positions(OurFile(logs, version, 'G', dir), std::string("ours-") + kVersions[version]);
    EXPECT_LE(LargestPositionDifference(solved, reference), 1e-3);
  }
}

}  // namespace
