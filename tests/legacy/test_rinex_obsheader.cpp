// The older RINEX writer's observation headers: whole golden headers of
// each version, the observation-type lines by satellite-system mask, and
// the lines that depend on the record's texts and the antenna block, with
// the station's segments created as the station creates them.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "LegacyObsTest.h"
#include "rinex_obsheader.h"

using legacy_test::Lines;

namespace {

std::string Blanks(size_t n) { return std::string(n, ' '); }

// SetUp puts what the header takes from the station (antenna height, ZDA time) into the segments,
// and Record supplies the rest. The golden lines below depend on both, so a value changed here
// must be changed there too.
class ObsHeader : public legacy_test::ObsSegments {
 protected:
  void SetUp() override {
    legacy_test::ObsSegments::SetUp();
    AntennaConfig antenna;
    // The memcpy calls below copy no terminator, so the texts end on the zeros left here.
    std::memset(&antenna, 0, sizeof antenna);
    // ANTNAME appears in no expected line. The antenna line follows the record's szAntType, as the
    // table test shows by changing the record and leaving this block alone.
    std::memcpy(antenna.RinexName, "ANTNAME", 7);
    std::memcpy(antenna.CurAntType, "TRM57971.00", 11);
    antenna.High = 1.5f;
    ASSERT_EQ(FirmwareSetCorsAntennaConfig(&antenna), 0);
    tga_Zda_Info zda;
    std::memset(&zda, 0, sizeof zda);
    // The 2.10 header prints this as 235959: the fraction is cut, not rounded up into the next
    // minute.
    zda.Utc = 235959.99f;
    zda.Day = 10;
    zda.Month = 3;
    zda.Year = 2022;
    ASSERT_EQ(FirmwareSetNmeaZda(&zda), 0);
  }

  // A record as GetRinexFileHeadPara leaves it, the receiver number filling
  // its whole field.
  std::unique_ptr<RecordConfigPara> Record(int version) {
    auto rec = legacy_test::ObsRecord(version);
    rec->dInterval = 1.0;
    // With the 1.5 m antenna height taken off, these change by 0.5046, -1.0396 and -0.9563 in the
    // position line, a vector 1.5 m long.
    rec->dApproxPos[0] = -2148744.1234;
    rec->dApproxPos[1] = 4426641.5678;
    rec->dApproxPos[2] = 4044655.9012;
    std::strcpy(rec->szObserver, "OBSERVER");
    std::strcpy(rec->szAgency, "AGENCY");
    // strcpy would add an eleventh byte, the terminator, past the end of the field.
    std::memcpy(rec->szRinexName, "1234567890", 10);
    std::strcpy(rec->szAntType, "TRM57971.00");
    return rec;
  }

  // The header's lines with `label` in columns 61-80.
  static std::vector<std::string> Labelled(const std::vector<std::string>& lines, const std::string& label) {
    std::vector<std::string> out;
    // The size test comes first because compare throws when its start lies beyond the end of the
    // line. The match is by prefix, so "MARKER TYPE" finds the label padded to 20 columns.
    for (const std::string& l : lines)
      if (l.size() > 60 && l.compare(60, label.size(), label) == 0) out.push_back(l);
    return out;
  }

  const CCalendarTime midnight_{2022, 3, 10, 0, 0, 0.0};
  const CCalendarTime afternoon_{2022, 3, 10, 12, 34, 56.5};
};

const std::string kObserverLine = "OBSERVER" + Blanks(12) + "AGENCY" + Blanks(34) + "OBSERVER / AGENCY   ";
const std::string kReceiverLine =
    "1234567890" + Blanks(10) + "Tesrik" + Blanks(14) + "55.0" + Blanks(16) + "REC # / TYPE / VERS ";
// The type is right-aligned to column 40: 29 + 11 = 40. One of 20 characters starts at column 21.
const std::string kAntennaLine = Blanks(29) + "TRM57971.00" + Blanks(20) + "ANT # / TYPE        ";
// The marker: the board's position (the record's) 1.5 m, the antenna's
// height, lower along the ellipsoid's normal.
const std::string kPositionLine = " -2148743.6188  4426640.5282  4044654.9449" + Blanks(18) + "APPROX POSITION XYZ ";
const std::string kDeltaLine = "        1.5000        0.0000        0.0000" + Blanks(18) + "ANTENNA: DELTA H/E/N";
// The one label not padded to 20 columns: this line stops at column 68 and must stay so for the
// whole-header comparisons.
const std::string kIntervalLine = "     1.000" + Blanks(50) + "INTERVAL";
const std::string kEndLine = Blanks(60) + "END OF HEADER       ";

}  // namespace

