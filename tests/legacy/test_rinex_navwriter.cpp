// The older RINEX writer's navigation records, written straight from
// records: the headers of the five systems in both layouts, the duplicate
// filter, the issue-of-data and week rules, the exact 2.10 and 3.04
// layouts of one record, the BDS, Galileo and GLONASS columns, satellite
// numbers beyond their tables, and the fixed 3.04 mixed header.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "LegacyNavTest.h"
#include "rinex_navheader.h"
#include "rinex_navwriter.h"

using namespace legacy_test;

namespace {

// A GPS record with a value of its own in every column (dated Wednesday
// 2024-02-07 13:05:07.5, GPS week 2300).
CEphemeris GpsRecord(uint8_t prn = 5) {
  CEphemeris e;
  // The zeroed bytes matter: af2, L2 codes, health and the other columns left unset must print as
  // 0.000000000000D+00 in the exact layout test.
  std::memset(&e, 0, sizeof e);
  e.bPrn = prn;
  e.wMsgId = 41;
  e.wWeek = 2300;
  // Day 3 is Wednesday, counted from Sunday: 259200 + 46800 + 300 + 7.5 = 306307.5 s of week. The
  // half second shows how each layout treats fractions: 7.5 in 2.10, 7 in 3.04. The toe below is
  // 04:00 of the same day, so toc and toe cannot be swapped unnoticed.
  e.dToc = 3 * 86400 + 13 * 3600 + 5 * 60 + 7.5;
  e.dToe = 273600;
  e.iToe = 273600;
  e.wIodc = 44;
  e.iIode = 44;
  e.wUra = 2;
  e.dAf0 = -1.5e-05, e.dAf1 = 2.5e-12, e.dAf2 = 0;
  e.dCrs = -12.5, e.dDeltaN = 4.5e-09, e.dM0 = 1.25;
  e.dCuc = -3.0e-06, e.dEcc = 0.0125, e.dCus = 6.5e-06, e.dSqrtA = 5153.625;
  e.dCic = 1.0e-07, e.dOmega0 = -2.5, e.dCis = -2.0e-07;
  e.dI0 = 0.96875, e.dCrc = 250.75, e.dOmega = 0.5, e.dOmegaDot = -8.0e-09;
  e.dIdot = 3.0e-10, e.dTgd = -1.25e-08;
  return e;
}

// C08 of BDS week 1082 at 10:00 BDT, with a second group delay.
CEphemeris BdsRecord() {
  // The orbit terms stay those of the GPS record; the assignments below replace what differs for
  // BDS.
  CEphemeris e = GpsRecord(8);
  e.wSize = 264;
  e.wMsgId = 412;
  // BDS weeks start 1356 after GPS weeks, so 1082 is GPS week 2438, and 36000 s puts the epoch at
  // Sunday 10:00.
  e.wWeek = 1082;
  e.dToc = e.dToe = 36000;
  // Cleared again because the GPS record filled them and the BDS decoder leaves these columns at
  // zero.
  e.wIodc = 0, e.iIode = 0, e.iToe = 0, e.wUra = 0;
  e.dTgd = 9e-10, e.dTgd2 = -2.5e-09;
  return e;
}

// An I/NAV record by default. The I/NAV and F/NAV clocks differ in value and sign, so the printed
// af0 tells which of the two the writer took. It holds no week: the writer takes that from Orbit,
// which a test has to set before writing.
CGalEphemeris GalRecord(uint32_t sat = 16) {
  CGalEphemeris e;
  std::memset(&e, 0, sizeof e);
  e.dwSatId = sat;
  e.dwINavReceived = 1;
  e.dwIodNav = 54;
  e.dwToe = 273600;
  // The index counts steps of 0.16 m above 2 m from 100 on: 2 + 7 * 0.16 = 3.12 m, the value
  // expected in the accuracy column.
  e.bSisa = 107;
  e.dSqrtA = 5440.625;
  e.dINavAf0 = -6.25e-05, e.dINavAf1 = -2.5e-12;
  e.dFNavAf0 = 3.75e-05, e.dFNavAf1 = 1.5e-12;
  e.dBgdE1E5a = -4.0e-09, e.dBgdE1E5b = -3.0e-09;
  return e;
}

// R12 on Sunday 2026-09-27 10:15:00 UTC, channel -1.
CGloEphemeris GloRecord(uint16_t slot = 12) {
  CGloEphemeris e;
  std::memset(&e, 0, sizeof e);
  e.wMsgId = 792;
  e.wSlot = slot;
  e.sFreq = -1;
  e.wWeek = 2438;
  // 10 * 3600 + 15 * 60 = 36900, in the first day of the week. The epoch prints as exactly
  // 10:15:00, with no leap seconds taken off.
  e.dSeconds = 36900;
  e.iTk = 36900;
  e.iHealth = 1;
  e.iEn = 3;
  e.dPos[0] = -7010.70166016, e.dPos[1] = 8684.63867188, e.dPos[2] = 22960.4560547;
  e.dVel[0] = -2.74349594116, e.dVel[1] = -1.5202665329, e.dVel[2] = -0.262380599976;
  e.dAcc[1] = -1.86264514923e-09, e.dAcc[2] = -2.79396772385e-09;
  // Negative on purpose: the record prints -tau, so the first clock column must come out positive,
  // while gamma keeps its sign.
  e.dTauN = -7.48168677092e-05;
  e.dGammaN = 9.09494701773e-13;
  return e;
}

// One row per system: how to write a sample record and what must then appear in that system's
// buffer. The header tests loop over these rows instead of repeating themselves for each writer.
struct System {
  const char* name;
  char letter;
  // Index into bNavHeadPending; writing the system's first record must clear this entry and leave
  // the others set.
  int head;
  // A pointer to member, so that one row can pick its buffer out of whichever recorder a test has
  // just built.
  RinexTextBuf RecordConfigPara::*buf;
  int dataLines;  // after the first
  // Builds a new record on each call, because a writer may change the record it is given, as the
  // GPS one does with the issue-of-data fields.
  std::function<void(RecordConfigPara*)> write;
  // Columns 21 to 80 of the first header line; the 20 columns before them come from kVersionText.
  const char* typeV3;
  const char* typeV2;
  const char* program;
};

// The Galileo row alone expects another program line, and the GLONASS row alone has 3 data lines
// after the first instead of 7.
const System kSystems[] = {
    {"GPS", 'G', kNavHeadGps, &RecordConfigPara::GpsNavBuf, 7,
     [](RecordConfigPara* r) {
       CEphemeris e = GpsRecord();
       OutRinexGPSEphemeris(r, &e);
     },
     "N: GNSS NAV DATA    G: GPS              RINEX VERSION / TYPE",
     "N: GPS NAV DATA                         RINEX VERSION / TYPE", "PQM                 Tesrik Technology   "},
    {"QZSS", 'J', kNavHeadQzss, &RecordConfigPara::QzsNavBuf, 7,
     [](RecordConfigPara* r) {
       CEphemeris e = GpsRecord(3);
       OutRinexQZSEphemeris(r, &e);
     },
     "N: GNSS NAV DATA    J: QZS              RINEX VERSION / TYPE",
     "N: QZS NAV DATA                         RINEX VERSION / TYPE", "PQM                 Tesrik Technology   "},
    {"BDS", 'C', kNavHeadBds, &RecordConfigPara::BdsNavBuf, 7,
     [](RecordConfigPara* r) {
       CEphemeris e = BdsRecord();
       OutRinexBd2Ephemeris(r, &e);
     },
     "N: GNSS NAV DATA    C: BeiDou/BDS       RINEX VERSION / TYPE",
     "C: COMPASS/BDS NAV DATA                 RINEX VERSION / TYPE", "PQM                 Tesrik Technology   "},
    {"Galileo", 'E', kNavHeadGalileo, &RecordConfigPara::GalNavBuf, 7,
     [](RecordConfigPara* r) {
       CGalEphemeris e = GalRecord();
       OutRenixGalEphemeris(r, &e);
     },
     "N: GNSS NAV DATA    E: GALILEO          RINEX VERSION / TYPE",
     "E: GALILEO NAV DATA                     RINEX VERSION / TYPE", "VXP                 Fenby Works         "},
    {"GLONASS", 'R', kNavHeadGlonass, &RecordConfigPara::GloNavBuf, 3,
     [](RecordConfigPara* r) {
       CGloEphemeris e = GloRecord();
       OutRinexGlonassEphemeris(r, &e);
     },
     "N: GNSS NAV DATA    R: GLONASS          RINEX VERSION / TYPE",
     "G: GLONASS NAV DATA                     RINEX VERSION / TYPE", "PQM                 Tesrik Technology   "},
};

// Indexed by the version selector 0, 1 or 2. Each text is exactly 20 columns wide, as it opens the
// header line and is also compared whole with szVersion.
const char* const kVersionText[] = {"     2.10           ", "     3.02           ", "     3.04           "};

class LegacyNavWriter : public LegacyNavFixture {};

// ------------------------------------------------------------------ headers

TEST_F(LegacyNavWriter, FirstRecordOfEachSystemCarriesItsHeaderOnce) {
  for (const System& sys : kSystems) {
    for (int version = 0; version < 3; ++version) {
      SCOPED_TRACE(std::string(sys.name) + " " + kVersionText[version]);
      auto rec = NavRecord(version);
      // Galileo records take their week and epoch from Orbit, so it is filled for each system
      // before the write.
      rec->Orbit.iWeek = 2300;
      rec->Orbit.dSeconds = 273600;
      sys.write(rec.get());
      const std::vector<std::string> lines = Lines(Text(rec.get()->*sys.buf));
      const bool v3 = version > 0;
      // Four header lines, the epoch line and the data lines: 12 for most systems, 8 for GLONASS.
      // The count is asserted before the lines are indexed.
      ASSERT_EQ(lines.size(), 4u + 1u + static_cast<size_t>(sys.dataLines));
      EXPECT_EQ(lines[0], std::string(kVersionText[version]) + (v3 ? sys.typeV3 : sys.typeV2));
      EXPECT_EQ(lines[1], std::string(sys.program) + "20240301 130507 UTC PGM / RUN BY / DATE ");
      EXPECT_EQ(lines[2], "    18                                                      LEAP SECONDS        ");
      EXPECT_EQ(lines[3], "                                                            END OF HEADER       ");
      for (int i = 0; i < 4; ++i) EXPECT_EQ(lines[i].size(), 80u) << lines[i];
      // A 2.10 record starts with the bare satellite number, "05" where 3.x has "G05".
      if (v3)
        EXPECT_EQ(lines[4][0], sys.letter);
      else
        EXPECT_NE(lines[4][0], sys.letter);
      for (int i = 0; i < kNavSystems; ++i) EXPECT_EQ(rec->bNavHeadPending[i], i == sys.head ? 0 : 1);
      EXPECT_STREQ(rec->szVersion, kVersionText[version]);

      // A second record of another clock: no second header.
      const size_t before = lines.size();
      // This second alone would not make a new record, since the Galileo epoch comes from the toe;
      // the changed clock term below does.
      rec->Orbit.dSeconds += 1;
      if (sys.letter == 'R') {
        CGloEphemeris e = GloRecord();
        // Gamma stands on the first line, so this differs from the record before and passes the
        // duplicate filter.
        e.dGammaN = 0;
        OutRinexGlonassEphemeris(rec.get(), &e);
      } else if (sys.letter == 'E') {
        CGalEphemeris e = GalRecord();
        // Both clocks are changed, so the first line differs whichever of them the writer prints.
        e.dINavAf2 = 1e-18;
        e.dFNavAf2 = 1e-18;
        OutRenixGalEphemeris(rec.get(), &e);
      } else {
        // The satellite has to be the one the table row wrote, 3 for QZSS and 5 for GPS, so that
        // only af2 sets the two records apart.
        CEphemeris e = sys.letter == 'C' ? BdsRecord() : GpsRecord(sys.letter == 'J' ? 3 : 5);
        e.dAf2 = 1e-18;
        if (sys.letter == 'G') OutRinexGPSEphemeris(rec.get(), &e);
        if (sys.letter == 'J') OutRinexQZSEphemeris(rec.get(), &e);
        if (sys.letter == 'C') OutRinexBd2Ephemeris(rec.get(), &e);
      }
      // Growth by one record and no more; a repeated header would add four further lines.
      EXPECT_EQ(Lines(Text(rec.get()->*sys.buf)).size(), before + 1 + static_cast<size_t>(sys.dataLines));
    }
  }
}

// What stands between the program line and END OF HEADER: a LEAP SECONDS line only for a positive
// count, and the two ionosphere lines only for a BDS record whose ionosphere is marked valid. Each
// part appears without the other.
TEST_F(LegacyNavWriter, LeapSecondsLineAndBdsIonosphereLines) {
  struct Case {
    const char* what;
    int leap;
    uint8_t ionoValid;
    bool bds;
    std::vector<std::string> middle;  // between the program line and END OF HEADER
  };
  const std::string leap18 = "    18                                                      LEAP SECONDS        ";
  // Alpha and beta print with four decimals, so beta values are rounded: -196608 becomes
  // -1.9661D+05 and 393216 becomes 3.9322D+05.
  const std::string coma = "COMA    1.1176D-08  -7.4506D-09  -5.9605D-08   1.1921D-07   IONOSPHERIC CORR    ";
  const std::string comb = "COMB    9.0112D+04  -6.5536D+04  -1.9661D+05   3.9322D+05   IONOSPHERIC CORR    ";
  const Case cases[] = {
      {"BDS D1 record", 18, 1, true, {leap18, coma, comb}},    {"BDS without ionosphere", 18, 0, true, {leap18}},
      {"no leap seconds known", 0, 1, true, {coma, comb}},     {"negative leap seconds", -3, 0, true, {}},
      {"GPS never carries BDS lines", 18, 1, false, {leap18}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The writer reads this global while it writes the header, so it must be set before the record
    // goes out. The header comes only once per recorder, hence a new recorder for each case.
    m_gps_leap_seconds = c.leap;
    auto rec = NavRecord(2);
    CEphemeris e = c.bds ? BdsRecord() : GpsRecord();
    // The GPS case gets the valid flag and the coefficients too, so the missing lines there are
    // due to the system and not to missing data.
    e.bIonoValid = c.ionoValid;
    const double alpha[4] = {1.1176e-08, -7.4506e-09, -5.9605e-08, 1.1921e-07};
    const double beta[4] = {90112.0, -65536.0, -196608.0, 393216.0};
    std::memcpy(e.dAlpha, alpha, sizeof alpha);
    std::memcpy(e.dBeta, beta, sizeof beta);
    if (c.bds)
      OutRinexBd2Ephemeris(rec.get(), &e);
    else
      OutRinexGPSEphemeris(rec.get(), &e);
    const std::vector<std::string> lines = Lines(Text(c.bds ? rec->BdsNavBuf : rec->GpsNavBuf));
    // Two lines before the middle part and END OF HEADER after it. Without this check the
    // iterators below could run past the end of the vector.
    ASSERT_GE(lines.size(), 3 + c.middle.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 2 + static_cast<long>(c.middle.size())),
              c.middle);
    EXPECT_NE(lines[2 + c.middle.size()].find("END OF HEADER"), std::string::npos);
  }
}

// ------------------------------------------------------------ record layouts

TEST_F(LegacyNavWriter, GpsRecordInBothLayouts) {
  // The data lines indent by 4 and print 12 decimals, so a negative number fills its 19 columns
  // and touches the one before it. The epoch has a four-digit year and drops the half second.
  const std::vector<std::string> v304 = {
      "G05 2024  2  7 13  5  7-1.500000000000D-05 2.500000000000D-12 0.000000000000D+00",
      "     4.400000000000D+01-1.250000000000D+01 4.500000000000D-09 1.250000000000D+00",
      "    -3.000000000000D-06 1.250000000000D-02 6.500000000000D-06 5.153625000000D+03",
      "     2.736000000000D+05 1.000000000000D-07-2.500000000000D+00-2.000000000000D-07",
      "     9.687500000000D-01 2.507500000000D+02 5.000000000000D-01-8.000000000000D-09",
      "     3.000000000000D-10 0.000000000000D+00 2.300000000000D+03 0.000000000000D+00",
      "     2.000000000000D+00 0.000000000000D+00-1.250000000000D-08 4.400000000000D+01",
      "     2.736000000000D+05 0.000000000000D+00 0.000000000000D+00 0.000000000000D+00",
  };
  // The indent is 3 and there are 11 decimals in the same 19 columns, which leaves a blank before
  // negative numbers. The epoch has a two-digit year, no system letter, and keeps the 7.5 seconds.
  const std::vector<std::string> v210 = {
      "05 24  2  7 13  5  7.5 -1.50000000000D-05  2.50000000000D-12  0.00000000000D+00",
      "     4.40000000000D+01 -1.25000000000D+01  4.50000000000D-09  1.25000000000D+00",
      "    -3.00000000000D-06  1.25000000000D-02  6.50000000000D-06  5.15362500000D+03",
      "     2.73600000000D+05  1.00000000000D-07 -2.50000000000D+00 -2.00000000000D-07",
      "     9.68750000000D-01  2.50750000000D+02  5.00000000000D-01 -8.00000000000D-09",
      "     3.00000000000D-10  0.00000000000D+00  2.30000000000D+03  0.00000000000D+00",
      "     2.00000000000D+00  0.00000000000D+00 -1.25000000000D-08  4.40000000000D+01",
      "     2.73600000000D+05  0.00000000000D+00  0.00000000000D+00  0.00000000000D+00",
  };
  // 3.02 and 3.04 share one record layout, so both are compared with the same lines.
  for (int version : {0, 1, 2}) {
    auto rec = NavRecord(version);
    CEphemeris e = GpsRecord();
    OutRinexGPSEphemeris(rec.get(), &e);
    EXPECT_EQ(RecordLines(rec->GpsNavBuf), version == 0 ? v210 : v304) << kVersionText[version];
    const std::string text = Text(rec->GpsNavBuf);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);
  }
}

