#include "sim_logs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <numeric>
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
#include "sim_bits.h"
#include "sim_rtcm.h"

namespace board_sim {

namespace {

using station_test::BitWriter;
using station_test::PutDoubleLE;
using station_test::PutLE;
namespace Name = Vandra_Module::GNSS_Message_Name;

constexpr double kLeapSeconds = 18.0;

// ---- bytes and bits ----

void PutFloatLE(std::string& out, float f) {
  uint32_t v;
  std::memcpy(&v, &f, sizeof v);
  PutLE(out, v, 4);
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

// GPS-UTC (leap seconds) at GPS time `gps`: what a receiver of that day
// broadcast, for the captures' days and the present.
double LeapSeconds(double gps) {
  // GPS time of each step: the UTC midnight it began, plus the new count.
  static const std::pair<double, double> steps[] = {
      {1136073614.0, 14}, {1230768015.0, 15}, {1341100816.0, 16}, {1435708817.0, 17}, {1483228818.0, 18}};
  double leap = 13;  // from 1999
  for (const auto& s : steps)
    if (gps >= s.first) leap = s.second;
  return leap;
}

// ---- GLONASS orbits ----
//
// A GLONASS ephemeris is a state vector at t_b, a quarter hour of UTC
// (Moscow time). Moved in time, its t_b has to land on a quarter hour
// again, and GPS-UTC may have changed in between: the state vector moves
// along the orbit to the quarter hour instead.

// A sign-magnitude field of `bits` bits.
int64_t FromSignMagnitude(uint64_t v, int bits) {
  const auto magnitude = static_cast<int64_t>(v & ((uint64_t{1} << (bits - 1)) - 1));
  return (v >> (bits - 1)) & 1 ? -magnitude : magnitude;
}

// Where the broadcast state sits in a bit string: per axis the start of
// velocity (24 bits, 2^-20 km/s), position (27 bits, 2^-11 km) and
// acceleration (5 bits, 2^-30 km/s^2), all sign-magnitude.
struct GlonassAxis {
  int velocity, position, acceleration;
};

// Moves the state written at `axes` (in `bits`, read and written by the
// two callables) by `seconds`; false when a value no longer fits.
template <typename Get, typename Set>
bool MoveGlonassState(const GlonassAxis axes[3], double seconds, Get get, Set set) {
  double state[6], acceleration[3];
  for (int i = 0; i < 3; ++i) {
    state[i] = std::ldexp(static_cast<double>(FromSignMagnitude(get(axes[i].position, 27), 27)), -11) * 1000.0;
    state[3 + i] = std::ldexp(static_cast<double>(FromSignMagnitude(get(axes[i].velocity, 24), 24)), -20) * 1000.0;
    acceleration[i] = std::ldexp(static_cast<double>(FromSignMagnitude(get(axes[i].acceleration, 5), 5)), -30) * 1000.0;
  }
  PropagateGlonass(state, acceleration, seconds);
  int64_t position[3], velocity[3];
  for (int i = 0; i < 3; ++i) {
    position[i] = std::llround(std::ldexp(state[i] / 1000.0, 11));
    velocity[i] = std::llround(std::ldexp(state[3 + i] / 1000.0, 20));
    if (std::llabs(position[i]) >= (int64_t{1} << 26) || std::llabs(velocity[i]) >= (int64_t{1} << 23)) return false;
  }
  for (int i = 0; i < 3; ++i) {
    set(axes[i].position, 27, static_cast<uint64_t>(station_test::SignMag(position[i], 27)));
    set(axes[i].velocity, 24, static_cast<uint64_t>(station_test::SignMag(velocity[i], 24)));
  }
  return true;
}

long long Clamp(long long v, long long lo, long long hi) { return std::max(lo, std::min(hi, v)); }

// ---- WGS 84 ----

void Ecef(const Position& p, double& x, double& y, double& z) {
  double xyz[3];
  GeodeticToEcef(p.latitude, p.longitude, p.height + p.undulation, xyz);
  x = xyz[0], y = xyz[1], z = xyz[2];
}

// The inverse of Ecef: latitude, longitude and the ellipsoidal height
// (undulation 0), a valid single-point position.
Position Geodetic(double x, double y, double z) {
  const double xyz[3] = {x, y, z};
  Position out;
  EcefToGeodetic(xyz, out.latitude, out.longitude, out.height);
  out.valid = true;
  return out;
}

// ---- synthesised bodies ----

// The body shared by the position logs 42 and 47.
std::string PositionBody(const Position& p) {
  std::string b;
  PutLE(b, p.valid ? 0 : 1, 4);     // solution computed, or too few observations
  PutLE(b, p.valid ? static_cast<uint64_t>(p.type) : 0, 4);  // none without one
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

std::string XyzBody(const Position& p) {
  double x = 0, y = 0, z = 0;
  if (p.valid) Ecef(p, x, y, z);
  std::string b;
  PutLE(b, p.valid ? 0 : 1, 4), PutLE(b, p.valid ? static_cast<uint64_t>(p.type) : 0, 4);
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

std::string BinaryLog(uint16_t id, double gps, const std::string& body) {
  const GpsTime g = ToGps(gps);
  return station_test::NovatelFrame(id, static_cast<uint16_t>(g.week), Millis(g.seconds), body);
}

// Names of the board's own logs the simulator can always make.
const std::set<std::string>& SynthesisedNames() {
  static const std::set<std::string> names = {
      "GPGGA",    "GPZDA",    "M925B",    "PSRPOSB",   "PSRDOPB",  "BESTPOSB", "BESTXYZB",
      "IONOSCINB", "TECINFOB", "DCBINFOB", "RTCM1005B", "RTCM1230B"};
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

// The board's decoded ephemeris logs in the raw form the station asks
// for: the values back in broadcast units.

// Log 792 from the GLONASS ephemeris log 723 (its reference time is the
// GPS time of t_b; its time offset, GLONASS minus GPS time, gives t_b in
// Moscow time); "" when the log is too short.
std::string GlonassRawFromDecoded(const std::string& frame) {
  const std::size_t header = static_cast<unsigned char>(frame[3]);
  const std::string b = frame.substr(header, LE(frame, 8, 2));
  if (b.size() < 144) return "";
  const uint32_t week = LE(b, 6, 2), ms = LE(b, 8, 4), offset = LE(b, 12, 4), frameStart = LE(b, 124, 4);
  auto count = [](double v, int exponent) { return static_cast<int64_t>(std::llround(std::ldexp(v, exponent))); };
  station_test::GlonassEphemerisCounts c;
  c.tkHours = frameStart / 3600 % 24, c.tkMinutes = frameStart % 3600 / 60, c.tkHalfMinute = frameStart % 60 >= 30;
  int64_t* const position[3] = {&c.x, &c.y, &c.z};
  int64_t* const velocity[3] = {&c.vx, &c.vy, &c.vz};
  int64_t* const acceleration[3] = {&c.ax, &c.ay, &c.az};
  for (std::size_t i = 0; i < 3; ++i) {
    *position[i] = count(DoubleLE(b, 28 + 8 * i) / 1000.0, 11);
    *velocity[i] = count(DoubleLE(b, 52 + 8 * i) / 1000.0, 20);
    *acceleration[i] = count(DoubleLE(b, 76 + 8 * i) / 1000.0, 30);
  }
  c.tau = count(DoubleLE(b, 100), 30), c.deltaTau = count(DoubleLE(b, 108), 30), c.gamma = count(DoubleLE(b, 116), 40);
  c.tb = std::lround(std::fmod(ms / 1000.0 + offset, 86400.0) / 900.0) % 96;
  c.bn = LE(b, 24, 4) >= 4 ? 4 : 0;  // health 4-15: the malfunction bit
  c.en = LE(b, 136, 4) & 31;
  const std::string raw = station_test::GloRawEphemBody(static_cast<int>(LE(b, 0, 2)) - 37, static_cast<int>(LE(b, 2, 2)) - 7,
                                                       week, ms, station_test::GlonassStrings(c));
  return station_test::NovatelFrame(792, static_cast<uint16_t>(LE(frame, 14, 2)), static_cast<int32_t>(LE(frame, 16, 4)), raw);
}

// Log `raw` (41 or 1331) from the GPS or QZSS ephemeris log (7 or 1336),
// whose layouts are one; "" when the log is too short.
std::string GpsRawFromDecoded(const std::string& frame, uint16_t raw) {
  const std::size_t header = static_cast<unsigned char>(frame[3]);
  const std::string b = frame.substr(header, LE(frame, 8, 2));
  if (b.size() < 224) return "";
  const double pi = 3.141592653589793;
  auto d = [&b](std::size_t at) { return DoubleLE(b, at); };
  auto n = [](double v, double scale) { return static_cast<int64_t>(std::llround(v / scale)); };
  station_test::GpsEphemerisCounts c;
  c.prn = LE(b, 0, 4);
  c.health = LE(b, 12, 4) & 0x3F, c.iode2 = LE(b, 16, 4) & 0xFF, c.iode3 = LE(b, 20, 4) & 0xFF;
  const uint32_t week = LE(b, 24, 4);
  c.week = week % 1024, c.iodc = LE(b, 160, 4) & 0x3FF, c.ura = UraIndex(std::sqrt(std::max(0.0, d(216))));
  c.toe = n(d(32), 16), c.sqrtA = n(std::sqrt(std::max(0.0, d(40))), std::ldexp(1, -19));
  c.deltaN = n(d(48), std::ldexp(pi, -43)), c.m0 = n(d(56), std::ldexp(pi, -31)), c.e = n(d(64), std::ldexp(1, -33));
  c.omega = n(d(72), std::ldexp(pi, -31)), c.cuc = n(d(80), std::ldexp(1, -29)), c.cus = n(d(88), std::ldexp(1, -29));
  c.crc = n(d(96), std::ldexp(1, -5)), c.crs = n(d(104), std::ldexp(1, -5)), c.cic = n(d(112), std::ldexp(1, -29));
  c.cis = n(d(120), std::ldexp(1, -29)), c.i0 = n(d(128), std::ldexp(pi, -31)), c.idot = n(d(136), std::ldexp(pi, -43));
  c.omega0 = n(d(144), std::ldexp(pi, -31)), c.omegaDot = n(d(152), std::ldexp(pi, -43));
  c.toc = n(d(164), 16), c.tgd = n(d(172), std::ldexp(1, -31));
  c.af0 = n(d(180), std::ldexp(1, -31)), c.af1 = n(d(188), std::ldexp(1, -43)), c.af2 = n(d(196), std::ldexp(1, -55));
  std::string body = station_test::RawEphemBody(c);
  // The reference week and seconds: the full week and t_oe.
  for (int i = 0; i < 4; ++i) body[4 + static_cast<std::size_t>(i)] = static_cast<char>((week >> (8 * i)) & 0xFF);
  const auto toe = static_cast<uint32_t>(std::lround(d(32)));
  for (int i = 0; i < 4; ++i) body[8 + static_cast<std::size_t>(i)] = static_cast<char>((toe >> (8 * i)) & 0xFF);
  return station_test::NovatelFrame(raw, static_cast<uint16_t>(LE(frame, 14, 2)), static_cast<int32_t>(LE(frame, 16, 4)), body);
}

// ---- moving ephemerides in time ----
//
// A broadcast orbit is given in the Earth-fixed frame as a function of the
// time of week (the Keplerian systems) or of the time since t_b (GLONASS).
// Moved by a shift, every satellite stays where it was in that frame, the
// shift later: the reference times move by the shift, and the longitude of
// the ascending node, counted from the Earth's meridian at the start of the
// week, takes the Earth's rotation over the change of time of week.

// Where a Keplerian ephemeris keeps its fields: bit offsets into the bits
// handed over (a whole RTCM 3 frame, or the three 240-bit subframes of a
// raw GPS or QZSS log one after the other), times in units of their scale,
// the clock terms in powers of two of seconds, angles in 2^-31 and rates in
// 2^-43 semicircles.
struct KeplerLayout {
  int weekAt, weekBits;
  int toeAt, toeBits, toeScale;
  int tocAt, tocBits, tocScale;
  int af0At, af0Bits, af0Exponent;
  int af1At, af1Bits, af1Exponent;
  int af2At, af2Bits, af2Exponent;
  int deltaNAt, m0At, sqrtAAt, omega0At, i0At, omegaDotAt, idotAt;
  double mu, earthRate;
  double behind;  // seconds the system's time runs behind GPS time
};

constexpr double kGpsMu = 3.986005e14, kGalileoMu = 3.986004418e14;
constexpr double kGpsEarthRate = 7.2921151467e-5, kBeidouEarthRate = 7.292115e-5;

const KeplerLayout kRawGps = {48,  10,  456, 16,  16,  176, 16,  16,    216,           22, -31, 200, 16, -43, 192,
                              8,   -55, 312, 328, 424, 544, 592, 672,   704,           kGpsMu, kGpsEarthRate, 0};
const KeplerLayout kRtcm1019 = {42,  10,  312, 16,  16,  80,  16,  16,    120,           22, -31, 104, 16, -43, 96,
                                8,   -55, 168, 184, 280, 344, 392, 472,   58,            kGpsMu, kGpsEarthRate, 0};
const KeplerLayout kRtcmGalileo = {42,  12,  318, 14,  60,  86,  14,  60,    127,  31, -34, 106, 21, -46, 100,
                                   6,   -59, 174, 190, 286, 348, 396, 476,   72,   kGalileoMu, kGpsEarthRate, 0};
const KeplerLayout kRtcm1042 = {42,  13,  323, 17,  8,   78,  17,  8,     128,  24, -33, 106, 22, -50, 95,
                                11,  -66, 175, 191, 291, 358, 408, 490,   59,   kGalileoMu, kBeidouEarthRate, 14};

const KeplerLayout* RtcmKeplerLayout(int number) {
  switch (number) {
    case 1019: return &kRtcm1019;
    case 1042: return &kRtcm1042;
    case 1045: case 1046: return &kRtcmGalileo;
    default: return nullptr;
  }
}

// A signed field written back in `bits` bits; false when it does not fit.
bool SetSigned(std::string& b, int at, int bits, int64_t v) {
  const int64_t limit = int64_t{1} << (bits - 1);
  if (v < -limit || v >= limit) return false;
  SetBits(b, at, bits, static_cast<uint64_t>(v) & ((uint64_t{1} << bits) - 1));
  return true;
}

// An angle (radians) as a 32-bit count of 2^-31 semicircles, wrapped to
// the half-open circle the count holds.
int64_t AngleCount(double radians) {
  int64_t count = std::llround(std::ldexp(std::remainder(radians / M_PI, 2.0), 31));
  if (count >= (int64_t{1} << 31)) count -= int64_t{1} << 32;
  return count;
}

double Angle(const std::string& b, int at) { return std::ldexp(static_cast<double>(SignedBits(b, at, 32)), -31) * M_PI; }

// Moves the reference times by `shift` seconds (a multiple of both their
// scales) and turns the node with the Earth; false (nothing written) when
// the shift is not one the fields can carry.
bool ShiftKepler(std::string& b, const KeplerLayout& l, double shift) {
  if (std::fmod(shift, l.toeScale) != 0 || std::fmod(shift, l.tocScale) != 0) return false;
  const double toe = static_cast<double>(Bits(b, l.toeAt, l.toeBits)) * l.toeScale;
  const double toc = static_cast<double>(Bits(b, l.tocAt, l.tocBits)) * l.tocScale;
  const double weeks = std::floor((toe + shift) / kWeek);
  const double movedToe = toe + shift - weeks * kWeek;
  const double movedToc = toc + shift - std::floor((toc + shift) / kWeek) * kWeek;
  const double omega0 = Angle(b, l.omega0At) + l.earthRate * (movedToe - toe);
  const auto span = static_cast<int64_t>(1) << l.weekBits;
  const auto count = static_cast<int64_t>(Bits(b, l.weekAt, l.weekBits)) + static_cast<int64_t>(std::fmod(weeks, span));
  SetBits(b, l.weekAt, l.weekBits, static_cast<uint64_t>(((count % span) + span) % span));
  SetBits(b, l.toeAt, l.toeBits, static_cast<uint64_t>(std::llround(movedToe / l.toeScale)));
  SetBits(b, l.tocAt, l.tocBits, static_cast<uint64_t>(std::llround(movedToc / l.tocScale)));
  return SetSigned(b, l.omega0At, 32, AngleCount(omega0));
}

// The same orbit and clock given at another reference time: toe and toc
// the mark nearest `tow` (GPS seconds of the week) their scale can carry.
// The Keplerian model is linear in time in the mean anomaly, the node, the
// inclination and the clock, so each takes its rate over the change; what
// the broadcast units round off is a few centimetres. False (the bits may
// be half written; the caller drops them) when a value no longer fits.
bool RereferenceKepler(std::string& b, const KeplerLayout& l, double tow) {
  const double toe = static_cast<double>(Bits(b, l.toeAt, l.toeBits)) * l.toeScale;
  const double toc = static_cast<double>(Bits(b, l.tocAt, l.tocBits)) * l.tocScale;
  double mark = std::round(std::fmod(tow - l.behind + kWeek, kWeek) / l.toeScale) * l.toeScale;
  if (mark >= kWeek) mark -= kWeek;
  const double dt = std::remainder(mark - toe, kWeek);  // the time the orbit moves on
  const double dc = std::remainder(mark - toc, kWeek);
  const double weeks = std::floor((toe + dt) / kWeek);
  const double sqrtA = std::ldexp(static_cast<double>(Bits(b, l.sqrtAAt, 32)), -19);
  const double a = sqrtA * sqrtA;
  const double deltaN = std::ldexp(static_cast<double>(SignedBits(b, l.deltaNAt, 16)), -43) * M_PI;
  const double omegaDot = std::ldexp(static_cast<double>(SignedBits(b, l.omegaDotAt, 24)), -43) * M_PI;
  const double idot = std::ldexp(static_cast<double>(SignedBits(b, l.idotAt, 14)), -43) * M_PI;
  if (!(a > 0)) return false;
  const double n = std::sqrt(l.mu / (a * a * a)) + deltaN;
  const double m0 = Angle(b, l.m0At) + n * dt;
  const double omega0 = Angle(b, l.omega0At) + omegaDot * dt + l.earthRate * (mark - toe - dt);
  const double i0 = Angle(b, l.i0At) + idot * dt;
  const double af0 = std::ldexp(static_cast<double>(SignedBits(b, l.af0At, l.af0Bits)), l.af0Exponent);
  const double af1 = std::ldexp(static_cast<double>(SignedBits(b, l.af1At, l.af1Bits)), l.af1Exponent);
  const double af2 = std::ldexp(static_cast<double>(SignedBits(b, l.af2At, l.af2Bits)), l.af2Exponent);
  const auto span = static_cast<int64_t>(1) << l.weekBits;
  const auto count = static_cast<int64_t>(Bits(b, l.weekAt, l.weekBits)) + static_cast<int64_t>(weeks);
  SetBits(b, l.weekAt, l.weekBits, static_cast<uint64_t>(((count % span) + span) % span));
  SetBits(b, l.toeAt, l.toeBits, static_cast<uint64_t>(std::llround(mark / l.toeScale)));
  SetBits(b, l.tocAt, l.tocBits, static_cast<uint64_t>(std::llround(mark / l.tocScale)));
  return SetSigned(b, l.m0At, 32, AngleCount(m0)) && SetSigned(b, l.omega0At, 32, AngleCount(omega0)) &&
         SetSigned(b, l.i0At, 32, AngleCount(i0)) &&
         SetSigned(b, l.af0At, l.af0Bits, std::llround(std::ldexp(af0 + af1 * dc + af2 * dc * dc, -l.af0Exponent))) &&
         SetSigned(b, l.af1At, l.af1Bits, std::llround(std::ldexp(af1 + 2 * af2 * dc, -l.af1Exponent)));
}

// The subframes of a raw GPS or QZSS log (41, 1331) edited by `edit`, the
// log's reference week (and its seconds where they are toe) moved along;
// the frame unchanged when `edit` fails.
template <typename Edit>
std::string EditRawKepler(std::string frame, Edit edit) {
  const std::size_t body = static_cast<unsigned char>(frame[3]);
  if (frame.size() < body + 102 + 4) return frame;
  std::string bits = frame.substr(body + 12, 90);
  const uint32_t toe = static_cast<uint32_t>(Bits(bits, kRawGps.toeAt, 16)) * 16;
  const long count = static_cast<long>(Bits(bits, kRawGps.weekAt, 10));
  if (!edit(bits)) return frame;
  frame.replace(body + 12, 90, bits);
  const long weeks = ((static_cast<long>(Bits(bits, kRawGps.weekAt, 10)) - count) % 1024 + 1024 + 512) % 1024 - 512;
  const uint32_t reference = LE(frame, body + 4, 4), seconds = LE(frame, body + 8, 4);
  if (reference != 0) PutLEAt(frame, body + 4, static_cast<uint32_t>(static_cast<long>(reference) + weeks));
  if (seconds == toe) PutLEAt(frame, body + 8, static_cast<uint32_t>(Bits(bits, kRawGps.toeAt, 16)) * 16);
  return WithBinaryCrc(std::move(frame));
}

// ---- GLONASS reference times ----

double GpsFromUtc(double utc) {
  double gps = utc + kLeapSeconds;
  for (int i = 0; i < 2; ++i) gps = utc + LeapSeconds(gps);
  return gps;
}

double UtcFromGps(double gps) { return gps - LeapSeconds(gps); }

constexpr double kMoscow = 3 * 3600.0;
constexpr double k1996 = 820454400.0;  // 1996-01-01, start of the first four-year period

// The UTC moment nearest `near` (UTC) whose Moscow time of day is `ofDay`.
double MoscowMoment(double ofDay, double near) {
  const double day = std::floor((near + kMoscow) / 86400.0) * 86400.0;
  double at = day + ofDay - kMoscow;
  if (at - near > 43200) at -= 86400;
  if (near - at > 43200) at += 86400;
  return at;
}

// Where an orbit whose t_b was the UTC moment `tb` goes when moved by
// `shift` (GPS seconds): t_b becomes the quarter hour nearest the moved
// moment (Moscow quarter hours are UTC ones), and `along` is how far the
// state must then move along the orbit, the change of GPS-UTC between
// included.
double GlonassMark(double tb, double shift, double& along) {
  const double moved = GpsFromUtc(tb) + shift;
  const double mark = std::round(UtcFromGps(moved) / 900.0) * 900.0;
  along = GpsFromUtc(mark) - moved;
  return mark;
}

// Where a GLONASS ephemeris keeps its reference times and clock, as bit
// offsets into the bits the accessors address.
struct GlonassLayout {
  GlonassAxis axes[3];
  int tk, tb, gamma, tau, nt, n4;  // n4 -1: not carried
};

// Moves the ephemeris at `from` (its t_b, UTC) to `mark` along `along`
// seconds of orbit: state and clock at the new t_b, t_b itself, t_k by the
// same time of day, the day numbers where given. False when a value no
// longer fits.
template <typename Get, typename Set>
bool MoveGlonass(const GlonassLayout& l, double from, double mark, double along, Get get, Set set) {
  if (along != 0 && !MoveGlonassState(l.axes, along, get, set)) return false;
  const auto tau = FromSignMagnitude(get(l.tau, 22), 22), gamma = FromSignMagnitude(get(l.gamma, 11), 11);
  const int64_t movedTau = std::llround(static_cast<double>(tau) - std::ldexp(static_cast<double>(gamma), -10) * along);
  if (std::llabs(movedTau) >= (int64_t{1} << 21)) return false;
  set(l.tau, 22, static_cast<uint64_t>(station_test::SignMag(movedTau, 22)));
  const double ofDay = std::fmod(mark + kMoscow, 86400.0);
  set(l.tb, 7, static_cast<uint64_t>(std::llround(ofDay / 900.0)));
  const double tk = static_cast<double>(get(l.tk, 5) * 3600 + get(l.tk + 5, 6) * 60 + get(l.tk + 11, 1) * 30);
  double movedTk = std::fmod(tk + std::fmod(mark - from, 86400.0) + 2 * 86400.0, 86400.0);
  movedTk = std::floor(movedTk / 30.0) * 30.0;
  set(l.tk, 5, static_cast<uint64_t>(movedTk / 3600));
  set(l.tk + 5, 6, static_cast<uint64_t>(std::fmod(movedTk, 3600.0) / 60));
  set(l.tk + 11, 1, static_cast<uint64_t>(std::fmod(movedTk, 60.0) >= 30 ? 1 : 0));
  const auto days = static_cast<long>(std::floor((mark + kMoscow - k1996) / 86400.0));
  if (get(l.nt, 11) != 0 && days >= 0) set(l.nt, 11, static_cast<uint64_t>(days % 1461 + 1));
  if (l.n4 >= 0 && get(l.n4, 5) != 0 && days >= 0) set(l.n4, 5, static_cast<uint64_t>((days / 1461 + 1) & 31));
  return true;
}

// Strings 1-4 of log 792, one 88-bit string after the other.
const GlonassLayout kGlonassStrings = {{{24, 53, 48}, {88 + 24, 88 + 53, 88 + 48}, {176 + 24, 176 + 53, 176 + 48}},
                                       12, 88 + 12, 176 + 9, 264 + 8, 264 + 62, -1};
// Message 1020.
const GlonassLayout kRtcm1020 = {{{72, 96, 123}, {128, 152, 179}, {184, 208, 235}}, 51, 65, 241, 255, 292, 349};

// t_b (UTC) of log 792: its reference time is near t_b on the GPS scale.
double GlonassRawReference(const std::string& frame, std::size_t body) {
  const double reference = kGpsEpoch + LE(frame, body + 8, 4) * kWeek + LE(frame, body + 12, 4) / 1000.0;
  const auto record = frame.substr(body + 20 + 12, 11);
  return MoscowMoment(static_cast<double>(Bits(record, 12, 7)) * 900.0, UtcFromGps(reference));
}

// t_b (UTC) of message 1020: its day from N_T (and N4, when given), else
// the day nearest `near` (GPS).
double Glonass1020Reference(const std::string& frame, double near) {
  const double ofDay = static_cast<double>(Bits(frame, 65, 7)) * 900.0;
  const long nt = static_cast<long>(Bits(frame, 292, 11));
  if (nt == 0) return MoscowMoment(ofDay, UtcFromGps(near));
  long period = static_cast<long>(Bits(frame, 349, 5));
  if (period == 0) period = static_cast<long>(std::lround((near - k1996 - (nt - 1) * 86400.0) / (1461 * 86400.0))) + 1;
  return k1996 + ((period - 1) * 1461 + nt - 1) * 86400.0 + ofDay - kMoscow;
}

bool IsGlonassEphemeris(const std::string& frame) {
  if (frame.size() < 6) return false;
  if (static_cast<unsigned char>(frame[0]) == 0xAA) return LE(frame, 4, 2) == 792;
  return static_cast<unsigned char>(frame[0]) == 0xD3 && Bits(frame, 24, 12) == 1020;
}

// The GPS time of an ephemeris' reference (toe, t_b), `near` (GPS) telling
// the week counts' era; NaN for a frame that is no ephemeris.
double EphemerisTime(const std::string& frame, double near) {
  if (frame.size() < 32) return NAN;
  const long nearWeek = static_cast<long>(std::floor((near - kGpsEpoch) / kWeek));
  if (static_cast<unsigned char>(frame[0]) == 0xAA) {
    const int id = static_cast<int>(LE(frame, 4, 2));
    const std::size_t body = static_cast<unsigned char>(frame[3]);
    if (id == 792 && frame.size() >= body + 20 + 4 * 12 + 4) return GpsFromUtc(GlonassRawReference(frame, body));
    if ((id != 41 && id != 1331) || frame.size() < body + 102 + 4) return NAN;
    const std::string bits = frame.substr(body + 12, 90);
    const long reference = static_cast<long>(LE(frame, body + 4, 4));
    const long week = FullWeek(static_cast<long>(Bits(bits, kRawGps.weekAt, 10)), 10, reference != 0 ? reference : nearWeek);
    return kGpsEpoch + week * kWeek + static_cast<double>(Bits(bits, kRawGps.toeAt, 16)) * 16;
  }
  if (static_cast<unsigned char>(frame[0]) != 0xD3) return NAN;
  const int bits = static_cast<int>(8 * (frame.size() - 3));
  const int number = static_cast<int>(Bits(frame, 24, 12));
  if (number == 1020) return bits >= 24 + 360 ? GpsFromUtc(Glonass1020Reference(frame, near)) : NAN;
  const KeplerLayout* l = RtcmKeplerLayout(number);
  if (l == nullptr || l->omega0At + 32 > bits) return NAN;
  // Galileo counts GST weeks from 1999 (GPS week 1024), BeiDou BDT weeks from 2006 (1356).
  const long offset = number == 1042 ? 1356 : number == 1019 ? 0 : 1024;
  const long week = FullWeek(static_cast<long>(Bits(frame, l->weekAt, l->weekBits)), l->weekBits, nearWeek - offset);
  return kGpsEpoch + (week + offset) * kWeek + static_cast<double>(Bits(frame, l->toeAt, l->toeBits)) * l->toeScale +
         l->behind;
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

std::string ShiftEphemeris(std::string frame, double shift, double captured) {
  if (frame.size() < 32 || shift == 0 || !std::isfinite(shift)) return frame;
  if (static_cast<unsigned char>(frame[0]) == 0xAA) {
    const int id = static_cast<int>(LE(frame, 4, 2));
    const std::size_t body = static_cast<unsigned char>(frame[3]);
    if (id == 41 || id == 1331)
      return EditRawKepler(std::move(frame), [shift](std::string& b) {
        if (!ShiftKepler(b, kRawGps, shift)) return false;
        // Each subframe's hand-over word tells when it was sent.
        for (int at = 24; at < 720; at += 240) {
          const double sent = std::fmod(static_cast<double>(Bits(b, at, 17)) * 6 + shift, kWeek);
          SetBits(b, at, 17, static_cast<uint64_t>(std::floor((sent < 0 ? sent + kWeek : sent) / 6)));
        }
        return true;
      });
    if (id != 792 || frame.size() < body + 20 + 4 * 12 + 4) return frame;
    // Strings 1-4, each right-aligned in the 11 bytes of a 12-byte record.
    std::string moved = frame;
    auto record = [body](int at) { return body + 20 + 12 * static_cast<std::size_t>(at / 88); };
    auto get = [&moved, &record](int at, int len) { return Bits(moved.substr(record(at), 11), at % 88, len); };
    auto set = [&moved, &record](int at, int len, uint64_t v) {
      std::string r = moved.substr(record(at), 11);
      SetBits(r, at % 88, len, v);
      moved.replace(record(at), 11, r);
    };
    const double from = GlonassRawReference(frame, body);
    double along = 0;
    const double mark = GlonassMark(from, shift, along);
    if (!MoveGlonass(kGlonassStrings, from, mark, along, get, set)) return frame;
    const GpsTime reference = ToGps(GpsFromUtc(mark));
    PutLEAt(moved, body + 8, static_cast<uint32_t>(reference.week));
    PutLEAt(moved, body + 12, static_cast<uint32_t>(Millis(reference.seconds)));
    return WithBinaryCrc(std::move(moved));
  }
  if (static_cast<unsigned char>(frame[0]) != 0xD3) return frame;
  const int bits = static_cast<int>(8 * (frame.size() - 3));
  const int number = static_cast<int>(Bits(frame, 24, 12));
  if (const KeplerLayout* l = RtcmKeplerLayout(number)) {
    if (l->omega0At + 32 > bits || !ShiftKepler(frame, *l, shift)) return frame;
    return WithRtcmCrc(std::move(frame));
  }
  if (number != 1020 || bits < 24 + 360) return frame;
  const double near = std::isnan(captured) ? static_cast<double>(std::time(nullptr)) + kLeapSeconds - shift : captured;
  std::string moved = frame;
  auto get = [&moved](int at, int len) { return Bits(moved, at, len); };
  auto set = [&moved](int at, int len, uint64_t v) { SetBits(moved, at, len, v); };
  const double from = Glonass1020Reference(frame, near);
  double along = 0;
  const double mark = GlonassMark(from, shift, along);
  if (!MoveGlonass(kRtcm1020, from, mark, along, get, set)) return frame;
  return WithRtcmCrc(std::move(moved));
}

std::string RetimeEphemeris(std::string frame, double gps, double captured) {
  const double at = EphemerisTime(frame, std::isnan(captured) ? gps : captured);
  if (std::isnan(at)) return frame;
  const double shift = static_cast<double>(WeeksBetween(at, gps)) * kWeek;
  return ShiftEphemeris(std::move(frame), shift, std::isnan(captured) ? gps - shift : captured);
}

std::string ReissueEphemeris(std::string frame, int issues) {
  if (frame.size() < 32) return frame;
  const auto moved = [issues](uint64_t issue, int bits) {
    const long span = 1L << bits;
    return static_cast<uint64_t>(((static_cast<long>(issue) + issues) % span + span) % span);
  };
  if (static_cast<unsigned char>(frame[0]) == 0xAA) {
    const int id = static_cast<int>(LE(frame, 4, 2));
    if (id != 41 && id != 1331) return frame;
    return EditRawKepler(std::move(frame), [&moved](std::string& b) {
      // IODE in subframes 2 and 3 is the low byte of subframe 1's IODC.
      const uint64_t iode = moved(Bits(b, 288, 8), 8);
      SetBits(b, 168, 8, iode), SetBits(b, 288, 8, iode), SetBits(b, 696, 8, iode);
      return true;
    });
  }
  if (static_cast<unsigned char>(frame[0]) != 0xD3 || frame.size() < 6 + 61) return frame;
  const int number = static_cast<int>(Bits(frame, 24, 12));
  if (number == 1019) {
    const uint64_t iode = moved(Bits(frame, 72, 8), 8);
    SetBits(frame, 72, 8, iode);
    SetBits(frame, 142 + 2, 8, iode);
  } else if (number == 1045 || number == 1046) {
    SetBits(frame, 54, 10, moved(Bits(frame, 54, 10), 10));
  } else {
    return frame;
  }
  return WithRtcmCrc(std::move(frame));
}

std::string RereferenceEphemeris(std::string frame, double gps) {
  if (frame.size() < 32) return frame;
  const double tow = ToGps(gps).seconds;
  if (static_cast<unsigned char>(frame[0]) == 0xAA) {
    const int id = static_cast<int>(LE(frame, 4, 2));
    if (id != 41 && id != 1331) return frame;
    return EditRawKepler(std::move(frame), [tow](std::string& b) { return RereferenceKepler(b, kRawGps, tow); });
  }
  if (static_cast<unsigned char>(frame[0]) != 0xD3) return frame;
  const KeplerLayout* l = RtcmKeplerLayout(static_cast<int>(Bits(frame, 24, 12)));
  if (l == nullptr || l->omega0At + 32 > static_cast<int>(8 * (frame.size() - 3))) return frame;
  std::string moved = frame;
  if (!RereferenceKepler(moved, *l, tow)) return frame;
  return WithRtcmCrc(std::move(moved));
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
    out.put(MsmLockIndicator(MsmExtendedLockMilliseconds(static_cast<int>(Bits(frame, lock + 10 * c, 10)))), 4);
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
        if (isGga) {  // without a fix too: the board's logs then have none
          Position p;
          p.valid = fix.valid && fix.Quality > 0;
          if (p.valid) {
            p.latitude = fix.LatitudeDegree, p.longitude = fix.LongitudeDegree, p.height = fix.Altitude;
            p.undulation = fix.Undulation, p.satellites = fix.SatelliteNum;
          }
          gga->push_back(p);
        }
        self->Classify(f.raw, 2);
      }
      void operator()(Vandra_Module::GNSS_Message&) const {}
    };
    Sink sink{this, &fromGga};
    for (char b : data) framers.add(b, Vandra_Module::GNSS_FrameDispatch::AllData, sink);
  }
  if (positions.empty()) {
    positions = fromGga;
    positionTimes.assign(positions.size(), NAN);  // a time of day alone
  }
  for (auto& d : derived)
    if (streams.count(d.first) == 0) streams[d.first] = d.second;
  derived.clear();
  if (!haveReference && written) {
    std::copy(writtenReference, writtenReference + 3, reference);
    haveReference = true;
  }
  for (const Position& p : positions) {
    if (haveReference || !p.valid) continue;
    Ecef(p, reference[0], reference[1], reference[2]);
    haveReference = true;
  }
  if (stationId < 0) stationId = 0;
  // RTCM 3 captures date their GLONASS ephemerides by the day of a
  // four-year period alone, at times: the GPS ones' week counts, taken as
  // the last such week before now, tell which period.
  const auto gpsEphemerides = streams.find("RTCM1019B");
  if (gpsEphemerides != streams.end() && !gpsEphemerides->second.groups.empty() &&
      !gpsEphemerides->second.groups[0].empty()) {
    const long now = static_cast<long>(std::floor((static_cast<double>(std::time(nullptr)) + kLeapSeconds - kGpsEpoch) / kWeek));
    const long count = static_cast<long>(Bits(gpsEphemerides->second.groups[0][0], 42, 10));
    rtcmCaptured = kGpsEpoch + static_cast<double>(now - ((now - count) % 1024 + 1024) % 1024) * kWeek;
  }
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
    const double captured = kGpsEpoch + LE(frame, 14, 2) * kWeek + LE(frame, 16, 4) / 1000.0;
    // Every position log, those of a board without a solution (zeros) too:
    // at their moments the board's own position logs have none either.
    if (id == 42 && body.size() >= 72) {
      Position p;
      p.valid = LE(body, 0, 4) == 0;
      p.type = static_cast<int>(LE(body, 4, 4));
      p.latitude = DoubleLE(body, 8), p.longitude = DoubleLE(body, 16), p.height = DoubleLE(body, 24);
      float und;
      const uint32_t raw = LE(body, 32, 4);
      std::memcpy(&und, &raw, sizeof und);
      p.undulation = und;
      p.satellites = static_cast<unsigned char>(body[65]);
      positions.push_back(p);
      positionTimes.push_back(captured);
    }
    // Ephemerides the station asks for in another form than the capture's.
    std::string converted;
    if (id == 723) converted = GlonassRawFromDecoded(frame);
    if (id == 7 || id == 1336) converted = GpsRawFromDecoded(frame, id == 7 ? 41 : 1331);
    if (!converted.empty()) {
      const int rawId = static_cast<int>(LE(converted, 4, 2));
      std::swap(streams, derived);
      AddFrame(Vandra_Module::GNSS_Message_Type(Vandra_Module::GNSS_Message_Type::Novatel, rawId).toLogString(), converted,
               lastEpoch, true, LE(converted, static_cast<unsigned char>(converted[3]), 4), captured);
      std::swap(streams, derived);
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
      // The satellites of each system's first epoch, for a position that
      // only a reference station message or a written position gives.
      if (msmCounted.insert(number).second && frame.size() >= 6 + 21)
        for (int i = 0; i < 64; ++i) msmSatellites += static_cast<int>(Bits(frame, 97 + i, 1));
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

namespace {

// The undulation the board's own geoid gives where the capture was made:
// the capture's first position log's.
double GeoidUndulation(const std::vector<Position>& positions) {
  for (const Position& p : positions)
    if (p.valid) return p.undulation;
  return 0;
}

}  // namespace

void LogSource::Fix(double latitude, double longitude, double height) {
  fixing = Fixing::Fixed;
  fixedAt[0] = latitude, fixedAt[1] = longitude;
  fixedAt[2] = height + (userUndulation ? undulation : GeoidUndulation(positions));
}

void LogSource::Unfix() { fixing = Fixing::None; }

void LogSource::Forget() {
  fixing = Fixing::Untold;
  userUndulation = false;
}

void LogSource::SetUndulation(double metres) {
  userUndulation = true;
  undulation = metres;
}

void LogSource::ModelUndulation() { userUndulation = false; }

Position LogSource::PositionAt(double t) const {
  Position p;
  if (sky) {
    p = skyPosition;
    p.satellites = static_cast<int>(SkyAt(t).size());
  } else if (!positions.empty()) {
    std::size_t at = static_cast<std::size_t>(static_cast<int64_t>(std::floor(t)) % static_cast<int64_t>(positions.size()));
    // In capture time the position logs of the observations' capture go
    // by their own moments: the last one at or before the board's time.
    if ((captureClock || momentClock) && !std::isnan(positionTimes.front())) {
      const double want = t + kLeapSeconds - Shift(t);
      if (positionTimes.front() <= masterTimes.back() + 1 && positionTimes.back() >= masterTimes.front() - 1) {
        at = 0;
        while (at + 1 < positionTimes.size() && positionTimes[at + 1] <= want + 0.0005) ++at;
      }
    }
    p = positions[at];
  } else if (haveReference) {
    p = Geodetic(reference[0], reference[1], reference[2]);
    p.satellites = msmSatellites;
  }
  if (fixing == Fixing::Fixed) {
    // Where the board was told it is, whatever its observations say.
    p.latitude = fixedAt[0], p.longitude = fixedAt[1], p.height = fixedAt[2];
    p.undulation = 0;
    p.valid = true;
    p.type = 1;
    if (p.satellites == 0) p.satellites = static_cast<int>(SkyAt(t).size());
  }
  if (!p.valid) return p;
  // Heights above the geoid the board takes.
  const double ellipsoidal = p.height + p.undulation;
  p.undulation = userUndulation ? undulation : GeoidUndulation(positions);
  p.height = ellipsoidal - p.undulation;
  return p;
}

std::vector<Satellite> LogSource::SkyAt(double t) const {
  if (sky) return sky->Visible(t + kLeapSeconds);
  if (!skies.empty())
    return skies[static_cast<std::size_t>(static_cast<int64_t>(std::floor(t)) % static_cast<int64_t>(skies.size()))];
  std::vector<Satellite> out;
  for (int i = 0; i < 8; ++i) out.push_back({1 + 3 * i, 15.0 + 9 * i, 45.0 * i});
  return out;
}

bool LogSource::StationMessages(const std::string& name, std::vector<std::string>& out) const {
  if (name != "RTCM1005B" && name != "RTCM1006B") return false;
  if (fixing == Fixing::Untold) return false;
  if (fixing == Fixing::Fixed) {
    double ecef[3];
    GeodeticToEcef(fixedAt[0], fixedAt[1], fixedAt[2], ecef);
    out.push_back(EncodeStationPosition(stationId, ecef, name == "RTCM1006B"));
  }
  return true;
}

bool LogSource::Where(double llh[3]) const {
  if (!haveReference) return false;
  EcefToGeodetic(reference, llh[0], llh[1], llh[2]);
  return true;
}

void LogSource::SetStationId(int id) { stationId = id; }

std::string LogSource::WithStationId(std::string frame) const {
  if (frame.size() < 9 || static_cast<unsigned char>(frame[0]) != 0xD3) return frame;
  if (!CarriesStationId(static_cast<int>(Bits(frame, 24, 12))) || static_cast<int>(Bits(frame, 36, 12)) == stationId)
    return frame;
  SetBits(frame, 36, 12, static_cast<uint64_t>(stationId));
  return WithRtcmCrc(std::move(frame));
}

bool LogSource::FindMaster(bool absolute, double now) {
  master.clear();
  masterTimes.clear();
  for (const char* name : {"RANGECMPB", "RANGEB"}) {
    const auto it = streams.find(name);
    if (it == streams.end() || it->second.times.empty() || std::isnan(it->second.times.front())) continue;
    master = name;
    masterTimes = it->second.times;
    return true;
  }
  // GPS MSM epochs are times of week: laid out from the start of the week
  // of the GPS ephemerides' first toe (the nearer of it and the next or
  // last week), else of this week (a week earlier when that would be after
  // now).
  double week = kGpsEpoch + std::floor((now + kLeapSeconds - kGpsEpoch) / kWeek) * kWeek;
  double toe = NAN;
  if (absolute) {
    const auto ephemerides = streams.find("RTCM1019B");
    if (std::isnan(rtcmCaptured) || ephemerides == streams.end() || ephemerides->second.groups.empty() ||
        ephemerides->second.groups[0].empty())
      return false;
    week = rtcmCaptured;
    toe = static_cast<double>(Bits(ephemerides->second.groups[0][0], 312, 16)) * 16;
  }
  for (int number = 1077; number >= 1071; --number) {
    const auto it = streams.find(Name::RTCM3(number).toLogString());
    if (it == streams.end() || it->second.epochs.empty()) continue;
    double previous = -1, weeks = 0;
    for (const std::string& key : it->second.epochs) {
      const double tow = std::strtod(key.c_str() + 1, nullptr) / 1000.0;
      if (previous < 0 && absolute) weeks = -std::round((tow - toe) / kWeek) * kWeek;
      if (previous >= 0 && tow + kWeek / 2 < previous) weeks += kWeek;
      masterTimes.push_back(week + weeks + tow);
      previous = tow;
    }
    master = it->first;
    return true;
  }
  return false;
}

bool LogSource::ReplayAtCaptureMoments() {
  if (!FindMaster(true, static_cast<double>(std::time(nullptr)))) return false;
  // The quantum every Keplerian ephemeris' reference times carry.
  long quantum = 1;
  auto holds = [this](std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (streams.count(n) != 0) return true;
    return false;
  };
  if (holds({"RAWEPHEMB", "QZSSRAWEPHEMB", "RTCM1019B", "RTCM1044B"})) quantum = std::lcm(quantum, 16L);
  if (holds({"RTCM1045B", "RTCM1046B"})) quantum = std::lcm(quantum, 60L);
  if (holds({"RTCM1042B"})) quantum = std::lcm(quantum, 8L);
  const double span = masterTimes.back() - masterTimes.front();
  double interval = 1;
  for (std::size_t i = 1; i < masterTimes.size(); ++i)
    if (masterTimes[i] > masterTimes[i - 1]) interval = std::min(interval, masterTimes[i] - masterTimes[i - 1]);
  const double q = static_cast<double>(quantum);
  passStep = std::ceil((span + interval + q) / q) * q;
  middle = (masterTimes.front() + masterTimes.back()) / 2;
  momentClock = true;
  captureClock = false;
  return true;
}

double LogSource::Shift(double t) const {
  if (captureClock) return cycleBoard + kLeapSeconds - masterTimes.front();
  if (!momentClock) return NAN;
  return std::floor((t + kLeapSeconds - masterTimes.front()) / passStep) * passStep;
}

std::string LogSource::MovedEphemeris(const std::string& frame, double t) const {
  if (frame.empty()) return frame;
  const double gps = t + kLeapSeconds;
  std::string moved;
  if (momentClock) {
    if (IsGlonassEphemeris(frame) && passStep < 1800) return "";
    // Readers keep a satellite's ephemeris until its issue changes.
    const double shift = Shift(t);
    const auto pass = static_cast<int>(std::fmod(std::round(shift / passStep), 1024.0));
    moved = ShiftEphemeris(ReissueEphemeris(RereferenceEphemeris(frame, middle), pass), shift, masterTimes.front());
  } else {
    moved = RetimeEphemeris(frame, gps, static_cast<unsigned char>(frame[0]) == 0xD3 ? rtcmCaptured : NAN);
  }
  return static_cast<unsigned char>(moved[0]) == 0xAA ? RetimeBinary(std::move(moved), gps) : moved;
}

bool LogSource::SynthesiseSky(std::string& why) {
  const char* source = nullptr;
  for (const char* name : {"RANGECMPB", "RANGEB"}) {
    const auto it = streams.find(name);
    if (source == nullptr && it != streams.end() && !it->second.groups.empty()) source = name;
  }
  if (source == nullptr) {
    why = "no capture holds range logs";
    return false;
  }
  if (!haveReference) {
    why = "no capture says where its observations were made";
    return false;
  }
  std::vector<std::string> ranges, ephemerides;
  for (const auto& group : streams.find(source)->second.groups) ranges.insert(ranges.end(), group.begin(), group.end());
  for (const char* name : {"RAWEPHEMB", "QZSSRAWEPHEMB", "GLORAWEPHEMB"}) {
    const auto it = streams.find(name);
    if (it != streams.end() && !it->second.groups.empty())
      ephemerides.insert(ephemerides.end(), it->second.groups[0].begin(), it->second.groups[0].end());
  }
  std::unique_ptr<Sky> made(new Sky);
  if (!made->Build(ranges, ephemerides, reference, kLeapSeconds, why)) return false;
  skyPosition = Geodetic(reference[0], reference[1], reference[2]);
  for (const Position& p : positions)
    if (p.valid) {
      skyPosition = p;
      break;
    }
  sky = std::move(made);
  momentClock = captureClock = false;
  return true;
}

bool LogSource::RunClock(double now, double rate) {
  if (!sky || !(rate > 0)) return false;
  clockRate = rate;
  clockReal = std::ceil(now * rate) / rate;
  clockBoard = std::floor(now);
  return true;
}

bool LogSource::KeepCaptureTime(double now, double periodScale) {
  if (!FindMaster(false, now)) return false;
  const double nowGps = now + kLeapSeconds;
  const double first = masterTimes.front();
  scale = periodScale > 0 ? periodScale : 1;
  cycleBoard = first + std::floor((nowGps - first) / kWeek) * kWeek - kLeapSeconds;
  cycleReal = std::ceil(now / scale) * scale;
  captureClock = true;
  momentClock = false;
  return true;
}

double LogSource::BoardTime(double utc) {
  if (sky && clockRate != 1) return clockBoard + std::round((utc - clockReal) * clockRate * 1000.0) / 1000.0;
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
  if ((!captureClock && !momentClock) || s.perSatellite) return -2;
  // The board's time back in the capture.
  const double want = gps - Shift(gps - kLeapSeconds);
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

namespace {

// The position logs a board computes, which a fixed position decides.
bool IsPositionLog(const std::string& name) {
  return name == "GPGGA" || name == "BESTPOSB" || name == "PSRPOSB" || name == "BESTXYZB";
}

}  // namespace

std::vector<std::string> LogSource::Produce(const std::string& name, double t) {
  const double gps = t + kLeapSeconds;
  std::vector<std::string> made;
  if (StationMessages(name, made)) return made;
  if (FromOwnLogs(name, t, made)) return made;
  if (sky) {
    // Under its own sky the board observes, and has the ephemerides of
    // what it observes, in the forms it makes them; its position is its own.
    if (name == "RANGECMPB") return {sky->RangeLog(gps)};
    if (name == "RAWEPHEMB") return sky->Ephemerides(41, gps);
    if (name == "QZSSRAWEPHEMB") return sky->Ephemerides(1331, gps);
    if (name == "GLORAWEPHEMB") return sky->Ephemerides(792, gps);
    const auto it = streams.find(name);
    if (name == "RANGEB" || (it != streams.end() && it->second.perSatellite)) return {};
  }
  if (name != "GPGGA" && name != "GPZDA" && !(IsPositionLog(name) && (sky || fixing == Fixing::Fixed))) {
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
      if (s.perSatellite) {
        std::vector<std::string> moved;
        for (const std::string& f : out)
          if (std::string m = MovedEphemeris(f, t); !m.empty()) moved.push_back(std::move(m));
        return moved;
      }
      for (std::string& f : out) {
        const auto first = static_cast<unsigned char>(f[0]);
        if (first == 0xAA)
          f = RetimeBinary(f, gps);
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

bool LogSource::FromOwnLogs(const std::string& name, double t, std::vector<std::string>& out) {
  int number = 0;
  if (!Name::RTCM3LogNumber(name, number)) return false;
  // What the board outputs of `source` at `t`, without moving its replay on.
  auto peek = [this, t](const char* source) {
    Stream& s = streams.find(source)->second;
    const std::size_t next = s.next;
    std::vector<std::string> frames = Produce(source, t);
    s.next = next;
    return frames;
  };
  auto have = [this](const char* source) {
    const auto it = streams.find(source);
    return it != streams.end() && !it->second.groups.empty();
  };
  static const std::map<int, int> systems = {{107, 0}, {108, 1}, {109, 3}, {111, 5}, {112, 4}};
  const auto system = systems.find(number / 10);
  if (IsMsm(number) && number % 10 >= 4 && system != systems.end()) {
    const char* source = have("RANGECMPB") ? "RANGECMPB" : have("RANGEB") ? "RANGEB" : nullptr;
    if (source == nullptr) return false;
    const std::vector<std::string> ranges = sky ? std::vector<std::string>{sky->RangeLog(t + kLeapSeconds)} : peek(source);
    for (const std::string& frame : ranges) {
      const auto epochs = RangeObservations(frame);
      const auto epoch = epochs.find(system->second);
      if (epoch == epochs.end()) continue;
      for (std::string& f : EncodeMsm(number, stationId, epoch->second)) out.push_back(std::move(f));
    }
    return true;
  }
  const char* source = number == 1019 ? "RAWEPHEMB" : number == 1044 ? "QZSSRAWEPHEMB" : number == 1020 ? "GLORAWEPHEMB" : nullptr;
  if (source == nullptr || !have(source)) return false;
  const std::vector<std::string> ephemerides =
      sky ? sky->Ephemerides(number == 1019 ? 41 : number == 1044 ? 1331 : 792, t + kLeapSeconds) : peek(source);
  for (const std::string& frame : ephemerides) {
    std::string made = number == 1020 ? EncodeGlonassEphemeris(frame) : EncodeKeplerEphemeris(frame);
    if (!made.empty() && static_cast<int>(Bits(made, 24, 12)) == number) out.push_back(std::move(made));
  }
  return true;
}

std::vector<std::string> LogSource::Synthesise(const std::string& name, double t) {
  const double gps = t + kLeapSeconds;
  const Position p = PositionAt(t);
  if (name == "GPGGA") {
    const double lat = std::fabs(p.latitude), lon = std::fabs(p.longitude);
    char body[160];
    if (p.valid)
      std::snprintf(body, sizeof body, "GPGGA,%s,%02d%010.7f,%c,%03d%010.7f,%c,1,%02d,0.8,%.4f,M,%.4f,M,,",
                    NmeaTime(t).c_str(), static_cast<int>(lat), (lat - std::floor(lat)) * 60.0, p.latitude < 0 ? 'S' : 'N',
                    static_cast<int>(lon), (lon - std::floor(lon)) * 60.0, p.longitude < 0 ? 'W' : 'E', p.satellites,
                    p.height, p.undulation);
    else
      std::snprintf(body, sizeof body, "GPGGA,%s,,,,,0,00,,,M,,M,,", NmeaTime(t).c_str());
    return {station_test::NMEASentence(body)};
  }
  if (name == "GPZDA") {
    const std::tm tm = Utc(t);
    char body[64];
    std::snprintf(body, sizeof body, "GPZDA,%s,%02d,%02d,%04d,00,00", NmeaTime(t).c_str(), tm.tm_mday, tm.tm_mon + 1,
                  tm.tm_year + 1900);
    return {station_test::NMEASentence(body)};
  }
  if (name == "PSRPOSB") return {BinaryLog(47, gps, PositionBody(p))};
  if (name == "BESTPOSB") return {BinaryLog(42, gps, PositionBody(p))};
  if (name == "BESTXYZB") return {BinaryLog(241, gps, XyzBody(p))};
  if (name == "PSRDOPB") return {BinaryLog(174, gps, DopBody(SkyAt(t)))};
  if (name == "M925B") return {BinaryLog(925, gps, SatelliteStatusBody(SkyAt(t)))};
  if (name == "IONOSCINB") return {BinaryLog(1501, gps, std::string(16, '\0'))};
  if (name == "TECINFOB") return {BinaryLog(1502, gps, std::string(16, '\0'))};
  if (name == "DCBINFOB") return {BinaryLog(1503, gps, std::string(16, '\0'))};
  if (name == "RTCM1005B") {
    // A board not told where it is: where the capture's observations were
    // made; nothing when no capture says where that was.
    if (!haveReference) return {};
    return {EncodeStationPosition(stationId, reference)};
  }
  if (name == "RTCM1230B") {
    BitWriter b;
    b.put(1230, 12), b.put(stationId, 12), b.put(0, 1), b.put(0, 3), b.put(0, 4);
    return {station_test::RTCM3Frame(std::string(b.bytes().begin(), b.bytes().end()))};
  }
  return {};
}

}  // namespace board_sim
