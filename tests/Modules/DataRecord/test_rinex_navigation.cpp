// Navigation and meteorological files: golden headers, golden records of
// each system in both layouts, and the values a record takes from its
// message (satellite numbers, weeks, Galileo data sources, clocks and
// health, BeiDou issue-of-data limits, SISA).

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "GNSS_Utilities.h"
#include "RinexConvert.h"
#include "TestSupport.h"

using namespace Vandra_Module;

namespace {

// Program lines show this time as "20261213 080530 UTC". Ephemeris records take their epoch from
// the message itself, while a meteorological record is dated by the time handed to the call.
const Vandra::TimePoint kFileTime = Vandra::TimePoint::FromUTC(2026, 12, 13, 8, 5, 30, 0);

// Record lines end with LF alone.
std::vector<std::string> RecordLines(const std::string& text) {
  // Headers are split at CR LF elsewhere in these tests, so a stray CR in a record would otherwise
  // only show up as an odd character at the end of a golden line. The check doesn't stop the test;
  // the split lines are still compared.
  EXPECT_EQ(text.find('\r'), std::string::npos);
  return station_test::SplitLines(text, "\n");
}

// A GPS message whose values are chosen so that each golden column can be told from its
// neighbours. Toe 518400 is six whole days, Saturday 00:00:00, which matches the epoch of 19
// December 2009. The log time of 515220 s lies 3180 s before it, so the week of Toe is the log's
// own week.
GNSS_RAWEPHEM Gps() {
  GNSS_RAWEPHEM e;
  e.PRN = 5;
  e.Epoch = Vandra::TimePoint::FromUTC(2009, 12, 19, 0, 0, 0, 0);
  e.week = 1562;  // the log header's week
  e.milliseconds = 515220000;
  e.Week = 538;  // 1562 modulo 1024
  e.Af0 = 1.5e-4, e.Af1 = -2.5e-12, e.Af2 = 0;
  // IODC 421 is 256 + 165. The record carries both forms: the low eight bits, 165, open its second
  // line, and the full 421 closes the seventh.
  e.IODC = 421, e.Crs = 2.5, e.DeltaN = 4.5e-9, e.M0 = -0.5;
  e.Cuc = 1e-6, e.Ecc = 0.01, e.Cus = -2e-6, e.SqrtA = 5153.5;
  e.Toe = 518400, e.Cic = 7.5e-8, e.Omega0 = 2.0, e.Cis = -1.5e-7;
  e.I0 = 0.95, e.Crc = 254.3125, e.Omega = 0.75, e.OmegaDot = -8e-9;
  e.IDot = 3e-11;
  e.URA = 2, e.Health = 1, e.TGD = -1.1641532182693481e-08;
  e.ToeSeconds = 518400;
  return e;
}

// A Galileo message with I/NAV marked as received. Both clock sets are filled, with different
// numbers, so a record shows which of them was picked. Tests copy this message and change the
// flags or values they are about.
GNSS_GALRAWEPHEM Galileo() {
  GNSS_GALRAWEPHEM e;
  e.SatId = 25;
  e.Epoch = Vandra::TimePoint::FromUTC(2026, 9, 27, 10, 10, 0, 0);
  e.week = 2438, e.milliseconds = 37295000;
  e.INAVReceived = true;
  e.IODNav = 61, e.Toe = 36600;
  e.INAVAf0 = 2.141698496416e-05, e.INAVAf1 = -8.526512829121e-14, e.INAVAf2 = 0;
  e.FNAVAf0 = 2.25e-05, e.FNAVAf1 = -9.5e-14, e.FNAVAf2 = 1e-20;
  e.Crs = 156.65625, e.DeltaN = 2.8e-9, e.M0 = 1.4;
  e.Cuc = 7.4e-6, e.Ecc = 2.5e-4, e.Cus = 1.16e-5, e.SqrtA = 5440.625;
  e.Cic = -1.8e-8, e.Omega0 = -2.5, e.Cis = 3.7e-9;
  e.I0 = 0.96, e.Crc = 89.125, e.Omega = -0.87, e.OmegaDot = -5.5e-9;
  e.IDot = 4.8e-10;
  // Index 107 lies in the 0.16 m steps that start at 100: 2.0 + 7 * 0.16 = 3.12, the value in the
  // golden record.
  e.SISA = 107;
  e.BGD_E1E5a = 1.164153218269e-09, e.BGD_E1E5b = 9.313225746155e-10;
  return e;
}

}  // namespace