// The filter works on the printed first line: satellite, epoch and clock terms. A change further
// down, in the orbit, does not count as a new record, and what was seen outlives the text buffer.
TEST_F(LegacyNavWriter, DuplicateFirstLinesAreDropped) {
  auto rec = NavRecord(2);
  // RecordLines leaves the header out, and a GPS record has 8 lines, so the quotient is the number
  // of records.
  auto records = [&] { return RecordLines(rec->GpsNavBuf).size() / 8; };
  CEphemeris e = GpsRecord();
  OutRinexGPSEphemeris(rec.get(), &e);
  ASSERT_EQ(records(), 1u);

  CEphemeris same = GpsRecord();
  same.dCrs = 99;  // not on the first line: still the same record
  OutRinexGPSEphemeris(rec.get(), &same);
  EXPECT_EQ(records(), 1u);

  CEphemeris clock = GpsRecord();
  clock.dAf1 = 3.5e-12;
  OutRinexGPSEphemeris(rec.get(), &clock);
  EXPECT_EQ(records(), 2u) << "a changed clock term is a new record";

  CEphemeris other = GpsRecord(6);
  OutRinexGPSEphemeris(rec.get(), &other);
  EXPECT_EQ(records(), 3u) << "the same line of another satellite";

  // A new file: its header is written, the record already seen is not.
  ClearRinexTextBuf(&rec->GpsNavBuf);
  // Clearing the buffer does not ask for a new header; the flag has to be set as well, or the new
  // file would start without one.
  rec->bNavHeadPending[kNavHeadGps] = 1;
  CEphemeris again = GpsRecord(6);
  OutRinexGPSEphemeris(rec.get(), &again);
  EXPECT_NE(Text(rec->GpsNavBuf).find("END OF HEADER"), std::string::npos);
  EXPECT_EQ(records(), 0u);
  EXPECT_EQ(rec->bNavHeadPending[kNavHeadGps], 0);
}

