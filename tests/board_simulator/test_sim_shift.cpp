// Ephemerides moved in time with the replay: a satellite's Earth-fixed
// position (and clock) computed from a moved ephemeris at t + shift is the
// original's at t, for the Keplerian raw subframes and RTCM 3 1019 and for
// GLONASS strings, over shifts of hours, days and weeks and across the end
// of a week; and an ephemeris given at another reference time keeps its
// orbit. The orbits of the board's own sky given anew are the same curves,
// a GLONASS orbit one continuous curve. The orbits are computed here from
// the broadcast values, written out as the interface documents give them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "GNSSFrames.h"
#include "GNSS_GLORAWEPHEM.h"
#include "GNSS_RAWEPHEM.h"
#include "GNSS_RTCM3Message.h"
#include "TestSupport.h"
#include "sim_logs.h"
#include "sim_orbits.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

constexpr double kGpsEpoch = 315964800.0, kWeek = 604800.0, kLight = 299792458.0;

std::string Bundled(const std::string& name) {
  const char* source = std::getenv("STATION_SOURCE_DIR");
  return std::string(source ? source : ".") + "/tools/board_simulator/data/" + name;
}

// A Keplerian broadcast orbit and clock; times are GPS seconds since 1970,
// toe and toc full times.
struct Kepler {
  double toe, toc, af0, af1, af2, sqrtA, e, m0, deltaN, omega0, omegaDot, i0, idot, omega;
  double cuc, cus, crc, crs, cic, cis;
  double mu = 3.986005e14, earthRate = 7.2921151467e-5;
};

// Earth-fixed position (m) and clock offset (as metres of range) at `t`.
std::vector<double> Where(const Kepler& k, double t) {
  const double a = k.sqrtA * k.sqrtA, tk = t - k.toe;
  const double n = std::sqrt(k.mu / (a * a * a)) + k.deltaN;
  const double m = k.m0 + n * tk;
  double e = m;
  for (int i = 0; i < 30; ++i) e = m + k.e * std::sin(e);
  const double v = std::atan2(std::sqrt(1 - k.e * k.e) * std::sin(e), std::cos(e) - k.e);
  const double phi = v + k.omega;
  const double u = phi + k.cus * std::sin(2 * phi) + k.cuc * std::cos(2 * phi);
  const double r = a * (1 - k.e * std::cos(e)) + k.crs * std::sin(2 * phi) + k.crc * std::cos(2 * phi);
  const double i = k.i0 + k.idot * tk + k.cis * std::sin(2 * phi) + k.cic * std::cos(2 * phi);
  const double toeOfWeek = std::fmod(k.toe - kGpsEpoch, kWeek);
  const double node = k.omega0 + (k.omegaDot - k.earthRate) * tk - k.earthRate * toeOfWeek;
  const double x = r * std::cos(u), y = r * std::sin(u);
  const double dt = t - k.toc;
  return {x * std::cos(node) - y * std::cos(i) * std::sin(node), x * std::sin(node) + y * std::cos(i) * std::cos(node),
          y * std::sin(i), kLight * (k.af0 + k.af1 * dt + k.af2 * dt * dt)};
}

// The full time of a time of week counted in a week known modulo 1024,
// nearest `near`.
double FullTime(int weekCount, double tow, double near) {
  const double era = 1024 * kWeek;
  double t = kGpsEpoch + weekCount * kWeek + tow;
  t += std::round((near - t) / era) * era;
  return t;
}

Kepler FromRawEphem(const std::string& frame, double near) {
  const GNSS_RAWEPHEM e(FrameAll<GNSS_NovatelMessage>(frame).at(0));
  EXPECT_TRUE(e.Decoded);
  Kepler k{};
  k.toe = FullTime(e.Week, e.Toe, near);
  k.toc = k.toe + std::remainder(e.Toc - e.Toe, kWeek);
  k.af0 = e.Af0, k.af1 = e.Af1, k.af2 = e.Af2, k.sqrtA = e.SqrtA, k.e = e.Ecc, k.m0 = e.M0, k.deltaN = e.DeltaN;
  k.omega0 = e.Omega0, k.omegaDot = e.OmegaDot, k.i0 = e.I0, k.idot = e.IDot, k.omega = e.Omega;
  k.cuc = e.Cuc, k.cus = e.Cus, k.crc = e.Crc, k.crs = e.Crs, k.cic = e.Cic, k.cis = e.Cis;
  return k;
}

