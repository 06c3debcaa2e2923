/*
 * Frames a serial byte stream into NMEA sentences and turns some of them into numbers. The
 * framer's decode(b) expects b to be the last byte of raw already, and on the line feed it
 * verifies the XOR, fills fields and names the sentence. A sentence class is then built from the
 * framed message: its constructor copies it, and its own decode() without arguments reads fields
 * and sets valid. GGA, ZDA and RMC extract values this way, while GSV and GSA only set their name.
 */
#include "GNSS_NMEAMessage.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "GNSS_Message_Name.h"
#include "Vandra_Utilities.h"

namespace Vandra_Module {

namespace {

// True for a field of digits with at most one '.', and at least one digit.
bool IsDecimal(const std::string& s, bool allowPoint) {
  int digits = 0;
  bool point = false;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && allowPoint && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digits > 0;
}

// A number field cut toward zero into 32 bits: whatever a sentence holds
// ("3000000000", "1e99", "nan"), out-of-range values saturate.
int32_t TruncatedField(const std::string& field) {
  // An empty field reads as 0, because atof finds no number in it.
  return Vandra::Utilities::Truncate<int32_t>(std::atof(field.c_str()));
}

// A number field as a float; beyond the float range it saturates.
float FloatField(const std::string& field) {
  const double v = std::atof(field.c_str());
  // fmin and fmax ignore a NaN operand, so without this test a "nan" field would come out as
  // FLT_MAX.
  if (std::isnan(v)) return 0.0f;
  return static_cast<float>(std::fmax(-FLT_MAX, std::fmin(FLT_MAX, v)));
}

}  // namespace

bool GNSS_NMEAMessage::charsIsNMEA(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u >= 0x20 && u <= 0x7F) || u == '\r' || u == '\n';
}

int GNSS_NMEAMessage::checksum(const std::string& s) {
  int sum = 0;
  // Runs to the end of s, so s must stop before the '*'; decode() has its own loop because raw
  // also holds the checksum and line end.
  for (size_t i = 1; i < s.size(); ++i) sum ^= static_cast<unsigned char>(s[i]);
  return sum;
}

double GNSS_NMEAMessage::HMS2Sec(double hms) {
  if (!std::isfinite(hms) || std::fabs(hms) >= 1e9) return 0;  // no time of day; keeps the cast defined
  const long long h = static_cast<long long>(hms);
  // 123519.25 gives 12 * 3600 + 35 * 60 + 19 = 45319, plus the fraction 0.25.
  return static_cast<double>((h / 10000) * 3600 + ((h / 100) % 100) * 60 + (h % 100)) + (hms - static_cast<double>(h));
}

bool GNSS_NMEAMessage::isSameType(const GNSS_Message_Type& a, const GNSS_Message_Type& b) {
  if (a.type != GNSS_Message_Type::NMEA || b.type != GNSS_Message_Type::NMEA) return false;
  const std::string x = a.id.To<std::string>();
  const std::string y = b.id.To<std::string>();
  // Two talker characters and three of the sentence name must be there; GPGGA and GNGGA then both
  // compare as GGA.
  if (x.size() <= 4 || y.size() <= 4) return false;
  return x.compare(2, 3, y, 2, 3) == 0;
}

size_t GNSS_NMEAMessage::BodyRun(const char* data, size_t size) const {
  // The second byte resets the '*' position: it is decoded on its own.
  if (raw.size() < 2 || starIndex != -1) return 0;
  // decode() would answer Decode_More to each of these bytes and change no member, so they can be
  // taken as a block. The '*' must still go through decode(), which records its position, and so
  // must the line feed, which ends the sentence.
  size_t n = 0;
  while (n < size && data[n] != '*' && data[n] != '\n' && charsIsNMEA(data[n])) ++n;
  return n;
}