// Both columns get the IODE, and only when IODC and IODE each lie in 0 to 255; otherwise both
// print 0. IODC 10 with IODE 44 prints 44 twice, while IODC 300 with IODE 44 prints 0 twice.
TEST_F(LegacyNavWriter, IssueOfDataColumnsCarryTheIode) {
  struct Case {
    uint16_t iodc;
    int32_t iode;
    double printed;
  };
  const Case cases[] = {
      {300, 44, 0}, {44, 44, 44}, {10, 44, 44}, {255, 255, 255}, {0xFFFF, 44, 0}, {44, 256, 0}, {44, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("IODC " + std::to_string(c.iodc) + " IODE " + std::to_string(c.iode));
    for (int version : {0, 2}) {
      auto rec = NavRecord(version);
      CEphemeris e = GpsRecord();
      e.wIodc = c.iodc;
      e.iIode = c.iode;
      OutRinexGPSEphemeris(rec.get(), &e);
      const auto lines = RecordLines(rec->GpsNavBuf);
      ASSERT_EQ(lines.size(), 8u);
      // The IODE column is the first of the second line, the IODC column the last of the seventh.
      EXPECT_EQ(NavValue(lines[1], 0, version > 0), c.printed);
      EXPECT_EQ(NavValue(lines[6], 3, version > 0), c.printed);
      // The writer stores its choice back into the caller's record: an IODC of 10 reads 44
      // afterwards. A caller that still needs the decoded values must copy them first.
      EXPECT_EQ(e.wIodc, c.printed);
      EXPECT_EQ(e.iIode, c.printed == 0 ? 0 : c.iode);
    }
  }
}

// The week moves up by one when toc and toe both lie below 60 s, the orbit log is exactly one week
// past the first week, and the record still holds that first week. The other rows break one
// condition each and keep their week; a record already in week 2301 is not raised again.
TEST_F(LegacyNavWriter, FirstMinuteOfAWeekCarriesIntoTheNextWeek) {
  struct Case {
    int firstWeek, orbitWeek, week;
    double toc, toe;
    int printed;
    const char* epoch;
  };
  const Case cases[] = {
      {2300, 2301, 2300, 0, 0, 2301, "G05 2024  2 11  0  0  0"},
      {2300, 2301, 2300, 59, 16, 2301, "G05 2024  2 11  0  0 59"},
      {2300, 2301, 2300, 60, 0, 2300, "G05 2024  2  4  0  1  0"},
      {2300, 2301, 2300, 0, 60, 2300, "G05 2024  2  4  0  0  0"},
      {2300, 2300, 2300, 0, 0, 2300, "G05 2024  2  4  0  0  0"},
      {2300, 2302, 2300, 0, 0, 2300, "G05 2024  2  4  0  0  0"},
      {2300, 2301, 2301, 0, 0, 2301, "G05 2024  2 11  0  0  0"},
  };
  for (const Case& c : cases) {
    auto rec = NavRecord(2);
    // Both weeks belong to the recorder, not the record, and must be in place before the write,
    // which compares them.
    rec->Orbit.iFirstWeek = c.firstWeek;
    rec->Orbit.iWeek = c.orbitWeek;
    CEphemeris e = GpsRecord();
    e.wWeek = static_cast<uint16_t>(c.week);
    e.dToc = c.toc;
    e.dToe = c.toe;
    OutRinexGPSEphemeris(rec.get(), &e);
    const auto lines = RecordLines(rec->GpsNavBuf);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0].substr(0, 23), c.epoch) << c.week << " toc " << c.toc << " toe " << c.toe;
    // The week column has to move together with the epoch: 11 February goes with 2301, 4 February
    // with 2300.
    EXPECT_EQ(NavValue(lines[5], 2, true), c.printed);
  }
}