// Message 1019, field by field.
Kepler From1019(const std::string& raw, double near) {
  int at = 24 + 12 + 6;
  auto u = [&raw, &at](int bits) {
    const uint64_t v = GNSS_RTCM3Message::getbitu(raw, at, bits);
    at += bits;
    return static_cast<double>(v);
  };
  auto s = [&raw, &at](int bits) {
    const uint64_t v = GNSS_RTCM3Message::getbitu(raw, at, bits);
    at += bits;
    return static_cast<double>((v >> (bits - 1)) & 1 ? static_cast<int64_t>(v) - (int64_t{1} << bits) : static_cast<int64_t>(v));
  };
  const double pi = 3.1415926535898;
  Kepler k{};
  const int week = static_cast<int>(u(10));
  u(4), u(2);
  k.idot = s(14) * std::ldexp(pi, -43);
  u(8);
  const double toc = u(16) * 16;
  k.af2 = s(8) * std::ldexp(1, -55), k.af1 = s(16) * std::ldexp(1, -43), k.af0 = s(22) * std::ldexp(1, -31);
  u(10);
  k.crs = s(16) * std::ldexp(1, -5), k.deltaN = s(16) * std::ldexp(pi, -43), k.m0 = s(32) * std::ldexp(pi, -31);
  k.cuc = s(16) * std::ldexp(1, -29), k.e = u(32) * std::ldexp(1, -33), k.cus = s(16) * std::ldexp(1, -29);
  k.sqrtA = u(32) * std::ldexp(1, -19);
  const double toe = u(16) * 16;
  k.cic = s(16) * std::ldexp(1, -29), k.omega0 = s(32) * std::ldexp(pi, -31), k.cis = s(16) * std::ldexp(1, -29);
  k.i0 = s(32) * std::ldexp(pi, -31), k.crc = s(16) * std::ldexp(1, -5), k.omega = s(32) * std::ldexp(pi, -31);
  k.omegaDot = s(24) * std::ldexp(pi, -43);
  k.toe = FullTime(week, toe, near);
  k.toc = k.toe + std::remainder(toc - toe, kWeek);
  return k;
}

double Distance(const std::vector<double>& a, const std::vector<double>& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Shifts of whole hours, days and weeks, across the end of the week and
// over years (the capture to the present: GPS-UTC grew meanwhile), and
// back in time.
const double kShifts[] = {3600.0, 5 * 3600.0, 86400.0 + 7 * 3600.0, 2 * 86400.0, kWeek, 3 * kWeek + 11 * 3600.0,
                          888 * kWeek + 13 * 3600.0, -9 * 3600.0, 16.0 * 1234};

// GPS-UTC at a GPS time, written out for the years the shifts reach.
double LeapAt(double gps) {
  if (gps >= 1483228818.0) return 18;
  if (gps >= 1435708817.0) return 17;
  if (gps >= 1341100816.0) return 16;
  if (gps >= 1230768015.0) return 15;
  return 14;
}

// A GLONASS ephemeris: state at t_b (GPS seconds since 1970), PZ-90.
struct Glonass {
  double tb;
  double state[6];
  double acceleration[3];
  double tau, gamma;
};

Glonass FromGloRawEphem(const std::string& frame) {
  const GNSS_GLORAWEPHEM e(FrameAll<GNSS_NovatelMessage>(frame).at(0));
  EXPECT_TRUE(e.Decoded);
  Glonass g{};
  // The log's time is near t_b; t_b is the quarter hour of the Moscow day nearest it.
  const double near = kGpsEpoch + e.Week * kWeek + e.Time;
  const double utc = near - LeapAt(near);
  double tb = std::floor((utc + 10800) / 86400) * 86400 + e.Tb - 10800;
  tb += std::round((utc - tb) / 86400) * 86400;
  g.tb = tb + LeapAt(tb + 18);
  const double values[9] = {e.PositionX, e.PositionY, e.PositionZ, e.VelocityX, e.VelocityY, e.VelocityZ,
                            e.AccelerationX, e.AccelerationY, e.AccelerationZ};
  for (int i = 0; i < 6; ++i) g.state[i] = values[i] * 1000;
  for (int i = 0; i < 3; ++i) g.acceleration[i] = values[6 + i] * 1000;
  g.tau = e.TauN, g.gamma = e.GammaN;
  return g;
}

// Position and clock (metres of range) at `t`: the equations of motion
// with J2 and the Earth's rotation, Runge-Kutta in steps of 10 s at most.
std::vector<double> Where(const Glonass& g, double t) {
  constexpr double mu = 398600.4418e9, ae = 6378136.0, j2 = 1082625.75e-9, w = 7.292115e-5;
  double s[6];
  for (int i = 0; i < 6; ++i) s[i] = g.state[i];
  auto f = [&](const double* x, double* d) {
    const double r2 = x[0] * x[0] + x[1] * x[1] + x[2] * x[2], r = std::sqrt(r2), r3 = r2 * r;
    const double a = 1.5 * j2 * mu * ae * ae / (r2 * r3), b = 5 * x[2] * x[2] / r2, c = -mu / r3;
    d[0] = x[3], d[1] = x[4], d[2] = x[5];
    d[3] = (c - a * (1 - b) + w * w) * x[0] + 2 * w * x[4] + g.acceleration[0];
    d[4] = (c - a * (1 - b) + w * w) * x[1] - 2 * w * x[3] + g.acceleration[1];
    d[5] = (c - a * (3 - b)) * x[2] + g.acceleration[2];
  };
  const double span = t - g.tb;
  const int steps = std::max(1, static_cast<int>(std::ceil(std::fabs(span) / 10)));
  const double h = span / steps;
  for (int n = 0; n < steps; ++n) {
    double k1[6], k2[6], k3[6], k4[6], x[6];
    f(s, k1);
    for (int i = 0; i < 6; ++i) x[i] = s[i] + k1[i] * h / 2;
    f(x, k2);
    for (int i = 0; i < 6; ++i) x[i] = s[i] + k2[i] * h / 2;
    f(x, k3);
    for (int i = 0; i < 6; ++i) x[i] = s[i] + k3[i] * h;
    f(x, k4);
    for (int i = 0; i < 6; ++i) s[i] += h / 6 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
  }
  return {s[0], s[1], s[2], kLight * (-g.tau + g.gamma * span)};
}

}  // namespace