TEST_F(ObsHeader, Version210) {
  auto rec = Record(0);
  OutEpochHeaderV2(&midnight_, rec.get());
  const std::vector<std::string> expected = {
      "     2.10           OBSERVATION DATA    M (MIXED)           RINEX VERSION / TYPE",
      "Tesrik              Tesrik Technology   20220310 235959 UTC PGM / RUN BY / DATE ",
      "Tesrik" + Blanks(54) + "MARKER NAME         ",
      kObserverLine,
      kReceiverLine,
      kAntennaLine,
      kPositionLine,
      kDeltaLine,
      "     1     1" + Blanks(48) + "WAVELENGTH FACT L1/2",
      "     8    C1    L1    S1    D1    L2    S2    D2    P2      # / TYPES OF OBSERV ",
      kIntervalLine,
      "  2022     3    10     0     0    0.000000      GPS         TIME OF FIRST OBS   ",
      kEndLine,
  };
  EXPECT_EQ(Lines(rec->ObsBuf), expected);
  // Writing the header also leaves the version text, 20 columns wide, in the record.
  EXPECT_STREQ(rec->szVersion, "     2.10           ");
}

TEST_F(ObsHeader, Version304AllSystems) {
  auto rec = Record(2);
  // The run time here comes from the time passed in, 12:34:56.5 cut to 123456, not from the ZDA
  // time that the 2.10 header uses.
  OutEpochHeaderV304(&afternoon_, rec.get());
  const std::string sys = "SYS / # / OBS TYPES ";
  // A type line holds 13 codes, 6 + 13 x 4 = 58 columns; further codes go to a line with a blank
  // system letter. So the 16 of G split into 13 + 3 and the 20 of C into 13 + 7. Codes come in
  // fours per signal: pseudorange, phase, strength, Doppler.
  const std::vector<std::string> expected = {
      "     3.04           O: GNSS OBS DATA    M (MIXED)           RINEX VERSION / TYPE",
      "PQM                 Tesrik Technology   20220310 123456 UTC PGM / RUN BY / DATE ",
      "Tesrik" + Blanks(54) + "MARKER NAME         ",
      "Tesrik" + Blanks(54) + "MARKER TYPE         ",
      kObserverLine,
      kReceiverLine,
      kAntennaLine,
      kPositionLine,
      kDeltaLine,
      "G   16 C1C L1C S1C D1C C2P L2P S2P D2P C2X L2X S2X D2X C5I  " + sys,
      "       L5I S5I D5I" + Blanks(42) + sys,
      "R    8 C1C L1C S1C D1C C2C L2C S2C D2C" + Blanks(22) + sys,
      "C   20 C2I L2I S2I D2I C7X L7X S7X D7X C6I L6I S6I D6I C1X  " + sys,
      "       L1X S1X D1X C5X L5X S5X D5X" + Blanks(26) + sys,
      "E   12 C1X L1X S1X D1X C7X L7X S7X D7X C5X L5X S5X D5X      " + sys,
      "J   12 C1C L1C S1C D1C C2L L2L S2L D2L C5Q L5Q S5Q D5Q      " + sys,
      kIntervalLine,
      "  2022     3    10    12    34   56.500000      GPS         TIME OF FIRST OBS   ",
      kEndLine,
  };
  EXPECT_EQ(Lines(rec->ObsBuf), expected);
}

TEST_F(ObsHeader, Version302AndTypeLinesByMask) {
  struct Case {
    int version;
    int mask;
    std::string systems;  // column 1 of the SYS / # / OBS TYPES lines (blank: continued)
    const char* b1;       // the BeiDou B1 pseudorange code, when written
  };
  // Mask bit 0x02 selects C and 0x10 selects J, which 3.02 does not write, so 0x10 there leaves no
  // type line and 0x1F gives the same lines as 0x0F. In "G RC EJ" the blanks are the continuation
  // lines of G and C.
  const Case cases[] = {
      {1, 0x1F, "G RC E", "C1I"}, {2, 0x1F, "G RC EJ", "C2I"}, {1, 0x0F, "G RC E", "C1I"},
      {1, 0x00, "", ""},            {2, 0x00, "", ""},              {1, 0x10, "", ""},
      {2, 0x10, "J", ""},           {2, 0x02, "C ", "C2I"},
  };
  for (const Case& c : cases) {
    auto rec = Record(c.version);
    // The mask lives in the station's segments, not in the record, so it has to be set anew for
    // each case before the header is written.
    FirmwareSetCorsSatSysCtrlEnable(c.mask);
    if (c.version == 1) OutEpochHeaderV302(&midnight_, rec.get());
    else OutEpochHeaderV304(&midnight_, rec.get());
    const auto lines = Lines(rec->ObsBuf);
    std::string systems;
    for (const std::string& l : Labelled(lines, "SYS / # / OBS TYPES")) {
      systems += l[0];
      EXPECT_EQ(l.size(), 80u);
    }
    EXPECT_EQ(systems, c.systems) << c.version << " " << c.mask;
    // Index 7 is the first code after the letter and the count, as in "C   20 C2I". Continuation
    // lines start with a blank and are passed over.
    for (const std::string& l : Labelled(lines, "SYS / # / OBS TYPES"))
      if (l[0] == 'C') EXPECT_EQ(l.substr(7, 3), c.b1);
    EXPECT_EQ(Labelled(lines, "MARKER TYPE").size(), c.version == 2 ? 1u : 0u);
    EXPECT_EQ(lines.front().substr(0, 20), c.version == 1 ? "     3.02           " : "     3.04           ");
    EXPECT_EQ(lines.back(), kEndLine);
  }
}