// The epoch is computed from the GPS week, but the week column keeps the BDS number, so 1082 is
// printed beside a date in GPS week 2438.
TEST_F(LegacyNavWriter, BdsRecordColumns) {
  struct Case {
    int version;
    uint16_t week;
    const char* epoch;
  };
  const Case cases[] = {
      {2, 1082, "C08 2026  9 27 10  0  0"},  // BDS week 1082 is GPS week 2438
      {2, 1400, "C08 2006 11  5 10  0  0"},  // taken as a full week
      {0, 1082, "08 26  9 27 10  0  0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.epoch);
    auto rec = NavRecord(c.version);
    CEphemeris e = BdsRecord();
    e.wWeek = c.week;
    OutRinexBd2Ephemeris(rec.get(), &e);
    const auto lines = RecordLines(rec->BdsNavBuf);
    ASSERT_EQ(lines.size(), 8u);
    const bool v3 = c.version > 0;
    EXPECT_EQ(lines[0].substr(0, v3 ? 23 : 22), c.epoch);
    EXPECT_EQ(NavValue(lines[5], 2, v3), c.week) << "the BDS week as decoded";
    EXPECT_EQ(NavValue(lines[6], 2, v3), 9e-10);
    // The second group delay changes its place with the layout: last column of the seventh line in
    // 3.x, third column of the eighth in 2.10.
    EXPECT_EQ(NavValue(lines[6], 3, v3), v3 ? -2.5e-09 : 0) << "TGD2 (3.x) or the IODC (2.10)";
    EXPECT_EQ(NavValue(lines[7], 2, v3), v3 ? 0 : -2.5e-09);
  }
}

// In 3.x the I/NAV clock is printed if I/NAV was received, and the F/NAV clock otherwise, even
// when neither came. In 2.10 the I/NAV clock is printed also for a record with F/NAV alone.
TEST_F(LegacyNavWriter, GalileoSourcesClockAndHealth) {
  struct Case {
    const char* what;
    uint32_t inav, fnav;
    int version;
    // Sources add up per message: 512 + 4 + 1 = 517 for I/NAV, 256 + 2 = 258 for F/NAV, 775 for
    // both. Health adds up the same way: 453 + 24 = 477.
    double sources, af0, health;
  };
  // E1-B invalid with health 2, E5b invalid with health 3, E5a invalid with
  // health 1: I/NAV bits 0, 1-2, 6, 7-8 give 453; F/NAV bits 3, 4-5 give 24.
  const Case cases[] = {
      {"I/NAV", 1, 0, 2, 517, -6.25e-05, 453}, {"F/NAV", 0, 1, 2, 258, 3.75e-05, 24},
      {"both", 1, 1, 2, 775, -6.25e-05, 477},  {"F/NAV in 2.10 takes the I/NAV clock", 0, 1, 0, 258, -6.25e-05, 24},
      {"neither", 0, 0, 1, 0, 3.75e-05, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto rec = NavRecord(c.version);
    rec->Orbit.iWeek = 2300;
    rec->Orbit.dSeconds = 273600;
    CGalEphemeris e = GalRecord();
    e.dwINavReceived = c.inav;
    e.dwFNavReceived = c.fnav;
    // The same bad health is set in each case, so the differing sums, down to 0 for neither
    // message, show that only received messages contribute.
    e.bE1BDvs = 1, e.bE1BHealth = 2, e.bE5bDvs = 1, e.bE5bHealth = 3, e.bE5aDvs = 1, e.bE5aHealth = 1;
    OutRenixGalEphemeris(rec.get(), &e);
    const auto lines = RecordLines(rec->GalNavBuf);
    ASSERT_EQ(lines.size(), 8u);
    const bool v3 = c.version > 0;
    EXPECT_EQ(NavValue(lines[0], 1, v3), c.af0);
    EXPECT_EQ(NavValue(lines[1], 0, v3), 54);
    EXPECT_EQ(NavValue(lines[3], 0, v3), 273600);
    EXPECT_EQ(NavValue(lines[5], 1, v3), c.sources);
    EXPECT_EQ(NavValue(lines[5], 2, v3), 2300);
    EXPECT_EQ(NavValue(lines[6], 0, v3), 3.12) << "SISA 107 in metres";
    EXPECT_EQ(NavValue(lines[6], 1, v3), c.health);
    EXPECT_EQ(NavValue(lines[6], 2, v3), -4.0e-09);
    EXPECT_EQ(NavValue(lines[6], 3, v3), -3.0e-09);
    EXPECT_EQ(NavValue(lines[7], 0, v3), 9.999e8);
  }
}

TEST_F(LegacyNavWriter, GalileoEpochIsTheToeInTheWeekOfTheLastLog) {
  struct Case {
    int version, week;
    double seconds, toe;
    const char* epoch;
  };
  // In the 10-bit case 252 + 1024 = 1276, whose Wednesday is 23 June 2004; week 2300 in the same
  // layout is left alone.
  const Case cases[] = {
      {2, 2300, 273700, 273600, "E16 2024  2  7  4  0  0"},
      {2, 2300, 273600 + 28799, 273600, "E16 2024  2  7  4  0  0"},
      {2, 2300, 273600 + 28800, 273600, "E16 2024  1 31  4  0  0"},
      {2, 2300, 3600, 590400, "E16 2024  2  3 20  0  0"},  // Saturday's toe seen on Sunday
      {0, 252, 273700, 273600, "16  4  6 23  4  0  0.0"},  // a 10-bit week in 2.10 lifted by 1024
      {0, 2300, 273700, 273600, "16 24  2  7  4  0  0.0"},
  };
  for (const Case& c : cases) {
    auto rec = NavRecord(c.version);
    rec->Orbit.iWeek = c.week;
    rec->Orbit.dSeconds = c.seconds;
    CGalEphemeris e = GalRecord();
    e.dwToe = static_cast<uint32_t>(c.toe);
    OutRenixGalEphemeris(rec.get(), &e);
    const auto lines = RecordLines(rec->GalNavBuf);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0].substr(0, c.version > 0 ? 23 : 22), c.epoch);
    // Corrections to the week reach only the epoch. The column still shows 252 for the lifted
    // week, and 2300 for Saturday's toe although its date lies in week 2299.
    EXPECT_EQ(NavValue(lines[5], 2, c.version > 0), c.week) << "Orbit's week as it stands";
  }
}