int GNSS_NMEAMessage::decode(unsigned char b) {
  const size_t n = raw.size();
  if (n == 1) return b == '$' ? Decode_More : Decode_NoStart;
  // An object reused for the next sentence still holds the previous '*' position, which would trip
  // the length test below.
  if (n == 2) starIndex = -1;
  if (!charsIsNMEA(static_cast<char>(b))) return Decode_BadFrame;
  if (b == '*') starIndex = static_cast<int32_t>(n - 1);
  // At most four bytes may follow the '*': two digits, CR and LF. With the '*' at index 10, raw
  // may grow to 15 bytes.
  if (starIndex != -1 && n > static_cast<size_t>(starIndex) + 5) return Decode_BadFrame;
  if (b != '\n') return Decode_More;
  if (starIndex == -1) return Decode_BadFrame;

  int sum = 0;
  for (int32_t i = 1; i < starIndex; ++i) sum ^= static_cast<unsigned char>(raw[i]);
  // The two characters after '*', read as a hex number the way the standard
  // conversion does (leading blanks skipped, stops at the first non-digit).
  char digits[3] = {0, 0, 0};
  // The bound on n keeps a short ending inside raw, and the third char stays 0 to end the string
  // for strtol. A '*4' followed by CR LF leaves '4' and CR here, read as 4.
  for (int k = 0; k < 2 && static_cast<size_t>(starIndex) + 1 + k < n; ++k) digits[k] = raw[starIndex + 1 + k];
  char* end = nullptr;
  const long given = std::strtol(digits, &end, 16);
  // Unreadable digits (end == digits) are a wrong checksum like any other
  // (the frame dispatch logs it).
  if (end == digits || given != sum) {
    // Fields of an earlier sentence must not pass for those of this one.
    fields.clear();
    return Decode_BadChecksum;
  }

  fields.clear();
  size_t start = 1;
  const size_t stop = static_cast<size_t>(starIndex);
  // Empty fields are kept, so each value stays at its fixed index: "GPZDA,," gives three fields,
  // the last two empty. At least one field results, so fields[0] exists below. A comma behind the
  // '*' ends the split.
  for (;;) {
    const size_t comma = raw.find(',', start);
    if (comma == std::string::npos || comma >= stop) {
      fields.emplace_back(raw, start, stop - start);
      break;
    }
    fields.emplace_back(raw, start, comma - start);
    start = comma + 1;
  }
  messageType = GNSS_Message_Type(GNSS_Message_Type::NMEA, fields[0]);
  return Decode_Complete;
}

// --- GGA ---------------------------------------------------------------

GNSS_GPGGAMessage::GNSS_GPGGAMessage() { messageType = GNSS_Message_Name::Sentence("gpgga"); }

GNSS_GPGGAMessage::GNSS_GPGGAMessage(const GNSS_NMEAMessage& framed) : GNSS_NMEAMessage(framed) {
  valid = decode() == Decode_Complete;
}

double GNSS_GPGGAMessage::GGA_degree(double v, char hemisphere) {
  // Tested before the cast, which is undefined for NaN or a value too large for long long.
  if (!std::isfinite(v) || std::fabs(v) > 1e15) return 0;
  const long long d = static_cast<long long>(v) / 100;
  // 4807.038 splits into 48 degrees and 7.038 minutes, giving 48.1173; with 'S' it becomes
  // -48.1173.
  double result = static_cast<double>(d) + (v - 100.0 * static_cast<double>(d)) / 60.0;
  if (hemisphere == 'W' || hemisphere == 'S') result = -result;
  return result;
}

double GNSS_GPGGAMessage::To_GGA_degree(double degrees) {
  // Cutting toward zero gives degrees and minutes the same sign, so one fabs at the end is enough:
  // -48.1173 becomes -4800 - 7.038, then 4807.038. Rounding down to -49 would spoil the minutes.
  const double d = std::trunc(degrees);
  return std::fabs(100.0 * d + (degrees - d) * 60.0);
}

int GNSS_GPGGAMessage::decode() {
  // Replaces the name set by the framer, so messageType no longer depends on the talker.
  messageType = GNSS_Message_Name::Sentence("gpgga");
  // The name counts as a field, so indexes 0 to 14 exist after this test.
  if (fields.size() != 15) return Decode_BadFrame;
  UTCTime = std::atof(fields[1].c_str());
  Latitude = std::atof(fields[2].c_str());
  // An empty direction becomes 0, which GGA_degree treats like north or east.
  LatitudeDir = fields[3].empty() ? 0 : fields[3][0];
  Longitude = std::atof(fields[4].c_str());
  LongitudeDir = fields[5].empty() ? 0 : fields[5][0];
  Quality = Vandra::Utilities::toInt(fields[6]);
  SatelliteNum = TruncatedField(fields[7]);
  HDOP = FloatField(fields[8]);
  Altitude = std::atof(fields[9].c_str());
  AltitudeUnit = fields[10].empty() ? 0 : fields[10][0];
  Undulation = FloatField(fields[11]);
  UndulationUnit = fields[12].empty() ? 0 : fields[12][0];
  DiffAge = TruncatedField(fields[13]);
  StationID = fields[14];
  // Needs the direction read above for the sign; Latitude itself keeps the ddmm.mmmm form.
  LatitudeDegree = GGA_degree(Latitude, LatitudeDir);
  LongitudeDegree = GGA_degree(Longitude, LongitudeDir);
  FixStatus = Quality;
  // GGA carries no date, so only the seconds of the day go in.
  time = Vandra::TimePoint(HMS2Sec(UTCTime));
  return Decode_Complete;
}

