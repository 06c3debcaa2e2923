#pragma once
// The simulated board as a receiver under a sky of its own: from one
// capture's range logs, raw ephemerides and position it makes an
// observation epoch at any moment, for as long as it runs, and the
// ephemerides a receiver then has, so that what it outputs positions where
// the capture was made.
//
// The capture's ephemerides are the satellites' orbits and clocks, taken as
// continuous curves (GPS and QZSS Keplerian models, GLONASS state vectors
// integrated as receivers integrate them). Each observation is made from
// them at the capture's position: the range with the signal's travel time
// and the Earth's rotation during it, the satellite clock, the troposphere
// and ionosphere as the standard models give them, and what the capture's
// own observations of that satellite and signal held beyond all that (the
// receiver clock, the group delays and what the models miss): its code
// residual averaged over the capture, its carrier residual at the capture's
// first epoch. Doppler is the rate of the range and clock, the signal
// strength the capture's, the tracking status the capture's.
//
// The sky moves as the orbits do, so the capture's satellites would set:
// every hour each system's sky starts again (a new pass of the capture,
// joined without a pause), each satellite flying again the hour of its own
// track that holds the capture's moment and keeps it highest (a satellite
// that rises after the capture flies the hour after it, one that sets the
// hour before), so that no satellite of the capture sets and the sky keeps
// the capture's strength all the hour. There every satellite of the
// system loses lock (its lock time starts from 0, its parity is unknown
// for its first seconds) and gets a new ephemeris issue. Within an
// hour a GPS satellite keeps one issue (toe amid the hour, its issue of
// data counting the hours), a GLONASS satellite two (t_b at the quarter
// hours amid each half hour), re-issued from the same orbit. A system's
// hour starts where readers choosing the issue of the nearest reference
// time switch from the last to the next (GLONASS at the full hour of UTC,
// halfway between two t_b; GPS halfway between two toe, 6 s later; at
// the very midpoint they take the later issue), so each epoch meets the
// issue of its own sky. Satellites below 5 degrees are not tracked; SBAS satellites keep
// their place and their capture's observations.
//
// Single-threaded; its owner (LogSource) calls it for each output.

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim_orbits.h"

namespace board_sim {

struct Satellite {
  int prn = 0;  // the station's unified satellite number
  double elevation = 0;  // degrees
  double azimuth = 0;    // degrees
};

class Sky {
 public:
  static constexpr double kPeriod = 3600.0;     // seconds between two passes of the capture
  static constexpr double kMask = 5.0;          // degrees: lower satellites are not tracked
  static constexpr double kParityUnknown = 3.0; // seconds after lock before the half cycle is known

  // From one capture's frames: its range logs (140 or 43, in capture
  // order), raw ephemerides (41, 1331, 792) and the position (ECEF metres)
  // its observations were made at. `leap` is GPS-UTC of the board's clock.
  // False, with `why`, when they give no satellite with an orbit.
  bool Build(const std::vector<std::string>& rangeLogs, const std::vector<std::string>& ephemerides,
             const double receiver[3], double leap, std::string& why);

  // The compressed range log (140) of the epoch at GPS time `gps`.
  std::string RangeLog(double gps) const;
  // The raw ephemeris logs (`id`: 41, 1331 or 792) of the satellites
  // tracked at `gps`, current issues, stamped `gps`.
  std::vector<std::string> Ephemerides(int id, double gps) const;
  // The satellites tracked at `gps`.
  std::vector<Satellite> Visible(double gps) const;

  // Where the system's (0 GPS and QZSS, 1 GLONASS) current hour began at
  // `gps`.
  double PeriodStart(int system, double gps) const;

 private:
  struct Signal {
    std::string record;   // the capture's 24-byte record, the template
    double wavelength = 0;
    double ionosphere = 1;  // the L1 delay's multiple on this carrier
    double code = 0;        // code residual, metres
    double carrier = 0;     // carrier residual, metres
    double cn0 = 0;         // dB-Hz
  };
  struct Sat {
    int system = 0;   // the range log's system code: 0 GPS, 1 GLONASS, 2 SBAS, 5 QZSS
    int number = 0;   // the range log's satellite number
    int orbit = -1;   // index into kepler_ or glonass_ by system; -1 SBAS
    double lock = 0;  // SBAS: the capture's lock time
    double lead = 0;  // seconds of its track a pass flies before the capture
    std::vector<Signal> signals;
  };
  // Where satellite `s` is, seen from the receiver at GPS time `t` of its
  // own (moved) sky: the range with travel time and rotation, less the
  // satellite clock (metres), and elevation and azimuth (radians).
  void Look(const Sat& s, double t, double shift, double& range, double& elevation, double& azimuth) const;
  double Elevation(const Sat& s, double t, double shift) const;
  // When satellite `s` was last locked on at or before `gps`: its pass's
  // start, or the moment it rose above the mask since.
  double LockedSince(const Sat& s, double gps) const;
  int SystemOf(const Sat& s) const { return s.system == 1 ? 1 : 0; }
  // How far satellite `s`'s orbit is moved from the capture's at `gps`.
  double Shift(const Sat& s, double gps) const;
  // The lead that keeps satellite `s` highest over its hour.
  double BestLead(const Sat& s) const;

  double receiver_[3] = {0, 0, 0};
  double leap_ = 18;
  double first_ = 0;        // GPS time of the capture's first epoch
  std::string header_;      // the capture's first range log header
  std::vector<Sat> sats_;
  std::vector<KeplerOrbit> kepler_;
  std::vector<GlonassOrbit> glonass_;
  mutable std::map<std::pair<std::size_t, double>, double> risen_;  // (sat, pass start) -> rise time
  // The last range log made: every MSM of a moment is made from it.
  mutable double madeAt_ = NAN;
  mutable std::string made_;
};

}  // namespace board_sim
