// Codec rows of the live-status forms on a bridge object without segments:
// the position, time and precision texts and the satellite counts per
// system, rendered from the monitor and NMEA records at their own offsets
// (written out by hand). Every one of them is read only.

#include "codec_fixture.h"
#include "webjni_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using webjni_test::Codec;

const std::string Degree = "\xC2\xB0";

class LiveRows : public Codec {
 protected:
  // Coordinates are packed as degrees times 100 plus minutes, so 3015.5 means 30 degrees 15.5
  // minutes. Each hemisphere letter is one byte, right behind its eight-byte double.
  void Fix(double latitude, char latLetter, double longitude, char lonLetter) {
    Put(Nmea() + 8, latitude);
    Nmea()[16] = static_cast<uint8_t>(latLetter);
    Put(Nmea() + 24, longitude);
    Nmea()[32] = static_cast<uint8_t>(lonLetter);
  }
};

TEST_F(LiveRows, CoordinatesOfTheLatestFixInOneValue) {
  struct Case {
    double latitude;
    char letter;
    std::string text;
  };
  // The fraction of a minute becomes seconds: 4807.038 is 48 degrees and 7.038 minutes, and 0.038
  // * 60 gives 2.28. Degrees and minutes are not padded, and a zero letter adds no character at
  // the end.
  const Case cases[] = {
      {3015.5, 'N', "30" + Degree + "15'30.00000\"N"},
      {0, 0, "0" + Degree + "0'0.00000\""},  // before the first fix
      {12130.25, 'S', "121" + Degree + "30'15.00000\"S"},
      {4807.038, 'N', "48" + Degree + "7'2.28000\"N"},
  };
  for (const Case& c : cases) {
    Fix(c.latitude, c.letter, 0, 0);
    // The height stands in the record behind both coordinates, and it is also the value behind
    // them in the answer.
    Put(Nmea() + 40, 12.25);
    PutText(Cfg() + 11992, "R20");
    EXPECT_EQ(sv._Get(sv.FieldsOf("location-position"), 0), "#" + c.text + "#0" + Degree + "0'0.00000\"#12.25#WGS-84")
        << c.latitude;
  }
}

TEST_F(LiveRows, ThePositionTakenOnRequestInPieces) {
  // Longitude comes before latitude in this record, the reverse of the NMEA record. The expected
  // answer keeps the order: degrees, minutes, seconds and letter of the longitude, then of the
  // latitude, then the height.
  Put(Mon() + 72, 12130.5);
  Mon()[80] = 'E';
  Put(Mon() + 88, 3015.123456);
  Mon()[96] = 'N';
  Put(Mon() + 104, 43.125);
  EXPECT_EQ(sv._Get(sv.FieldsOf("currentPosi"), 0), "#121#30#30.000000#E#30#15#7.407360#N#43.125");
  // A zero letter must come out as an empty piece, not as a NUL inside the text, so the answer has
  // two adjacent # signs.
  Mon()[80] = 0;
  Put(Mon() + 72, 1e300);  // no conversion overflows
  EXPECT_EQ(sv._Get("CurPositonLonDirection # CurPositonLonS", 0), "##0.000000");
}

TEST_F(LiveRows, TimeOfDayAndWeek) {
  struct Case {
    float utc;
    const char* text;
  };
  // The time is packed as hhmmss: 93005.5 splits into 9, 30 and 5.5. No part gets a leading zero,
  // and seconds carry two decimals.
  const Case cases[] = {
      {93005.5f, "9:30:5.50"},
      {0, "0:0:0.00"},
      {235959.99f, "23:59:59.98"},  // the float holds 235959.984375
      {120000, "12:0:0.00"},
  };
  Put(Nmea() + 1056, static_cast<uint16_t>(2290));
  // 1999 is expected as 1, so the thousands are cut off, not rounded; rounding would give 2.
  Put(Nmea() + 1060, static_cast<uint32_t>(1999));
  for (const Case& c : cases) {
    Put(Nmea() + 0, c.utc);
    EXPECT_EQ(sv._Get(sv.FieldsOf("time"), 0), std::string("#2290#1#") + c.text) << c.utc;
  }
}

