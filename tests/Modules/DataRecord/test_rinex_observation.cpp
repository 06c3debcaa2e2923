// Observation headers and epochs: golden headers of each version and
// edition, the file type of the version line, the column layout of the
// epochs, and the satellites an epoch lists.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Rinex3Columns.h"
#include "RinexConvert.h"
#include "TestSupport.h"

using namespace Vandra_Module;

namespace {

// 2026-12-13 08:05:30.25 on the GPS time scale.
const Vandra::TimePoint kFileTime = Vandra::TimePoint::FromUTC(2026, 12, 13, 8, 5, 30.25, 0);

// Builds an observation header with fixed station data, so tests vary only the converter's
// settings, the branch and the product. The observer name is longer than its twenty columns and
// the coordinates have five decimals, so each golden header also proves the cut to "Observer Name
// That I" and the rounding to four decimals.
std::string Header(RinexConvert& c, int branch, int product) {
  // googletest allows one stdout capture at a time, so a test must not call this helper while it
  // captures stdout itself.
  testing::internal::CaptureStdout();  // the header writer traces the edition there
  const std::string h = c.Generate_Rinex_Head_O(kFileTime, -2384764.70771, -3921089.17381, 4415976.06899, 1.5,
                                                "Observer Name That Is Long", "Agency", 1.0, "LEIAR25.R3      LEIT",
                                                branch, product);
  // Ends the capture and drops the text. Without this call the next use of the helper would find a
  // capture still running.
  testing::internal::GetCapturedStdout();
  return h;
}

// Observation files end their lines with CR LF, in the header and in the epochs, unlike the
// navigation records.
std::vector<std::string> Lines(const std::string& text) { return station_test::SplitLines(text, "\r\n"); }

// Compares a header with its golden lines. The width loop checks the golden text itself: a RINEX
// header line has 80 columns, and a slip in typing the expected lines should be reported as such.
void ExpectHeader(const std::string& header, const std::vector<std::string>& golden) {
  const std::vector<std::string> lines = Lines(header);
  EXPECT_EQ(lines, golden);
  for (const std::string& l : golden) EXPECT_EQ(l.size(), 80u) << "golden line of the wrong width: " << l;
}

// Builds one valid channel. The arguments follow the order in which the file writes them: range,
// phase, signal strength, Doppler.
GNSS_RANGECMPB::ChannelInfo Obs(double pseudorange, double phase, double cn0, double doppler) {
  GNSS_RANGECMPB::ChannelInfo c;
  c.Valid = true;
  c.Pseudorange = pseudorange;
  c.CarrierPhase = phase;
  c.CN0 = cn0;
  c.Doppler = doppler;
  return c;
}

// 2026-09-27 10:21:35.5: G05, R07, E11, C08, J01 and a record of no system.
GNSS_RANGECMPB MixedEpoch() {
  // The index into Satellites decides the system and number: 5, 44, 81, 148 and 213 come out as
  // G05, R07, E11, C08 and J01. The channel index is the frequency slot, and each slot owns four
  // columns in the satellite's line.
  GNSS_RANGECMPB log;
  log.time = Vandra::TimePoint::FromUTC(2026, 9, 27, 10, 21, 35.5, 0);
  log.Satellites[5].Channels[0] = Obs(23616124.859, 124102303.203, 35, 4719.555);
  log.Satellites[5].Channels[1] = Obs(23616128.5, 96703094.25, 30, 3677.578);
  log.Satellites[44].Channels[0] = Obs(21506136.523, -114960782.93, 45, -1322.789);
  // Only the third slot is filled. RINEX 3 must keep the two empty slots before it, and RINEX
  // 2.10, which has columns for the first two slots, leaves the satellite out.
  log.Satellites[81].Channels[2] = Obs(25297162.398, 132934878.094, 37, 578.395);
  log.Satellites[148].Channels[0] = Obs(36683995.188, 191023295.113, 48, 3345.207);
  // The fourth BeiDou slot exists in the 3.04 layout but not in 3.02, so this value separates the
  // two.
  log.Satellites[148].Channels[3] = Obs(36683999.0, 192778455.5, 44, 3376.5);
  log.Satellites[213].Channels[0] = Obs(37876570.016, 199042708.891, 38, 2287.93);  // QZSS high orbit
  log.Satellites[0].Channels[0] = Obs(20000000, 1, 40, 1);                            // no system
  return log;
}

// One empty slot: four values of 16 columns each, 14 for the number and two for the flags behind
// it.
const std::string kBlank(64, ' ');

}  // namespace

