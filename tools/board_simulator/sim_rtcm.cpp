/*
 * Turns a board's binary log frames into RTCM 3 frames. Range logs go through RangeRecords, then
 * AddRecord groups the records by system and satellite, and EncodeMsm packs one system's epoch
 * into as many messages as its cell limit needs. MarkMultipleMessages runs last, over the frames
 * collected for one moment, because its answer depends on their order. The ephemeris encoders
 * stand apart and move bit fields from raw subframes or strings without converting them to
 * physical units. No state is kept between calls.
 */
#include "sim_rtcm.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "EphemerisFrames.h"
#include "GNSSFrames.h"
#include "GNSS_RANGECMPB.h"
#include "GNSS_RTCM3Message.h"
#include "sim_bits.h"
#include "sim_logs.h"
#include "sim_orbits.h"

namespace board_sim {

namespace {

using station_test::BitWriter;
using Vandra_Module::GNSS_RANGECMPB;

constexpr double kLightMs = kLight / 1000.0;  // metres per millisecond of range

// Copies through memcpy because record fields may sit at unaligned offsets. The bytes are taken in
// the host's order, and the caller has to make sure that `at` plus the size lies inside `b`.
template <typename T>
T Read(const std::string& b, std::size_t at) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

std::string Frame(const BitWriter& b) { return station_test::RTCM3Frame(std::string(b.bytes().begin(), b.bytes().end())); }

// The MSM signal number of a board signal type. GPS and QZSS L2C are the
// board's M code; the L5, B1C and B2a components the board does not name
// are taken as the combined or pilot ones.
int SignalId(int system, int signalType) {
  struct Row {
    int system, type, id;
  };
  // Two types of one system may share an id: BeiDou 0 and 3 both give 2, 5 and 17 both give 14.
  // AddRecord then keeps one signal for the pair.
  static const Row rows[] = {
      {0, 0, 2},   {0, 5, 9},   {0, 9, 10},  {0, 17, 15}, {0, 2, 24},              // GPS 1C 2P 2W 2S 5X
      {1, 0, 2},   {1, 1, 8},   {1, 5, 9},                                         // GLONASS 1C 2C 2P
      {3, 1, 4},   {3, 2, 2},   {3, 17, 15}, {3, 12, 23},                          // Galileo 1B 1C 7Q 5Q
      {4, 0, 2},   {4, 3, 2},   {4, 5, 14},  {4, 17, 14}, {4, 2, 8}, {4, 14, 8},   // BeiDou 2I 7I 6I
      {4, 8, 31},  {4, 12, 23},                                                    // BeiDou 1P 5P
      {5, 0, 2},   {5, 17, 15}, {5, 14, 23},                                       // QZSS 1C 2S 5Q
  };
  for (const Row& r : rows)
    if (r.system == system && r.type == signalType) return r.id;
  // A type outside the table gives 0, which AddRecord takes as a reason to drop the record.
  return 0;
}

// The MSM satellite number of the board's satellite number; 0 for none.
int SatelliteId(int system, int prn) {
  // Galileo and BeiDou are accepted in two number ranges that fold onto the same ids: Galileo 71
  // and 1 both become 1, BeiDou 141 and 1 likewise. GLONASS 38 becomes 1.
  switch (system) {
    case 0: return prn >= 1 && prn <= 32 ? prn : 0;
    case 1: return prn >= 38 && prn <= 61 ? prn - 37 : 0;
    case 3: return prn >= 1 && prn <= 36 ? prn : prn >= 71 && prn <= 106 ? prn - 70 : 0;
    case 4: return prn >= 1 && prn <= 63 ? prn : prn >= 141 && prn <= 203 ? prn - 140 : 0;
    case 5: return prn >= 193 && prn <= 202 ? prn - 192 : 0;
    default: return 0;
  }
}

// Merges one record into the satellite it belongs to. The nested maps create satellites on demand
// and keep them in ascending id, the order RangeObservations hands on.
void AddRecord(std::map<int, MsmEpoch>& out, std::map<int, std::map<int, MsmSatellite>>& satellites, const RangeRecord& r) {
  const int system = r.System(), type = r.SignalType();
  const int sat = SatelliteId(system, r.prn), id = SignalId(system, type);
  const double wavelength = SignalWavelength(system, type, r.prn);
  // Written as a negated comparison so that a NaN pseudorange is dropped along with zero and
  // negative ones.
  if (wavelength == 0 || sat == 0 || id == 0 || !(r.pseudorange > 0)) return;
  MsmSatellite& s = satellites[system][sat];
  s.id = sat;
  if (system == 1) GNSS_RANGECMPB::GlonassChannel(r.prn, s.glonassChannel);
  MsmSignal m;
  m.id = id;
  m.wavelength = wavelength;
  m.pseudorange = r.pseudorange;
  // Bit 10: the phase is locked; bit 11: its parity (the half cycle) is known.
  if ((r.status >> 10) & 1) m.phase = r.Carrier(wavelength);
  // The sense is inverted: the status bit says the half cycle is resolved, the field says it is
  // still open. A phase left at 0 by an unlocked channel is later sent as invalid.
  m.halfCycle = ((r.status >> 11) & 1) == 0;
  m.doppler = r.doppler;
  m.lockTime = r.lockTime;
  m.cn0 = r.cn0;
  // A signal id occurs once per satellite, since a message has one cell for it; a later record
  // with the same id replaces the earlier one.
  auto at = std::find_if(s.signals.begin(), s.signals.end(), [id](const MsmSignal& x) { return x.id == id; });
  if (at != s.signals.end())
    *at = m;
  else
    s.signals.push_back(m);
  // The system's entry appears only once a record has been accepted, so a system whose records
  // were all dropped has no epoch at all.
  out[system].system = system;
}

// Rounded to the integer, or `invalid` outside +-`limit`.
int64_t Field(double v, int64_t limit, int64_t invalid) {
  // Rounds before comparing, so a value that rounds up past the limit is caught. Callers pass a
  // symmetric limit and the one remaining negative code as `invalid`, as in 16383 and -16384 for
  // 15 bits, so a real value cannot be mistaken for it.
  const double r = std::round(v);
  return std::fabs(r) > static_cast<double>(limit) ? invalid : static_cast<int64_t>(r);
}

}  // namespace

// ---- lock time ----

int MsmLockIndicator(long long ms) {
  // Counts the doublings of 32 ms that the lock time has reached: 100 ms passes 32 and 64 but not
  // 128 and gives 2. The count stops at 15, the largest 4-bit value, from 524288 ms on.
  int i = 0;
  for (long long limit = 32; i < 15 && ms >= limit; limit *= 2) ++i;
  return i;
}

// Exact below 64 ms, then 32 steps per octave with the step doubling each time. For 1000 ms the
// shift is 4, as 64 << 4 = 1024 is the first bound above it, and the result is 32 * 5 + (1000 -
// 512) / 16 = 190, rounded down.
int MsmExtendedLockIndicator(long long ms) {
  if (ms < 64) return static_cast<int>(std::max(0LL, ms));
  // 67108864 ms is 2^26, where the last octave ends with indicator 703; everything longer shares
  // 704.
  if (ms >= 67108864) return 704;
  int shift = 1;
  while (ms >= (64LL << shift)) ++shift;
  return static_cast<int>(32 * (shift + 1) + ((ms - (32LL << shift)) >> shift));
}

// Inverts the octaves of MsmExtendedLockIndicator and returns the lower edge of the step: 190 has
// shift 4 and gives 512 + 30 * 16 = 992 ms, although 1000 ms went in.
long long MsmExtendedLockMilliseconds(int indicator) {
  if (indicator < 64) return indicator;
  if (indicator >= 704) return 67108864;
  const int shift = indicator / 32 - 1;
  return (32LL << shift) + (static_cast<long long>(indicator - 32 * (shift + 1)) << shift);
}

// ---- observations ----

double SignalWavelength(int system, int signalType, int prn) {
  const GNSS_RANGECMPB::Signal* signal = GNSS_RANGECMPB::FindSignal(system, signalType);
  int k = 0;
  // The channel is looked up for GLONASS only; for other systems `k` stays 0 and the nominal
  // frequency is used. A 0 result must be checked before dividing by it, as AddRecord does.
  if (signal == nullptr || (system == 1 && !GNSS_RANGECMPB::GlonassChannel(prn, k))) return 0;
  return kLight / (signal->frequency + k * signal->channelStep);
}

// `gps` is written only once the frame has passed its checks; for a rejected frame the caller's
// value stays as it was.
std::vector<RangeRecord> RangeRecords(const std::string& frame, double& gps) {
  std::vector<RangeRecord> out;
  // The 32 bytes cover the fixed header fields read below. The header's real length comes from its
  // fourth byte, so the body is located by that and not by a constant.
  if (frame.size() < 32 || static_cast<unsigned char>(frame[0]) != 0xAA) return out;
  const int id = static_cast<int>(LE(frame, 4, 2));
  if (id != 140 && id != 43) return out;
  const std::size_t header = static_cast<unsigned char>(frame[3]);
  const std::size_t length = LE(frame, 8, 2);
  if (frame.size() < header + length || length < 4) return out;
  const std::string body = frame.substr(header, length);
  gps = kGpsEpoch + LE(frame, 14, 2) * kWeek + LE(frame, 16, 4) / 1000.0;
  const int32_t count = static_cast<int32_t>(LE(body, 0, 4));
  const std::size_t size = id == 140 ? GNSS_RANGECMPB::RecordSize : 44;
  // The stated count is not relied on alone: the loop also stops at the last record that fits
  // whole in the body, and a negative count yields no records.
  for (int32_t i = 0; i < count && 4 + size * static_cast<std::size_t>(i + 1) <= body.size(); ++i) {
    const std::size_t at = 4 + size * static_cast<std::size_t>(i);
    RangeRecord r;
    if (id == 140) {
      const GNSS_RANGECMPB::Record c =
          GNSS_RANGECMPB::ReadRecord(reinterpret_cast<const unsigned char*>(body.data()) + at);
      r.status = c.status, r.prn = c.prn, r.pseudorange = c.pseudorange, r.phase = c.adr, r.doppler = c.doppler;
      // The compressed log counts lock time in 1/32 s; both branches leave it in seconds.
      r.lockTime = c.lockTime / 32.0, r.cn0 = c.cn0;
      r.packed = body.substr(at, size);
    } else {
      // PRN, frequency, pseudorange and its deviation, ADR and its
      // deviation, Doppler, C/N0, lock time, tracking status.
      r.prn = static_cast<int>(LE(body, at, 2));
      r.pseudorange = Read<double>(body, at + 4), r.phase = Read<double>(body, at + 16);
      r.doppler = Read<float>(body, at + 28), r.cn0 = Read<float>(body, at + 32), r.lockTime = Read<float>(body, at + 36);
      r.status = LE(body, at + 40, 4);
      r.unrolled = true;
    }
    out.push_back(r);
  }
  return out;
}

// The sign is turned so that the phase grows with the range. A compressed phase has also lost its
// whole rollovers, which UnrollAdr restores with the help of the pseudorange and the wavelength;
// log 43 needs only the sign.
double RangeRecord::Carrier(double wavelength) const {
  return unrolled ? -phase : -GNSS_RANGECMPB::UnrollAdr(phase, pseudorange, wavelength);
}

std::map<int, MsmEpoch> RangeObservations(const std::string& frame) {
  std::map<int, MsmEpoch> out;
  double gps = 0;
  std::map<int, std::map<int, MsmSatellite>> satellites;
  // RangeRecords fills `gps` before the loop body first runs, so the epoch is ready when it is
  // stamped on the systems below.
  for (const RangeRecord& r : RangeRecords(frame, gps)) AddRecord(out, satellites, r);
  for (auto& e : out) {
    e.second.gps = gps;
    for (auto& s : satellites[e.first]) {
      // EncodeMsm takes the rough range and rate from the first signal in the list, so this order
      // decides which signal is the reference.
      std::sort(s.second.signals.begin(), s.second.signals.end(),
                [](const MsmSignal& a, const MsmSignal& b) { return a.id < b.id; });
      e.second.satellites.push_back(s.second);
    }
  }
  return out;
}

int MsmNumber(int system, int kind) {
  // Indexed by the board's system code; code 2 has no MSM and holds 0. Galileo, code 3, with kind
  // 7 gives 1097.
  static const int base[] = {1070, 1080, 0, 1090, 1120, 1110};
  if (system < 0 || system > 5 || base[system] == 0 || kind < 4 || kind > 7) return 0;
  return base[system] + kind;
}

// ---- MSM ----

std::vector<std::string> EncodeMsm(int number, int stationId, const MsmEpoch& epoch) {
  const int kind = number % 10;
  std::vector<std::string> out;
  if (number < 1071 || number > 1137 || kind < 4 || kind > 7) return out;
  // MSM6 and MSM7 use the finer resolutions; MSM5 and MSM7 add the satellite's GLONASS channel and
  // the Doppler rates.
  const bool extended = kind >= 6, rates = kind == 5 || kind == 7;

  // Per satellite the rough range (whole ms and 1/1024 ms) and rate (m/s)
  // of its first signal; satellites without a usable range are left out.
  struct Rough {
    const MsmSatellite* sat;
    double range;  // ms, a multiple of 1/1024
    int64_t rate;  // m/s, or the invalid value
  };
  std::vector<Rough> rough;
  for (const MsmSatellite& s : epoch.satellites) {
    if (s.id < 1 || s.id > 64 || s.signals.empty()) continue;
    const MsmSignal& first = s.signals.front();
    // Rounding to the 1/1024 ms grid comes before the split into whole and fraction, so 70.9999 ms
    // becomes 71 and 0, never 70 and 1024. It leaves at most about 146 m for the first signal's
    // fine range.
    const double range = std::round(first.pseudorange / kLightMs * 1024.0) / 1024.0;
    // Whole milliseconds get 8 bits, and 255 is the code for no range. The negated test also drops
    // NaN.
    if (!(range > 0) || range >= 255) continue;
    // Doppler falls as the range grows, hence the minus sign. A missing or too large rate becomes
    // -8192, which later invalidates the fine rates of the satellite as well.
    const int64_t rate = first.doppler != 0 ? Field(-first.doppler * first.wavelength, 8191, -8192) : -8192;
    rough.push_back({&s, range, rate});
  }

  // As many satellites a message as keep its cells to 64.
  std::vector<std::pair<std::size_t, std::size_t>> groups;
  for (std::size_t begin = 0; begin < rough.size();) {
    std::set<int> signals;
    std::size_t end = begin;
    while (end < rough.size()) {
      // Works on a copy so that a satellite that does not fit leaves no signals behind in the
      // group's set. Cells are satellites times distinct signals: 9 satellites with 7 signals make
      // 63, and a tenth would make 70 and starts the next message.
      std::set<int> more = signals;
      for (const MsmSignal& g : rough[end].sat->signals) more.insert(g.id);
      if ((end - begin + 1) * more.size() > 64) break;
      signals = more;
      ++end;
    }
    // Moves on by force, as an empty group would repeat this loop forever; the group is then
    // skipped below.
    if (end == begin) ++end;  // one satellite of more than 64 signals cannot be
    groups.push_back({begin, end});
    begin = end;
  }

  for (std::size_t g = 0; g < groups.size(); ++g) {
    const std::size_t begin = groups[g].first, end = groups[g].second;
    std::set<int> signalSet;
    for (std::size_t i = begin; i < end; ++i)
      for (const MsmSignal& s : rough[i].sat->signals) signalSet.insert(s.id);
    if ((end - begin) * signalSet.size() > 64) continue;
    const std::vector<int> signals(signalSet.begin(), signalSet.end());

    BitWriter b;
    b.put(number, 12), b.put(stationId, 12), b.put(0, 30);  // the epoch is written below
    b.put(g + 1 < groups.size() ? 1 : 0, 1);                 // more of this epoch follows
    b.put(0, 3), b.put(0, 7), b.put(0, 2), b.put(0, 2), b.put(0, 1), b.put(0, 3);
    uint64_t satelliteMask = 0;
    uint32_t signalMask = 0;
    // Masks are sent from the highest bit, so satellite 1 is bit 63 and satellite 3 bit 61. The
    // shifts need satellite ids of 1-64, checked above, and signal ids of 1-32, which the epoch's
    // maker has to keep.
    for (std::size_t i = begin; i < end; ++i) satelliteMask |= uint64_t{1} << (64 - rough[i].sat->id);
    for (int s : signals) signalMask |= uint32_t{1} << (32 - s);
    b.put(static_cast<int64_t>(satelliteMask >> 32), 32), b.put(static_cast<int64_t>(satelliteMask & 0xFFFFFFFFu), 32);
    b.put(signalMask, 32);
    // The order of this list, by satellite and then by signal, is the order of every per-signal
    // block below, and it must match the cell mask. It points into `epoch` and `rough`, neither of
    // which changes while it is in use.
    std::vector<std::pair<const MsmSignal*, const Rough*>> cells;
    for (std::size_t i = begin; i < end; ++i)
      for (int id : signals) {
        const auto& own = rough[i].sat->signals;
        const auto at = std::find_if(own.begin(), own.end(), [id](const MsmSignal& x) { return x.id == id; });
        b.put(at != own.end() ? 1 : 0, 1);
        if (at != own.end()) cells.push_back({&*at, &rough[i]});
      }

    // MSM sends one kind of field for all satellites before the next kind, which is why the
    // satellite data takes several separate loops.
    for (std::size_t i = begin; i < end; ++i) b.put(static_cast<int64_t>(std::floor(rough[i].range)), 8);
    if (rates)
      for (std::size_t i = begin; i < end; ++i) {
        const int k = rough[i].sat->glonassChannel;
        // Channels -7 to 6 are sent as 0 to 13; other systems send 0 here.
        b.put(epoch.system == 1 && k >= -7 && k <= 6 ? k + 7 : 0, 4);
      }
    for (std::size_t i = begin; i < end; ++i)
      b.put(std::llround((rough[i].range - std::floor(rough[i].range)) * 1024.0), 10);
    if (rates)
      for (std::size_t i = begin; i < end; ++i) b.put(rough[i].rate, 14);

    // Units are milliseconds of light travel: 2^-24 ms is about 18 mm of range and 2^-29 ms about
    // 0.56 mm.
    const double rangeUnit = extended ? std::ldexp(1, -29) : std::ldexp(1, -24);
    const double phaseUnit = extended ? std::ldexp(1, -31) : std::ldexp(1, -29);
    const int rangeBits = extended ? 20 : 15, phaseBits = extended ? 24 : 22;
    for (const auto& c : cells) {
      // For 15 bits the limit is 16383 and -16384 marks an invalid value. The field reaches about
      // 293 m either side of the rough range, so a signal further from the satellite's first one
      // is sent as invalid.
      const int64_t limit = (int64_t{1} << (rangeBits - 1)) - 1;
      b.put(Field((c.first->pseudorange / kLightMs - c.second->range) / rangeUnit, limit, -limit - 1), rangeBits);
    }
    for (const auto& c : cells) {
      const int64_t limit = (int64_t{1} << (phaseBits - 1)) - 1;
      const MsmSignal& s = *c.first;
      if (s.phase == 0) {
        b.put(-limit - 1, phaseBits);
        continue;
      }
      // The phase's whole cycles are the board's own choice; a phase far
      // from the range (a board that starts its count anywhere) moves by
      // whole thousands of cycles to where the message can carry it.
      double cycles = s.phase;
      // The field reaches about 1171 m either side of the rough range. Taking off whole cycles
      // leaves the fractional phase alone: 12345678.3 cycles apart loses 12346000 and ends at
      // -321.7, some 61 m on a 0.19 m carrier.
      const double apart = (cycles * s.wavelength - c.second->range * kLightMs) / s.wavelength;
      if (std::fabs(apart) * s.wavelength > 500.0) cycles -= std::round(apart / 1000.0) * 1000.0;
      b.put(Field((cycles * s.wavelength / kLightMs - c.second->range) / phaseUnit, limit, -limit - 1), phaseBits);
    }
    for (const auto& c : cells) {
      const auto ms = static_cast<long long>(c.first->lockTime * 1000.0);
      if (extended)
        b.put(MsmExtendedLockIndicator(ms), 10);
      else
        b.put(MsmLockIndicator(ms), 4);
    }
    for (const auto& c : cells) b.put(c.first->halfCycle ? 1 : 0, 1);
    for (const auto& c : cells) {
      // 0 means unknown, so a weak but present signal is raised to at least 1. In the extended
      // form the unit is 1/16 dB-Hz: 45.3 is sent as 725, against 45 in the short form.
      const double cn0 = c.first->cn0;
      if (extended)
        b.put(cn0 > 0 ? std::clamp<int64_t>(std::llround(cn0 * 16), 1, 1023) : 0, 10);
      else
        b.put(cn0 > 0 ? std::clamp<int64_t>(std::llround(cn0), 1, 63) : 0, 6);
    }
    if (rates)
      for (const auto& c : cells) {
        const MsmSignal& s = *c.first;
        // The fine rate is a remainder to the satellite's rough rate and means nothing without it.
        // It reaches about 1.6 m/s in steps of 0.0001 m/s.
        const bool known = s.doppler != 0 && c.second->rate != -8192;
        b.put(known ? Field((-s.doppler * s.wavelength - static_cast<double>(c.second->rate)) / 0.0001, 16383, -16384)
                    : -16384,
              15);
      }
    // The body was framed with a zero epoch; RetimeMsm puts in the time of this epoch.
    out.push_back(RetimeMsm(Frame(b), epoch.gps));
  }
  return out;
}

void MarkMultipleMessages(std::vector<std::string>& frames) {
  constexpr int kBit = 24 + 12 + 12 + 30;  // after the number, the station id and the epoch
  auto kindOf = [](const std::string& f) {
    // The size covers the 6 bytes of framing and enough body to reach the bit at offset 78.
    if (f.size() < 6 + 10 || static_cast<unsigned char>(f[0]) != 0xD3) return 0;
    const int number = static_cast<int>(Bits(f, 24, 12));
    return number >= 1071 && number <= 1137 && number % 10 >= 4 && number % 10 <= 7 ? number % 10 : 0;
  };
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const int kind = kindOf(frames[i]);
    if (kind == 0) continue;
    bool later = false;
    // Looks across systems, so a bit that EncodeMsm set from one system's view is corrected here:
    // the last GPS frame gets it when a GLONASS frame of the same kind follows.
    for (std::size_t j = i + 1; j < frames.size() && !later; ++j) later = kindOf(frames[j]) == kind;
    if (static_cast<bool>(Bits(frames[i], kBit, 1)) == later) continue;
    std::string& f = frames[i];
    // Flips the bit, known to be wrong at this point: offset 78 is byte 9, mask 0x02.
    f[kBit / 8] = static_cast<char>(static_cast<unsigned char>(f[kBit / 8]) ^ (0x80u >> (kBit % 8)));
    // The checksum covers the changed bit, so the 3 header bytes and 3 CRC bytes are cut off and
    // the body is framed anew.
    f = station_test::RTCM3Frame(f.substr(3, f.size() - 6));
  }
}