// Compares whole headers, line by line. The last argument of each header call selects the edition:
// 0 names the maker in the program line, 1 names WP57-M, and the other values used here, 2 and 5,
// leave the program line out.
TEST(RinexNavigation, GoldenHeaders) {
  RinexConvert c;
  c.Set(RinexConvert::RINEX_3_04, true, true, true, true, true);
  const std::string program = "PQM                 Tesrik Technology   20261213 080530 UTC PGM / RUN BY / DATE ";
  const std::string end = "                                                            END OF HEADER       ";
  // No ionosphere values are given to the converter in this test, so the coefficients are zero.
  // The five lines appear only in the 3.04 header, not in the 2.10 one.
  const std::string zeros = "  0.0000E+000 0.0000E+000 0.0000E+000 0.0000E+000       IONOSPHERIC CORR    ";
  EXPECT_EQ(station_test::SplitLines(c.Generate_Rinex_Head_N(kFileTime, 0), "\r\n"),
            (std::vector<std::string>{
                "     3.04           N: GNSS NAV DATA    G: GPS              RINEX VERSION / TYPE", program,
                "GPSA" + zeros, "GPSB" + zeros, "GAL " + zeros, "QZSA" + zeros, "QZSB" + zeros, end}));
  // The caller supplies the text of the satellite system field. It must be exactly twenty
  // characters, blanks included, or the label after it would leave column 61.
  EXPECT_EQ(station_test::SplitLines(c.Generate_Rinex_Head_GLC(kFileTime, "R: GLONASS          ", 1), "\r\n"),
            (std::vector<std::string>{
                "     3.04           N: GNSS NAV DATA    R: GLONASS          RINEX VERSION / TYPE",
                "PQM                 WP57-M              20261213 080530 UTC PGM / RUN BY / DATE ", end}));
  // The marker is the maker's name in every edition.
  const std::vector<std::string> met = {
      "     3.04           METEOROLOGICAL DATA                     RINEX VERSION / TYPE",
      "Tesrik                                                      MARKER NAME",
      "     4    PR    TD    HR    RF                              # / TYPES OF OBSERV",
      "        0.0000        0.0000        0.0000        0.0000 PR SENSOR POS XYZ/H",
      end};
  EXPECT_EQ(station_test::SplitLines(c.MeteoData_Rinex_Head_GLC(kFileTime, " ", 2), "\r\n"), met);
  std::vector<std::string> metWithProgram = met;
  // Editions 1 and 2 differ only by the program line, which stands directly after the version
  // line.
  metWithProgram.insert(metWithProgram.begin() + 1,
                        "PQM                 WP57-M              20261213 080530 UTC PGM / RUN BY / DATE ");
  EXPECT_EQ(station_test::SplitLines(c.MeteoData_Rinex_Head_GLC(kFileTime, " ", 1), "\r\n"), metWithProgram);

  c.Set(RinexConvert::RINEX_2_10, true, true, true, true, true);
  EXPECT_EQ(station_test::SplitLines(c.Generate_Rinex_Head_N(kFileTime, 0), "\r\n"),
            (std::vector<std::string>{
                "     2.10           N: GPS NAV DATA                         RINEX VERSION / TYPE", program, end}));
  // The 2.10 version line still takes the caller's system text here, while the GPS header above
  // leaves that field blank.
  EXPECT_EQ(station_test::SplitLines(c.Generate_Rinex_Head_GLC(kFileTime, "C: BeiDou           ", 5), "\r\n"),
            (std::vector<std::string>{
                "     2.10           N: GNSS NAV DATA    C: BeiDou           RINEX VERSION / TYPE", end}));
}