TEST(RinexObservation, GoldenHeaders) {
  RinexConvert c;
  c.Set(RinexConvert::RINEX_3_04, true, true, true, true, true);
  // Nine GLONASS satellites decoded: two slot lines.
  c.glonassFrequencies = {{1, 1}, {2, -4}, {3, 5}, {4, 6}, {5, 1}, {6, -4}, {7, 5}, {8, 6}, {9, -2}};
  // Thirteen types fit on one line, so the 16 of GPS and the 20 of BeiDou need a second. Every
  // phase type gets its own phase shift line, 17 in all. Slot lines hold eight satellites, so the
  // ninth starts another. The time of the first observation shows 30 although the clock says
  // 30.25.
  ExpectHeader(Header(c, 0, 3), {
      "     3.04           OBSERVATION DATA    M (MIXED)           RINEX VERSION / TYPE",
      "PQM                 Tesrik Technology   20261213 080530 UTC PGM / RUN BY / DATE ",
      "Tesrik                                                      MARKER NAME         ",
      "Tesrik                                                      MARKER TYPE         ",
      "Observer Name That IAgency                                  OBSERVER / AGENCY   ",
      "                    T860Pro             55.0                REC # / TYPE / VERS ",
      "                    LEIAR25.R3      LEIT                    ANT # / TYPE        ",
      " -2384764.7077 -3921089.1738  4415976.0690                  APPROX POSITION XYZ ",
      "        1.5000        0.0000        0.0000                  ANTENNA: DELTA H/E/N",
      "G   16 C1C L1C S1C D1C C2P L2P S2P D2P C2X L2X S2X D2X C5I  SYS / # / OBS TYPES ",
      "       L5I S5I D5I                                          SYS / # / OBS TYPES ",
      "R    8 C1C L1C S1C D1C C2C L2C S2C D2C                      SYS / # / OBS TYPES ",
      "C   20 C2I L2I S2I D2I C7X L7X S7X D7X C6I L6I S6I D6I C1X  SYS / # / OBS TYPES ",
      "       L1X S1X D1X C5X L5X S5X D5X                          SYS / # / OBS TYPES ",
      "E   12 C1X L1X S1X D1X C7X L7X S7X D7X C5X L5X S5X D5X      SYS / # / OBS TYPES ",
      "J   12 C1C L1C S1C D1C C2L L2L S2L D2L C5Q L5Q S5Q D5Q      SYS / # / OBS TYPES ",
      "G L1C                                                       SYS / PHASE SHIFT   ",
      "G L2P                                                       SYS / PHASE SHIFT   ",
      "G L2X                                                       SYS / PHASE SHIFT   ",
      "G L5I                                                       SYS / PHASE SHIFT   ",
      "R L1C                                                       SYS / PHASE SHIFT   ",
      "R L2C                                                       SYS / PHASE SHIFT   ",
      "C L2I                                                       SYS / PHASE SHIFT   ",
      "C L7X                                                       SYS / PHASE SHIFT   ",
      "C L6I                                                       SYS / PHASE SHIFT   ",
      "C L1X                                                       SYS / PHASE SHIFT   ",
      "C L5X                                                       SYS / PHASE SHIFT   ",
      "E L1X                                                       SYS / PHASE SHIFT   ",
      "E L7X                                                       SYS / PHASE SHIFT   ",
      "E L5X                                                       SYS / PHASE SHIFT   ",
      "J L1C                                                       SYS / PHASE SHIFT   ",
      "J L2L                                                       SYS / PHASE SHIFT   ",
      "J L5Q                                                       SYS / PHASE SHIFT   ",
      "  9 R01  1 R02 -4 R03  5 R04  6 R05  1 R06 -4 R07  5 R08  6 GLONASS SLOT / FRQ #",
      "    R09 -2                                                  GLONASS SLOT / FRQ #",
      " C1C          C1P          C2C          C2P                 GLONASS COD/PHS/BIS ",
      "     1.000                                                  INTERVAL            ",
      "  2026    12    13     8     5   30.0000000     GPS         TIME OF FIRST OBS   ",
      "                                                            END OF HEADER       ",
  });
  // Writing a header also stores the branch and the product in the converter.
  EXPECT_EQ(c.productBranch, 0);
  EXPECT_EQ(c.product, 3);

  // The customer edition, RINEX 3.02, GPS and BeiDou only.
  c.Set(RinexConvert::RINEX_3_02, true, true, false, false, false);
  // Version 3.02 names the first BeiDou signal C1I where 3.04 says C2I, and declares three slots,
  // 12 types. With GLONASS off, neither the slot lines nor the bias line is expected, although
  // frequencies were filled in above.
  ExpectHeader(Header(c, 1, 0), {
      "     3.02           OBSERVATION DATA    M (MIXED)           RINEX VERSION / TYPE",
      "PQM                 WP57-M              20261213 080530 UTC PGM / RUN BY / DATE ",
      "WP57-M                                                      MARKER NAME         ",
      "WP57-M                                                      MARKER TYPE         ",
      "Observer Name That IAgency                                  OBSERVER / AGENCY   ",
      "                    WP57-M              55.0                REC # / TYPE / VERS ",
      "                    LEIAR25.R3      LEIT                    ANT # / TYPE        ",
      " -2384764.7077 -3921089.1738  4415976.0690                  APPROX POSITION XYZ ",
      "        1.5000        0.0000        0.0000                  ANTENNA: DELTA H/E/N",
      "G   16 C1C L1C S1C D1C C2P L2P S2P D2P C2X L2X S2X D2X C5I  SYS / # / OBS TYPES ",
      "       L5I S5I D5I                                          SYS / # / OBS TYPES ",
      "C   12 C1I L1I S1I D1I C7I L7I S7I D7I C6I L6I S6I D6I      SYS / # / OBS TYPES ",
      "G L1C                                                       SYS / PHASE SHIFT   ",
      "G L2P                                                       SYS / PHASE SHIFT   ",
      "G L2X                                                       SYS / PHASE SHIFT   ",
      "G L5I                                                       SYS / PHASE SHIFT   ",
      "C L1I                                                       SYS / PHASE SHIFT   ",
      "C L7I                                                       SYS / PHASE SHIFT   ",
      "C L6I                                                       SYS / PHASE SHIFT   ",
      "     1.000                                                  INTERVAL            ",
      "  2026    12    13     8     5   30.0000000     GPS         TIME OF FIRST OBS   ",
      "                                                            END OF HEADER       ",
  });

  // RINEX 2.10 with GPS off: still GPS time; BeiDou off changes nothing here.
  c.Set(RinexConvert::RINEX_2_10, false, false, true, false, false);
  // Version 2.10 has one list of eight types for all systems. It has no marker type, phase shift
  // or slot lines, and adds the wavelength factor line. The receiver type is "Tesrik" here,
  // although the same product is named T860Pro in 3.04.
  ExpectHeader(Header(c, 0, 3), {
      "     2.10           OBSERVATION DATA    R (GLONASS)         RINEX VERSION / TYPE",
      "PQM                 Tesrik Technology   20261213 080530 UTC PGM / RUN BY / DATE ",
      "Tesrik                                                      MARKER NAME         ",
      "Observer Name That IAgency                                  OBSERVER / AGENCY   ",
      "                    Tesrik              55.0                REC # / TYPE / VERS ",
      "                    LEIAR25.R3      LEIT                    ANT # / TYPE        ",
      " -2384764.7077 -3921089.1738  4415976.0690                  APPROX POSITION XYZ ",
      "        1.5000        0.0000        0.0000                  ANTENNA: DELTA H/E/N",
      "     1     1                                                WAVELENGTH FACT L1/2",
      "     8    C1    L1    S1    D1    P2    L2    S2    D2      # / TYPES OF OBSERV ",
      "     1.000                                                  INTERVAL            ",
      "  2026    12    13     8     5   30.0000000     GPS         TIME OF FIRST OBS   ",
      "                                                            END OF HEADER       ",
  });
}