// ---- ephemerides ----

std::string EncodeKeplerEphemeris(const std::string& raw) {
  if (raw.size() < 32 || static_cast<unsigned char>(raw[0]) != 0xAA) return "";
  const int id = static_cast<int>(LE(raw, 4, 2));
  if (id != 41 && id != 1331) return "";
  const std::size_t header = static_cast<unsigned char>(raw[3]);
  const std::size_t length = LE(raw, 8, 2);
  // 102 bytes are the 12 before the subframes plus three subframes of 30 bytes, so the reads below
  // stay inside the body.
  if (length < 102 || raw.size() < header + length) return "";
  const std::string body = raw.substr(header, length);
  const int prn = static_cast<int>(LE(body, 0, 4));
  // Subframe `s` (1-3), bit `at` of its ten 24-bit words.
  auto sf = [&body](int s, int at, int len) { return static_cast<int64_t>(Bits(body, (12 + 30 * (s - 1)) * 8 + at, len)); };
  auto split = [&sf](int s, int at) { return (sf(s, at, 8) << 24) | sf(s, at + 8, 24); };  // 32 bits over two words
  // The issue of data is split in the broadcast: its top 2 bits end the third word, its low 8
  // begin the eighth.
  const int64_t iodc = (sf(1, 70, 2) << 8) | sf(1, 168, 8);
  BitWriter b;
  // Signed values need no sign extension, as the bits go out at the width they came in. The order
  // of the puts is the message layout, so none may be moved.
  if (prn >= 1 && prn <= 32 && id == 41) {
    b.put(1019, 12), b.put(prn, 6), b.put(sf(1, 48, 10), 10), b.put(sf(1, 60, 4), 4), b.put(sf(1, 58, 2), 2);
    b.put(sf(3, 224, 14), 14), b.put(sf(2, 48, 8), 8), b.put(sf(1, 176, 16), 16), b.put(sf(1, 192, 8), 8);
    b.put(sf(1, 200, 16), 16), b.put(sf(1, 216, 22), 22), b.put(iodc, 10), b.put(sf(2, 56, 16), 16);
    b.put(sf(2, 72, 16), 16), b.put(split(2, 88), 32), b.put(sf(2, 120, 16), 16), b.put(split(2, 136), 32);
    b.put(sf(2, 168, 16), 16), b.put(split(2, 184), 32), b.put(sf(2, 216, 16), 16), b.put(sf(3, 48, 16), 16);
    b.put(split(3, 64), 32), b.put(sf(3, 96, 16), 16), b.put(split(3, 112), 32), b.put(sf(3, 144, 16), 16);
    b.put(split(3, 160), 32), b.put(sf(3, 192, 24), 24), b.put(sf(1, 160, 8), 8), b.put(sf(1, 64, 6), 6);
    b.put(sf(1, 72, 1), 1), b.put(sf(2, 232, 1), 1);
    return Frame(b);
  }
  // Both number ranges lead to 1-10: 193 and 131 each give 1. A GPS number in a log 1331 ends here
  // with an empty result.
  const int qzss = prn >= 193 && prn <= 202 ? prn - 192 : prn >= 131 && prn <= 140 ? prn - 130 : 0;
  if (qzss == 0) return "";
  // Takes the same subframe bits as 1019 in another order, starting with the clock terms.
  b.put(1044, 12), b.put(qzss, 4), b.put(sf(1, 176, 16), 16), b.put(sf(1, 192, 8), 8), b.put(sf(1, 200, 16), 16);
  b.put(sf(1, 216, 22), 22), b.put(sf(2, 48, 8), 8), b.put(sf(2, 56, 16), 16), b.put(sf(2, 72, 16), 16);
  b.put(split(2, 88), 32), b.put(sf(2, 120, 16), 16), b.put(split(2, 136), 32), b.put(sf(2, 168, 16), 16);
  b.put(split(2, 184), 32), b.put(sf(2, 216, 16), 16), b.put(sf(3, 48, 16), 16), b.put(split(3, 64), 32);
  b.put(sf(3, 96, 16), 16), b.put(split(3, 112), 32), b.put(sf(3, 144, 16), 16), b.put(split(3, 160), 32);
  b.put(sf(3, 192, 24), 24), b.put(sf(3, 224, 14), 14), b.put(sf(1, 58, 2), 2), b.put(sf(1, 48, 10), 10);
  b.put(sf(1, 60, 4), 4), b.put(sf(1, 64, 6), 6), b.put(sf(1, 160, 8), 8), b.put(iodc, 10), b.put(sf(2, 232, 1), 1);
  return Frame(b);
}