// The same message is written in both layouts, so the two golden records differ in format alone,
// apart from two extra zero fields at the end of the 2.10 one.
TEST(RinexNavigation, GoldenGpsRecords) {
  RinexConvert c;
  c.Set(RinexConvert::RINEX_3_04, true, true, true, true, true);
  const GNSS_RAWEPHEM e = Gps();
  // Each number takes 19 columns with twelve decimals. A minus sign uses the column that is blank
  // for a positive number, so neighbours may touch, as in "E-04-2.5". The week is the full 1562,
  // not the broadcast 538.
  EXPECT_EQ(RecordLines(c.RAWEPHEM_To_Rinex(&e)),
            (std::vector<std::string>{
                "G05 2009 12 19 00 00 00 1.500000000000E-04-2.500000000000E-12 0.000000000000E+00",
                "     1.650000000000E+02 2.500000000000E+00 4.500000000000E-09-5.000000000000E-01",
                "     1.000000000000E-06 1.000000000000E-02-2.000000000000E-06 5.153500000000E+03",
                "     5.184000000000E+05 7.500000000000E-08 2.000000000000E+00-1.500000000000E-07",
                "     9.500000000000E-01 2.543125000000E+02 7.500000000000E-01-8.000000000000E-09",
                "     3.000000000000E-11 1.000000000000E+00 1.562000000000E+03 0.000000000000E+00",
                "     2.000000000000E+00 1.000000000000E+00-1.164153218269E-08 4.210000000000E+02",
                "     5.184000000000E+05 0.000000000000E+00",
            }));
  c.Set(RinexConvert::RINEX_2_10, true, true, true, true, true);
  // Version 2.10 has no system letter, a two-digit year padded with a blank (" 9" for 2009),
  // eleven decimals and a small "e". With one decimal less, a blank stays in front of negative
  // numbers too.
  EXPECT_EQ(RecordLines(c.RAWEPHEM_To_Rinex(&e)),
            (std::vector<std::string>{
                "05  9 12 19  0  0  0.0  1.50000000000e-04 -2.50000000000e-12  0.00000000000e+00",
                "     1.65000000000e+02  2.50000000000e+00  4.50000000000e-09 -5.00000000000e-01",
                "     1.00000000000e-06  1.00000000000e-02 -2.00000000000e-06  5.15350000000e+03",
                "     5.18400000000e+05  7.50000000000e-08  2.00000000000e+00 -1.50000000000e-07",
                "     9.50000000000e-01  2.54312500000e+02  7.50000000000e-01 -8.00000000000e-09",
                "     3.00000000000e-11  1.00000000000e+00  1.56200000000e+03  0.00000000000e+00",
                "     2.00000000000e+00  1.00000000000e+00 -1.16415321827e-08  4.21000000000e+02",
                "     5.18400000000e+05  0.00000000000e+00  0.00000000000e+00  0.00000000000e+00",
            }));
}