// The first observation's time reads by RINEX's columns in every version,
// the second whole (the file's clock may stand between two seconds).
TEST(RinexObservation, TimeOfFirstObservationHasRinexLayout) {
  RinexConvert c;
  // One converter serves all three versions; Set switches it between the headers.
  for (RinexConvert::Version version : {RinexConvert::RINEX_2_10, RinexConvert::RINEX_3_02, RinexConvert::RINEX_3_04}) {
    SCOPED_TRACE(static_cast<int>(version));
    c.Set(version, true, true, true, true, true);
    std::vector<std::string> found;
    // Only lines of exactly 80 columns with the label at column 60 are collected. A line of the
    // wrong width is therefore missing from the result and fails the count below.
    for (const std::string& line : Lines(Header(c, 0, 1)))
      if (line.size() == 80 && line.compare(60, 17, "TIME OF FIRST OBS") == 0) found.push_back(line);
    ASSERT_EQ(found.size(), 1u);
    // Starts at a value no clock can show, so a reader that leaves it untouched is noticed.
    double second = -1;
    // The reader returns a description of the fault, and an empty string means the line is well
    // formed.
    EXPECT_EQ(station_test::TimeOfFirstObsFault(found[0], &second), "");
    // Five numbers of six columns come first, so the seconds begin at column 30 and take 13
    // columns with seven decimals.
    EXPECT_EQ(found[0].substr(30, 13), "   30.0000000");
    EXPECT_EQ(second, 30.0);
  }
  // The reader refuses what the header carried before: six decimals.
  EXPECT_NE(station_test::TimeOfFirstObsFault(
                "  2026    12    13     8     5   30.000000      GPS         TIME OF FIRST OBS   "),
            "");
}

