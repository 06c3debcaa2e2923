/*
 * Unpacks the body of a compressed range log into Satellites, keyed by satellite number with one
 * channel per signal slot. The constructor copies the frame and runs decode(), which walks the
 * fixed-size records behind a four-byte count. ReadRecord extracts the bit fields, FindSignal and
 * GlonassChannel supply the carrier frequency, and UnrollAdr uses it to restore the full phase. A
 * record without a known frequency is skipped; a body that ends early gives Decode_BadFrame, with
 * the channels read so far left in place.
 */
#include "GNSS_RANGECMPB.h"

#include <cmath>
#include <string>

#include "GNSS_NovatelPayload.h"

namespace Vandra_Module {

namespace {

constexpr double kLight = 299792458.0;
constexpr double kRoll = 8388608.0;  // ADR rollover of the compressed record, 2^23 cycles

constexpr double L1 = 1575.42e6, L2 = 1227.60e6, L5 = 1176.45e6, E5b = 1207.14e6, B1 = 1561.098e6,
                 B3 = 1268.52e6;

// Several signal types of a system can share a slot; if a satellite reports two of them, the later
// record overwrites the earlier.
struct Row {
  int system;
  int signalType;
  GNSS_RANGECMPB::Signal signal;
};

const Row kSignals[] = {
    {0, 0, {0, L1, 0}},        {0, 5, {1, L2, 0}},        {0, 9, {1, L2, 0}},   {0, 17, {2, L2, 0}},
    {0, 2, {3, L5, 0}},        {1, 0, {0, 1602e6, 562.5e3}}, {1, 1, {1, 1246e6, 437.5e3}},
    {1, 5, {1, 1246e6, 437.5e3}}, {3, 1, {0, L1, 0}},     {3, 2, {0, L1, 0}},   {3, 17, {1, E5b, 0}},
    {3, 12, {2, L5, 0}},       {4, 0, {0, B1, 0}},        {4, 3, {0, B1, 0}},   {4, 5, {1, E5b, 0}},
    {4, 17, {1, E5b, 0}},      {4, 2, {2, B3, 0}},        {4, 14, {2, B3, 0}},  {4, 8, {3, L1, 0}},
    {4, 12, {4, L5, 0}},       {5, 0, {0, L1, 0}},        {5, 17, {1, L2, 0}},  {5, 14, {2, L5, 0}},
};

// Frequency channel of GLONASS slots 1 to 24 (unified numbers 38 to 61).
const int kGlonassChannel[24] = {1, -4, 5, 6, 1, -4, 5, 6, -2, -7, 0, -1, -2, -7, 0, -1, 4, -3, 3, 2, 4, -3, 3, 2};

}  // namespace

const GNSS_RANGECMPB::Signal* GNSS_RANGECMPB::FindSignal(int system, int signalType) {
  for (const Row& row : kSignals)
    if (row.system == system && row.signalType == signalType) return &row.signal;
  return nullptr;
}

bool GNSS_RANGECMPB::GlonassChannel(int number, int& k) {
  if (number < 38 || number > 61) return false;
  // Number 39 is slot 2, index 1, channel -4. On failure k is left as it was.
  k = kGlonassChannel[number - 38];
  return true;
}

GNSS_RANGECMPB::GNSS_RANGECMPB(const GNSS_NovatelMessage& framed) : GNSS_NovatelMessage(framed) {
  valid = decode() == Decode_Complete;
}

GNSS_RANGECMPB::Record GNSS_RANGECMPB::ReadRecord(const unsigned char* record) {
  auto u8 = [record](size_t offset) { return static_cast<unsigned>(record[offset]); };
  // Assembled byte by byte, so neither alignment nor the host's byte order matters.
  auto u32 = [record](size_t offset) {
    return static_cast<uint32_t>(record[offset]) | static_cast<uint32_t>(record[offset + 1]) << 8 |
           static_cast<uint32_t>(record[offset + 2]) << 16 | static_cast<uint32_t>(record[offset + 3]) << 24;
  };
  Record r;
  r.status = u32(0);
  r.trackingState = static_cast<int>(r.status & 0x1F);
  r.system = static_cast<int>((r.status >> 16) & 7);
  r.signalType = static_cast<int>((r.status >> 21) & 0x1F);
  // 28-bit two's complement: bit 27 is the sign.
  const uint32_t dopplerBits = u32(4) & 0x0FFFFFFF;
  // 0x0FFFFF00 has the sign bit set and becomes -256, a Doppler of -1.0 after the division.
  const int32_t dopplerCount = (dopplerBits & 0x08000000) ? static_cast<int32_t>(dopplerBits) - 0x10000000
                                                          : static_cast<int32_t>(dopplerBits);
  r.doppler = dopplerCount / 256.0;
  // A 36-bit count: the high half of byte 7 holds its lowest four bits, the low half belongs to
  // the Doppler. A word of 8 and a nibble of 8 give 136 / 128 = 1.0625. The 64-bit cast keeps the
  // product from wrapping.
  r.pseudorange = (static_cast<uint64_t>(u32(8)) * 16 + (u8(7) >> 4)) / 128.0;
  // Read as unsigned: a negative count comes out 2^24 cycles too high, exactly two rollovers,
  // which UnrollAdr removes again.
  r.adr = u32(12) / 256.0;
  r.prn = static_cast<int>(u8(17));
  r.lockTime = u32(18) & 0x1FFFFF;
  r.parityKnown = ((r.status >> 11) & 1) != 0;
  // Five bits plus 20, so the result lies between 20 and 51.
  r.cn0 = static_cast<int>(((u8(20) | u8(21) << 8) >> 5) & 0x1F) + 20;
  return r;
}

double GNSS_RANGECMPB::UnrollAdr(double adr, double pseudorange, double wavelength) {
  // The ADR runs opposite to the range, so range in cycles plus ADR is close to a whole number of
  // rollovers. For 120000000 cycles and an ADR of -2559488 the sum is 14 rollovers, and the result
  // is -120000000.
  double rolls = (pseudorange / wavelength + adr) / kRoll;
  // Rounds to the nearest whole number, for either sign.
  rolls = std::trunc(rolls > 0 ? rolls + 0.5 : rolls - 0.5);
  return adr - kRoll * rolls;
}

int GNSS_RANGECMPB::decode() {
  Satellites.clear();
  Vandra::BinaryDecoder in = GNSS_NovatelPayload(*this);
  const int32_t count = in.Decode_Int();
  if (in.overrun) return Decode_BadFrame;
  const std::string& body = in.buffer;
  // A count of zero or less reads no record and still completes with no satellites.
  for (int32_t i = 0; i < count; ++i) {
    const size_t at = 4 + RecordSize * static_cast<size_t>(i);
    if (body.size() < at + RecordSize) return Decode_BadFrame;  // complete records only
    const Record r = ReadRecord(reinterpret_cast<const unsigned char*>(body.data()) + at);
    const int system = r.system;
    int number = r.prn;

    // Offsets keep the systems apart in one map: system 3 moves to 71-106, and 193-202 of system 5
    // to 213-222. Otherwise satellite 5 of system 3 would share an entry with satellite 5 of
    // system 0.
    if (system == 3 && number >= 1 && number <= 36) number += 70;
    if (system == 5 && number >= 193 && number <= 202) number += 20;
    // The station's board numbers BeiDou 141-203 already; a board that sends
    // the bare 1-63 would otherwise overwrite GPS satellites of those keys.
    if (system == 4 && number >= 1 && number <= 63) number += 140;

    const Signal* signal = FindSignal(system, r.signalType);
    if (signal == nullptr) continue;
    double frequency = signal->frequency;
    if (system == 1) {
      int k = 0;
      // Without its frequency channel a GLONASS phase cannot be corrected.
      if (!GlonassChannel(number, k)) continue;
      // Number 38 has channel 1, so its slot 0 carrier is 1602 MHz + 0.5625 MHz.
      frequency += k * signal->channelStep;
    }
    const double corrected = UnrollAdr(r.adr, r.pseudorange, kLight / frequency);

    // Looked up only after the skips above, so an unusable record creates no empty satellite.
    SatelInfo& sat = Satellites[number];
    sat.PRN = static_cast<uint8_t>(number);
    ChannelInfo& channel = sat.Channels[signal->slot];
    channel.Pseudorange = r.pseudorange;
    // Negated so that the phase grows with the pseudorange.
    channel.CarrierPhase = -corrected;
    channel.CN0 = r.cn0;
    channel.LockTime = r.lockTime / 32.0;
    channel.Doppler = r.doppler;
    channel.HalfCycleUnknown = !r.parityKnown;
    channel.Valid = true;
  }
  return Decode_Complete;
}

}  // namespace Vandra_Module