// Covers two conversions of a GPS-type message: the ten-bit broadcast week to a full week, and the
// two QZSS number ranges to a J number.
TEST(RinexNavigation, GpsWeeksAndQzssNumbers) {
  struct WeekCase {
    int broadcast, headerWeek, headerMs;
    double toe;
    int full;
  };
  // The result is the week Toe belongs to, not the week of the log. In the fourth case the log
  // stands at 604000 s, 800 s before the week ends, and Toe is 0, so 2300 becomes 2301. In the
  // fifth the log is 1 s into 2301 and Toe is 597600, so the result is 2300. Without a log time,
  // 100 becomes 100 + 2048 = 2148.
  const WeekCase weeks[] = {
      {100, 0, 0, 0, 2148},                 // no log time: the era from April 2019
      {538, 1562, 515220000, 518400, 1562},  // an older log keeps its own era
      {252, 2300, 100000, 7200, 2300},
      {252, 2300, 604000000, 0, 2301},       // Toe at the start of the next week
      {253, 2301, 1000, 597600, 2300},       // Toe late in the week before
      {1023, 3071, 0, 0, 3071},              // after the rollover of 2038
      {0, 3072, 0, 0, 3072},
  };
  for (const WeekCase& w : weeks) {
    EXPECT_EQ(GNSS_Utilities::FullGpsWeek(w.broadcast, w.headerWeek, w.headerMs, w.toe), w.full)
        << w.broadcast << " near " << w.headerWeek;
  }

  RinexConvert c;
  // Both numbers mean J01: 193 - 192 = 1 and 131 - 130 = 1. The test goes through both layouts,
  // because 2.10 writes the bare "01" without the letter.
  for (int prn : {193, 131}) {
    GNSS_RAWEPHEM q = Gps();
    q.PRN = prn;
    q.IsQZSS = true;
    c.Set(RinexConvert::RINEX_3_04, true, true, true, true, true);
    EXPECT_EQ(c.RAWEPHEM_To_Rinex(&q).substr(0, 24), "J01 2009 12 19 00 00 00 ") << prn;
    c.Set(RinexConvert::RINEX_2_10, true, true, true, true, true);
    EXPECT_EQ(c.RAWEPHEM_To_Rinex(&q).substr(0, 23), "01  9 12 19  0  0  0.0 ") << prn;
  }
  // The same two offsets at a two-digit result: 202 - 192 and 140 - 130 both give 10.
  EXPECT_EQ(RinexConvert::QzssNumber(202), 10);
  EXPECT_EQ(RinexConvert::QzssNumber(140), 10);
}

TEST(RinexNavigation, GoldenGlonassRecord) {
  GNSS_GLORAWEPHEM e;
  e.Slot = 12;
  e.Epoch = Vandra::TimePoint::FromUTC(2026, 9, 27, 10, 15, 0, 0);
  // TauN changes its sign on the way out: 5.5e-5 here is -5.5E-05 in the record, since RINEX
  // stores the clock bias as minus TauN. GammaN and Tk keep theirs.
  e.TauN = 5.5e-5, e.GammaN = 1.818989403546e-12, e.Tk = 36000;
  // Each axis fills one record line with position, velocity and acceleration, and the fourth
  // column carries something else: health after X, the frequency channel after Y, the age after Z.
  e.PositionX = 12000.5, e.VelocityX = -1.25, e.AccelerationX = 9.3e-10, e.Health = 0;
  e.PositionY = -15000.25, e.VelocityY = 2.5, e.AccelerationY = 0, e.FrequencyChannel = -1;
  e.PositionZ = 18000.125, e.VelocityZ = -0.5, e.AccelerationZ = -1.86e-9, e.Age = 3;
  RinexConvert c;
  c.Set(RinexConvert::RINEX_3_02, true, true, true, true, true);
  EXPECT_EQ(RecordLines(c.GLORAWEPHEM_To_Rinex(&e)),
            (std::vector<std::string>{
                "R12 2026 09 27 10 15 00-5.500000000000E-05 1.818989403546E-12 3.600000000000E+04",
                "     1.200050000000E+04-1.250000000000E+00 9.300000000000E-10 0.000000000000E+00",
                "    -1.500025000000E+04 2.500000000000E+00 0.000000000000E+00-1.000000000000E+00",
                "     1.800012500000E+04-5.000000000000E-01-1.860000000000E-09 3.000000000000E+00",
            }));
}

