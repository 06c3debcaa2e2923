/*
 * Runs NMEA bytes through the framer and then through the typed sentence classes. The framer
 * yields generic messages with raw text, fields and a type; GGA, ZDA and RMC objects are built
 * from such a message and decode its fields into values and a time. Synthetic sentences cover
 * checksums, noise, ranges and dates, and receiver captures check the same path on real logs.
 * Tests that check type names call Init first, because names come from its table.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "GNSSFrames.h"
#include "GNSS_NMEAMessage.h"
#include "TestSupport.h"

using namespace Vandra_Module;
using station_test::FrameAll;
using station_test::NMEASentence;

namespace {

// Sentence body without checksum or line ending, which NMEASentence adds. It has 14 commas and so
// 15 fields, the count a GGA needs to be valid.
const char kGGA[] = "GPGGA,123456.50,3030.0000,S,12015.0000,W,4,12,0.8,45.123,M,-20.5,M,1.7,0042";


// Expects exactly one frame. The check is not fatal, since a fatal gtest assertion needs a
// function returning void; with no frame, a default message is returned instead of reading the
// front of an empty vector.
GNSS_NMEAMessage FrameOne(const std::string& sentence) {
  auto frames = FrameAll<GNSS_NMEAMessage>(sentence);
  EXPECT_EQ(frames.size(), 1u) << sentence;
  return frames.empty() ? GNSS_NMEAMessage() : frames.front();
}

}  // namespace

// The last result is the verdict on the sentence: 1 for accepted, -302 for a checksum that is
// unreadable or does not match, -301 for a missing star or a malformed ending.
TEST(NMEAFramer, EndingsAndChecksums) {
  GNSS_Message_Type::Init();
  const std::string good = NMEASentence(kGGA);
  const std::string body = good.substr(0, good.size() - 2);  // without CR LF
  std::string lower = body;
  lower[lower.size() - 2] = static_cast<char>(std::tolower(lower[lower.size() - 2]));
  lower[lower.size() - 1] = static_cast<char>(std::tolower(lower[lower.size() - 1]));
  std::string wrong = good;
  // The third byte from the end is the last checksum digit, before CR LF. Swapping it for '0', or
  // for '1' if it is '0' already, makes sure it changes.
  wrong[wrong.size() - 3] = wrong[wrong.size() - 3] == '0' ? '1' : '0';
  struct Case { const char* what; std::string bytes; int last; };
  // The one-digit case is correct because 'A' xor 'D' is 0x41 ^ 0x44 = 5.
  const Case cases[] = {
      {"CR LF", good, 1},
      {"LF only", body + "\n", 1},
      {"lower-case checksum", lower + "\r\n", 1},
      {"one checksum digit", "$AD*5\r\n", 1},
      {"wrong checksum", wrong, -302},
      {"no star", "$GPGGA,1\r\n", -301},
      {"CR CR LF", body + "\r\r\n", -301},
      {"unreadable checksum", "$GPGGA*zz\r\n", -302},
  };
  for (const auto& c : cases) EXPECT_EQ(station_test::DecodeResults<GNSS_NMEAMessage>(c.bytes).back(), c.last) << c.what;

  // A fifth byte after '*' is refused at once.
  const std::vector<int> crcrlf = station_test::DecodeResults<GNSS_NMEAMessage>(body + "\r\r\n");
  // After the star come two digits, CR, CR and LF. The second CR still gives 2; the LF is the
  // fifth byte and gives -301.
  EXPECT_EQ(crcrlf[crcrlf.size() - 1], -301);
  EXPECT_EQ(crcrlf[crcrlf.size() - 2], 2);
}

TEST(NMEAFramer, FieldsAndTypes) {
  GNSS_Message_Type::Init();
  const GNSS_NMEAMessage gga = FrameOne(NMEASentence(kGGA));
  ASSERT_EQ(gga.fields.size(), 15u);
  EXPECT_EQ(gga.fields[0], "GPGGA");
  EXPECT_EQ(gga.fields[14], "0042");
  EXPECT_EQ(gga.messageType.toString(), "GPGGA");
  // The generic message leaves the time at 0 although the sentence carries one; the GGA class
  // decodes it.
  EXPECT_EQ(gga.time.Timestamp_MS(), 0);

  // A trailing comma makes an empty last field, and an empty body still gives one empty field. The
  // capture test relies on this when it reads fields[0] unchecked.
  EXPECT_EQ(FrameOne(NMEASentence("GPVTG,")).fields, (std::vector<std::string>{"GPVTG", ""}));
  EXPECT_EQ(FrameOne(NMEASentence("")).fields, (std::vector<std::string>{""}));

  const GNSS_NMEAMessage gngga = FrameOne(NMEASentence("GNGGA,1,2"));
  EXPECT_EQ(gngga.messageType.name, "");
  EXPECT_EQ(gngga.messageType.abType, GNSS_Message_Type::ABUnknown);
  const GNSS_Message_Type gpgga(GNSS_Message_Type::NMEA, "GPGGA");
  // The comparison uses the ids and skips the two talker letters, so it holds even though GNGGA
  // has no table row and an empty name.
  EXPECT_TRUE(GNSS_NMEAMessage::isSameType(gngga.messageType, gpgga));
  EXPECT_FALSE(GNSS_NMEAMessage::isSameType(gpgga, GNSS_Message_Type(GNSS_Message_Type::NMEA, "GPGSA")));
  // An id of four characters does not match even itself, as it lacks the form of talker plus three
  // letters.
  EXPECT_FALSE(GNSS_NMEAMessage::isSameType(GNSS_Message_Type(GNSS_Message_Type::NMEA, "GGGA"),
                                            GNSS_Message_Type(GNSS_Message_Type::NMEA, "GGGA")));
  EXPECT_FALSE(GNSS_NMEAMessage::isSameType(gpgga, GNSS_Message_Type(GNSS_Message_Type::Novatel, 42)));
  // A GN sentence built as GGA becomes a GPGGA.
  EXPECT_EQ(GNSS_GPGGAMessage(gngga).messageType, gpgga);
}

// Each noise is put directly before a good sentence. The framer must drop the noise and still
// catch the '$' that follows, even where it interrupts an unfinished sentence; otherwise the good
// sentence would be lost too.
TEST(NMEAFramer, BadBytesBreakTheSentenceAndTheNextOneIsFound) {
  const std::string next = NMEASentence("GPZDA,081530.75,13,12,2026,00,00");
  struct Case { const char* what; std::string noise; };
  const Case cases[] = {
      {"byte 0x80", "$GPGGA,1\x80"},
      {"tab", "$GPGGA,1\t2"},
      {"sentence cut short", "$GPGGA,12345"},
      {"wrong checksum", "$GPGGA*00\r\n"},
      {"junk", "\xAA\x44\x12 #comment\r\n"},
  };
  for (const auto& c : cases) {
    const auto frames = FrameAll<GNSS_NMEAMessage>(c.noise + next);
    // Fatal, because frames[0] is read next.
    ASSERT_EQ(frames.size(), 1u) << c.what;
    EXPECT_EQ(frames[0].raw, next) << c.what;
  }
}

TEST(NMEASentences, GGA) {
  GNSS_Message_Type::Init();
  const GNSS_GPGGAMessage gga(FrameOne(NMEASentence(kGGA)));
  EXPECT_TRUE(gga.valid);
  EXPECT_DOUBLE_EQ(gga.UTCTime, 123456.5);
  EXPECT_EQ(gga.LatitudeDir, 'S');
  // 3030.0000 is 30 degrees and 30 minutes, so 30 + 30/60 = 30.5, and S makes it negative.
  // Likewise 12015.0000 W gives -(120 + 15/60) = -120.25.
  EXPECT_DOUBLE_EQ(gga.LatitudeDegree, -30.5);
  EXPECT_DOUBLE_EQ(gga.LongitudeDegree, -120.25);
  EXPECT_EQ(gga.Quality, 4);
  EXPECT_EQ(gga.FixStatus, 4);
  EXPECT_EQ(gga.SatelliteNum, 12);
  EXPECT_FLOAT_EQ(gga.HDOP, 0.8f);
  EXPECT_DOUBLE_EQ(gga.Altitude, 45.123);
  EXPECT_EQ(gga.AltitudeUnit, 'M');
  EXPECT_FLOAT_EQ(gga.Undulation, -20.5f);
  // The age 1.7 is cut to a whole number, not rounded.
  EXPECT_EQ(gga.DiffAge, 1);
  EXPECT_EQ(gga.StationID, "0042");
  EXPECT_EQ(gga.time.Timestamp_MS(), 45296500);  // 12:34:56.5 of day 0

  // Empty hemisphere: positive; empty fields read as 0.
  const GNSS_GPGGAMessage empty(FrameOne(NMEASentence("GPGGA,,3030.0000,,,,0,,,,,,,,")));
  // Validity follows the field count, not the content: this sentence has 15 fields, most of them
  // empty.
  EXPECT_TRUE(empty.valid);
  EXPECT_DOUBLE_EQ(empty.LatitudeDegree, 30.5);
  EXPECT_EQ(empty.LatitudeDir, 0);

  // The wrong number of fields is a failed decode, not a fix at time 0.
  const GNSS_GPGGAMessage shortGga(FrameOne(NMEASentence("GNGGA,123456.50,3030.0000,S")));
  // Only four fields, so nothing is decoded: the hemispheres keep their defaults N and E and the
  // latitude stays 0. The type still becomes GPGGA.
  EXPECT_FALSE(shortGga.valid);
  EXPECT_EQ(shortGga.messageType.name, "GPGGA");
  EXPECT_EQ(shortGga.LatitudeDir, 'N');
  EXPECT_EQ(shortGga.LongitudeDir, 'E');
  EXPECT_DOUBLE_EQ(shortGga.Latitude, 0);

  // The sign is dropped, since in a sentence the hemisphere letter carries it: -30.5 becomes 30 *
  // 100 + 30 = 3030. GGA_degree is the way back and takes the letter.
  EXPECT_DOUBLE_EQ(GNSS_GPGGAMessage::To_GGA_degree(-30.5), 3030.0);
  EXPECT_DOUBLE_EQ(GNSS_GPGGAMessage::To_GGA_degree(120.25), 12015.0);
  EXPECT_DOUBLE_EQ(GNSS_GPGGAMessage::GGA_degree(12015.0, 'E'), 120.25);
}

// Numbers no receiver sends still decode to defined values: counts and ages
// saturate at the 32-bit range, floats at the float range, NaN reads as 0.
TEST(NMEASentences, GGAFieldsOutOfRangeSaturate) {
  GNSS_Message_Type::Init();
  struct Case {
    const char* quality;
    const char* satellites;
    const char* hdop;
    const char* age;
    int32_t want_quality, want_satellites, want_age;
    float want_hdop;
  };
  const int32_t top = INT32_MAX, bottom = INT32_MIN;
  // 3000000000 lies above INT32_MAX (2147483647), and 1e999 is beyond even a double; both end at
  // the top of the range. Converting such a double straight to int would be undefined in C++.
  const Case cases[] = {
      {"99999999999", "3000000000", "1e300", "3000000000", top, top, top, FLT_MAX},
      {"-99999999999", "-3000000000", "-1e300", "-1e300", bottom, bottom, bottom, -FLT_MAX},
      {"4", "nan", "nan", "1e999", 4, 0, top, 0.0f},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("GPGGA,123456.50,3030.0000,S,12015.0000,W,") + c.quality + "," +
                             c.satellites + "," + c.hdop + ",45.1,M,-20.5,M," + c.age + ",0042";
    const GNSS_GPGGAMessage gga(FrameOne(NMEASentence(text)));
    EXPECT_TRUE(gga.valid) << text;
    EXPECT_EQ(gga.Quality, c.want_quality) << text;
    EXPECT_EQ(gga.SatelliteNum, c.want_satellites) << text;
    EXPECT_FLOAT_EQ(gga.HDOP, c.want_hdop) << text;
    EXPECT_EQ(gga.DiffAge, c.want_age) << text;
  }
}

TEST(NMEASentences, ZDAOnlyWithARealDate) {
  GNSS_Message_Type::Init();
  const GNSS_GPZDAMessage zda(FrameOne(NMEASentence("GPZDA,081530.75,13,12,2026,00,00")));
  EXPECT_TRUE(zda.valid);
  EXPECT_EQ(zda.Year, 2026);
  EXPECT_EQ(zda.Month, 12);
  EXPECT_EQ(zda.Day, 13);
  // The .75 of 081530.75 is dropped, so the time falls on a whole second.
  EXPECT_EQ(zda.time.Timestamp_MS(), Vandra::TimePoint::FromUTC(2026, 12, 13, 8, 15, 30, 0).Timestamp_MS());
  EXPECT_EQ(zda.time.Timestamp_MS() % 1000, 0);
  EXPECT_EQ(zda.messageType.toString(), "GPZDA");

  // Each of these must fail: the receiver sets the system clock from ZDA.
  const char* bad[] = {
      "GPZDA,,,,,,",                       // empty: the board has no time yet
      "GNZDA,081530.75,13,12,2026,00",     // six fields
      "GPZDA,081530.75,13,12,2026,00,00,", // eight fields
      "GPZDA,081530.75,00,12,2026,00,00",  // day 0
      "GPZDA,081530.75,13,13,2026,00,00",  // month 13
      "GPZDA,081530.75,13,12,26,00,00",    // two-digit year
      "GPZDA,256000.00,13,12,2026,00,00",  // hour 25
      "GPZDA,08x530,13,12,2026,00,00",     // not a number
  };
  for (const char* b : bad) {
    // Each text frames correctly with a good checksum, so the refusal must come from the ZDA
    // constructor. The time then stays 0, while the type is still GPZDA.
    const GNSS_GPZDAMessage z(FrameOne(NMEASentence(b)));
    EXPECT_FALSE(z.valid) << b;
    EXPECT_EQ(z.time.Timestamp_MS(), 0) << b;
    EXPECT_EQ(z.messageType.toString(), "GPZDA") << b;
  }
}

TEST(NMEASentences, RMCAndTheBareTypes) {
  GNSS_Message_Type::Init();
  const GNSS_GPRMCMessage rmc(FrameOne(NMEASentence("GNRMC,235959.00,A,,,,,,,010126,,,A")));
  EXPECT_DOUBLE_EQ(rmc.UTCTime, 235959.0);
  // 23:59:59 is 86399 seconds into day 0; the date field 010126 is not added to the time.
  EXPECT_EQ(rmc.time.Timestamp(), 86399);
  EXPECT_EQ(rmc.messageType.toString(), "GPRMC");
  // A sentence with only its id has no time field to read, and the time stays 0.
  const GNSS_GPRMCMessage bare(FrameOne(NMEASentence("GPRMC")));
  EXPECT_EQ(bare.time.Timestamp_MS(), 0);
  // The typed classes replace the talker, so GL and GN sentences end up with the GP type.
  EXPECT_EQ(GNSS_GPGSVMessage(FrameOne(NMEASentence("GLGSV,1,1,00"))).messageType.toString(), "GPGSV");
  EXPECT_EQ(GNSS_GPGSAMessage(FrameOne(NMEASentence("GNGSA,A,3"))).messageType.toString(), "GPGSA");
}

TEST(NMEACaptures, SentenceCountsOfRealLogs) {
  GNSS_Message_Type::Init();
  struct Case { const char* file; size_t total; std::map<std::string, int> some; };
  // The total counts every framed sentence of a capture; the map lists only some ids, so its
  // numbers need not add up to the total.
  const Case cases[] = {
      {"gpsd/ublox-zed-f9p-nmea.log", 1015, {{"GNGGA", 29}, {"GNZDA", 29}, {"GNGSA", 116}, {"GBGSV", 174}}},
      {"gpsd/ublox-neo-m9n-nmea.log", 61 * 7 + 244 * 2 + 183 * 2 + 122, {{"GNZDA", 61}, {"GPGSV", 244}}},
      {"gpsd/nmea-rtk.log", 244, {{"GPGGA", 72}, {"GNGGA", 50}}},
      {"gpsd/polarx2.log", 75, {{"GPGST", 5}, {"GPZDA", 5}, {"GPGSV", 25}}},
      {"gpsd/quectel-l76k-nmea.log", 150 * 5 + 450 * 3 + 150 + 30, {{"BDGSV", 150}, {"GPTXT", 30}}},
      {"gpsd/furuno_gl_ga.log", 16 * 4 + 32 + 16 + 48 + 32 + 114, {{"GPZDA", 16}, {"GNGNS", 16}}},
  };
  for (const auto& c : cases) {
    const std::string path = station_test::TestDataPath(c.file);
    // The skip leaves the whole test, so captures later in the list are not checked either.
    if (path.empty()) GTEST_SKIP() << "receiver capture '" << c.file << "' not found";
    const std::string bytes = station_test::ReadFileBytes(path);
    const auto frames = FrameAll<GNSS_NMEAMessage>(bytes);
    std::map<std::string, int> count;
    int ggaValid = 0, ggaAll = 0, zdaValid = 0;
    for (const auto& f : frames) {
      ++count[f.fields[0]];
      if (GNSS_NMEAMessage::isSameType(f.messageType, GNSS_Message_Type(GNSS_Message_Type::NMEA, "GPGGA"))) {
        ++ggaAll;
        ggaValid += GNSS_GPGGAMessage(f).valid;
      }
      // The size is tested first because compare throws when its start lies past the end of the
      // string. Any talker's ZDA is counted here.
      if (f.fields[0].size() == 5 && f.fields[0].compare(2, 3, "ZDA") == 0) zdaValid += GNSS_GPZDAMessage(f).valid;
    }
    EXPECT_EQ(frames.size(), c.total) << c.file;
    for (const auto& s : c.some) EXPECT_EQ(count[s.first], s.second) << c.file << " " << s.first;
    EXPECT_EQ(ggaValid, ggaAll) << c.file;  // every real GGA has its 15 fields
    // An id not seen reads as 0 in the sum, so a log with only one of the two talkers works as
    // well.
    if (count.count("GNZDA") || count.count("GPZDA")) {
      EXPECT_EQ(zdaValid, count["GNZDA"] + count["GPZDA"]) << c.file;
    }
    // Fed one byte at a time: the same sentences.
    EXPECT_EQ(FrameAll<GNSS_NMEAMessage>(bytes, 1).size(), frames.size()) << c.file;
  }
}
