#pragma once
// Orbits, clocks and the signal path of the simulated board's sky: the
// broadcast orbit models of a capture's ephemerides taken as continuous
// curves in time, their re-issue at later reference times in the raw
// ephemeris logs a board outputs, and the geometry, troposphere and
// ionosphere from which the board's observations are made.
//
// Times are GPS seconds since 1970 on the GPS scale (the board's UTC clock
// plus its leap seconds), positions ECEF metres (WGS 84, which PZ-90 is
// taken for). A curve is moved in time by `shift`: the orbit a satellite
// flies at time t is the one the capture's model gives at t - shift, the
// same place in the Earth's frame. A re-issue gives that moved curve at a
// new reference time; it agrees with the curve up to what the broadcast
// units round off (centimetres for GPS, decimetres for a GLONASS state).
//
// Value types and pure functions; any thread.

#include <cstdint>
#include <string>
#include <vector>

namespace board_sim {

constexpr double kLight = 299792458.0;              // m/s
constexpr double kEarthRate = 7.2921151467e-5;      // rad/s, as GPS takes it
constexpr double kGpsEpoch = 315964800.0;           // 1980-01-06 on the Unix count
constexpr double kWeek = 604800.0;

// ---- the Earth ----

// WGS 84 geodetic (degrees, metres above the ellipsoid) to ECEF and back.
void GeodeticToEcef(double latitude, double longitude, double height, double xyz[3]);
void EcefToGeodetic(const double xyz[3], double& latitude, double& longitude, double& height);

// Elevation and azimuth (radians) of `target` seen from `from` (ECEF).
void LookAngles(const double from[3], const double target[3], double& elevation, double& azimuth);

// The zenith-mapped tropospheric delay (metres) at an elevation, by the
// Saastamoinen model of a standard atmosphere (70 % humidity) at the
// receiver's height; 0 below the horizon.
double TroposphereDelay(const double ecef[3], double elevation);

// The ionospheric delay (metres) of GPS L1 by the broadcast (Klobuchar)
// model, with the parameters readers take when a stream carries none, as
// the board's streams do not; scale by (f_L1 / f)^2 for another carrier.
double IonosphereDelay(double gps, const double ecef[3], double elevation, double azimuth);

// ---- GPS and QZSS ----

// One broadcast Keplerian ephemeris in physical units: angles in radians,
// times in seconds, `week` the full GPS week of toe and toc.
struct KeplerOrbit {
  uint32_t prn = 0;  // the board's number: GPS 1-32, QZSS 193-202
  int week = 0;
  double toe = 0, toc = 0;  // seconds of `week`
  double sqrtA = 0, e = 0, deltaN = 0, m0 = 0, omega0 = 0, i0 = 0, omega = 0, omegaDot = 0, idot = 0;
  double cuc = 0, cus = 0, crc = 0, crs = 0, cic = 0, cis = 0;
  double af0 = 0, af1 = 0, af2 = 0, tgd = 0;
  int health = 0, uraIndex = 0, iode = 0, iodc = 0;

  double ToeTime() const { return kGpsEpoch + week * kWeek + toe; }
  double TocTime() const { return kGpsEpoch + week * kWeek + toc; }
};

// The ephemeris of a raw GPS or QZSS log (41, 1331); false for another
// frame. A log without its full week takes the week nearest `near`.
bool KeplerFromRawLog(const std::string& frame, double near, KeplerOrbit& out);

// Position (ECEF metres, in the frame of the moment `t`) and clock offset
// (seconds, with the relativistic term, without the group delay) at GPS
// time `t`, the model run on without its fit interval's limit.
void KeplerState(const KeplerOrbit& o, double t, double position[3], double& clock);

// The curve of `o` moved `shift` seconds later, given at the reference
// time `toe` (GPS time, a multiple of 16 s) with issue of data `iode`.
KeplerOrbit ReissueKepler(const KeplerOrbit& o, double shift, double toe, int iode);

// The raw log (41 for GPS, 1331 for QZSS) of `o`, its subframes sent from
// GPS time `sent` on, stamped `output`; "" when a value does not fit.
std::string KeplerRawLog(const KeplerOrbit& o, double sent, double output);

// The URA index whose range holds `metres`.
int UraIndex(double metres);

// ---- GLONASS ----

// The equations of motion of the GLONASS interface document (PZ-90 gravity
// with J2, the Earth's rotation, the broadcast luni-solar acceleration) in
// fourth-order Runge-Kutta steps of at most a second: the state (metres,
// metres per second) `seconds` later.
void PropagateGlonass(double state[6], const double acceleration[3], double seconds);

// One GLONASS ephemeris as a continuous orbit: its state integrated from
// t_b over a span of time, in steps whose ends are kept, so that the state
// at any moment is one partial step from the last kept one.
class GlonassOrbit {
 public:
  // From a raw GLONASS log (792); false for another frame.
  bool FromRawLog(const std::string& frame);
  // Integrates over [from, to] (GPS times); the state outside is the span's
  // nearest end integrated on.
  void Cover(double from, double to);

  // State (ECEF metres, m/s) and clock offset (seconds) at GPS time `t`.
  void State(double t, double state[6]) const;
  double Clock(double t) const;

  // The raw log (792) of this orbit moved `shift` seconds later, given at
  // t_b `tb` (UTC seconds of a quarter hour of the board's clock, `leap`
  // seconds behind GPS time), stamped `output`; "" when a value does not
  // fit.
  std::string RawLog(double tb, double leap, double shift, double output) const;

  int slot = 0;     // 1-24
  int channel = 0;  // frequency channel -7..6
  int health = 0;   // B_n's malfunction bit
  double tb = 0;    // GPS time of the state
  double state[6] = {};
  double acceleration[3] = {};
  double tauN = 0, gammaN = 0, deltaTauN = 0;

 private:
  static constexpr double kStep = 10.0;  // seconds between kept states
  double first_ = 0;                     // GPS time of kept[0]
  std::vector<std::vector<double>> kept_;
};

}  // namespace board_sim