TEST(RinexObservation, EditionsWithoutProgramMarkerOrReceiverLines) {
  RinexConvert c;
  c.Set(RinexConvert::RINEX_3_04, false, true, false, false, false);
  // The maker's edition of an unknown model: no receiver line.
  const std::vector<std::string> unknownModel = Lines(Header(c, 0, 0));
  // The lines are indexed up to 5 below, so a shorter header has to stop the test here.
  ASSERT_GE(unknownModel.size(), 6u);
  // The observer line is followed directly by the antenna line; in the golden header of product 3
  // the receiver line stands between them.
  EXPECT_EQ(unknownModel[4].substr(60), "OBSERVER / AGENCY   ");
  EXPECT_EQ(unknownModel[5].substr(60), "ANT # / TYPE        ");
  // Another branch: none of the three, and the BeiDou types whatever the
  // BeiDou switch says.
  c.Set(RinexConvert::RINEX_3_04, false, false, false, false, false);
  const std::vector<std::string> other = Lines(Header(c, 2, 3));
  // The count is 1 version, 1 observer, 1 antenna, 1 position, 1 antenna offset, 2 lines of types,
  // 5 phase shifts, interval, time and end: 15.
  ASSERT_EQ(other.size(), 15u);  // with a phase shift line for each of the five BeiDou phase types
  EXPECT_EQ(other[0], "     3.04           OBSERVATION DATA    M (MIXED)           RINEX VERSION / TYPE");
  EXPECT_EQ(other[1].substr(60), "OBSERVER / AGENCY   ");
  EXPECT_EQ(other[2].substr(60), "ANT # / TYPE        ");
  EXPECT_EQ(other[5].substr(0, 6), "C   20");
  EXPECT_EQ(other[7].substr(0, 5), "C L2I");
}

// The version line names a single system only when GPS is off. The cases fix which system wins
// when several others are on.
TEST(RinexObservation, FileTypeOfTheVersionLine) {
  struct Case {
    bool gps, bds, glo, gal, qzss;
    const char* type;
  };
  // With GPS off, GLONASS and Galileo each win over BeiDou, and Galileo wins over BeiDou and QZSS
  // together. BeiDou and QZSS are named when they stand alone. Each text fills twenty columns,
  // which keeps the label at column 61.
  const Case cases[] = {
      {true, false, false, false, false, "M (MIXED)           "},
      {true, true, true, true, true, "M (MIXED)           "},
      {false, true, false, false, false, "C (BDS)             "},
      {false, true, true, false, false, "R (GLONASS)         "},
      {false, true, false, true, true, "E (Galileo)         "},
      {false, false, false, false, true, "J (QZSS)            "},
      {false, false, false, false, false, "M (MIXED)           "},  // no system at all: still 80 columns
  };
  RinexConvert c;
  for (const Case& k : cases) {
    c.Set(RinexConvert::RINEX_3_02, k.gps, k.bds, k.glo, k.gal, k.qzss);
    EXPECT_EQ(c.Generate_RINEX_VERSION___TYPE_Line(),
              std::string("     3.02           OBSERVATION DATA    ") + k.type + "RINEX VERSION / TYPE\r\n");
  }
}

