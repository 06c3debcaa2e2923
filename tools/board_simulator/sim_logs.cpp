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
#include "sim_rtcm.h"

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
// A GLONASS ephemeris is a state vector at t_b, a moment of UTC (Moscow
// time). Moved by whole weeks with observations that keep their GPS time,
// its t_b lands on another UTC moment once GPS-UTC has changed in between:
// the orbit then has to move on by that many seconds, which t_b, counted
// in quarter hours, cannot say; the state vector moves instead.

// The state (metres, metres per second) `seconds` later, by the equations
// of motion of the GLONASS interface document (PZ-90 gravity with J2, the
// Earth's rotation, the broadcast luni-solar acceleration), fourth-order
// Runge-Kutta in steps of at most a second.
void PropagateGlonass(double state[6], const double acceleration[3], double seconds) {
  constexpr double mu = 398600.4418e9, ae = 6378136.0, j2 = 1082625.75e-9, omega = 7.292115e-5;
  auto derivative = [&](const double s[6], double d[6]) {
    const double r2 = s[0] * s[0] + s[1] * s[1] + s[2] * s[2], r = std::sqrt(r2);
    const double a = 1.5 * j2 * mu * ae * ae / (r2 * r2 * r), c = -mu / (r2 * r), z2 = 5 * s[2] * s[2] / r2;
    d[0] = s[3], d[1] = s[4], d[2] = s[5];
    d[3] = (c - a * (1 - z2) + omega * omega) * s[0] + 2 * omega * s[4] + acceleration[0];
    d[4] = (c - a * (1 - z2) + omega * omega) * s[1] - 2 * omega * s[3] + acceleration[1];
    d[5] = (c - a * (3 - z2)) * s[2] + acceleration[2];
  };
  const int steps = std::max(1, static_cast<int>(std::ceil(std::fabs(seconds))));
  const double h = seconds / steps;
  for (int i = 0; i < steps; ++i) {
    double k[4][6], w[6];
    derivative(state, k[0]);
    for (int j = 0; j < 6; ++j) w[j] = state[j] + k[0][j] * h / 2;
    derivative(w, k[1]);
    for (int j = 0; j < 6; ++j) w[j] = state[j] + k[1][j] * h / 2;
    derivative(w, k[2]);
    for (int j = 0; j < 6; ++j) w[j] = state[j] + k[2][j] * h;
    derivative(w, k[3]);
    for (int j = 0; j < 6; ++j) state[j] += h / 6 * (k[0][j] + 2 * k[1][j] + 2 * k[2][j] + k[3][j]);
  }
}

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