TEST_F(LiveRows, TheDatumFollowsTheProduct) {
  // Capital "BD" anywhere in the product text selects BDCS. Lower case, a gap between the letters
  // or an empty text leaves WGS-84.
  const struct {
    const char* product;
    const char* datum;
  } cases[] = {{"R20-BD", "BDCS"}, {"BDX", "BDCS"}, {"", "WGS-84"}, {"R20-bd", "WGS-84"}, {"B D", "WGS-84"}};
  for (const auto& c : cases) {
    PutText(Cfg() + 11992, c.product);
    // "WGS-84" is here the name of the requested field, not the expected value; the answer may
    // well be BDCS.
    EXPECT_EQ(sv._Get("WGS-84", 0), std::string("#") + c.datum) << c.product;
  }
}

TEST_F(LiveRows, PrecisionDopSpeedAndRtkFigures) {
  Put(Nmea() + 3436, 1.5f);
  Put(Nmea() + 3440, 0.8f);
  Put(Nmea() + 3448, 1.25f);
  // The float at 3452 is answered before the one at 3448, so distinct values are needed to catch a
  // swap.
  Put(Nmea() + 3452, 9999.0f);
  EXPECT_EQ(sv._Get(sv.FieldsOf("XDOP"), 0), "#1.5#0.8#9999#1.25");
  // Six significant digits are printed: 0.01f shows as 0.01 in spite of its binary error, and
  // 1234567 turns into 1.23457e+06.
  const float figures[6] = {0.01f, 0.02f, 0.03f, 0.04f, 0.05f, 1234567};
  std::memcpy(Nmea() + 3512, figures, sizeof figures);
  // This integer follows the six floats directly (3512 + 24) and must keep its sign.
  Put(Nmea() + 3536, int32_t{-2});
  EXPECT_EQ(sv._Get(sv.FieldsOf("Precision"), 0), "#0.01#0.02#0.03#0.04#0.05#1.23457e+06#-2");
  const float speeds[3] = {0.5f, -1, 0};
  std::memcpy(Nmea() + 3456, speeds, sizeof speeds);
  EXPECT_EQ(sv._Get(sv.FieldsOf("speed"), 0), "#0.5#-1#0");
  Nmea()[33] = 4;
  Nmea()[1076] = 3;
  // The single byte at 1078 supplies two neighbouring values of the answer, which is why 7 is
  // expected twice.
  Nmea()[1078] = 7;
  EXPECT_EQ(sv._Get(sv.FieldsOf("location-RTK"), 0), "#4#3#7#7#0#0#0#NONE#NONE");
}

TEST_F(LiveRows, WritingAnyLiveFieldChangesNothing) {
  const std::string fields = sv.FieldsOf("currentPosi") + " # " + sv.FieldsOf("location-position") + " # " +
                             sv.FieldsOf("location-RTK") + " # " + sv.FieldsOf("time") + " # " +
                             sv.FieldsOf("XDOP") + " # " + sv.FieldsOf("speed") + " # " +
                             sv.FieldsOf("Precision") + " # $location-sat-track # $location-sat-use";
  std::string values;
  // Each field needs its own value, so the count comes from splitting the list at the same
  // separator that joined it.
  for (std::size_t n = 0; n < jnishm::split(fields, " # ").size(); ++n) values += "7#";
  Store(fields, values);
  EXPECT_TRUE(sv.StoredRanges().empty());
  // One zero block serves both comparisons, which requires that the NMEA copy is no larger than
  // the monitor copy.
  const std::vector<uint8_t> zero(sizeof sv.MonitorCopy, 0);
  EXPECT_EQ(std::memcmp(Nmea(), zero.data(), sizeof sv.NmeaCopy), 0);
  EXPECT_EQ(std::memcmp(Mon(), zero.data(), sizeof sv.MonitorCopy), 0);
}

// ---------------------------------------------------------------------------