TEST(RinexNavigation, GoldenGalileoRecordAndItsSourcesClocksAndHealth) {
  RinexConvert c;
  c.Set(RinexConvert::RINEX_3_04, true, true, true, true, true);
  const GNSS_GALRAWEPHEM inav = Galileo();
  // The sixth line holds 517 = 512 + 4 + 1, the data sources of an I/NAV message. The last line
  // starts with 9.999E+08, which RINEX uses for an unknown transmission time.
  EXPECT_EQ(RecordLines(c.GALRAWEPHEM_To_Rinex(&inav)),
            (std::vector<std::string>{
                "E25 2026 09 27 10 10 00 2.141698496416E-05-8.526512829121E-14 0.000000000000E+00",
                "     6.100000000000E+01 1.566562500000E+02 2.800000000000E-09 1.400000000000E+00",
                "     7.400000000000E-06 2.500000000000E-04 1.160000000000E-05 5.440625000000E+03",
                "     3.660000000000E+04-1.800000000000E-08-2.500000000000E+00 3.700000000000E-09",
                "     9.600000000000E-01 8.912500000000E+01-8.700000000000E-01-5.500000000000E-09",
                "     4.800000000000E-10 5.170000000000E+02 2.438000000000E+03 0.000000000000E+00",
                "     3.120000000000E+00 0.000000000000E+00 1.164153218269E-09 9.313225746155E-10",
                "     9.999000000000E+08 0.000000000000E+00",
            }));

  struct Case {
    bool inav, fnav;
    double sources;
    double af0;  // the clock the record carries
  };
  // The clock pair named by bit 8 or 9 is the one written, never both.
  const Case cases[] = {
      {true, false, 517, 2.141698496416e-05},
      {false, true, 258, 2.25e-05},  // F/NAV alone: the F/NAV clock
      {true, true, 519, 2.141698496416e-05},
  };
  for (const Case& k : cases) {
    GNSS_GALRAWEPHEM e = Galileo();
    e.INAVReceived = k.inav;
    e.FNAVReceived = k.fnav;
    const std::vector<std::string> lines = RecordLines(c.GALRAWEPHEM_To_Rinex(&e));
    // Stops the test here if the record is short, since the lines below index into it.
    ASSERT_EQ(lines.size(), 8u);
    // Columns 23 to 41 hold the second value of a continuation line, after four blanks and one
    // 19-column number. In the first line the same columns hold the first value, because satellite
    // and date take 23.
    EXPECT_EQ(std::stod(lines[5].substr(23, 19)), k.sources) << k.inav << k.fnav;
    EXPECT_EQ(std::stod(lines[0].substr(23, 19)), k.af0) << k.inav << k.fnav;
  }

  // Health: I/NAV bits from E1-B and E5b, F/NAV bits from E5a.
  GNSS_GALRAWEPHEM h = Galileo();
  h.FNAVReceived = true;
  h.E1BDVS = 1, h.E1BHealth = 2, h.E5bDVS = 1, h.E5bHealth = 3, h.E5aDVS = 1, h.E5aHealth = 1;
  // Each group has a status bit with a two-bit health value above it. E1-B gives 1 and 2 << 1 = 4,
  // E5a gives 8 and 1 << 4 = 16, E5b gives 64 and 3 << 7 = 384 = 128 + 256.
  EXPECT_EQ(std::stod(RecordLines(c.GALRAWEPHEM_To_Rinex(&h))[6].substr(23, 19)), 1 + 4 + 8 + 16 + 64 + 128 + 256);
  h.INAVReceived = false;
  // Without I/NAV its E1-B and E5b bits must vanish even though the fields are still set; only 8 +
  // 16 from E5a remain.
  EXPECT_EQ(std::stod(RecordLines(c.GALRAWEPHEM_To_Rinex(&h))[6].substr(23, 19)), 8 + 16);

  // The week of Toe: a log of Sunday 00:00:05 carries Saturday's Toe.
  GNSS_GALRAWEPHEM late = Galileo();
  // The log is 5 s into week 2439, but Toe 601200 is one hour before the end of a week, so it
  // belongs to 2438. The week is the third value of the sixth line, from column 42.
  late.week = 2439, late.milliseconds = 5000, late.Toe = 601200;
  EXPECT_EQ(std::stod(RecordLines(c.GALRAWEPHEM_To_Rinex(&late))[5].substr(42, 19)), 2438);
}