// The inverse of Ecef: latitude, longitude and the ellipsoidal height
// (undulation 0), a valid single-point position.
Position Geodetic(double x, double y, double z) {
  const double a = 6378137.0;
  const double f = 1.0 / 298.257223563;
  const double e2 = f * (2 - f);
  const double p = std::hypot(x, y);
  double lat = std::atan2(z, p * (1 - e2)), h = 0;
  for (int i = 0; i < 10; ++i) {
    const double n = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
    h = p / std::cos(lat) - n;
    lat = std::atan2(z, p * (1 - e2 * n / (n + h)));
  }
  Position out;
  out.latitude = lat * 180.0 / M_PI;
  out.longitude = std::atan2(y, x) * 180.0 / M_PI;
  out.height = h;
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

// Log 792 moved by the whole weeks that bring its reference time nearest
// GPS time `gps` (the station reads t_b's day from it), its state moved on
// by the change of GPS-UTC in between.
std::string RetimeGlonassRaw(std::string frame, double gps) {
  const std::size_t body = static_cast<unsigned char>(frame[3]);
  if (frame.size() < body + 20 + 4 * 12 + 4) return frame;
  const double reference = kGpsEpoch + LE(frame, body + 8, 4) * kWeek + LE(frame, body + 12, 4) / 1000.0;
  const long n = WeeksBetween(reference, gps);
  const double leapChange = LeapSeconds(reference + n * kWeek) - LeapSeconds(reference);
  if (n == 0 && leapChange == 0) return frame;
  // Strings 1-3 as bit strings of 88 bits, one after the other, each
  // right-aligned in its 11 bytes of a 12-byte record.
  auto bit = [body](int at) { return body + 20 + 12 * static_cast<std::size_t>(at / 88); };
  auto get = [&frame, &bit](int at, int len) {
    const std::string record = frame.substr(bit(at), 11);
    return Bits(record, at % 88, len);
  };
  auto set = [&frame, &bit](int at, int len, uint64_t v) {
    std::string record = frame.substr(bit(at), 11);
    SetBits(record, at % 88, len, v);
    frame.replace(bit(at), 11, record);
  };
  static const GlonassAxis axes[3] = {{24, 53, 48}, {88 + 24, 88 + 53, 88 + 48}, {176 + 24, 176 + 53, 176 + 48}};
  if (leapChange != 0 && !MoveGlonassState(axes, leapChange, get, set)) return frame;
  const auto week = static_cast<uint32_t>(static_cast<long>(LE(frame, body + 8, 4)) + n);
  for (int i = 0; i < 4; ++i) frame[body + 8 + static_cast<std::size_t>(i)] = static_cast<char>((week >> (8 * i)) & 0xFF);
  return WithBinaryCrc(std::move(frame));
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

// The URA index whose range holds `metres`.
int64_t UraIndex(double metres) {
  static const double upper[] = {2.4, 3.4, 4.85, 6.85, 9.65, 13.65, 24, 48, 96, 192, 384, 768, 1536, 3072, 6144};
  int64_t i = 0;
  while (i < 15 && metres > upper[i]) ++i;
  return i;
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

std::string RetimeEphemeris(std::string frame, double gps, double captured) {
  if (frame.size() < 6) return frame;
  const long nearWeek = static_cast<long>(std::floor((gps - kGpsEpoch) / kWeek));
  if (static_cast<unsigned char>(frame[0]) == 0xAA) {
    // Raw GPS and QZSS subframes after the satellite, the reference week and
    // seconds: the 10-bit week in subframe 1, toe in subframe 2.
    if (frame.size() < 32) return frame;
    const int id = static_cast<int>(LE(frame, 4, 2));
    const std::size_t body = static_cast<unsigned char>(frame[3]);
    if (id == 792) return RetimeGlonassRaw(std::move(frame), gps);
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
  if (number == 1020 && bits >= 24 + 360) {
    // The day within the four-year period (N_T) and the period (N4), when
    // given; t_b (quarter hours of the Moscow day) stays, and the state
    // moves on by the change of GPS-UTC.
    const long nt = static_cast<long>(Bits(frame, 24 + 268, 11));
    const long n4 = static_cast<long>(Bits(frame, 24 + 325, 5));
    static const GlonassAxis axes[3] = {{24 + 48, 24 + 72, 24 + 99}, {24 + 104, 24 + 128, 24 + 155}, {24 + 160, 24 + 184, 24 + 211}};
    auto get = [&frame](int at, int len) { return Bits(frame, at, len); };
    auto set = [&frame](int at, int len, uint64_t v) { SetBits(frame, at, len, v); };
    // Without N_T the capture's time (when known) dates the ephemeris.
    const double near = std::isnan(captured) ? gps : captured;
    if (nt == 0) {
      const double leapChange = LeapSeconds(gps) - LeapSeconds(near);
      if (leapChange == 0 || !MoveGlonassState(axes, leapChange, get, set)) return frame;
      return WithRtcmCrc(std::move(frame));
    }
    const double tb = static_cast<double>(Bits(frame, 24 + 41, 7)) * 900.0;
    constexpr double k1996 = 820454400.0;  // 1996-01-01, start of period 1
    // Without N4 the period is the one nearest the capture's time, when
    // known, else the one nearest `gps`.
    long period = n4;
    if (period == 0) period = static_cast<long>(std::lround((near - k1996 - (nt - 1) * 86400.0) / (1461 * 86400.0))) + 1;
    const long days = (period - 1) * 1461 + nt - 1;
    const double utc = k1996 + days * 86400.0 + tb - 3 * 3600.0;
    const double at = utc + LeapSeconds(utc + kLeapSeconds);
    const long n = WeeksBetween(at, gps);
    const double leapChange = LeapSeconds(at + n * kWeek) - LeapSeconds(at);
    if (n == 0 && leapChange == 0) return frame;
    const long moved = days + 7 * n;
    if (moved < 0) return frame;
    if (leapChange != 0 && !MoveGlonassState(axes, leapChange, get, set)) return frame;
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

void LogSource::Fix() { fixed = true; }

void LogSource::Unfix() { fixed = false; }

Position LogSource::PositionAt(double t) const {
  Position p;
  if (!positions.empty()) {
    std::size_t at = static_cast<std::size_t>(static_cast<int64_t>(std::floor(t)) % static_cast<int64_t>(positions.size()));
    // In capture time the position logs of the observations' capture go
    // by their own moments: the last one at or before the board's time.
    if (captureClock && !std::isnan(positionTimes.front())) {
      const double want = t + kLeapSeconds - (cycleBoard + kLeapSeconds - masterTimes.front());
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
  // A board told its position reports it as fixed, and the replayed
  // observations still say where they were made.
  if (fixed && p.valid) p.type = 1;
  return p;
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
  std::vector<std::string> made;
  if (FromOwnLogs(name, t, made)) return made;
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
          f = RetimeEphemeris(f, gps, rtcmCaptured);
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
    for (const std::string& frame : peek(source)) {
      const auto epochs = RangeObservations(frame);
      const auto epoch = epochs.find(system->second);
      if (epoch == epochs.end()) continue;
      for (std::string& f : EncodeMsm(number, stationId, epoch->second)) out.push_back(std::move(f));
    }
    return true;
  }
  const char* source = number == 1019 ? "RAWEPHEMB" : number == 1044 ? "QZSSRAWEPHEMB" : number == 1020 ? "GLORAWEPHEMB" : nullptr;
  if (source == nullptr || !have(source)) return false;
  for (const std::string& frame : peek(source)) {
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
    // Where the replayed observations were made, whatever the board was
    // told; nothing when no capture says where that was.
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