TEST(SimShift, KeplerianOrbitsStayPutInTheEarthsFrame) {
  GNSS_Message_Type::Init();
  std::vector<std::pair<std::string, std::string>> ephemerides;  // kind, frame
  for (const GNSS_NovatelMessage& f : FrameAll<GNSS_NovatelMessage>(ReadFileBytes(Bundled("oemv_200911218.gps"))))
    if (f.messageType.toLogString() == "RAWEPHEMB") ephemerides.emplace_back("41", f.raw);
  for (const GNSS_RTCM3Message& m : FrameAll<GNSS_RTCM3Message>(ReadFileBytes(Bundled("GMSD7_20121014.rtcm3"))))
    if (GNSS_RTCM3Message::getbitu(m.raw, 24, 12) == 1019) ephemerides.emplace_back("1019", m.raw);
  ASSERT_GE(ephemerides.size(), 10u);
  const std::map<std::string, double> captured = {{"41", 1261177605.0}, {"1019", 1350172800.0}};
  for (const auto& [kind, frame] : ephemerides) {
    const double near = captured.at(kind);
    const Kepler original = kind == "41" ? FromRawEphem(frame, near) : From1019(frame, near);
    for (double shift : kShifts) {
      SCOPED_TRACE(kind + " shift " + std::to_string(shift));
      const std::string moved = board_sim::ShiftEphemeris(frame, shift);
      ASSERT_NE(moved, frame);
      const Kepler k = kind == "41" ? FromRawEphem(moved, near + shift) : From1019(moved, near + shift);
      EXPECT_EQ(k.toe, original.toe + shift);
      EXPECT_EQ(k.toc, original.toc + shift);
      // Across the two hours either side of toe. The node is broadcast in
      // 2^-31 semicircles: half of that is 1.9 cm at the orbit's radius.
      for (double t = original.toe - 7200; t <= original.toe + 7200; t += 1800) {
        const std::vector<double> was = Where(original, t), is = Where(k, t + shift);
        EXPECT_LT(Distance(was, is), 0.03) << t - original.toe;
        EXPECT_NEAR(was[3], is[3], 1e-6) << t - original.toe;
      }
    }
    // A shift the reference times cannot carry leaves the ephemeris as it was.
    EXPECT_EQ(board_sim::ShiftEphemeris(frame, 3600.5), frame);
  }
}