TEST_F(LegacyNavWriter, GlonassSignsAndFrameTime) {
  const std::vector<std::string> v304 = {
      "R12 2026  9 27 10 15  0 7.481686770920D-05 9.094947017730D-13 3.690000000000D+04",
      "    -7.010701660160D+03-2.743495941160D+00 0.000000000000D+00 1.000000000000D+00",
      "     8.684638671880D+03-1.520266532900D+00-1.862645149230D-09-1.000000000000D+00",
      "     2.296045605470D+04-2.623805999760D-01-2.793967723850D-09 3.000000000000D+00",
  };
  auto rec = NavRecord(2);
  CGloEphemeris e = GloRecord();
  OutRinexGlonassEphemeris(rec.get(), &e);
  EXPECT_EQ(RecordLines(rec->GloNavBuf), v304);

  // A recorder of its own for 2.10, so neither the version nor the lines already seen carry over
  // from the 3.04 write.
  auto v2 = NavRecord(0);
  OutRinexGlonassEphemeris(v2.get(), &e);
  const auto lines = RecordLines(v2->GloNavBuf);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "12 26  9 27 10 15  0.0  7.48168677092D-05  9.09494701773D-13  3.69000000000D+04");
  // Skips the indent of 3 and three values of 19 columns, which leaves the fourth: the channel,
  // with its sign kept.
  EXPECT_EQ(lines[2].substr(3 + 19 * 3), " -1.00000000000D+00");
}