TEST(RinexNavigation, ValuesOfACorruptLogKeepTheColumns) {
  // Galileo values come from the log as IEEE doubles, whatever they hold.
  RinexConvert c;
  c.Set(RinexConvert::RINEX_3_04, true, true, true, true, true);
  GNSS_GALRAWEPHEM e = Galileo();
  e.INAVAf0 = std::numeric_limits<double>::quiet_NaN();
  // With twelve decimals 1e300 takes all 19 columns and leaves none for the sign, so 3.04 expects
  // blanks. With eleven decimals it still fits. NaN is blank in both layouts, and the tiny
  // negative value below is written as a plain positive zero.
  e.INAVAf1 = 1e300;
  e.INAVAf2 = -4e-310;
  EXPECT_EQ(RecordLines(c.GALRAWEPHEM_To_Rinex(&e))[0],
            "E25 2026 09 27 10 10 00" + std::string(38, ' ') + " 0.000000000000E+00");
  c.Set(RinexConvert::RINEX_2_10, true, true, true, true, true);
  EXPECT_EQ(RecordLines(c.GALRAWEPHEM_To_Rinex(&e))[0],  // 19 columns hold e+300 here
            "25 26  9 27 10 10  0.0" + std::string(19, ' ') + " 1.00000000000e+300  0.00000000000e+00");

  // A satellite number of more than two digits has no place in the line.
  e = Galileo();
  // Zero is refused as well, although it would fit the two columns. The answer is an empty string,
  // not a shortened record.
  for (uint32_t id : {0u, 100u, 4294967295u}) {
    e.SatId = id;
    EXPECT_EQ(c.GALRAWEPHEM_To_Rinex(&e), "") << id;
  }
}

TEST(RinexNavigation, SisaInMetres) {
  // The rows sit on both sides of each change of step: 0.01 m up to 49, 0.02 m from 50, 0.04 m
  // from 75, 0.16 m from 100. For example, 99 gives 1.0 + 24 * 0.04 = 1.96. From 126 on the result
  // is -1, meaning no accuracy.
  const std::pair<int, double> table[] = {{0, 0.0},   {10, 0.1},  {49, 0.49}, {50, 0.5},  {74, 0.98},
                                          {75, 1.0},  {99, 1.96}, {100, 2.0}, {125, 6.0}, {126, -1},
                                          {255, -1}};
  for (const auto& row : table)
    EXPECT_NEAR(RinexConvert::GetSisaMeter(static_cast<uint8_t>(row.first)), row.second, 1e-12) << row.first;
}