TEST_F(ObsHeader, ObserverAgencyAntennaAndPositionLines) {
  struct Case {
    const char* what;
    std::string observer;  // stored bytes, as many as given (20 fills the field)
    std::string agency;
    std::string antType;
    double position[3];
    std::string observerLine;
    std::string antennaLine;
    std::string positionLine;
  };
  // Either text being empty blanks the whole line, the other text included.
  const std::string blankObserver = Blanks(60) + "OBSERVER / AGENCY   ";
  // Expected for an empty antenna type and also for "\r\nTRM", whose text comes after a line
  // break.
  const std::string blankAntenna = Blanks(60) + "ANT # / TYPE        ";
  const std::string full = std::string(20, 'o') + std::string(40, 'a') + "OBSERVER / AGENCY   ";
  // {1, 2, 3} is written unchanged, with no height taken off. For {6378137, 0, 1}, almost on the
  // equator, the 1.5 m goes into x (6378135.5), while z changes by less than a micrometre and
  // still prints 1.0000.
  const Case cases[] = {
      {"observer empty", "", "AGENCY", "TRM57971.00", {1, 2, 3}, blankObserver, kAntennaLine,
       "        1.0000        2.0000        3.0000" + Blanks(18) + "APPROX POSITION XYZ "},
      {"agency empty", "OBSERVER", "", "\r\nTRM", {6378137, 0, 0}, blankObserver, blankAntenna,
       "        0.0000        0.0000        0.0000" + Blanks(18) + "APPROX POSITION XYZ "},
      {"both fill their fields", std::string(20, 'o'), std::string(40, 'a'), "TRM59800.00     NONE",
       {6378137, 0, 1}, full, Blanks(20) + "TRM59800.00     NONE" + Blanks(20) + "ANT # / TYPE        ",
       "  6378135.5000        0.0000        1.0000" + Blanks(18) + "APPROX POSITION XYZ "},
      {"no antenna type", "OBSERVER", "AGENCY", "", {1, 2, 3}, kObserverLine, blankAntenna,
       "        1.0000        2.0000        3.0000" + Blanks(18) + "APPROX POSITION XYZ "},
  };
  for (const Case& c : cases) {
    for (int version : {0, 1}) {
      auto rec = Record(version);
      // Record has already stored OBSERVER and AGENCY; an empty case copies no bytes and would
      // otherwise keep them.
      std::memset(rec->szObserver, 0, sizeof rec->szObserver);
      std::memset(rec->szAgency, 0, sizeof rec->szAgency);
      std::memcpy(rec->szObserver, c.observer.data(), c.observer.size());
      std::memcpy(rec->szAgency, c.agency.data(), c.agency.size());
      std::strcpy(rec->szAntType, c.antType.c_str());
      for (int i = 0; i < 3; ++i) rec->dApproxPos[i] = c.position[i];
      if (version == 0) OutEpochHeaderV2(&midnight_, rec.get());
      else OutEpochHeaderV302(&midnight_, rec.get());
      const auto lines = Lines(rec->ObsBuf);
      const std::string what = std::string(c.what) + (version == 0 ? " (2.10)" : " (3.02)");
      // Comparing with a one-element list also catches a line written twice or not at all.
      EXPECT_EQ(Labelled(lines, "OBSERVER / AGENCY"), std::vector<std::string>{c.observerLine}) << what;
      EXPECT_EQ(Labelled(lines, "ANT # / TYPE"), std::vector<std::string>{c.antennaLine}) << what;
      EXPECT_EQ(Labelled(lines, "APPROX POSITION XYZ"), std::vector<std::string>{c.positionLine}) << what;
      // The receiver number fills its field: nothing of the antenna type after it.
      EXPECT_EQ(Labelled(lines, "REC # / TYPE / VERS"), std::vector<std::string>{kReceiverLine}) << what;
    }
  }
}

TEST_F(ObsHeader, VersionTextFollowsTheSelector) {
  auto rec = Record(1);
  std::strcpy(rec->szVersion, "keep");
  for (int version : {7, -1}) {
    rec->iRinexVersion = version;
    GetRinexVersion(rec.get());
    EXPECT_STREQ(rec->szVersion, "keep");
  }
  rec->iRinexVersion = 2;
  GetRinexVersion(rec.get());
  // Compares the whole 22-byte field: 20 columns of text and two zeros. The length is passed
  // because the constructor from a plain literal would stop at the first zero.
  EXPECT_EQ(std::string(rec->szVersion, sizeof rec->szVersion), std::string("     3.04           \0\0", 22));
}