TEST(SimShift, GlonassStatesMoveToAQuarterHourAlongTheOrbit) {
  GNSS_Message_Type::Init();
  board_sim::LogSource logs;
  std::string error;
  ASSERT_TRUE(logs.Load({Bundled("oemv_200911218.gps")}, error)) << error;
  // The capture's decoded GLONASS ephemerides in the raw form, at the capture's time.
  const double capture = 1261177605.0 - 15;  // UTC
  const std::vector<std::string> frames = logs.Produce("GLORAWEPHEMB", capture);
  ASSERT_EQ(frames.size(), 5u);
  for (const std::string& frame : frames) {
    const Glonass original = FromGloRawEphem(frame);
    for (double shift : kShifts) {
      SCOPED_TRACE("slot " + std::to_string(GNSS_GLORAWEPHEM(FrameAll<GNSS_NovatelMessage>(frame)[0]).Slot) + " shift " +
                   std::to_string(shift));
      const std::string moved = board_sim::ShiftEphemeris(frame, shift);
      const Glonass g = FromGloRawEphem(moved);
      // t_b on a quarter hour of UTC, within 7.5 minutes of the moved one.
      EXPECT_EQ(std::fmod(g.tb - LeapAt(g.tb), 900.0), 0.0);
      EXPECT_LE(std::fabs(g.tb - (original.tb + shift)), 450.0);
      for (double t = original.tb - 900; t <= original.tb + 900; t += 300) {
        const std::vector<double> was = Where(original, t), is = Where(g, t + shift);
        EXPECT_LT(Distance(was, is), 1.0) << t - original.tb;
        EXPECT_NEAR(was[3], is[3], 0.3) << t - original.tb;
      }
    }
  }
}

// Given at another toe and toc (as each pass of the replay gives them, near
// its epochs), the orbit and the clock are the same within the broadcast
// units' rounding.
TEST(SimShift, AnotherReferenceTimeKeepsTheOrbit) {
  GNSS_Message_Type::Init();
  int compared = 0;
  for (const GNSS_NovatelMessage& f : FrameAll<GNSS_NovatelMessage>(ReadFileBytes(Bundled("oemv_200911218.gps")))) {
    if (f.messageType.toLogString() != "RAWEPHEMB") continue;
    const Kepler original = FromRawEphem(f.raw, 1261177605.0);
    for (double to : {original.toe - 5000, original.toe - 3190, original.toe + 7000, original.toe + 86400}) {
      SCOPED_TRACE(to - original.toe);
      const Kepler k = FromRawEphem(board_sim::RereferenceEphemeris(f.raw, to), to);
      EXPECT_EQ(k.toe, std::round(to / 16) * 16);
      EXPECT_EQ(k.toc, k.toe);
      for (double t = to - 1800; t <= to + 1800; t += 600) {
        const std::vector<double> was = Where(original, t), is = Where(k, t);
        EXPECT_LT(Distance(was, is), 0.15) << t - to;
        EXPECT_NEAR(was[3], is[3], 0.1) << t - to;
      }
      ++compared;
    }
  }
  EXPECT_GT(compared, 8);
}

// ---- the orbits of the board's own sky ----

// An orbit given anew (under another toe, moved any time later, across the
// end of a week) is the same curve: to the micrometre in its values, and
// within the broadcast units' rounding as a board outputs it; its issue of
// data and toe are the ones asked for.
TEST(SimOrbits, AReissuedGpsOrbitIsTheSameCurve) {
  GNSS_Message_Type::Init();
  std::set<uint32_t> seen;
  const double captured = 1261177605.0;  // GPS time of the bundled capture
  const double weekStart = kGpsEpoch + 2449 * kWeek;
  for (const GNSS_NovatelMessage& f : FrameAll<GNSS_NovatelMessage>(ReadFileBytes(Bundled("oemv_200911218.gps")))) {
    board_sim::KeplerOrbit o;
    if (f.messageType.toLogString() != "RAWEPHEMB" || !board_sim::KeplerFromRawLog(f.raw, captured, o)) continue;
    if (!seen.insert(o.prn).second) continue;
    const Kepler original = FromRawEphem(f.raw, captured);
    // Moved to a toe of the present, to one early in a week (the orbit
    // before it in the last week), and by a time no reference time carries.
    for (const double toe : {weekStart + 302400.0 + 1824, weekStart + 1808.0, weekStart + 86400.0 * 3 + 17 * 16}) {
      for (const double extra : {0.0, 1234.567}) {
        const double shift = toe - o.ToeTime() + 700 + extra;
        SCOPED_TRACE(std::to_string(o.prn) + " toe " + std::to_string(toe - weekStart) + " shift " + std::to_string(shift));
        const board_sim::KeplerOrbit r = board_sim::ReissueKepler(o, shift, toe, 77);
        const std::string frame = board_sim::KeplerRawLog(r, toe - 1800, toe - 1800);
        ASSERT_FALSE(frame.empty());
        const GNSS_RAWEPHEM decoded(FrameAll<GNSS_NovatelMessage>(frame).at(0));
        ASSERT_TRUE(decoded.Decoded);
        EXPECT_EQ(decoded.IODE, 77);
        EXPECT_EQ(decoded.IODC, 77);
        const Kepler broadcast = FromRawEphem(frame, toe);
        EXPECT_EQ(broadcast.toe, toe);
        for (double t = toe - 1800; t <= toe + 1800; t += 600) {
          double was[3], is[3], wasClock = 0, isClock = 0;
          board_sim::KeplerState(o, t - shift, was, wasClock);
          board_sim::KeplerState(r, t, is, isClock);
          EXPECT_LT(Distance({was[0], was[1], was[2]}, {is[0], is[1], is[2]}), 1e-6) << t - toe;
          EXPECT_NEAR(wasClock, isClock, 1e-15) << t - toe;
          // 2^-31 semicircles of the node, mean anomaly and inclination are
          // 2 cm each at the orbit's radius; 2^-31 s of the clock 0.14 m.
          const std::vector<double> before = Where(original, t - shift), after = Where(broadcast, t);
          EXPECT_LT(Distance(before, after), 0.05) << t - toe;
          EXPECT_NEAR(before[3], after[3], 0.15) << t - toe;
        }
      }
    }
  }
  EXPECT_EQ(seen.size(), 9u);
}