// Checks that a value's position alone identifies its type. Empty slots are written as blanks,
// because RINEX 3 satellite lines carry no names of their own.
TEST(RinexObservation, Rinex3EpochColumns) {
  RinexConvert c;
  c.Set(RinexConvert::RINEX_3_04, true, true, true, true, true);
  const GNSS_RANGECMPB log = MixedEpoch();
  // Each line holds the columns its system's header line declares: GPS 16
  // types, GLONASS 8, Galileo and QZSS 12, BeiDou 20 in 3.04.
  const std::string g05 = "G05  23616124.859   124102303.203          35.000        4719.555    23616128.500    "
                          "96703094.250          30.000        3677.578  " +
                          kBlank + kBlank;
  const std::string r07 = "R07  21506136.523  -114960782.930          45.000       -1322.789  " + kBlank;
  // Two blank slots put the values in the third group, which the 3.04 header declares as C5X, L5X,
  // S5X and D5X. Without the blanks they would be read as C1X.
  const std::string e11 = "E11" + kBlank + kBlank + "  25297162.398   132934878.094          37.000         578.395  ";
  // Five slots: the first and the fourth hold values, the others are blank. The last blank slot is
  // written too, so the line keeps its full 20 types.
  const std::string c08 = "C08  36683995.188   191023295.113          48.000        3345.207  " + kBlank + kBlank +
                          "  36683999.000   192778455.500          44.000        3376.500  " + kBlank;
  const std::string j01 = "J01  37876570.016   199042708.891          38.000        2287.930  " + kBlank + kBlank;
  // Satellites follow their index in the log, so Galileo comes before BeiDou here, while the
  // header lists BeiDou first. The count is 5, not 6, because the record of no system is neither
  // written nor counted.
  EXPECT_EQ(Lines(c.RANGECMPB_To_Rinex(&log)),
            (std::vector<std::string>{"> 2026 09 27 10 21 35.5000000  0  5", g05, r07, e11, c08, j01}));

  // 3.02: BeiDou declares three slots.
  c.Set(RinexConvert::RINEX_3_02, true, true, true, true, true);
  // 3 + 3 * 64 = 195 columns: the satellite name and three slots. The cut removes the fourth slot,
  // which does hold values in this log.
  EXPECT_EQ(Lines(c.RANGECMPB_To_Rinex(&log)), (std::vector<std::string>{"> 2026 09 27 10 21 35.5000000  0  5", g05,
                                                                         r07, e11, c08.substr(0, 3 + 3 * 64), j01}));

  // A system the header does not declare has no columns to be read by.
  c.Set(RinexConvert::RINEX_3_04, true, false, false, true, false);
  // GLONASS and QZSS disappear and the count falls to 3. C08 stays although the BeiDou switch is
  // off too; the header test of branch 2 shows the BeiDou types declared with that switch off as
  // well.
  const std::vector<std::string> some = Lines(c.RANGECMPB_To_Rinex(&log));
  EXPECT_EQ(some, (std::vector<std::string>{"> 2026 09 27 10 21 35.5000000  0  3", g05, e11, c08}));

  // An empty log is an epoch with no satellites.
  GNSS_RANGECMPB empty;
  empty.time = log.time;
  // The epoch line is still written, with a count of 0, so the time is not lost. A null log,
  // below, gives no text at all.
  EXPECT_EQ(c.RANGECMPB_To_Rinex(&empty), "> 2026 09 27 10 21 35.5000000  0  0\r\n");
  EXPECT_EQ(c.RANGECMPB_To_Rinex(nullptr), "");
}