TEST(RinexNavigation, GoldenBeidouRecord) {
  GNSS_BD2RAWEPHEM e;
  e.PRN = 8;
  e.Epoch = Vandra::TimePoint::FromUTC(2026, 9, 27, 10, 0, 0, 0);
  e.A0 = -2.5e-4, e.A1 = 3.5e-11, e.A2 = 0;
  e.AODE = 300, e.AODC = 300;  // outside one byte: written as 1
  e.Crs = -12.5, e.DeltaN = 1.5e-9, e.M0 = 0.25;
  e.Cuc = 2e-6, e.Ecc = 0.005, e.Cus = -3e-6, e.SqrtA = 6493.5;
  e.Toe = 36000, e.Cic = 1e-8, e.Omega0 = -1.5, e.Cis = 2e-8;
  e.I0 = 0.95, e.Crc = 180.5, e.Omega = 0.5, e.OmegaDot = -2e-9;
  // The BeiDou week is written as broadcast, 1082, without conversion to the GPS week, which is
  // 2438 on this date.
  e.IDot = 1e-10, e.WN = 1082, e.SatH1 = 1, e.TGD1 = 5e-9, e.TGD2 = -2e-9;
  RinexConvert c;
  c.Set(RinexConvert::RINEX_3_04, true, true, true, true, true);
  EXPECT_EQ(RecordLines(c.BD2RAWEPHEM_To_Rinex(&e)),
            (std::vector<std::string>{
                "C08 2026 09 27 10 00 00-2.500000000000E-04 3.500000000000E-11 0.000000000000E+00",
                "     1.000000000000E+00-1.250000000000E+01 1.500000000000E-09 2.500000000000E-01",
                "     2.000000000000E-06 5.000000000000E-03-3.000000000000E-06 6.493500000000E+03",
                "     3.600000000000E+04 1.000000000000E-08-1.500000000000E+00 2.000000000000E-08",
                "     9.500000000000E-01 1.805000000000E+02 5.000000000000E-01-2.000000000000E-09",
                "     1.000000000000E-10 0.000000000000E+00 1.082000000000E+03 0.000000000000E+00",
                "     2.000000000000E+00 1.000000000000E+00 5.000000000000E-09-2.000000000000E-09",
                "     3.600000000000E+04 1.000000000000E+00",
            }));
  // 255 is the largest value that fits one byte and must pass unchanged, unlike the 300 above. The
  // two different numbers also prove that AODE goes to the second line and AODC to the last.
  e.AODE = 255, e.AODC = 12;
  const std::vector<std::string> lines = RecordLines(c.BD2RAWEPHEM_To_Rinex(&e));
  EXPECT_EQ(lines[1].substr(4, 19), " 2.550000000000E+02");
  EXPECT_EQ(lines[7].substr(23, 19), " 1.200000000000E+01");
}

TEST(RinexNavigation, MeteorologicalRecord) {
  GNSS_RTCM999Message m;
  // These floats are exact in binary, so the two decimals in the golden line involve no rounding.
  m.Pressure = 1013.25f, m.Temperature = -5.5f, m.Humidity = 45, m.RainValue = 0.25f;
  m.Date = 20000101, m.Time = 120000;  // the message's own time is not used
  RinexConvert c;
  c.Set(RinexConvert::RINEX_3_04, true, true, true, true, true);
  // The seconds are cut, not rounded: 7.9 is written as 07.
  EXPECT_EQ(c.MeteoData_To_Rinex(&m, Vandra::TimePoint::FromUTC(2026, 3, 4, 5, 6, 7.9, 0)),
            " 2026 03 04 05 06 07 1013.25  -5.50  45.00   0.25\n");
  EXPECT_EQ(c.MeteoData_To_Rinex(nullptr, kFileTime), "");
}

TEST(RinexNavigation, UnknownVersionWritesNothing) {
  RinexConvert c;
  // -1 is not one of the named versions. Every writer must then return an empty string instead of
  // falling back to some layout.
  c.Set(static_cast<RinexConvert::Version>(-1), true, true, true, true, true);
  const GNSS_RAWEPHEM gps = Gps();
  // Filled messages are used here because a Galileo satellite number of 0 gives an empty record in
  // any version, which would hide a missing version check.
  const GNSS_GALRAWEPHEM gal = Galileo();
  GNSS_GLORAWEPHEM glo;
  GNSS_BD2RAWEPHEM bds;
  GNSS_RTCM999Message met;
  EXPECT_EQ(c.Generate_Rinex_Head_N(kFileTime, 0), "");
  EXPECT_EQ(c.Generate_Rinex_Head_GLC(kFileTime, "R: GLONASS          ", 0), "");
  EXPECT_EQ(c.MeteoData_Rinex_Head_GLC(kFileTime, " ", 0), "");
  EXPECT_EQ(c.RAWEPHEM_To_Rinex(&gps), "");
  EXPECT_EQ(c.GLORAWEPHEM_To_Rinex(&glo), "");
  EXPECT_EQ(c.GALRAWEPHEM_To_Rinex(&gal), "");
  EXPECT_EQ(c.BD2RAWEPHEM_To_Rinex(&bds), "");
  EXPECT_EQ(c.MeteoData_To_Rinex(&met, kFileTime), "");
}