// A GLONASS orbit integrated over two hours is one curve: continuous where
// its kept states join, and the orbit a receiver integrates from its
// broadcast state; each issue given from it (t_b a quarter hour of UTC, the
// orbit moved later) stays within the broadcast rounding of it for the
// quarter hour either side of t_b, and two issues half an hour apart agree
// where readers switch from one to the other.
TEST(SimOrbits, AGlonassOrbitIsOneContinuousCurve) {
  GNSS_Message_Type::Init();
  board_sim::LogSource logs;
  std::string error;
  ASSERT_TRUE(logs.Load({Bundled("oemv_200911218.gps")}, error)) << error;
  const std::vector<std::string> frames = logs.Produce("GLORAWEPHEMB", 1261177605.0 - 15);
  ASSERT_EQ(frames.size(), 5u);
  const double hour = kGpsEpoch + 2449 * kWeek + 43 * 3600.0;  // a UTC hour; GPS 18 s later
  for (const std::string& frame : frames) {
    board_sim::GlonassOrbit g;
    ASSERT_TRUE(g.FromRawLog(frame));
    SCOPED_TRACE(g.slot);
    const Glonass original = FromGloRawEphem(frame);
    EXPECT_NEAR(g.tb, original.tb, 1e-3);
    g.Cover(g.tb - 3600, g.tb + 3600);
    auto state = [&g](double t) {
      double s[6];
      g.State(t, s);
      return std::vector<double>(s, s + 6);
    };
    for (double t = g.tb - 3590; t <= g.tb + 3590; t += 590) {
      const std::vector<double> at = state(t), reference = Where(original, t);
      EXPECT_LT(Distance(at, reference), 0.01) << t - g.tb;
      EXPECT_NEAR(kLight * g.Clock(t), reference[3], 1e-6) << t - g.tb;
      // Where two kept states join: the curve runs through.
      const double join = g.tb + 10 * std::round((t - g.tb) / 10);
      const std::vector<double> a = state(join - 1e-4), b = state(join + 1e-4);
      EXPECT_LT(Distance(a, b), 2e-4 * 4000 + 1e-6) << join - g.tb;
    }
    // The orbit moved to the present, issued at 12:15 and 12:45 UTC.
    const double shift = hour + 18 + 1800 - g.tb + 123.4;
    std::vector<Glonass> issues;
    for (double tb : {hour + 900, hour + 2700}) {
      const std::string issue = g.RawLog(tb, 18, shift, tb + 18 - 900);
      ASSERT_FALSE(issue.empty());
      issues.push_back(FromGloRawEphem(issue));
      const Glonass& i = issues.back();
      EXPECT_EQ(i.tb, tb + 18);
      for (double t = i.tb - 900; t <= i.tb + 900; t += 300) {
        const std::vector<double> broadcast = Where(i, t), truth = state(t - shift);
        EXPECT_LT(Distance(broadcast, truth), 3.0) << t - i.tb;
        EXPECT_NEAR(broadcast[3], kLight * g.Clock(t - shift), 0.5) << t - i.tb;
      }
    }
    const double middle = hour + 18 + 1800;
    EXPECT_LT(Distance(Where(issues[0], middle), Where(issues[1], middle)), 3.0);
  }
}