// Satellite numbers up to 35 are accepted, for BDS up to 63. A larger one must leave neither a
// record nor a trace in the duplicate tables, though the header still goes out.
TEST_F(LegacyNavWriter, NumbersBeyondTheirTablesAreNotWritten) {
  struct Case {
    const char* what;
    // Wide enough for the largest 32-bit Galileo number. Each writer below narrows it to its own
    // field, so 255, 65535 and 4294967295 are the highest values those fields can hold.
    unsigned number;
    bool written;
  };
  auto gps = [](RecordConfigPara* r, unsigned n) {
    CEphemeris e = GpsRecord(static_cast<uint8_t>(n));
    OutRinexGPSEphemeris(r, &e);
  };
  auto qzs = [](RecordConfigPara* r, unsigned n) {
    CEphemeris e = GpsRecord(static_cast<uint8_t>(n));
    OutRinexQZSEphemeris(r, &e);
  };
  auto bds = [](RecordConfigPara* r, unsigned n) {
    CEphemeris e = BdsRecord();
    // BdsRecord takes no satellite number, so it is replaced here.
    e.bPrn = static_cast<uint8_t>(n);
    OutRinexBd2Ephemeris(r, &e);
  };
  auto gal = [](RecordConfigPara* r, unsigned n) {
    CGalEphemeris e = GalRecord(n);
    OutRenixGalEphemeris(r, &e);
  };
  auto glo = [](RecordConfigPara* r, unsigned n) {
    CGloEphemeris e = GloRecord(static_cast<uint16_t>(n));
    OutRinexGlonassEphemeris(r, &e);
  };
  struct Writer {
    const char* name;
    std::function<void(RecordConfigPara*, unsigned)> write;
    RinexTextBuf RecordConfigPara::*buf;
    std::vector<Case> cases;
  };
  const Writer writers[] = {
      {"GPS",
       gps,
       &RecordConfigPara::GpsNavBuf,
       {{"G35", 35, true}, {"G36", 36, false}, {"G141", 141, false}, {"G202", 202, false}, {"G255", 255, false}}},
      {"QZSS", qzs, &RecordConfigPara::QzsNavBuf, {{"J10", 10, true}, {"J36", 36, false}, {"J195", 195, false}}},
      {"BDS", bds, &RecordConfigPara::BdsNavBuf, {{"C63", 63, true}, {"C64", 64, false}, {"C255", 255, false}}},
      {"Galileo",
       gal,
       &RecordConfigPara::GalNavBuf,
       {{"E35", 35, true}, {"E36", 36, false}, {"E4294967295", 4294967295u, false}}},
      {"GLONASS",
       glo,
       &RecordConfigPara::GloNavBuf,
       {{"R35", 35, true}, {"R36", 36, false}, {"R212", 212, false}, {"R65535", 65535, false}}},
  };
  for (const Writer& w : writers) {
    for (const Case& c : w.cases) {
      SCOPED_TRACE(c.what);
      auto rec = NavRecord(2);
      rec->Orbit.iWeek = 2300;
      rec->Orbit.dSeconds = 273600;
      w.write(rec.get(), c.number);
      const auto lines = RecordLines(rec.get()->*w.buf);
      // A GLONASS record has 4 lines, the others 8, and a refused one has none.
      EXPECT_EQ(lines.size(), c.written ? 8u - (w.buf == &RecordConfigPara::GloNavBuf ? 4u : 0u) : 0u);
      EXPECT_NE(Text(rec.get()->*w.buf).find("END OF HEADER"), std::string::npos) << "the header is due all the same";
      // No table took a line that did not belong in it.
      const size_t tables = offsetof(RecordConfigPara, FileStart) - offsetof(RecordConfigPara, GpsEphTable);
      const char* ours = reinterpret_cast<const char*>(rec.get()) + offsetof(RecordConfigPara, GpsEphTable);
      size_t changed = 0;
      // Counts the bytes that are not zero, which works because the tables of a new recorder start
      // out zeroed.
      for (size_t i = 0; i < tables; ++i) changed += ours[i] != '\0';
      if (c.written)
        EXPECT_GT(changed, 0u);
      else
        EXPECT_EQ(changed, 0u);
    }
  }
}