std::string EncodeGlonassEphemeris(const std::string& raw) {
  if (raw.size() < 32 || static_cast<unsigned char>(raw[0]) != 0xAA || LE(raw, 4, 2) != 792) return "";
  const std::size_t header = static_cast<unsigned char>(raw[3]);
  const std::size_t length = LE(raw, 8, 2);
  if (length < 20 || raw.size() < header + length) return "";
  const std::string body = raw.substr(header, length);
  // The log stores the slot plus 37 and the channel plus 7, so both are brought back before their
  // ranges are checked.
  const int slot = static_cast<int>(LE(body, 0, 2)) - 37, channel = static_cast<int>(LE(body, 2, 2)) - 7;
  if (slot < 1 || slot > 24 || channel < -7 || channel > 6) return "";
  // Strings 1-4 by their number (bits 4-7 of each 88-bit record).
  int at[5] = {-1, -1, -1, -1, -1};
  const uint32_t count = LE(body, 16, 4);
  // Records are 12 bytes after a 20-byte start; one cut off by the end of the body is ignored. If
  // a string number comes twice, the later one is used.
  for (uint32_t i = 0; i < count && 20 + 12 * (i + 1) <= body.size(); ++i) {
    const int bit = static_cast<int>(20 + 12 * i) * 8;
    const int m = static_cast<int>(Bits(body, bit + 4, 4));
    if (m >= 1 && m <= 4) at[m] = bit;
  }
  for (int m = 1; m <= 4; ++m)
    if (at[m] < 0) return "";
  auto s = [&body, &at](int m, int bit, int len) { return static_cast<int64_t>(Bits(body, at[m] + bit, len)); };
  // The day of t_b within the four-year period, on the Moscow calendar:
  // the reference time is t_b's moment in GPS time.
  const double gps = kGpsEpoch + LE(body, 8, 4) * kWeek + LE(body, 12, 4) / 1000.0;
  const double tb = static_cast<double>(s(2, 12, 7)) * 900.0;
  constexpr double k1996 = 820454400.0, kGpsUtc = 18.0;  // the period that began 1996-01-01; the day is what counts
  // Goes to UTC, then to Moscow time, and takes off the time of day t_b, which leaves a Moscow
  // midnight; rounding absorbs small offsets. Day 0 is sent as 1, and day 1461, four years on, is
  // 1 again.
  const long day = std::lround((gps - kGpsUtc + 3 * 3600.0 - tb - k1996) / 86400.0);
  BitWriter b;
  b.put(1020, 12), b.put(slot, 6), b.put(channel + 7, 5), b.put(0, 1), b.put(0, 1);  // no almanac health
  b.put(s(1, 10, 2), 2), b.put(s(1, 12, 12), 12), b.put(s(2, 8, 1), 1), b.put(s(2, 11, 1), 1), b.put(s(2, 12, 7), 7);
  // Strings 1 to 3 carry one axis each at the same bit positions; the message wants velocity,
  // position and acceleration, in that order.
  for (int m = 1; m <= 3; ++m) b.put(s(m, 24, 24), 24), b.put(s(m, 53, 27), 27), b.put(s(m, 48, 5), 5);
  b.put(s(3, 8, 1), 1), b.put(s(3, 9, 11), 11), b.put(s(3, 21, 2), 2), b.put(s(3, 23, 1), 1);
  b.put(s(4, 8, 22), 22), b.put(s(4, 30, 5), 5), b.put(s(4, 35, 5), 5), b.put(s(4, 54, 1), 1), b.put(s(4, 55, 4), 4);
  b.put(day >= 0 ? day % 1461 + 1 : 0, 11), b.put(s(4, 78, 2), 2);
  // The leading 0 says that the additional data is not available, so the zeros after it are filler
  // that keeps the message at its fixed length.
  b.put(0, 1), b.put(0, 11), b.put(0, 32), b.put(0, 5), b.put(0, 22), b.put(0, 1), b.put(0, 7);  // no string 5
  return Frame(b);
}

std::string EncodeStationPosition(int stationId, const double ecef[3], bool withHeight) {
  BitWriter b;
  b.put(withHeight ? 1006 : 1005, 12), b.put(stationId, 12), b.put(0, 6), b.put(1, 1), b.put(1, 1), b.put(0, 1), b.put(0, 1);
  // Coordinates are sent in 0.1 mm, so 4027893.1234 m becomes 40278931234. The signed 38 bits
  // reach about 13744 km, well beyond the Earth's surface.
  b.put(std::llround(ecef[0] * 1e4), 38), b.put(0, 1), b.put(0, 1);
  b.put(std::llround(ecef[1] * 1e4), 38), b.put(0, 2);
  b.put(std::llround(ecef[2] * 1e4), 38);
  if (withHeight) b.put(0, 16);  // the antenna height: the position is the antenna's
  return Frame(b);
}

}  // namespace board_sim
