/*
 * Turns broadcast ephemerides into satellite positions and clocks, and writes the same orbits out
 * again as raw ephemeris logs for another time. A raw log is decoded into an orbit in SI units and
 * radians, which is evaluated directly, or re-expressed at a new reference time and packed back
 * into broadcast counts. Keplerian orbits have a closed form; GLONASS ones are integrated
 * numerically from a state vector, so GlonassOrbit can hold precomputed states that must match the
 * log last read. The Earth functions give the receiver's view of a satellite and the delays of the
 * atmosphere. Times are seconds since 1970 on the GPS scale unless a name says UTC.
 */
#include "sim_orbits.h"

#include <algorithm>
#include <cmath>

#include "EphemerisFrames.h"
#include "GNSSFrames.h"
#include "GNSS_GLORAWEPHEM.h"
#include "GNSS_RAWEPHEM.h"
#include "sim_bits.h"

namespace board_sim {

namespace {

// In m^3/s^2. GLONASS has its own constant in PropagateGlonass; the two must not be swapped, as
// each belongs to its system's orbit model.
constexpr double kGpsMu = 3.986005e14;
constexpr double kRelativity = -4.442807633e-10;  // -2 sqrt(mu) / c^2, s/m^(1/2)
constexpr double kPi = 3.141592653589793;         // the interface documents' pi

// ---- WGS 84 ----
constexpr double kA = 6378137.0;
constexpr double kF = 1.0 / 298.257223563;
// First eccentricity squared, about 0.00669438.
constexpr double kE2 = kF * (2 - kF);

// An angle wrapped to [-pi, pi).
double Wrapped(double radians) {
  // fmod keeps the sign of its dividend, so a negative remainder needs one more turn. For -4 rad:
  // -0.858 becomes 5.425, and the result is 2.283. Angles must stay within half a turn because
  // their broadcast counts are signed 32-bit fields spanning exactly that.
  double r = std::fmod(radians + kPi, 2 * kPi);
  if (r < 0) r += 2 * kPi;
  return r - kPi;
}

// A value as a count of `unit`; false when it needs more than `bits`
// signed (or unsigned) bits.
bool Count(double value, double unit, int bits, bool isSigned, int64_t& count) {
  // Rounds before testing the range, so a value that is no multiple of the unit is moved to the
  // nearest count, not refused. Eight signed bits take -128 to 127. The count is written even when
  // the result is false.
  count = std::llround(value / unit);
  if (isSigned) return count >= -(int64_t{1} << (bits - 1)) && count < (int64_t{1} << (bits - 1));
  return count >= 0 && count < (int64_t{1} << bits);
}

}  // namespace

// ---- the Earth ----

void GeodeticToEcef(double latitude, double longitude, double height, double xyz[3]) {
  const double lat = latitude * M_PI / 180.0, lon = longitude * M_PI / 180.0;
  const double n = kA / std::sqrt(1 - kE2 * std::sin(lat) * std::sin(lat));
  xyz[0] = (n + height) * std::cos(lat) * std::cos(lon);
  xyz[1] = (n + height) * std::cos(lat) * std::sin(lon);
  xyz[2] = (n * (1 - kE2) + height) * std::sin(lat);
}

// Latitude and height depend on each other, so they are refined in turn for ten fixed rounds from
// a start that is exact at height zero. The height comes from p / cos(lat), which needs a point
// off the Earth's axis.
void EcefToGeodetic(const double xyz[3], double& latitude, double& longitude, double& height) {
  const double p = std::hypot(xyz[0], xyz[1]);
  double lat = std::atan2(xyz[2], p * (1 - kE2)), h = 0;
  for (int i = 0; i < 10; ++i) {
    const double n = kA / std::sqrt(1 - kE2 * std::sin(lat) * std::sin(lat));
    h = p / std::cos(lat) - n;
    lat = std::atan2(xyz[2], p * (1 - kE2 * n / (n + h)));
  }
  latitude = lat * 180.0 / M_PI;
  longitude = std::atan2(xyz[1], xyz[0]) * 180.0 / M_PI;
  height = h;
}

// Turns the difference of two ECEF points (metres) into east, north and up at the first one.
// Angles are in radians; azimuth runs clockwise from north in [0, 2 pi), so a target due west
// gives atan2(-1, 0) = -pi/2, returned as 3 pi/2.
void LookAngles(const double from[3], const double target[3], double& elevation, double& azimuth) {
  double lat = 0, lon = 0, h = 0;
  EcefToGeodetic(from, lat, lon, h);
  lat *= M_PI / 180.0, lon *= M_PI / 180.0;
  const double d[3] = {target[0] - from[0], target[1] - from[1], target[2] - from[2]};
  const double east = -std::sin(lon) * d[0] + std::cos(lon) * d[1];
  const double north = -std::sin(lat) * std::cos(lon) * d[0] - std::sin(lat) * std::sin(lon) * d[1] + std::cos(lat) * d[2];
  const double up = std::cos(lat) * std::cos(lon) * d[0] + std::cos(lat) * std::sin(lon) * d[1] + std::sin(lat) * d[2];
  elevation = std::atan2(up, std::hypot(east, north));
  azimuth = std::atan2(east, north);
  if (azimuth < 0) azimuth += 2 * M_PI;
}

// Saastamoinen's model fed with a standard atmosphere, in metres. At sea level and latitude 45
// degrees the zenith delay is about 2.31 m dry plus 0.12 m wet; at 30 degrees elevation 1 /
// cos(zenith) doubles that to about 4.9 m.
double TroposphereDelay(const double ecef[3], double elevation) {
  double lat = 0, lon = 0, h = 0;
  EcefToGeodetic(ecef, lat, lon, h);
  // At the horizon the mapping 1 / cos(zenith) grows without bound, so satellites there or below
  // get no delay, nor do receivers outside the heights the atmosphere is used for.
  if (h < -100.0 || h > 1e4 || elevation <= 0) return 0;
  const double height = std::max(0.0, h);
  const double pressure = 1013.25 * std::pow(1.0 - 2.2557e-5 * height, 5.2568);  // hPa
  const double kelvin = 15.0 - 6.5e-3 * height + 273.16;
  const double vapour = 6.108 * 0.7 * std::exp((17.15 * kelvin - 4684.0) / (kelvin - 38.45));
  const double zenith = M_PI / 2 - elevation;
  const double dry = 0.0022768 * pressure / (1.0 - 0.00266 * std::cos(2 * lat * M_PI / 180.0) - 0.00028 * height / 1e3);
  const double wet = 0.002277 * (1255.0 / kelvin + 0.05) * vapour;
  return (dry + wet) / std::cos(zenith);
}

// The Klobuchar model of the GPS interface document: metres of delay on L1, found from the local
// time and geomagnetic latitude where the signal pierces the ionosphere. Elevation and azimuth are
// radians as LookAngles gives them.
double IonosphereDelay(double gps, const double ecef[3], double elevation, double azimuth) {
  // The broadcast parameters of 2004-01-01 (alpha, then beta).
  static const double alpha[4] = {0.1118e-07, -0.7451e-08, -0.5961e-07, 0.1192e-06};
  static const double beta[4] = {0.1167e+06, -0.2294e+06, -0.1311e+06, 0.1049e+07};
  double lat = 0, lon = 0, h = 0;
  EcefToGeodetic(ecef, lat, lon, h);
  if (h < -1e3 || elevation <= 0) return 0;
  // Semicircles, as the model counts.
  const double el = elevation / kPi, latitude = lat / 180.0, longitude = lon / 180.0;
  const double psi = 0.0137 / (el + 0.11) - 0.022;
  // The model's own latitude limit, about 75 degrees. It also keeps cos(phi * pi) in the next line
  // well away from zero.
  const double phi = std::max(-0.416, std::min(0.416, latitude + psi * std::cos(azimuth)));
  const double lambda = longitude + psi * std::sin(azimuth) / std::cos(phi * kPi);
  const double geomagnetic = phi + 0.064 * std::cos((lambda - 1.617) * kPi);
  const double tow = std::fmod(gps - kGpsEpoch, kWeek);
  // Local time at the pierce point, 43200 s per semicircle of longitude. West of Greenwich it can
  // be negative early in the week: lambda -0.5 at time of week 0 gives -21600, which becomes
  // 64800, 18:00 the day before.
  double local = std::fmod(43200.0 * lambda + tow, 86400.0);
  if (local < 0) local += 86400.0;
  const double slant = 1.0 + 16.0 * std::pow(0.53 - el, 3);
  double amplitude = 0, period = 0;
  // Horner's scheme, so the cubic coefficients must come first.
  for (int i = 3; i >= 0; --i) {
    amplitude = amplitude * geomagnetic + alpha[i];
    period = period * geomagnetic + beta[i];
  }
  amplitude = std::max(0.0, amplitude);
  period = std::max(72000.0, period);
  const double x = 2 * kPi * (local - 50400.0) / period;
  // The daytime cosine, as its series up to x^4, peaks at 14:00 local (50400 s). Beyond about a
  // quarter period only the constant 5 ns remains, some 1.5 m before the slant factor.
  return kLight * slant * (std::fabs(x) < 1.57 ? 5e-9 + amplitude * (1.0 + x * x * (-0.5 + x * x / 24.0)) : 5e-9);
}

// ---- GPS and QZSS ----

int UraIndex(double metres) {
  // Upper bounds in metres, each belonging to its own index: 2.4 gives 0, 3.0 gives 1. Anything
  // above the last bound gives 15, where the loop stops before reading past the table.
  static const double upper[] = {2.4, 3.4, 4.85, 6.85, 9.65, 13.65, 24, 48, 96, 192, 384, 768, 1536, 3072, 6144};
  int i = 0;
  while (i < 15 && metres > upper[i]) ++i;
  return i;
}

// Reads logs 41 and 1331, whose body is 12 bytes of PRN, reference week and seconds, then three
// 30-byte subframes. `near` matters only when the log's week is unusable. On false the orbit may
// already be partly filled.
bool KeplerFromRawLog(const std::string& frame, double near, KeplerOrbit& o) {
  if (frame.size() < 32 || static_cast<unsigned char>(frame[0]) != 0xAA) return false;
  const uint32_t id = LE(frame, 4, 2);
  const std::size_t body = static_cast<unsigned char>(frame[3]);
  if ((id != 41 && id != 1331) || frame.size() < body + 102 + 4) return false;
  Vandra_Module::GNSS_RAWEPHEM eph;
  eph.DecodeSubframes(reinterpret_cast<const uint8_t*>(frame.data()) + body + 12);
  o.prn = LE(frame, body, 4);
  const long reference = static_cast<long>(LE(frame, body + 4, 4));
  // The full week: the log's, else the broadcast count nearest `near`.
  long week = reference;
  // The subframes carry the week modulo 1024, so the log's full week is used only if it is set and
  // its low ten bits agree.
  if (week == 0 || (week & 1023) != eph.Week) {
    const long nearWeek = static_cast<long>(std::floor((near - kGpsEpoch) / kWeek));
    // Steps back to the last week with the broadcast count, then forward one cycle if that is
    // nearer. Near week 2300, count 250 gives 2298; count 260 gives 1284 first, 1016 weeks back,
    // hence 2308. The added 1024 keeps the remainder from being negative.
    week = nearWeek - (((nearWeek - eph.Week) % 1024) + 1024) % 1024;
    if (nearWeek - week > 512) week += 1024;
  }
  o.week = static_cast<int>(week);
  o.toe = eph.Toe, o.toc = eph.Toc;
  o.sqrtA = eph.SqrtA, o.e = eph.Ecc, o.deltaN = eph.DeltaN, o.m0 = eph.M0, o.omega0 = eph.Omega0, o.i0 = eph.I0;
  o.omega = eph.Omega, o.omegaDot = eph.OmegaDot, o.idot = eph.IDot;
  o.cuc = eph.Cuc, o.cus = eph.Cus, o.crc = eph.Crc, o.crs = eph.Crs, o.cic = eph.Cic, o.cis = eph.Cis;
  o.af0 = eph.Af0, o.af1 = eph.Af1, o.af2 = eph.Af2, o.tgd = eph.TGD;
  o.health = eph.Health, o.uraIndex = UraIndex(eph.URA), o.iode = eph.IODE, o.iodc = eph.IODC;
  return o.sqrtA > 0;
}

// Position in metres in the Earth-fixed frame of time `t` itself, with no turn of the Earth during
// signal travel. The clock is in seconds and includes the relativistic term but not tgd.
void KeplerState(const KeplerOrbit& o, double t, double position[3], double& clock) {
  const double a = o.sqrtA * o.sqrtA;
  const double n = std::sqrt(kGpsMu / (a * a * a)) + o.deltaN;
  const double tk = t - o.ToeTime();
  const double m = o.m0 + n * tk;
  double e = m;
  // Newton's method on Kepler's equation, starting from the mean anomaly. The cap ends the loop
  // should rounding keep the step above the tolerance.
  for (int i = 0; i < 30; ++i) {
    const double step = (e - o.e * std::sin(e) - m) / (1 - o.e * std::cos(e));
    e -= step;
    if (std::fabs(step) < 1e-15) break;
  }
  const double v = std::atan2(std::sqrt(1 - o.e * o.e) * std::sin(e), std::cos(e) - o.e);
  const double phi = v + o.omega;
  const double s2 = std::sin(2 * phi), c2 = std::cos(2 * phi);
  const double u = phi + o.cus * s2 + o.cuc * c2;
  const double r = a * (1 - o.e * std::cos(e)) + o.crs * s2 + o.crc * c2;
  const double i = o.i0 + o.idot * tk + o.cis * s2 + o.cic * c2;
  // omega0 is counted from Greenwich at the start of the week, so the Earth's turn up to toe is
  // taken off as well as that since toe. Here toe must be seconds of the week, not a full time.
  const double node = o.omega0 + (o.omegaDot - kEarthRate) * tk - kEarthRate * o.toe;
  const double x = r * std::cos(u), y = r * std::sin(u);
  position[0] = x * std::cos(node) - y * std::cos(i) * std::sin(node);
  position[1] = x * std::sin(node) + y * std::cos(i) * std::cos(node);
  position[2] = y * std::sin(i);
  const double tc = t - o.TocTime();
  clock = o.af0 + o.af1 * tc + o.af2 * tc * tc + kRelativity * o.e * o.sqrtA * std::sin(e);
}

// Gives an orbit that at time t equals the old one at t - shift, referred to the full GPS time
// `toe`. Only the terms that change with time are re-evaluated; shape, perigee and harmonic terms
// stay. `toe` should be a multiple of 16 s, since KeplerRawLog would otherwise round it away from
// the orbit computed here.
KeplerOrbit ReissueKepler(const KeplerOrbit& o, double shift, double toe, int iode) {
  KeplerOrbit r = o;
  r.week = static_cast<int>(std::floor((toe - kGpsEpoch) / kWeek));
  // toc is made equal to toe, so the clock polynomial below has to be re-centred from the old toc,
  // which may differ from the old toe.
  r.toe = r.toc = toe - kGpsEpoch - r.week * kWeek;
  // How far the orbit moves on from the old reference to the new one.
  const double along = toe - shift - o.ToeTime();
  const double a = o.sqrtA * o.sqrtA;
  const double n = std::sqrt(kGpsMu / (a * a * a)) + o.deltaN;
  r.m0 = Wrapped(o.m0 + n * along);
  // The node counts from the Greenwich meridian at the start of the week.
  r.omega0 = Wrapped(o.omega0 + (o.omegaDot - kEarthRate) * along + kEarthRate * (r.toe - o.toe));
  r.i0 = o.i0 + o.idot * along;
  const double clock = toe - shift - o.TocTime();
  r.af0 = o.af0 + o.af1 * clock + o.af2 * clock * clock;
  r.af1 = o.af1 + 2 * o.af2 * clock;
  // One value for both issues keeps IODE equal to the low byte of the IODC, which receivers
  // compare to know that the subframes belong together.
  r.iode = iode & 0xFF;
  r.iodc = iode & 0xFF;
  return r;
}

// `sent` sets the time of week inside the subframes, `output` the log header's time. Returns an
// empty string when a value does not fit its broadcast field.
std::string KeplerRawLog(const KeplerOrbit& o, double sent, double output) {
  station_test::GpsEphemerisCounts c;
  c.prn = o.prn;
  // The subframes take the week modulo 1024, so 2300 goes out as 252; the full week is written
  // into the log body below.
  c.week = o.week & 1023, c.ura = o.uraIndex, c.health = o.health, c.iodc = o.iodc, c.iode2 = c.iode3 = o.iode;
  const double semicircle = kPi;
  // Angles are counted in semicircles, hence units scaled by pi. The chain stops at the first
  // value that does not fit, leaving later counts unset, so nothing may be built from them after a
  // failure.
  const bool fits =
      Count(o.tgd, std::ldexp(1, -31), 8, true, c.tgd) && Count(o.toc, 16, 16, false, c.toc) &&
      Count(o.af2, std::ldexp(1, -55), 8, true, c.af2) && Count(o.af1, std::ldexp(1, -43), 16, true, c.af1) &&
      Count(o.af0, std::ldexp(1, -31), 22, true, c.af0) && Count(o.crs, std::ldexp(1, -5), 16, true, c.crs) &&
      Count(o.deltaN, std::ldexp(semicircle, -43), 16, true, c.deltaN) &&
      Count(o.m0, std::ldexp(semicircle, -31), 32, true, c.m0) && Count(o.cuc, std::ldexp(1, -29), 16, true, c.cuc) &&
      Count(o.e, std::ldexp(1, -33), 32, false, c.e) && Count(o.cus, std::ldexp(1, -29), 16, true, c.cus) &&
      Count(o.sqrtA, std::ldexp(1, -19), 32, false, c.sqrtA) && Count(o.toe, 16, 16, false, c.toe) &&
      Count(o.cic, std::ldexp(1, -29), 16, true, c.cic) &&
      Count(o.omega0, std::ldexp(semicircle, -31), 32, true, c.omega0) &&
      Count(o.cis, std::ldexp(1, -29), 16, true, c.cis) && Count(o.i0, std::ldexp(semicircle, -31), 32, true, c.i0) &&
      Count(o.crc, std::ldexp(1, -5), 16, true, c.crc) && Count(o.omega, std::ldexp(semicircle, -31), 32, true, c.omega) &&
      Count(o.omegaDot, std::ldexp(semicircle, -43), 24, true, c.omegaDot) &&
      Count(o.idot, std::ldexp(semicircle, -43), 14, true, c.idot);
  if (!fits) return "";
  std::string body = station_test::RawEphemBody(c);
  // The reference week and seconds: the full week and toe.
  PutLEAt(body, 4, static_cast<uint32_t>(o.week));
  PutLEAt(body, 8, static_cast<uint32_t>(std::lround(o.toe)));
  // Each subframe's hand-over word: the time of week of the next one.
  std::string subframes = body.substr(12, 90);
  const long first = static_cast<long>(std::floor(std::fmod(sent - kGpsEpoch, kWeek) / 6.0));
  // A subframe here is 240 bits, its parity removed, with the 17-bit count after the first 24-bit
  // word. Counts wrap at the week's 100800 subframes: sent at 604788 s, `first` is 100798 and the
  // three carry 100799, 0 and 1.
  for (int s = 0; s < 3; ++s) SetBits(subframes, 240 * s + 24, 17, static_cast<uint64_t>((first + s + 1) % 100800));
  body.replace(12, 90, subframes);
  const double since = output - kGpsEpoch;
  const auto week = static_cast<uint16_t>(std::floor(since / kWeek));
  // PRNs from 193 are QZSS, which has its own log number.
  return station_test::NovatelFrame(o.prn >= 193 ? 1331 : 41, week,
                                    static_cast<int32_t>(std::llround((since - week * kWeek) * 1000.0)), body);
}

// ---- GLONASS ----

void PropagateGlonass(double state[6], const double acceleration[3], double seconds) {
  // Fourth-order Runge-Kutta over position and velocity in metres and m/s, updating `state` in
  // place. The frame turns with the Earth, hence the centrifugal and Coriolis terms in x and y;
  // the given acceleration is held constant throughout.
  constexpr double mu = 398600.4418e9, ae = 6378136.0, j2 = 1082625.75e-9, omega = 7.292115e-5;
  auto derivative = [&](const double s[6], double d[6]) {
    const double r2 = s[0] * s[0] + s[1] * s[1] + s[2] * s[2], r = std::sqrt(r2);
    const double a = 1.5 * j2 * mu * ae * ae / (r2 * r2 * r), c = -mu / (r2 * r), z2 = 5 * s[2] * s[2] / r2;
    d[0] = s[3], d[1] = s[4], d[2] = s[5];
    d[3] = (c - a * (1 - z2) + omega * omega) * s[0] + 2 * omega * s[4] + acceleration[0];
    d[4] = (c - a * (1 - z2) + omega * omega) * s[1] - 2 * omega * s[3] + acceleration[1];
    d[5] = (c - a * (3 - z2)) * s[2] + acceleration[2];
  };
  // Steps of at most one second, their sign following `seconds`, so it also runs backwards: -2.5 s
  // makes three steps of -0.833 s. Zero makes one step of no length.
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

// Takes log 792 and converts its kilometres to metres. Every refusal comes before the first field
// is changed, so the earlier orbit then survives.
bool GlonassOrbit::FromRawLog(const std::string& frame) {
  if (frame.size() < 32 || static_cast<unsigned char>(frame[0]) != 0xAA || LE(frame, 4, 2) != 792) return false;
  const std::size_t header = static_cast<unsigned char>(frame[3]);
  const std::size_t length = LE(frame, 8, 2);
  if (frame.size() < header + length) return false;
  const std::string body = frame.substr(header, length);
  Vandra_Module::GNSS_GLORAWEPHEM eph;
  eph.DecodeBody(body);
  if (!eph.Decoded) return false;
  slot = eph.Slot, channel = eph.FrequencyChannel, health = eph.Health;
  // The log's reference time is t_b on the GPS scale.
  tb = kGpsEpoch + LE(body, 8, 4) * kWeek + LE(body, 12, 4) / 1000.0;
  const double km = 1000.0;
  const double values[9] = {eph.PositionX, eph.PositionY, eph.PositionZ, eph.VelocityX, eph.VelocityY,
                            eph.VelocityZ, eph.AccelerationX, eph.AccelerationY, eph.AccelerationZ};
  for (int i = 0; i < 6; ++i) state[i] = values[i] * km;
  for (int i = 0; i < 3; ++i) acceleration[i] = values[6 + i] * km;
  tauN = eph.TauN, gammaN = eph.GammaN, deltaTauN = eph.DeltaTauN;
  // States kept by Cover belong to the previous orbit, and State would go on using them.
  kept_.clear();
  return true;
}

// Precomputes states kStep apart around t_b, so that State integrates over less than one step
// inside the span. Counts round up: 2.5 steps before t_b keeps 3. Call it after FromRawLog, which
// drops the states.
void GlonassOrbit::Cover(double from, double to) {
  const long before = static_cast<long>(std::ceil(std::max(0.0, tb - from) / kStep));
  const long after = static_cast<long>(std::ceil(std::max(0.0, to - tb) / kStep));
  kept_.assign(static_cast<std::size_t>(before + after + 1), std::vector<double>(state, state + 6));
  first_ = tb - static_cast<double>(before) * kStep;
  // Each state is integrated from its neighbour nearer t_b, so both loops must work outwards from
  // the broadcast state at index `before`.
  for (long k = before - 1; k >= 0; --k) {
    kept_[static_cast<std::size_t>(k)] = kept_[static_cast<std::size_t>(k + 1)];
    PropagateGlonass(kept_[static_cast<std::size_t>(k)].data(), acceleration, -kStep);
  }
  for (long k = before + 1; k <= before + after; ++k) {
    kept_[static_cast<std::size_t>(k)] = kept_[static_cast<std::size_t>(k - 1)];
    PropagateGlonass(kept_[static_cast<std::size_t>(k)].data(), acceleration, kStep);
  }
}

// Without Cover each call integrates all the way from t_b, 3600 steps for an hour. With it, a time
// outside the span starts from the nearest end, so it is still answered, only more slowly.
void GlonassOrbit::State(double t, double out[6]) const {
  if (kept_.empty()) {
    std::copy(state, state + 6, out);
    PropagateGlonass(out, acceleration, t - tb);
    return;
  }
  const long last = static_cast<long>(kept_.size()) - 1;
  const long k = std::max(0L, std::min(last, static_cast<long>(std::floor((t - first_) / kStep))));
  std::copy(kept_[static_cast<std::size_t>(k)].begin(), kept_[static_cast<std::size_t>(k)].end(), out);
  PropagateGlonass(out, acceleration, t - (first_ + static_cast<double>(k) * kStep));
}

// Satellite clock offset in seconds, positive when ahead as in KeplerState; the broadcast tauN is
// the correction and so has the opposite sign.
double GlonassOrbit::Clock(double t) const { return -tauN + gammaN * (t - tb); }

// Makes the ephemeris whose t_b is `tbUtc`, from this orbit `shift` seconds earlier. `tbUtc`
// should be a whole quarter hour, as t_b is rounded to one while the state is not. Returns an
// empty string when a value does not fit.
std::string GlonassOrbit::RawLog(double tbUtc, double leap, double shift, double output) const {
  const double at = tbUtc + leap;  // GPS time of the new t_b
  double moved[6];
  State(at - shift, moved);
  station_test::GlonassEphemerisCounts c;
  const double km = 1000.0;
  int64_t* const position[3] = {&c.x, &c.y, &c.z};
  int64_t* const velocity[3] = {&c.vx, &c.vy, &c.vz};
  int64_t* const accel[3] = {&c.ax, &c.ay, &c.az};
  for (int i = 0; i < 3; ++i) {
    // Broadcast units are in kilometres. The fields reach about 32768 km, 8 km/s and 16 units of
    // acceleration.
    if (!Count(moved[i] / km, std::ldexp(1, -11), 27, true, *position[i]) ||
        !Count(moved[3 + i] / km, std::ldexp(1, -20), 24, true, *velocity[i]) ||
        !Count(acceleration[i] / km, std::ldexp(1, -30), 5, true, *accel[i]))
      return "";
  }
  // t_b counts quarter hours of the Moscow day, three hours ahead of UTC: 22:15 UTC is 01:15
  // there, 4500 s, so t_b is 5.
  const double moscow = std::fmod(std::fmod(tbUtc + 3 * 3600.0, 86400.0) + 86400.0, 86400.0);
  c.tb = std::lround(moscow / 900.0) % 96;
  // Frames of this issue start a quarter hour before t_b.
  const double frame = std::fmod(moscow - 900.0 + 86400.0, 86400.0);
  c.tkHours = static_cast<int64_t>(frame / 3600), c.tkMinutes = static_cast<int64_t>(std::fmod(frame, 3600.0) / 60);
  c.tkHalfMinute = std::fmod(frame, 60.0) >= 30 ? 1 : 0;
  // Any non-zero health goes out as 4; the received value itself is not kept.
  c.bn = health != 0 ? 4 : 0;
  c.en = 0;
  if (!Count(gammaN, std::ldexp(1, -40), 11, true, c.gamma) ||
      !Count(tauN - gammaN * (at - shift - tb), std::ldexp(1, -30), 22, true, c.tau) ||
      !Count(deltaTauN, std::ldexp(1, -30), 5, true, c.deltaTau))
    return "";
  const double since = at - kGpsEpoch;
  const auto week = static_cast<uint32_t>(std::floor(since / kWeek));
  // The body's week and milliseconds give the new t_b on the GPS scale, where FromRawLog reads it;
  // the header below carries the output time instead.
  const std::string body = station_test::GloRawEphemBody(
      slot, channel, week, static_cast<uint32_t>(std::llround((since - week * kWeek) * 1000.0)),
      station_test::GlonassStrings(c));
  const double out = output - kGpsEpoch;
  const auto outWeek = static_cast<uint16_t>(std::floor(out / kWeek));
  return station_test::NovatelFrame(792, outWeek, static_cast<int32_t>(std::llround((out - outWeek * kWeek) * 1000.0)),
                                    body);
}

}  // namespace board_sim