// A strict reader takes every RINEX 3 epoch line by its columns: month,
// day, hour and minute as two digits led by a zero, whatever the time.
TEST(RinexObservation, Rinex3EpochLinesReadByTheirColumns) {
  struct Case {
    int year, month, day, hour, minute;
    double second;
    const char* line;
  };
  // The times cover single digits in every field, midnight, the turn of the year and the last
  // second before it. Month, day, hour and minute are padded with zeros, but the seconds with a
  // blank, as in " 5.2500000". The fractions are exact in binary, so seven decimals show no
  // rounding.
  const Case cases[] = {
      {2026, 12, 17, 0, 7, 0.0, "> 2026 12 17 00 07  0.0000000  0  1"},
      {2026, 1, 2, 3, 4, 5.25, "> 2026 01 02 03 04  5.2500000  0  1"},
      {2027, 1, 1, 0, 0, 0.0, "> 2027 01 01 00 00  0.0000000  0  1"},
      {2026, 12, 31, 23, 59, 59.875, "> 2026 12 31 23 59 59.8750000  0  1"},
      {2026, 9, 27, 10, 21, 35.5, "> 2026 09 27 10 21 35.5000000  0  1"},
  };
  for (RinexConvert::Version version : {RinexConvert::RINEX_3_02, RinexConvert::RINEX_3_04}) {
    RinexConvert c;
    c.Set(version, true, true, true, true, true);
    for (const Case& k : cases) {
      SCOPED_TRACE(k.line);
      GNSS_RANGECMPB log;
      log.time = Vandra::TimePoint::FromUTC(k.year, k.month, k.day, k.hour, k.minute, k.second, 0);
      // A single satellite is enough: it makes the count 1 and provides a satellite line for the
      // reader below.
      log.Satellites[5].Channels[0] = Obs(2e7, 1e8, 40, 100);
      const std::vector<std::string> lines = Lines(c.RANGECMPB_To_Rinex(&log));
      ASSERT_EQ(lines.size(), 2u);
      // The text is compared first and then read back by its columns, so a mistake in the expected
      // line itself is also caught.
      EXPECT_EQ(lines[0], k.line);
      station_test::Rinex3Epoch read;
      EXPECT_EQ(station_test::Rinex3EpochFault(lines[0], &read), "");
      // Comparing all fields as one list prints the whole epoch when a single one is wrong. The
      // last two are the epoch flag 0 and the satellite count 1.
      EXPECT_EQ((std::vector<int>{read.year, read.month, read.day, read.hour, read.minute, read.flag, read.count}),
                (std::vector<int>{k.year, k.month, k.day, k.hour, k.minute, 0, 1}));
      EXPECT_NEAR(read.second, k.second, 1e-7);
      EXPECT_EQ(station_test::Rinex3SatelliteFault(lines[1]), "");
    }
  }
  // The reader is strict: the blank-padded form is refused.
  EXPECT_NE(station_test::Rinex3EpochFault("> 2026 12 17  0  7  0.0000000  0 14"), "");
}

// RINEX 2.10 lists the satellites in the epoch line itself, twelve to a line, and then writes the
// values of each one on two lines.
TEST(RinexObservation, Rinex2EpochColumnsAndContinuation) {
  RinexConvert c;
  c.Set(RinexConvert::RINEX_2_10, true, true, true, true, true);
  // Eight types at five per line make 80 columns, then 48. A satellite without a second frequency
  // still gets its blank second line, since a reader counts lines to find the next satellite. The
  // fourth BeiDou slot has no column here and is not written.
  const GNSS_RANGECMPB mixed = MixedEpoch();
  // E11 has no first-frequency range and the record of no system is left
  // out: four listed.
  EXPECT_EQ(Lines(c.RANGECMPB_To_Rinex(&mixed)),
            (std::vector<std::string>{
                " 26  9 27 10 21 35.5000000  0  4G05R07C08J01",
                "  23616124.859   124102303.203          35.000        4719.555    23616128.500  ",
                "  96703094.250          30.000        3677.578  ",
                "  21506136.523  -114960782.930          45.000       -1322.789                  ",
                std::string(48, ' '),
                "  36683995.188   191023295.113          48.000        3345.207                  ",
                std::string(48, ' '),
                "  37876570.016   199042708.891          38.000        2287.930                  ",
                std::string(48, ' '),
            }));

  // A list that just fills one line, one satellite too many for it, and one too many for two
  // lines.
  for (int count : {12, 13, 25}) {
    GNSS_RANGECMPB log;
    log.time = Vandra::TimePoint::FromUTC(2026, 1, 2, 3, 4, 5, 0);
    // The indexes 1 to 25 all belong to GPS, so the list runs from G01 upwards without gaps. The
    // zero phase and Doppler play no part in the checks.
    for (int prn = 1; prn <= count; ++prn) log.Satellites[prn].Channels[0] = Obs(2e7 + prn, 0, 40, 0);
    const std::vector<std::string> lines = Lines(c.RANGECMPB_To_Rinex(&log));
    // Rounds up to whole lines of twelve: 12 gives 1, 13 gives 2, 25 gives 3. With two lines of
    // values for each satellite, 25 satellites make 3 + 50 = 53 lines.
    const int listLines = (count + 11) / 12;
    ASSERT_EQ(lines.size(), static_cast<size_t>(listLines + 2 * count)) << count;
    EXPECT_EQ(lines[0].substr(0, 32), " 26  1  2  3  4  5.0000000  0 " + std::to_string(count));
    EXPECT_EQ(lines[0].substr(32, 12), "G01G02G03G04");
    // 32 columns of time, flag and count, plus 12 names of three columns, make 68. A list that
    // ends here is not padded.
    if (count == 12) EXPECT_EQ(lines[0].size(), 68u);
    if (count > 12) {
      // When the list continues, the line is padded with 12 blanks to 80 columns, and the next one
      // starts its names at column 32, under the first name.
      EXPECT_EQ(lines[0].size(), 80u);
      EXPECT_EQ(lines[0].substr(68), std::string(12, ' '));
      EXPECT_EQ(lines[1].substr(0, 35), std::string(32, ' ') + "G13");
    }
    if (count == 25) EXPECT_EQ(lines[2], std::string(32, ' ') + "G25");
  }

  GNSS_RANGECMPB empty;
  empty.time = mixed.time;
  // With no satellites, the line ends after the count.
  EXPECT_EQ(c.RANGECMPB_To_Rinex(&empty), " 26  9 27 10 21 35.5000000  0  0\r\n");
}