// --- ZDA ---------------------------------------------------------------

GNSS_GPZDAMessage::GNSS_GPZDAMessage() { messageType = GNSS_Message_Name::Sentence("gpzda"); }

GNSS_GPZDAMessage::GNSS_GPZDAMessage(const GNSS_NMEAMessage& framed) : GNSS_NMEAMessage(framed) {
  valid = decode() == Decode_Complete;
}

int GNSS_GPZDAMessage::decode() {
  messageType = GNSS_Message_Name::Sentence("gpzda");
  if (fields.size() != 7) return Decode_BadFrame;
  // A receiver without time sends ZDA with empty fields; such a sentence
  // must not be taken for 0000-00-00.
  if (!IsDecimal(fields[1], true) || !IsDecimal(fields[2], false) || !IsDecimal(fields[3], false) ||
      !IsDecimal(fields[4], false) || fields[1].size() > 12 || fields[2].size() > 2 || fields[3].size() > 2 ||
      fields[4].size() != 4) {
    return Decode_BadFrame;
  }
  // The length limits above keep these conversions in range: at most 12 characters of time fit a
  // long long, four digits of year an int.
  const double utc = std::atof(fields[1].c_str());
  const int day = std::atoi(fields[2].c_str());
  const int month = std::atoi(fields[3].c_str());
  const int year = std::atoi(fields[4].c_str());
  const long long h = static_cast<long long>(utc);
  const long long hour = h / 10000, minute = (h / 100) % 100, second = h % 100;
  // Hour is still 64 bits wide here, so an overlong time is refused before the casts to int below.
  // Second 60 is let through for a leap second.
  if (day < 1 || day > 31 || month < 1 || month > 12 || year < 1980 || hour > 23 || minute > 59 || second > 60) {
    return Decode_BadFrame;
  }
  // Members change only once every test has passed. The fraction of a second stays in UTCTime;
  // time gets whole seconds.
  UTCTime = utc;
  Day = day;
  Month = month;
  Year = year;
  time = Vandra::TimePoint::FromUTC(Year, Month, Day, static_cast<int>(hour), static_cast<int>(minute),
                                    static_cast<double>(second), 0);
  return Decode_Complete;
}

// --- RMC, GSV, GSA -----------------------------------------------------

GNSS_GPRMCMessage::GNSS_GPRMCMessage() { messageType = GNSS_Message_Name::Sentence("gprmc"); }

GNSS_GPRMCMessage::GNSS_GPRMCMessage(const GNSS_NMEAMessage& framed) : GNSS_NMEAMessage(framed) {
  valid = decode() == Decode_Complete;
}

// Accepts any number of fields: a missing or empty time gives 0 and still Decode_Complete.
int GNSS_GPRMCMessage::decode() {
  messageType = GNSS_Message_Name::Sentence("gprmc");
  UTCTime = fields.size() > 1 ? std::atof(fields[1].c_str()) : 0;
  time = Vandra::TimePoint(HMS2Sec(UTCTime));
  return Decode_Complete;
}

GNSS_GPGSVMessage::GNSS_GPGSVMessage() { messageType = GNSS_Message_Name::Sentence("gpgsv"); }

GNSS_GPGSVMessage::GNSS_GPGSVMessage(const GNSS_NMEAMessage& framed) : GNSS_NMEAMessage(framed) {
  valid = decode() == Decode_Complete;
}

// Reads no payload; the split text stays available in fields.
int GNSS_GPGSVMessage::decode() {
  messageType = GNSS_Message_Name::Sentence("gpgsv");
  return Decode_Complete;
}

GNSS_GPGSAMessage::GNSS_GPGSAMessage() { messageType = GNSS_Message_Name::Sentence("gpgsa"); }

GNSS_GPGSAMessage::GNSS_GPGSAMessage(const GNSS_NMEAMessage& framed) : GNSS_NMEAMessage(framed) {
  valid = decode() == Decode_Complete;
}

int GNSS_GPGSAMessage::decode() {
  messageType = GNSS_Message_Name::Sentence("gpgsa");
  return Decode_Complete;
}

}  // namespace Vandra_Module