// --------------------------------------------------------- 3.04 mixed header

TEST_F(LegacyNavWriter, MixedHeaderIsStampedWithTheZdaTime) {
  const std::string expected =
      "     3.04           N: GNSS NAV DATA    M: MIXED NAV DATA   RINEX VERSION / TYPE\n"
      "PQM                 Tesrik Technology   20240301 130507 UTC PGM / RUN BY / DATE \n"
      "    18                                                      LEAP SECONDS        \n"
      "                                                            END OF HEADER       \n";
  char buffer[2048];
  // The filler makes untouched bytes visible, so a write past the given capacity shows up below.
  std::memset(buffer, 'x', sizeof buffer);
  Rinex_Header_Get(buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer), expected);
  // Four lines of 80 columns with their newlines make 324 characters, and the terminator needs one
  // more.
  EXPECT_EQ(expected.size() + 1, 325u);
  for (const std::string& line : Lines(expected)) EXPECT_EQ(line.size(), 80u) << line;

  // The capacity includes the terminating zero, so at most one character less is written: 82
  // leaves 81, the first line with its newline, and 324 loses just the last newline.
  struct Cut {
    size_t capacity;
    std::string text;
  };
  const Cut cuts[] = {
      {100, expected.substr(0, 99)},  {82, expected.substr(0, 81)}, {1, ""}, {325, expected},
      {324, expected.substr(0, 323)},
  };
  for (const Cut& c : cuts) {
    std::memset(buffer, 'x', sizeof buffer);
    Rinex_Header_Get(buffer, c.capacity);
    EXPECT_EQ(std::string(buffer), c.text) << "capacity " << c.capacity;
    // The first byte beyond the capacity must still be filler.
    EXPECT_EQ(buffer[c.capacity], 'x') << "capacity " << c.capacity;
  }
  std::memset(buffer, 'x', sizeof buffer);
  Rinex_Header_Get(buffer, 0);
  // With no capacity there is no room even for the terminator, so nothing is written.
  EXPECT_EQ(buffer[0], 'x');

  // A ZDA never filled: zeros in the date, the columns kept.
  SetZda(0, 0, 0, 0.0f);
  Rinex_Header_Get(buffer, sizeof buffer);
  // The year is padded with blanks to four columns, the month and day with zeros to two, which
  // gives three blanks and five zeros.
  EXPECT_EQ(Lines(buffer).at(1), "PQM                 Tesrik Technology      00000 000000 UTC PGM / RUN BY / DATE ");
  // The seconds' fraction is dropped, not rounded.
  SetZda(2024, 12, 31, 235959.75f);
  Rinex_Header_Get(buffer, sizeof buffer);
  // The date field starts at column 40, counted from 0. A float holds 235959.75 exactly, so
  // rounding would have shown as 235960.
  EXPECT_EQ(Lines(buffer).at(1).substr(40, 19), "20241231 235959 UTC");
}

}  // namespace
