#include "sim_logs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

#include "EphemerisFrames.h"
#include "GNSSFrames.h"
#include "GNSS_FrameDispatch.h"
#include "GNSS_Message.h"
#include "GNSS_Message_Name.h"
#include "GNSS_NMEAMessage.h"
#include "GNSS_RTCM3Message.h"
#include "Vandra_Utilities_Calc.h"

namespace board_sim {

namespace {

using station_test::BitWriter;
using station_test::PutDoubleLE;
using station_test::PutLE;
namespace Name = Vandra_Module::GNSS_Message_Name;

constexpr double kGpsEpoch = 315964800.0;  // 1980-01-06 on the Unix count
constexpr double kLeapSeconds = 18.0;
constexpr double kWeek = 604800.0;

// ---- bytes and bits ----

uint32_t LE(const std::string& b, std::size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

double DoubleLE(const std::string& b, std::size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  double d;
  std::memcpy(&d, &v, sizeof d);
  return d;
}

void PutFloatLE(std::string& out, float f) {
  uint32_t v;
  std::memcpy(&v, &f, sizeof v);
  PutLE(out, v, 4);
}

uint64_t Bits(const std::string& b, int pos, int len) {
  return Vandra_Module::GNSS_RTCM3Message::getbitu(b, pos, len);
}

int64_t SignedBits(const std::string& b, int pos, int len) {
  const uint64_t u = Bits(b, pos, len);
  return (u >> (len - 1)) & 1 ? static_cast<int64_t>(u) - (int64_t{1} << len) : static_cast<int64_t>(u);
}

void SetBits(std::string& b, int pos, int len, uint64_t v) {
  for (int i = 0; i < len; ++i) {
    const int bit = pos + i;
    const auto mask = static_cast<unsigned char>(0x80u >> (bit % 8));
    auto& byte = reinterpret_cast<unsigned char&>(b[static_cast<std::size_t>(bit / 8)]);
    if ((v >> (len - 1 - i)) & 1)
      byte |= mask;
    else
      byte &= static_cast<unsigned char>(~mask);
  }
}

// ---- time ----

struct GpsTime {
  int week;
  double seconds;  // of the week
};

GpsTime ToGps(double gps) {
  const double since = gps - kGpsEpoch;
  GpsTime g;
  g.week = static_cast<int>(std::floor(since / kWeek));
  g.seconds = since - g.week * kWeek;
  return g;
}

int32_t Millis(double seconds) { return static_cast<int32_t>(std::llround(seconds * 1000.0)); }

std::tm Utc(double t) {
  const time_t whole = static_cast<time_t>(std::floor(t));
  std::tm tm{};
  gmtime_r(&whole, &tm);
  return tm;
}

// "hhmmss.ss" of UTC time t.
std::string NmeaTime(double t) {
  const std::tm tm = Utc(t);
  const double frac = t - std::floor(t);
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02d%05.2f", tm.tm_hour, tm.tm_min, tm.tm_sec + frac);
  return text;
}

bool IsMsm(int number) {
  const int system = number / 10;
  const int kind = number % 10;
  return system >= 107 && system <= 113 && kind >= 1 && kind <= 7;
}

std::string WithRtcmCrc(std::string frame) {
  if (frame.size() < 6) return frame;
  const std::size_t body = frame.size() - 3;
  const int crc =
      Vandra::Utilities_Calc::CalculateCRC24(reinterpret_cast<const unsigned char*>(frame.data()), static_cast<unsigned>(body));
  frame[body] = static_cast<char>((crc >> 16) & 0xFF);
  frame[body + 1] = static_cast<char>((crc >> 8) & 0xFF);
  frame[body + 2] = static_cast<char>(crc & 0xFF);
  return frame;
}

std::string WithBinaryCrc(std::string frame) {
  if (frame.size() < 32) return frame;
  frame.resize(frame.size() - 4);
  const uint32_t crc = Vandra::Utilities_Calc::CRC32_PemuGNSS(frame);
  for (int i = 0; i < 4; ++i) frame += static_cast<char>((crc >> (8 * i)) & 0xFF);
  return frame;
}

// Messages with a reference station id (DF003) after their number.
bool CarriesStationId(int number) {
  return (number >= 1001 && number <= 1013) || number == 1029 || number == 1033 || number == 1230 || IsMsm(number);
}

// A week count of `bits` bits as the full week nearest `near`.
long FullWeek(long count, int bits, long near) {
  const long span = 1L << bits;
  long week = near - (((near - count) % span) + span) % span;  // not after `near`
  if (near - week > span / 2) week += span;
  return week;
}

// Whole weeks from `from` to the week nearest `to` (GPS seconds).
long WeeksBetween(double from, double to) { return std::lround((to - from) / kWeek); }

// Minimum lock time in ms of an MSM7 extended lock-time indicator.
long long LockMilliseconds(int indicator) {
  if (indicator < 64) return indicator;
  if (indicator >= 704) return 67108864;
  long long t = 64;
  int start = 64;
  int shift = 1;
  while (indicator >= start + 32) {
    t += 32LL << shift;
    start += 32;
    ++shift;
  }
  return t + (static_cast<long long>(indicator - start) << shift);
}

// The MSM4 lock-time indicator of a lock time in ms.
int MsmLockIndicator(long long ms) {
  int i = 0;
  for (long long limit = 32; i < 15 && ms >= limit; limit *= 2) ++i;
  return i;
}

long long Clamp(long long v, long long lo, long long hi) { return std::max(lo, std::min(hi, v)); }

// ---- WGS 84 ----

void Ecef(const Position& p, double& x, double& y, double& z) {
  const double a = 6378137.0;
  const double f = 1.0 / 298.257223563;
  const double e2 = f * (2 - f);
  const double lat = p.latitude * M_PI / 180.0;
  const double lon = p.longitude * M_PI / 180.0;
  const double h = p.height + p.undulation;
  const double n = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
  x = (n + h) * std::cos(lat) * std::cos(lon);
  y = (n + h) * std::cos(lat) * std::sin(lon);
  z = (n * (1 - e2) + h) * std::sin(lat);
}

// ---- synthesised bodies ----

// The body shared by the position logs 42 and 47.
std::string PositionBody(const Position& p, bool fixed) {
  std::string b;
  PutLE(b, 0, 4);                 // solution computed
  PutLE(b, fixed ? 1 : 16, 4);    // fixed position, or single point
  PutDoubleLE(b, p.latitude);
  PutDoubleLE(b, p.longitude);
  PutDoubleLE(b, p.height);
  PutFloatLE(b, static_cast<float>(p.undulation));
  PutLE(b, 61, 4);  // WGS 84
  for (int i = 0; i < 3; ++i) PutFloatLE(b, 1.0f);
  b += std::string("0\0\0\0", 4);
  PutFloatLE(b, 0), PutFloatLE(b, 0);
  for (int n : {p.satellites, p.satellites, p.satellites, p.satellites}) PutLE(b, static_cast<uint64_t>(n), 1);
  PutLE(b, 0, 1), PutLE(b, 0, 1), PutLE(b, 0, 1), PutLE(b, 0x33, 1);
  return b;
}

std::string XyzBody(const Position& p, bool fixed) {
  double x, y, z;
  Ecef(p, x, y, z);
  std::string b;
  PutLE(b, 0, 4), PutLE(b, fixed ? 1 : 16, 4);
  PutDoubleLE(b, x), PutDoubleLE(b, y), PutDoubleLE(b, z);
  for (int i = 0; i < 3; ++i) PutFloatLE(b, 1.0f);
  PutLE(b, 0, 4), PutLE(b, 0, 4);  // velocity status and type
  for (int i = 0; i < 3; ++i) PutDoubleLE(b, 0);
  for (int i = 0; i < 3; ++i) PutFloatLE(b, 0.1f);
  b += std::string("0\0\0\0", 4);
  for (int i = 0; i < 3; ++i) PutFloatLE(b, 0);  // latency, differential and solution age
  for (int n : {p.satellites, p.satellites, p.satellites, p.satellites}) PutLE(b, static_cast<uint64_t>(n), 1);
  PutLE(b, 0, 1), PutLE(b, 0, 1), PutLE(b, 0, 1), PutLE(b, 0x33, 1);
  return b;
}

std::string DopBody(const std::vector<Satellite>& sky) {
  const float pdop = 1.6f, hdop = 0.8f, tdop = 0.9f;
  std::string b;
  PutFloatLE(b, std::sqrt(pdop * pdop + tdop * tdop));
  PutFloatLE(b, pdop), PutFloatLE(b, hdop);
  PutFloatLE(b, std::sqrt(hdop * hdop + tdop * tdop));
  PutFloatLE(b, tdop), PutFloatLE(b, 5.0f);
  PutLE(b, sky.size(), 4);
  for (const Satellite& s : sky) PutLE(b, static_cast<uint64_t>(s.prn), 4);
  return b;
}

// Log 925: an 88-byte fixed part, then per satellite its number, azimuth,
// elevation and two signal blocks (status, C/N0, a value, a spare byte).
std::string SatelliteStatusBody(const std::vector<Satellite>& sky) {
  std::string b(88, '\0');
  b[0] = 88;
  b[1] = static_cast<char>(sky.size());
  b[6] = 0x03;
  for (const Satellite& s : sky) {
    const int cn0 = 35 + static_cast<int>(s.elevation / 6);
    PutLE(b, static_cast<uint64_t>(s.prn), 1);
    PutLE(b, static_cast<uint64_t>(std::lround(s.azimuth)), 2);
    PutLE(b, static_cast<uint64_t>(std::lround(std::max(0.0, s.elevation))), 1);
    b += static_cast<char>(1), b += static_cast<char>(cn0), b += std::string(2, '\0');
    b += static_cast<char>(1), b += static_cast<char>(cn0 - 3), b += std::string(2, '\0');
  }
  return b;
}

station_test::GpsEphemerisCounts GpsLike(uint32_t prn) {
  station_test::GpsEphemerisCounts c;
  c.prn = prn;
  c.week = 538, c.iodc = 45, c.iode2 = 45, c.iode3 = 45, c.toc = 36000 / 16, c.toe = 36000 / 16;
  c.sqrtA = std::llround((prn > 32 ? 6493.3 : 5153.6) * std::ldexp(1, 19));
  c.e = std::llround((prn > 32 ? 0.075 : 0.01) * std::ldexp(1, 33));
  c.i0 = std::llround(0.3 * std::ldexp(1, 31));
  return c;
}

station_test::GlonassEphemerisCounts GlonassR12() {
  auto count = [](double v, int scale) { return static_cast<int64_t>(std::llround(std::ldexp(v, -scale))); };
  station_test::GlonassEphemerisCounts c;
  c.tkHours = 13, c.tkMinutes = 15;
  c.x = count(-.701070166016e+04, -11), c.vx = count(-.274349594116e+01, -20);
  c.y = count(.868463867188e+04, -11), c.vy = count(-.152026653290e+01, -20), c.ay = count(-.186264514923e-08, -30);
  c.z = count(.229604560547e+05, -11), c.vz = count(-.262380599976e+00, -20), c.az = count(-.279396772385e-08, -30);
  c.tb = (13 * 3600 + 15 * 60) / 900, c.gamma = count(.909494701773e-12, -40), c.tau = count(-.748168677092e-04, -30);
  c.en = 3;
  return c;
}

station_test::GalileoRecord GalileoE11() {
  station_test::GalileoRecord r;
  r.satId = 11, r.inavReceived = 1, r.sisa = 107, r.iodNav = 77, r.toe = 32400;
  const double orbit[15] = {5440.6, 3.1e-9, 0.5, 0.0002, -0.6, 1e-6, 8e-6, 150.0, 20.0, 1e-8, -3e-8, 0.97, 1e-10, 2.1, -5.6e-9};
  std::copy(orbit, orbit + 15, r.orbit);
  r.inavToc = 32400, r.inavAf[0] = -4e-4;
  r.fnavToc = 32400, r.fnavAf[0] = -4e-4;
  return r;
}

std::string BinaryLog(uint16_t id, double gps, const std::string& body) {
  const GpsTime g = ToGps(gps);
  return station_test::NovatelFrame(id, static_cast<uint16_t>(g.week), Millis(g.seconds), body);
}

// Names of the board's own logs the simulator can always make.
const std::set<std::string>& SynthesisedNames() {
  static const std::set<std::string> names = {
      "GPGGA",        "GPZDA",         "M925B",         "PSRPOSB",   "PSRDOPB",  "BESTPOSB",
      "BESTXYZB",     "RAWEPHEMB",     "QZSSRAWEPHEMB", "GLORAWEPHEMB", "GALEPHEMERISB", "BD2RAWEPHEMB",
      "IONOSCINB",    "TECINFOB",      "DCBINFOB",      "RTCM1005B", "RTCM1230B"};
  return names;
}

const std::set<std::string>& TableNames() {
  static std::set<std::string> names;
  if (names.empty()) {
    Vandra_Module::GNSS_Message_Type::Init();
    for (const auto& row : Vandra_Module::GNSS_Message_Type::IDmap()) {
      const Vandra_Module::GNSS_Message_Type type(row.first.first, row.first.second, row.second.first,
                                                  row.second.second);
      if (!type.name.empty()) names.insert(type.toLogString());
    }
  }
  return names;
}

bool PerSatelliteLog(int id) {
  switch (id) {
    case 7: case 41: case 412: case 723: case 792: case 1122: case 1331: return true;
    default: return false;
  }
}

}  // namespace

// ---- frame rewriting ----

std::string RetimeBinary(std::string frame, double gps) {
  if (frame.size() < 32) return frame;
  const GpsTime g = ToGps(gps);
  const int32_t ms = Millis(g.seconds);
  frame[14] = static_cast<char>(g.week & 0xFF);
  frame[15] = static_cast<char>((g.week >> 8) & 0xFF);
  for (int i = 0; i < 4; ++i) frame[16 + static_cast<std::size_t>(i)] = static_cast<char>((static_cast<uint32_t>(ms) >> (8 * i)) & 0xFF);
  return WithBinaryCrc(std::move(frame));
}

std::string RetimeEphemeris(std::string frame, double gps) {
  if (frame.size() < 6) return frame;
  const long nearWeek = static_cast<long>(std::floor((gps - kGpsEpoch) / kWeek));
  if (static_cast<unsigned char>(frame[0]) == 0xAA) {
    // Raw GPS and QZSS subframes after the satellite, the reference week and
    // seconds: the 10-bit week in subframe 1, toe in subframe 2.
    if (frame.size() < 32) return frame;
    const int id = static_cast<int>(LE(frame, 4, 2));
    const std::size_t body = static_cast<unsigned char>(frame[3]);
    if ((id != 41 && id != 1331) || frame.size() < body + 102 + 4) return frame;
    const long reference = static_cast<long>(LE(frame, body + 4, 4));
    auto byte = [&frame](std::size_t at) { return static_cast<long>(static_cast<unsigned char>(frame[at])); };
    const long count = (byte(body + 18) << 2) | (byte(body + 19) >> 6);
    const double toe = static_cast<double>((byte(body + 69) << 8) | byte(body + 70)) * 16.0;
    const long week = FullWeek(count, 10, reference != 0 ? reference : nearWeek);
    const long n = WeeksBetween(kGpsEpoch + week * kWeek + toe, gps);
    if (n == 0) return frame;
    const long moved = (((count + n) % 1024) + 1024) % 1024;
    frame[body + 18] = static_cast<char>(moved >> 2);
    frame[body + 19] = static_cast<char>((byte(body + 19) & 0x3F) | ((moved & 3) << 6));
    if (reference != 0) {
      const auto w = static_cast<uint32_t>(reference + n);
      for (int i = 0; i < 4; ++i) frame[body + 4 + static_cast<std::size_t>(i)] = static_cast<char>((w >> (8 * i)) & 0xFF);
    }
    return WithBinaryCrc(std::move(frame));
  }
  if (static_cast<unsigned char>(frame[0]) != 0xD3) return frame;
  const int bits = static_cast<int>(8 * (frame.size() - 3));
  const int number = static_cast<int>(Bits(frame, 24, 12));
  // Week fields: GPS 10 bits, BeiDou 13 (BDT weeks), Galileo 12 (GST
  // weeks); their toe, scale, and the offset of their week count.
  struct Layout {
    int number, weekBits, toeAt, toeBits, toeScale, weekOffset;
    double timeOffset;
  };
  static const Layout layouts[] = {
      {1019, 10, 312, 16, 16, 0, 0},    {1042, 13, 323, 17, 8, 1356, 14},
      {1045, 12, 318, 14, 60, 1024, 0}, {1046, 12, 318, 14, 60, 1024, 0},
  };
  for (const Layout& l : layouts) {
    if (l.number != number) continue;
    if (l.toeAt + l.toeBits > bits) return frame;
    const long count = static_cast<long>(Bits(frame, 42, l.weekBits));
    const double toe = static_cast<double>(Bits(frame, l.toeAt, l.toeBits)) * l.toeScale;
    const long week = FullWeek(count, l.weekBits, nearWeek - l.weekOffset);
    const long n = WeeksBetween(kGpsEpoch + (week + l.weekOffset) * kWeek + toe + l.timeOffset, gps);
    if (n == 0) return frame;
    const long span = 1L << l.weekBits;
    SetBits(frame, 42, l.weekBits, static_cast<uint64_t>((((count + n) % span) + span) % span));
    return WithRtcmCrc(std::move(frame));
  }
  if (number == 1020 && bits >= 24 + 330) {
    // The day within the four-year period (N_T) and the period (N4), when
    // given; t_b (quarter hours of the Moscow day) stays.
    const long nt = static_cast<long>(Bits(frame, 24 + 268, 11));
    const long n4 = static_cast<long>(Bits(frame, 24 + 325, 5));
    if (nt == 0) return frame;
    const double tb = static_cast<double>(Bits(frame, 24 + 41, 7)) * 900.0;
    constexpr double k1996 = 820454400.0;  // 1996-01-01, start of period 1
    long period = n4;
    if (period == 0) period = static_cast<long>(std::lround((gps - k1996 - (nt - 1) * 86400.0) / (1461 * 86400.0))) + 1;
    const long days = (period - 1) * 1461 + nt - 1;
    const double at = k1996 + days * 86400.0 + tb - 3 * 3600.0 + kLeapSeconds;
    const long n = WeeksBetween(at, gps);
    if (n == 0) return frame;
    const long moved = days + 7 * n;
    if (moved < 0) return frame;
    SetBits(frame, 24 + 268, 11, static_cast<uint64_t>(moved % 1461 + 1));
    if (n4 != 0) SetBits(frame, 24 + 325, 5, static_cast<uint64_t>((moved / 1461 + 1) & 31));
    return WithRtcmCrc(std::move(frame));
  }
  return frame;
}

std::string RetimeMsm(std::string frame, double gps) {
  if (frame.size() < 6 + 10) return frame;
  const int number = static_cast<int>(Bits(frame, 24, 12));
  if (!IsMsm(number)) return frame;
  const GpsTime g = ToGps(gps);
  uint64_t epoch;
  switch (number / 10) {
    case 108: {  // GLONASS: day of week and time of day, Moscow time
      const double moscow = gps - kLeapSeconds + 3 * 3600.0;
      const std::tm tm = Utc(moscow);
      const double ofDay = std::fmod(moscow, 86400.0);
      epoch = (static_cast<uint64_t>(tm.tm_wday) << 27) | static_cast<uint64_t>(Millis(ofDay));
      break;
    }
    case 112:  // BeiDou time runs 14 s behind GPS time
      epoch = static_cast<uint64_t>(Millis(std::fmod(g.seconds - 14.0 + kWeek, kWeek)));
      break;
    default: epoch = static_cast<uint64_t>(Millis(g.seconds)); break;
  }
  SetBits(frame, 48, 30, epoch);
  return WithRtcmCrc(std::move(frame));
}

std::string RetimeNmea(const std::string& sentence, double t) {
  const std::size_t star = sentence.rfind('*');
  if (sentence.empty() || sentence[0] != '$' || star == std::string::npos) return sentence;
  std::vector<std::string> fields;
  std::stringstream in(sentence.substr(1, star - 1));
  for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
  if (fields.size() < 2 || fields[1].size() < 6 || !std::isdigit(static_cast<unsigned char>(fields[1][0]))) return sentence;
  fields[1] = NmeaTime(t);
  const std::tm tm = Utc(t);
  const std::string type = fields[0].size() >= 3 ? fields[0].substr(fields[0].size() - 3) : "";
  char text[40];  // room for any three ints, though a date fills six characters
  if (type == "RMC" && fields.size() > 9) {
    std::snprintf(text, sizeof text, "%02d%02d%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100);
    fields[9] = text;
  }
  if (type == "ZDA" && fields.size() > 4) {
    fields[2] = std::to_string(100 + tm.tm_mday).substr(1);
    fields[3] = std::to_string(101 + tm.tm_mon).substr(1);
    fields[4] = std::to_string(tm.tm_year + 1900);
  }
  std::string body = fields[0];
  for (std::size_t i = 1; i < fields.size(); ++i) body += "," + fields[i];
  return station_test::NMEASentence(body);
}

std::string Msm7ToMsm4(const std::string& frame) {
  if (frame.size() < 6) return "";
  const int payloadBits = static_cast<int>(8 * (frame.size() - 3));
  const int number = static_cast<int>(Bits(frame, 24, 12));
  if (!IsMsm(number) || number % 10 != 7 || payloadBits < 193) return "";
  int nsat = 0, nsig = 0;
  for (int i = 0; i < 64; ++i) nsat += static_cast<int>(Bits(frame, 97 + i, 1));
  for (int i = 0; i < 32; ++i) nsig += static_cast<int>(Bits(frame, 161 + i, 1));
  if (nsat * nsig > 64) return "";
  int ncell = 0;
  for (int i = 0; i < nsat * nsig; ++i) ncell += static_cast<int>(Bits(frame, 193 + i, 1));
  const int header = 193 + nsat * nsig;
  const int satStart = header;
  const int sigStart = satStart + 36 * nsat;
  if (sigStart + 80 * ncell > payloadBits) return "";

  BitWriter out;
  out.put(number - 3, 12);
  for (int pos = 36; pos < header; pos += 8) {
    const int n = std::min(8, header - pos);
    out.put(static_cast<int64_t>(Bits(frame, pos, n)), n);
  }
  for (int s = 0; s < nsat; ++s) out.put(static_cast<int64_t>(Bits(frame, satStart + 8 * s, 8)), 8);
  for (int s = 0; s < nsat; ++s) out.put(static_cast<int64_t>(Bits(frame, satStart + 12 * nsat + 10 * s, 10)), 10);
  const int pr = sigStart, ph = pr + 20 * ncell, lock = ph + 24 * ncell, half = lock + 10 * ncell, cnr = half + ncell;
  for (int c = 0; c < ncell; ++c) {
    const int64_t v = SignedBits(frame, pr + 20 * c, 20);
    out.put(v == -524288 ? -16384 : Clamp(std::llround(v / 32.0), -16383, 16383), 15);
  }
  for (int c = 0; c < ncell; ++c) {
    const int64_t v = SignedBits(frame, ph + 24 * c, 24);
    out.put(v == -8388608 ? -2097152 : Clamp(std::llround(v / 4.0), -2097151, 2097151), 22);
  }
  for (int c = 0; c < ncell; ++c)
    out.put(MsmLockIndicator(LockMilliseconds(static_cast<int>(Bits(frame, lock + 10 * c, 10)))), 4);
  for (int c = 0; c < ncell; ++c) out.put(static_cast<int64_t>(Bits(frame, half + c, 1)), 1);
  for (int c = 0; c < ncell; ++c)
    out.put(Clamp(std::llround(static_cast<double>(Bits(frame, cnr + 10 * c, 10)) / 16.0), 0, 63), 6);
  const std::string payload(out.bytes().begin(), out.bytes().end());
  if (payload.size() > 1023) return "";
  return station_test::RTCM3Frame(payload);
}

// ---- loading ----

bool LogSource::Load(const std::vector<std::string>& files, std::string& error) {
  TableNames();
  std::vector<Position> fromGga;
  bool written = false;
  double writtenReference[3] = {0, 0, 0};
  for (const std::string& path : files) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      error = "cannot read capture " + path;
      return false;
    }
    // A capture with no position of its own may have it written beside it.
    std::ifstream side(path + ".position");
    for (std::string line; !written && std::getline(side, line);) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream xyz(line);
      written = static_cast<bool>(xyz >> writtenReference[0] >> writtenReference[1] >> writtenReference[2]);
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string data = bytes.str();
    Vandra_Module::GNSS_FrameDispatch framers;
    struct Sink {
      LogSource* self;
      std::vector<Position>* gga;
      void operator()(Vandra_Module::GNSS_NovatelMessage& f) const { self->Classify(f.raw, 0); }
      void operator()(Vandra_Module::GNSS_RTCM3Message& f) const { self->Classify(f.raw, 1); }
      void operator()(Vandra_Module::GNSS_NMEAMessage& f) const {
        const std::string& head = f.fields.empty() ? std::string() : f.fields[0];
        const bool isGga = head.size() >= 3 && head.compare(head.size() - 3, 3, "GGA") == 0;
        const Vandra_Module::GNSS_GPGGAMessage fix(f);
        if (isGga && fix.valid && fix.Quality > 0) {
          Position p;
          p.latitude = fix.LatitudeDegree, p.longitude = fix.LongitudeDegree, p.height = fix.Altitude;
          p.undulation = fix.Undulation, p.satellites = fix.SatelliteNum;
          gga->push_back(p);
        }
        self->Classify(f.raw, 2);
      }
      void operator()(Vandra_Module::GNSS_Message&) const {}
    };
    Sink sink{this, &fromGga};
    for (char b : data) framers.add(b, Vandra_Module::GNSS_FrameDispatch::AllData, sink);
  }
  if (positions.empty()) positions = fromGga;
  for (auto& d : derived)
    if (streams.count(d.first) == 0) streams[d.first] = d.second;
  derived.clear();
  if (!haveReference && written) {
    std::copy(writtenReference, writtenReference + 3, reference);
    haveReference = true;
  } else if (!haveReference && !positions.empty()) {
    Ecef(positions.front(), reference[0], reference[1], reference[2]);
    haveReference = true;
  }
  if (stationId < 0) stationId = 0;
  return true;
}

void LogSource::AddFrame(const std::string& name, const std::string& frame, const std::string& epoch,
                         bool perSatellite, int64_t satellite, double time) {
  Stream& s = streams[name];
  s.perSatellite = perSatellite;
  if (perSatellite) {
    if (s.groups.empty()) s.groups.emplace_back(), s.epochs.emplace_back();
    auto at = s.satellites.find(satellite);
    if (at != s.satellites.end()) {
      s.groups[0][at->second] = frame;
    } else {
      s.satellites[satellite] = s.groups[0].size();
      s.groups[0].push_back(frame);
    }
    return;
  }
  if (s.groups.empty() || s.epochs.back() != epoch) {
    s.groups.emplace_back();
    s.epochs.push_back(epoch);
    s.times.push_back(time);
  }
  s.groups.back().push_back(frame);
}

void LogSource::Classify(const std::string& frame, int kind) {
  if (kind == 0) {  // binary log
    const int id = static_cast<int>(LE(frame, 4, 2));
    const std::size_t headerLength = static_cast<unsigned char>(frame[3]);
    const std::string body = frame.substr(headerLength, LE(frame, 8, 2));
    lastEpoch = "b" + std::to_string(LE(frame, 14, 2)) + ":" + std::to_string(LE(frame, 16, 4));
    // Only computed solutions: a board without one yet reports zeros.
    if (id == 42 && body.size() >= 72 && LE(body, 0, 4) == 0) {
      Position p;
      p.latitude = DoubleLE(body, 8), p.longitude = DoubleLE(body, 16), p.height = DoubleLE(body, 24);
      float und;
      const uint32_t raw = LE(body, 32, 4);
      std::memcpy(&und, &raw, sizeof und);
      p.undulation = und;
      p.satellites = static_cast<unsigned char>(body[65]);
      positions.push_back(p);
    }
    if (id == 48 && body.size() >= 12) {
      std::vector<Satellite> sky;
      const uint32_t count = LE(body, 8, 4);
      for (uint32_t i = 0; i < count && 12 + 40 * (i + 1) <= body.size(); ++i) {
        const std::size_t at = 12 + 40 * i;
        const int prn = static_cast<int16_t>(LE(body, at, 2));
        Satellite s;
        s.prn = prn;
        s.elevation = DoubleLE(body, at + 8);
        s.azimuth = DoubleLE(body, at + 16);
        if (s.azimuth < 0) s.azimuth += 360;
        // GPS 1-32 and GLONASS 38-61 number as the station does; SBAS has no number there.
        if (((prn >= 1 && prn <= 32) || (prn >= 38 && prn <= 64)) && s.elevation > 0) sky.push_back(s);
      }
      if (!sky.empty()) skies.push_back(sky);
    }
    const std::string name = Vandra_Module::GNSS_Message_Type(Vandra_Module::GNSS_Message_Type::Novatel, id).toLogString();
    if (name.empty()) return;
    const double captured = kGpsEpoch + LE(frame, 14, 2) * kWeek + LE(frame, 16, 4) / 1000.0;
    AddFrame(name, frame, lastEpoch, PerSatelliteLog(id), body.size() >= 4 ? LE(body, 0, 4) : 0, captured);
    return;
  }
  if (kind == 1) {  // RTCM 3
    const int number = static_cast<int>(Bits(frame, 24, 12));
    const std::string name = Name::RTCM3(number).toLogString();
    if (stationId < 0 && CarriesStationId(number) && frame.size() >= 9) stationId = static_cast<int>(Bits(frame, 36, 12));
    if (!haveReference && (number == 1005 || number == 1006) && frame.size() >= 6 + 19) {
      // 38-bit coordinates: the upper 6 bits and the lower 32 read apart.
      auto coordinate = [&frame](int at) {
        const uint64_t u = (Bits(frame, at, 6) << 32) | Bits(frame, at + 6, 32);
        return static_cast<double>((u >> 37) & 1 ? static_cast<int64_t>(u) - (int64_t{1} << 38) : static_cast<int64_t>(u)) * 1e-4;
      };
      reference[0] = coordinate(58), reference[1] = coordinate(98), reference[2] = coordinate(138);
      haveReference = true;
    }
    if (IsMsm(number)) {
      lastEpoch = "m" + std::to_string(Bits(frame, 48, 30));
      const std::string msm4 = Msm7ToMsm4(frame);
      if (!msm4.empty()) {
        std::swap(streams, derived);
        AddFrame(Name::RTCM3(number - 3).toLogString(), msm4, lastEpoch, false, 0);
        std::swap(streams, derived);
      }
    }
    const bool ephemeris = number == 1019 || number == 1020 || (number >= 1042 && number <= 1046 && number != 1043);
    AddFrame(name, frame, lastEpoch, ephemeris, ephemeris ? static_cast<int64_t>(Bits(frame, 36, number == 1044 ? 4 : 6)) : 0);
    return;
  }
  // NMEA: named as the board's GP sentences whatever the talker.
  const std::size_t comma = frame.find(',');
  std::string head = frame.substr(1, comma == std::string::npos ? std::string::npos : comma - 1);
  if (head.size() == 5 && head[0] != 'P') head = "GP" + head.substr(2);
  if (comma != std::string::npos && frame.size() > comma + 6 && std::isdigit(static_cast<unsigned char>(frame[comma + 1])))
    lastEpoch = "n" + frame.substr(comma + 1, 6);
  AddFrame(head, frame, lastEpoch, false, 0);
}

// ---- output ----

bool LogSource::Knows(const std::string& name) const {
  return name == "VERSION" || TableNames().count(name) != 0 || streams.count(name) != 0 ||
         SynthesisedNames().count(name) != 0;
}

std::vector<std::string> LogSource::Replayed() const {
  std::vector<std::string> out;
  for (const auto& s : streams) out.push_back(s.first);
  return out;
}

void LogSource::Fix(const Position& position) {
  fixed = true;
  fixedPosition = position;
  if (!positions.empty()) {
    fixedPosition.undulation = positions.front().undulation;
    fixedPosition.satellites = positions.front().satellites;
  }
}

void LogSource::Unfix() { fixed = false; }

Position LogSource::PositionAt(double t) const {
  if (fixed) return fixedPosition;
  if (positions.empty()) return Position();
  return positions[static_cast<std::size_t>(static_cast<int64_t>(std::floor(t)) % static_cast<int64_t>(positions.size()))];
}

std::vector<Satellite> LogSource::SkyAt(double t) const {
  if (!skies.empty())
    return skies[static_cast<std::size_t>(static_cast<int64_t>(std::floor(t)) % static_cast<int64_t>(skies.size()))];
  std::vector<Satellite> sky;
  for (int i = 0; i < 8; ++i) sky.push_back({1 + 3 * i, 15.0 + 9 * i, 45.0 * i});
  return sky;
}

void LogSource::SetStationId(int id) { stationId = id; }

std::string LogSource::WithStationId(std::string frame) const {
  if (frame.size() < 9 || static_cast<unsigned char>(frame[0]) != 0xD3) return frame;
  if (!CarriesStationId(static_cast<int>(Bits(frame, 24, 12))) || static_cast<int>(Bits(frame, 36, 12)) == stationId)
    return frame;
  SetBits(frame, 36, 12, static_cast<uint64_t>(stationId));
  return WithRtcmCrc(std::move(frame));
}

bool LogSource::KeepCaptureTime(double now, double periodScale) {
  master.clear();
  masterTimes.clear();
  for (const char* name : {"RANGECMPB", "RANGEB"}) {
    const auto it = streams.find(name);
    if (it == streams.end() || it->second.times.empty() || std::isnan(it->second.times.front())) continue;
    master = name;
    masterTimes = it->second.times;
    break;
  }
  const double nowGps = now + kLeapSeconds;
  for (int number = 1077; master.empty() && number >= 1071; --number) {
    const auto it = streams.find(Name::RTCM3(number).toLogString());
    if (it == streams.end() || it->second.epochs.empty()) continue;
    // GPS MSM epochs are times of week: laid out from the start of this
    // week, a week earlier when that would be after now.
    const double week = kGpsEpoch + std::floor((nowGps - kGpsEpoch) / kWeek) * kWeek;
    double previous = -1, weeks = 0;
    for (const std::string& key : it->second.epochs) {
      const double tow = std::strtod(key.c_str() + 1, nullptr) / 1000.0;
      if (previous >= 0 && tow + kWeek / 2 < previous) weeks += kWeek;
      masterTimes.push_back(week + weeks + tow);
      previous = tow;
    }
    master = it->first;
  }
  if (master.empty()) return false;
  const double first = masterTimes.front();
  scale = periodScale > 0 ? periodScale : 1;
  cycleBoard = first + std::floor((nowGps - first) / kWeek) * kWeek - kLeapSeconds;
  cycleReal = std::ceil(now / scale) * scale;
  captureClock = true;
  return true;
}

double LogSource::BoardTime(double utc) {
  if (!captureClock) return utc;
  double board = cycleBoard + std::round((utc - cycleReal) / scale * 1000.0) / 1000.0;
  if (board > cycleBoard + (masterTimes.back() - masterTimes.front()) + 0.5) {
    // The capture is over: the same epochs a week later.
    cycleBoard += kWeek;
    cycleReal = std::ceil(utc / scale - 1e-9) * scale;
    board = cycleBoard + std::round((utc - cycleReal) / scale * 1000.0) / 1000.0;
  }
  return std::max(board, cycleBoard);
}

long LogSource::GroupAt(const Stream& s, const std::string& name, double gps) const {
  if (!captureClock || s.perSatellite) return -2;
  // The board's time back in the capture's first week.
  const double want = gps - (cycleBoard + kLeapSeconds - masterTimes.front());
  auto find = [want](const std::vector<double>& times) -> long {
    for (std::size_t i = 0; i < times.size(); ++i)
      if (std::fabs(times[i] - want) < 0.0005) return static_cast<long>(i);
    return -1;
  };
  int number = 0;
  if (Name::RTCM3LogNumber(master, number)) {
    // The MSM of the master's capture hold the same epochs in the same order.
    if (!Name::RTCM3LogNumber(name, number) || !IsMsm(number)) return -2;
    const long i = find(masterTimes);
    return i < static_cast<long>(s.groups.size()) ? i : -1;
  }
  // Binary logs of the master's capture go by their own times; logs of
  // another capture (or of none) are replayed in turn.
  if (s.times.empty() || std::isnan(s.times.front()) || s.times.back() < masterTimes.front() - 1 ||
      s.times.front() > masterTimes.back() + 1)
    return -2;
  return find(s.times);
}

std::vector<std::string> LogSource::Produce(const std::string& name, double t) {
  const double gps = t + kLeapSeconds;
  if (name != "GPGGA" && name != "GPZDA") {
    auto it = streams.find(name);
    if (it != streams.end() && !it->second.groups.empty()) {
      Stream& s = it->second;
      const long at = GroupAt(s, name, gps);
      if (at == -1) return {};
      std::vector<std::string> out;
      if (at >= 0) {
        out = s.groups[static_cast<std::size_t>(at)];
      } else {
        out = s.groups[s.next];
        s.next = (s.next + 1) % s.groups.size();
      }
      for (std::string& f : out) {
        const auto first = static_cast<unsigned char>(f[0]);
        if (first == 0xAA)
          f = RetimeBinary(s.perSatellite ? RetimeEphemeris(f, gps) : f, gps);
        else if (first == 0xD3 && s.perSatellite)
          f = RetimeEphemeris(f, gps);
        else if (first == 0xD3)
          // In capture time a GPS epoch keeps its time of week; the other
          // systems' epochs are made anew from it, by today's leap seconds
          // as every reader converts them.
          f = WithStationId(RetimeMsm(f, gps));
        else if (first == '$')
          f = RetimeNmea(f, t);
      }
      return out;
    }
  }
  return Synthesise(name, t);
}

std::vector<std::string> LogSource::Synthesise(const std::string& name, double t) {
  const double gps = t + kLeapSeconds;
  const Position p = PositionAt(t);
  if (name == "GPGGA") {
    const double lat = std::fabs(p.latitude), lon = std::fabs(p.longitude);
    char body[160];
    std::snprintf(body, sizeof body, "GPGGA,%s,%02d%010.7f,%c,%03d%010.7f,%c,1,%02d,0.8,%.4f,M,%.4f,M,,",
                  NmeaTime(t).c_str(), static_cast<int>(lat), (lat - std::floor(lat)) * 60.0, p.latitude < 0 ? 'S' : 'N',
                  static_cast<int>(lon), (lon - std::floor(lon)) * 60.0, p.longitude < 0 ? 'W' : 'E', p.satellites,
                  p.height, p.undulation);
    return {station_test::NMEASentence(body)};
  }
  if (name == "GPZDA") {
    const std::tm tm = Utc(t);
    char body[64];
    std::snprintf(body, sizeof body, "GPZDA,%s,%02d,%02d,%04d,00,00", NmeaTime(t).c_str(), tm.tm_mday, tm.tm_mon + 1,
                  tm.tm_year + 1900);
    return {station_test::NMEASentence(body)};
  }
  if (name == "PSRPOSB") return {BinaryLog(47, gps, PositionBody(p, fixed))};
  if (name == "BESTPOSB") return {BinaryLog(42, gps, PositionBody(p, fixed))};
  if (name == "BESTXYZB") return {BinaryLog(241, gps, XyzBody(p, fixed))};
  if (name == "PSRDOPB") return {BinaryLog(174, gps, DopBody(SkyAt(t)))};
  if (name == "M925B") return {BinaryLog(925, gps, SatelliteStatusBody(SkyAt(t)))};
  if (name == "RAWEPHEMB") return {RetimeEphemeris(BinaryLog(41, gps, station_test::RawEphemBody(GpsLike(5))), gps)};
  if (name == "QZSSRAWEPHEMB")
    return {RetimeEphemeris(BinaryLog(1331, gps, station_test::RawEphemBody(GpsLike(195))), gps)};
  if (name == "GLORAWEPHEMB") {
    const GpsTime g = ToGps(gps);
    return {BinaryLog(792, gps, station_test::GloRawEphemBody(12, -1, static_cast<uint32_t>(g.week), static_cast<uint32_t>(Millis(g.seconds)),
                                                             station_test::GlonassStrings(GlonassR12())))};
  }
  if (name == "GALEPHEMERISB") return {BinaryLog(1122, gps, station_test::GalEphemerisBody(GalileoE11()))};
  if (name == "BD2RAWEPHEMB")
    return {BinaryLog(412, gps, station_test::BD2RawEphemBody(8, station_test::BeidouD1(station_test::PublishedBeidouC08())))};
  if (name == "IONOSCINB") return {BinaryLog(1501, gps, std::string(16, '\0'))};
  if (name == "TECINFOB") return {BinaryLog(1502, gps, std::string(16, '\0'))};
  if (name == "DCBINFOB") return {BinaryLog(1503, gps, std::string(16, '\0'))};
  if (name == "RTCM1005B") {
    // Where the replayed observations were made, whatever the board was told.
    double x = reference[0], y = reference[1], z = reference[2];
    if (!haveReference) Ecef(p, x, y, z);
    BitWriter b;
    b.put(1005, 12), b.put(stationId, 12), b.put(0, 6), b.put(1, 1), b.put(1, 1), b.put(0, 1), b.put(0, 1);
    b.put(std::llround(x * 1e4), 38), b.put(0, 1), b.put(0, 1);
    b.put(std::llround(y * 1e4), 38), b.put(0, 2);
    b.put(std::llround(z * 1e4), 38);
    return {station_test::RTCM3Frame(std::string(b.bytes().begin(), b.bytes().end()))};
  }
  if (name == "RTCM1230B") {
    BitWriter b;
    b.put(1230, 12), b.put(stationId, 12), b.put(0, 1), b.put(0, 3), b.put(0, 4);
    return {station_test::RTCM3Frame(std::string(b.bytes().begin(), b.bytes().end()))};
  }
  return {};
}

}  // namespace board_sim