TEST(RinexObservation, ValuesThatDoNotFitAreBlank) {
  RinexConvert c;
  c.Set(RinexConvert::RINEX_3_04, true, true, true, true, true);
  GNSS_RANGECMPB log;
  log.time = Vandra::TimePoint::FromUTC(2026, 1, 2, 3, 4, 5, 0);
  // The range fits. The phase of 1.5e10 and the Doppler of -2e9 each need 15 characters with three
  // decimals, one more than the 14 columns of a number, and the signal strength is NaN.
  log.Satellites[7].Channels[0] = Obs(2e7, 1.5e10, std::numeric_limits<double>::quiet_NaN(), -2e9);
  const std::vector<std::string> lines = Lines(c.RANGECMPB_To_Rinex(&log));
  ASSERT_EQ(lines.size(), 2u);
  // The satellite stays listed with the one value that fits, and the other three are 16 blanks
  // each: 3 + 16 + 48 = 67.
  EXPECT_EQ(lines[1].substr(0, 67), "G07  20000000.000  " + std::string(48, ' '));
  // The rest of the line keeps its width as well, so nothing shifts the columns of the other
  // slots.
  EXPECT_EQ(lines[1].size(), 3u + 4 * 64);
}

TEST(RinexObservation, UnknownVersionWritesNothing) {
  RinexConvert c;
  c.Set(static_cast<RinexConvert::Version>(3), true, true, true, true, true);
  // The log holds satellites that every named version writes, so an empty result can only come
  // from the version.
  const GNSS_RANGECMPB log = MixedEpoch();
  EXPECT_EQ(c.Generate_RINEX_VERSION___TYPE_Line(), "");
  EXPECT_EQ(Header(c, 0, 3), "");
  EXPECT_EQ(c.RANGECMPB_To_Rinex(&log), "");
}

TEST(RinexObservation, ScientificNotationNeeded) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    bool needed;
  };
  // Plain notation covers zero and magnitudes from 0.001 up to, but not including, 10000000; both
  // limits are tested for either sign or from both sides. NaN and the infinities count as needing
  // scientific notation, although no plain comparison with the limits would place NaN.
  const Case cases[] = {{0, false},        {0.001, false},    {0.00099, true}, {-0.00099, true}, {9999999.9, false},
                        {10000000, true},  {-10000000, true}, {1e-300, true},  {nan, true},      {inf, true},
                        {-inf, true},      {123.456, false}};
  for (const Case& k : cases) EXPECT_EQ(RinexConvert::is_scientific_needed(k.value), k.needed) << k.value;
}
