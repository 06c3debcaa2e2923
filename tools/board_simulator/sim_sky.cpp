/*
 * Compares one capture's observations with modelled orbits, keeps what is left over as residuals
 * per signal, and adds them back to the model at whatever time is asked for. Build has to succeed
 * first, since it fills the satellites, orbits, receiver position and log header that the other
 * methods read. RangeLog, Ephemerides and Visible move the asked time back onto the captured track
 * with Shift, take range and angles from Look, and drop satellites that have an orbit by the same
 * mask test, which keeps their lists in step. The const methods also write two caches, risen_ and
 * the last log made, which Build resets.
 */
#include "sim_sky.h"

#include <algorithm>
#include <cmath>

#include "GNSS_RANGECMPB.h"
#include "Vandra_Utilities_Calc.h"
#include "sim_bits.h"
#include "sim_rtcm.h"

namespace board_sim {

namespace {

constexpr double kL1 = kLight / 1575.42e6;  // the carrier the ionosphere model is given for
constexpr double kRoll = 8388608.0;         // cycles a range log's carrier phase wraps at

// A log 140 record like `record` with the measurements given.
std::string Record(std::string record, uint32_t status, double pseudorange, double carrier, double doppler,
                   double lock, double cn0) {
  PutLEAt(record, 0, status);
  // The pseudorange counts 1/128 m in 36 bits: the low four go to the top of the word at byte 4,
  // the rest to byte 8. For 20000000.04 m the count is 2560000005, split into 5 and 160000000.
  const auto psr = static_cast<uint64_t>(std::llround(pseudorange * 128.0));
  const auto dop = static_cast<uint32_t>(static_cast<int32_t>(std::llround(doppler * 256.0))) & 0x0FFFFFFFu;
  PutLEAt(record, 4, dop | static_cast<uint32_t>(psr & 0xF) << 28);
  PutLEAt(record, 8, static_cast<uint32_t>(psr >> 4));
  // The accumulated Doppler range is the carrier phase with its sign
  // reversed, kept modulo 2^32 of its 1/256 cycles.
  const double adr = -carrier - std::round(-carrier / (2 * kRoll)) * (2 * kRoll);
  // For a carrier of 20000000 cycles adr is -20000000 + 16777216 = -3222784. It stays within 2^23
  // cycles of zero, so its count fits 32 bits, and the mask keeps the two's complement form of a
  // negative one.
  PutLEAt(record, 12, static_cast<uint32_t>(static_cast<int64_t>(std::llround(adr * 256.0)) & 0xFFFFFFFF));
  const auto lockCount = static_cast<uint32_t>(std::min(std::llround(lock * 32.0), 0x1FFFFFLL));
  // Five bits hold 20 to 51 dB-Hz, and values outside are clamped: 44.6 rounds to 45 and is stored
  // as 25.
  const auto strength = static_cast<uint32_t>(std::max(0LL, std::min(31LL, std::llround(cn0) - 20)));
  const uint32_t tail = LE(record, 18, 4) & 0xFC000000u;  // the GLONASS channel field
  PutLEAt(record, 18, tail | lockCount | strength << 21);
  return record;
}

// A log 140 record packed from a record of log 43.
std::string Packed(const RangeRecord& r) {
  std::string record(24, '\0');
  record[17] = static_cast<char>(r.prn);
  int k = 0;
  // The channel is stored with 7 added so that negative ones fit, channel -4 as 3. Record keeps
  // these six bits and overwrites the others of that word, so they must be set here.
  if (r.System() == 1 && Vandra_Module::GNSS_RANGECMPB::GlonassChannel(r.prn, k)) PutLEAt(record, 18, static_cast<uint32_t>(k + 7) << 26);
  return record;
}

}  // namespace

bool Sky::Build(const std::vector<std::string>& rangeLogs, const std::vector<std::string>& ephemerides,
                const double receiver[3], double leap, std::string& why) {
  std::copy(receiver, receiver + 3, receiver_);
  leap_ = leap;
  sats_.clear(), kepler_.clear(), glonass_.clear(), risen_.clear();
  // NaN equals no time, so the next RangeLog can't return the log of an earlier sky.
  madeAt_ = NAN;
  if (rangeLogs.empty()) {
    why = "no range log";
    return false;
  }
  header_ = rangeLogs.front().substr(0, static_cast<unsigned char>(rangeLogs.front()[3]));
  RangeRecords(rangeLogs.front(), first_);
  for (const std::string& frame : ephemerides) {
    KeplerOrbit k;
    GlonassOrbit g;
    if (KeplerFromRawLog(frame, first_, k)) {
      // A later frame for the same satellite replaces the earlier one, so each satellite has one
      // orbit for the indexes taken below.
      auto same = std::find_if(kepler_.begin(), kepler_.end(), [&k](const KeplerOrbit& o) { return o.prn == k.prn; });
      if (same != kepler_.end())
        *same = k;
      else
        kepler_.push_back(k);
    } else if (g.FromRawLog(frame)) {
      auto same = std::find_if(glonass_.begin(), glonass_.end(), [&g](const GlonassOrbit& o) { return o.slot == g.slot; });
      if (same != glonass_.end())
        *same = g;
      else
        glonass_.push_back(g);
    }
  }
  // A pass flies an hour of the orbits from an hour before the capture to
  // an hour after.
  for (GlonassOrbit& g : glonass_) g.Cover(first_ - kPeriod - 60, first_ + kPeriod + 60);

  struct Sums {
    double code = 0, cn0 = 0;
    int count = 0;
    bool carrier = false;
  };
  std::map<std::pair<int, int>, std::size_t> index;      // (system, number) -> sats_
  std::map<std::pair<std::size_t, int>, Sums> sums;      // (sat, signal type) -> sums
  for (const std::string& frame : rangeLogs) {
    double gps = 0;
    const std::vector<RangeRecord> records = RangeRecords(frame, gps);
    for (const RangeRecord& r : records) {
      const int system = r.System();
      // Written as a negated test so that a NaN range is dropped along with zero and negative
      // ones.
      if (!(r.pseudorange > 0)) continue;
      const double wavelength = system == 2 ? kL1 : SignalWavelength(system, r.SignalType(), r.prn);
      if (wavelength == 0) continue;  // a signal the station does not know
      int orbit = -1;
      if (system == 0 || system == 5) {
        for (std::size_t i = 0; i < kepler_.size(); ++i)
          if (static_cast<int>(kepler_[i].prn) == r.prn) orbit = static_cast<int>(i);
      } else if (system == 1) {
        for (std::size_t i = 0; i < glonass_.size(); ++i)
          if (glonass_[i].slot + 37 == r.prn) orbit = static_cast<int>(i);
      }
      if (system != 2 && orbit < 0) continue;  // no orbit to fly it on (or Galileo, BeiDou: none here)
      auto at = index.find({system, r.prn});
      if (at == index.end()) {
        Sat s;
        s.system = system, s.number = r.prn, s.orbit = orbit, s.lock = r.lockTime;
        at = index.emplace(std::make_pair(system, r.prn), sats_.size()).first;
        sats_.push_back(s);
      }
      // Taken only after the push_back above, which may move the elements of sats_.
      Sat& s = sats_[at->second];
      auto signal = std::find_if(s.signals.begin(), s.signals.end(), [&r](const Signal& g) {
        return static_cast<int>((LE(g.record, 0, 4) >> 21) & 0x1F) == r.SignalType();
      });
      // The first record of a signal becomes its template, and its status is the base of those
      // sent later. A record without 24 packed bytes gets its template from Packed.
      if (signal == s.signals.end()) {
        Signal g;
        g.record = r.packed.size() == 24 ? r.packed : Packed(r);
        PutLEAt(g.record, 0, r.status);
        g.wavelength = wavelength;
        // Ionospheric delay grows with the square of the wavelength: on 1227.60 MHz the factor is
        // (1575.42 / 1227.60)^2, about 1.647.
        g.ionosphere = (wavelength / kL1) * (wavelength / kL1);
        s.signals.push_back(g);
        signal = s.signals.end() - 1;
      }
      Sums& sum = sums[{at->second, r.SignalType()}];
      const bool locked = ((r.status >> 10) & 1) != 0;
      if (system == 2) {  // the SBAS satellite stays where the capture saw it
        // With no orbit to subtract, these hold the first full range and phase in metres, not
        // residuals, and RangeLog sends them unchanged.
        if (sum.count == 0) signal->code = r.pseudorange, signal->carrier = r.Carrier(wavelength) * wavelength;
      } else {
        double range = 0, elevation = 0, azimuth = 0;
        // Shift 0 because the observation was made under the capture's own orbits.
        Look(s, gps, 0, range, elevation, azimuth);
        const double troposphere = TroposphereDelay(receiver_, elevation);
        const double ionosphere = IonosphereDelay(gps, receiver_, elevation, azimuth) * signal->ionosphere;
        sum.code += r.pseudorange - (range + troposphere + ionosphere);
        // The ionosphere delays the code but advances the phase, hence its opposite sign here. The
        // phase comes from one locked epoch and isn't averaged, as a mean across a cycle slip
        // would match neither side of it.
        if (!sum.carrier && locked) {
          signal->carrier = r.Carrier(wavelength) * wavelength - (range + troposphere - ionosphere);
          sum.carrier = true;
        }
      }
      sum.cn0 += r.cn0;
      ++sum.count;
    }
  }
  for (const auto& entry : sums) {
    Sat& s = sats_[entry.first.first];
    for (Signal& g : s.signals) {
      if (static_cast<int>((LE(g.record, 0, 4) >> 21) & 0x1F) != entry.first.second) continue;
      const Sums& sum = entry.second;
      g.cn0 = sum.cn0 / sum.count;
      if (s.system == 2) continue;
      g.code = sum.code / sum.count;
      if (!sum.carrier) g.carrier = g.code;  // never locked: the phase starts at the code
    }
  }
  for (Sat& s : sats_)
    if (s.orbit >= 0) s.lead = BestLead(s);
  if (std::none_of(sats_.begin(), sats_.end(), [](const Sat& s) { return s.orbit >= 0; })) {
    why = "no satellite of the range logs has a raw ephemeris";
    return false;
  }
  return true;
}

double Sky::PeriodStart(int system, double gps) const {
  // Hours of UTC. A GLONASS hour starts halfway between the t_b of its
  // last quarter hour and the next (the UTC hour itself); a GPS hour
  // halfway between two toe, each a multiple of 16 s amid its hour.
  const double offset = system == 1 ? leap_ : 16.0 * std::ceil((leap_ + kPeriod / 2) / 16.0) - kPeriod / 2;
  // With a leap of 18 the offsets are 18 s for GLONASS and 16 * 114 - 1800 = 24 s for GPS. At 7220
  // s GLONASS is thus already in the hour from 7218 while GPS is still in the one from 3624.
  return std::floor((gps - offset) / kPeriod) * kPeriod + offset;
}

// Subtracting the shift from a time in the current pass gives the time on the captured track. With
// first_ 100000, a lead of 1200 and a pass from 180018 the shift is 81218, so 181218 falls on the
// capture's first epoch.
double Sky::Shift(const Sat& s, double gps) const { return PeriodStart(SystemOf(s), gps) - (first_ - s.lead); }

double Sky::BestLead(const Sat& s) const {
  // Elevations along the track a minute apart, from an hour before the
  // capture to an hour after.
  constexpr int kMinutes = static_cast<int>(kPeriod / 60);
  std::vector<double> along;
  for (int m = -kMinutes; m <= kMinutes; ++m) along.push_back(Elevation(s, first_ + 60.0 * m, 0));
  double best = kPeriod / 2, highest = -90;
  for (int lead = 0; lead <= kMinutes; ++lead) {
    // along[60] is the capture, so a pass with this lead covers the 61 samples from 60 - lead to
    // 120 - lead: 60 to 120 for lead 0, 0 to 60 for lead 60. The lead whose lowest sample is
    // highest wins.
    const double lowest = *std::min_element(along.begin() + (kMinutes - lead), along.begin() + (2 * kMinutes - lead) + 1);
    // On a tie the capture stays nearest the middle of the hour.
    if (lowest > highest + 1e-9 || (std::fabs(lowest - highest) <= 1e-9 && std::fabs(lead * 60.0 - kPeriod / 2) < std::fabs(best - kPeriod / 2))) {
      highest = lowest;
      best = lead * 60.0;
    }
  }
  return best;
}

void Sky::Look(const Sat& s, double t, double shift, double& range, double& elevation, double& azimuth) const {
  // The travel time depends on where the satellite was at sending, and that on the travel time.
  // Starting from 0.075 s, about 22500 km, each round refines both.
  double travel = 0.075, position[3] = {0, 0, 0}, clock = 0;
  for (int i = 0; i < 4; ++i) {
    const double sent = t - travel - shift;  // on the capture's orbit
    if (s.system == 1) {
      double state[6];
      glonass_[static_cast<std::size_t>(s.orbit)].State(sent, state);
      std::copy(state, state + 3, position);
      clock = glonass_[static_cast<std::size_t>(s.orbit)].Clock(sent);
    } else {
      KeplerState(kepler_[static_cast<std::size_t>(s.orbit)], sent, position, clock);
    }
    // The Earth turns while the signal travels.
    const double turn = kEarthRate * travel;
    // Turns the position into the Earth-fixed frame of the moment of reception. The position is
    // computed afresh each round, so the turns do not add up.
    const double x = position[0] * std::cos(turn) + position[1] * std::sin(turn);
    const double y = -position[0] * std::sin(turn) + position[1] * std::cos(turn);
    position[0] = x, position[1] = y;
    travel = std::sqrt((position[0] - receiver_[0]) * (position[0] - receiver_[0]) +
                       (position[1] - receiver_[1]) * (position[1] - receiver_[1]) +
                       (position[2] - receiver_[2]) * (position[2] - receiver_[2])) /
             kLight;
  }
  range = travel * kLight - kLight * clock;
  LookAngles(receiver_, position, elevation, azimuth);
}

double Sky::Elevation(const Sat& s, double t, double shift) const {
  double range = 0, elevation = 0, azimuth = 0;
  Look(s, t, shift, range, elevation, azimuth);
  return elevation * 180.0 / M_PI;
}

double Sky::LockedSince(const Sat& s, double gps) const {
  const double start = PeriodStart(SystemOf(s), gps), shift = Shift(s, gps);
  if (Elevation(s, start, shift) >= kMask) return start;
  // Within an hour a satellite rises once at most: the moment it crossed
  // the mask, to the millisecond.
  const auto key = std::make_pair(static_cast<std::size_t>(&s - sats_.data()), start);
  // The key's index comes from the address of s, so s must be an element of sats_ and not a copy.
  auto known = risen_.find(key);
  if (known == risen_.end()) {
    if (risen_.size() > 4 * sats_.size()) risen_.clear();
    double low = start, high = start + kPeriod;
    // Halving 3600 s down to 1 ms takes 22 rounds. The caller must have found the satellite above
    // the mask at `gps`; otherwise there may be no crossing, and high stays at the end of the
    // hour.
    while (high - low > 0.001) {
      const double middle = (low + high) / 2;
      (Elevation(s, middle, shift) >= kMask ? high : low) = middle;
    }
    known = risen_.emplace(key, high).first;
  }
  return known->second;
}

std::string Sky::RangeLog(double gps) const {
  if (gps == madeAt_) return made_;
  std::string body(4, '\0');
  uint32_t count = 0;
  for (const Sat& s : sats_) {
    if (s.system == 2) {
      for (const Signal& g : s.signals)
        body += Record(g.record, LE(g.record, 0, 4), g.code, g.carrier / g.wavelength, 0, s.lock, g.cn0), ++count;
      continue;
    }
    const double shift = Shift(s, gps);
    double range = 0, elevation = 0, azimuth = 0, before = 0, after = 0, unused = 0;
    Look(s, gps, shift, range, elevation, azimuth);
    if (elevation * 180.0 / M_PI < kMask) continue;
    // Both points use the same shift, so a rate taken near the turn of an hour does not jump to
    // another pass. They are 1 s apart, so their difference is metres per second: a range growing
    // by 500 m/s gives about -2627.5 Hz on L1.
    Look(s, gps - 0.5, shift, before, unused, unused);
    Look(s, gps + 0.5, shift, after, unused, unused);
    const double troposphere = TroposphereDelay(receiver_, elevation);
    const double ionosphere = IonosphereDelay(gps, receiver_, elevation, azimuth);
    const double lock = gps - LockedSince(s, gps);
    for (const Signal& g : s.signals) {
      uint32_t status = LE(g.record, 0, 4);
      if (lock < kParityUnknown) status &= ~(1u << 11);  // the half cycle is not known yet
      // Code and carrier mirror the residuals taken in Build, signs included; a term changed on
      // one side only would no longer cancel.
      const double code = range + troposphere + ionosphere * g.ionosphere + g.code;
      const double carrier = (range + troposphere - ionosphere * g.ionosphere + g.carrier) / g.wavelength;
      body += Record(g.record, status, code, carrier, -(after - before) / g.wavelength, lock, g.cn0);
      ++count;
    }
  }
  PutLEAt(body, 0, count);
  std::string frame = header_;
  const double since = gps - kGpsEpoch;
  const auto week = static_cast<uint32_t>(std::floor(since / kWeek));
  frame[8] = static_cast<char>(body.size() & 0xFF), frame[9] = static_cast<char>(body.size() >> 8);
  frame[14] = static_cast<char>(week & 0xFF), frame[15] = static_cast<char>(week >> 8);
  PutLEAt(frame, 16, static_cast<uint32_t>(std::llround((since - week * kWeek) * 1000.0)));
  frame += body;
  // The checksum covers header and body, so the length, week and time must be in place before it.
  const uint32_t crc = Vandra::Utilities_Calc::CRC32_PemuGNSS(frame);
  for (int i = 0; i < 4; ++i) frame += static_cast<char>((crc >> (8 * i)) & 0xFF);
  madeAt_ = gps;
  made_ = frame;
  return frame;
}

std::vector<std::string> Sky::Ephemerides(int id, double gps) const {
  std::vector<std::string> out;
  for (const Sat& s : sats_) {
    const bool wanted = (id == 792 && s.system == 1) || (id == 41 && s.system == 0) || (id == 1331 && s.system == 5);
    if (!wanted) continue;
    const double start = PeriodStart(SystemOf(s), gps), shift = Shift(s, gps);
    double range = 0, elevation = 0, azimuth = 0;
    Look(s, gps, shift, range, elevation, azimuth);
    if (elevation * 180.0 / M_PI < kMask) continue;
    std::string frame;
    if (s.system == 1) {
      // Two issues an hour, t_b a quarter hour into each half hour.
      const double utc = start - leap_;
      // 20 minutes into the hour gives the issue at 900 s, 40 minutes the one at 2700 s.
      const double tb = utc + (gps - start < kPeriod / 2 ? 900.0 : 2700.0);
      frame = glonass_[static_cast<std::size_t>(s.orbit)].RawLog(tb, leap_, shift, gps);
    } else {
      // One issue an hour, its issue of data the hour's count.
      const auto hour = static_cast<long long>(std::floor(start / kPeriod));
      frame = KeplerRawLog(ReissueKepler(kepler_[static_cast<std::size_t>(s.orbit)], shift, start + kPeriod / 2,
                                         static_cast<int>(hour % 256)),
                           start, gps);
    }
    if (!frame.empty()) out.push_back(std::move(frame));
  }
  return out;
}

std::vector<Satellite> Sky::Visible(double gps) const {
  std::vector<Satellite> out;
  for (const Sat& s : sats_) {
    if (s.system == 2) continue;
    double range = 0, elevation = 0, azimuth = 0;
    Look(s, gps, Shift(s, gps), range, elevation, azimuth);
    if (elevation * 180.0 / M_PI < kMask) continue;
    // QZSS numbers are raised by 20 for the unified numbering, so 193 becomes 213.
    out.push_back({s.system == 5 ? s.number + 20 : s.number, elevation * 180.0 / M_PI, azimuth * 180.0 / M_PI});
  }
  return out;
}

}  // namespace board_sim