class SatelliteCounts : public Codec {
 protected:
  struct Satellite {
    uint8_t number;
    uint8_t flags;  // bit 0: used (+5), bit 1: +9, bit 2: +13
  };
  void Records(std::initializer_list<Satellite> satellites) {
    // All 64 records of 36 bytes are cleared first, or a short list would leave satellites of the
    // previous case behind it. The list may hold 64 entries at most.
    std::memset(Nmea() + 1128, 0, 64 * 36);
    int k = 0;
    for (const Satellite& s : satellites) {
      uint8_t* record = Nmea() + 1128 + 36 * k++;
      record[0] = s.number;
      record[5] = (s.flags & 1) ? 0x0B : 0x0A;  // other bits of the flag bytes mean nothing here
      record[9] = (s.flags & 2) ? 0x01 : 0x00;
      record[13] = (s.flags & 4) ? 0xFF : 0xFE;
    }
  }
  // The switch is a global that outlives the test, so it is set back to 1 here even when an
  // expectation failed.
  void TearDown() override { JNISHIM_USE_QZSS = 1; }
};

TEST_F(SatelliteCounts, EachSystemCountsAndListsItsSatellites) {
  struct Case {
    const char* what;
    std::initializer_list<Satellite> satellites;
    const char* track;
    const char* use;
  };
  // An answer is the total, then a count and a list for GPS, GLONASS, BeiDou, SBAS, Galileo and
  // QZSS. Numbers are rebased per system, so 141 is BeiDou 1 and 71 is Galileo 1. In the Galileo
  // case 70 and 108 belong to no system, yet the total is still 4.
  const Case cases[] = {
      {"none", {}, "0#0#null#0#null#0#null#0#null#0#null#0#null", "0#0#null#0#null#0#null#0#null#0#null#0#null"},
      {"two GPS and a BeiDou satellite used",
       {{3, 1}, {17, 1}, {141, 1}},
       "3#2#3,17#0#null#1#1#0#null#0#null#0#null",
       "3#2#3,17#0#null#1#1#0#null#0#null#0#null"},
      {"a record without a number", {{0, 7}}, "0#0#null#0#null#0#null#0#null#0#null#0#null",
       "0#0#null#0#null#0#null#0#null#0#null#0#null"},
      {"tracked but not used", {{5, 2}, {6, 4}, {7, 0}}, "2#2#5,6#0#null#0#null#0#null#0#null#0#null",
       "0#0#null#0#null#0#null#0#null#0#null#0#null"},
      {"Galileo E1 to E37", {{71, 1}, {107, 1}, {70, 1}, {108, 1}}, "4#0#null#0#null#0#null#0#null#2#1,37#0#null",
       "4#0#null#0#null#0#null#0#null#2#1,37#0#null"},
      {"GLONASS, SBAS and both QZSS ranges",
       {{38, 1}, {61, 1}, {120, 1}, {130, 1}, {135, 1}, {213, 1}, {222, 1}, {203, 1}},
       "8#0#null#2#1,24#1#63#2#120,130#0#null#3#5,1,10",
       "8#0#null#2#1,24#1#63#2#120,130#0#null#3#5,1,10"},
  };
  for (const Case& c : cases) {
    Records(c.satellites);
    EXPECT_EQ(sv._Get("$location-sat-track", 0), std::string("#") + c.track) << c.what;
    EXPECT_EQ(sv._Get("$location-sat-use", 0), std::string("#") + c.use) << c.what;
  }
}

TEST_F(SatelliteCounts, UseModeHoldsForTheRestOfTheListAndTheSwitchDropsQzss) {
  // Satellite 4 is tracked but not used. Asked after the use field in one list, the track field
  // leaves it out too; the separate call below counts it again.
  Records({{3, 1}, {4, 2}});
  EXPECT_EQ(sv._Get("$location-sat-use # $location-sat-track", 0),
            "#1#1#3#0#null#0#null#0#null#0#null#0#null#1#1#3#0#null#0#null#0#null#0#null#0#null");
  EXPECT_EQ(sv._Get("$location-sat-track", 5), "#2#2#3,4#0#null#0#null#0#null#0#null#0#null");
  JNISHIM_USE_QZSS = 0;
  // With the switch off the QZSS pair disappears, but the # in front of it stays at the end of the
  // answer.
  EXPECT_EQ(sv._Get("$location-sat-track", 0), "#2#2#3,4#0#null#0#null#0#null#0#null#");
}

}  // namespace
