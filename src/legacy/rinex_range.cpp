#include "rinex_range.h"

#include <cstring>

#include "GNSS_RANGECMPB.h"
#include "legacy_bytes.h"

using Vandra_Module::GNSS_RANGECMPB;

namespace {

constexpr double kLight = 299792458.0;
constexpr double L1 = 1575.42e6, L2 = 1227.60e6, L5 = 1176.45e6, E5b = 1207.14e6, B1I = 1561.098e6,
                 B3I = 1268.52e6, G1 = 1602e6, G1Step = 562.5e3, G2 = 1246e6, G2Step = 437.5e3;

constexpr uint16_t kRangeLog = 140;
constexpr uint32_t kMaxMessageLength = 8192;
constexpr int32_t kMaxRecords = 256;

// Slot of a signal type within its system, -1 for a signal without one.
int SlotOf(int system, int signalType) {
  switch (system) {
    case 0:  // GPS
      switch (signalType) {
        case 0: return 0;
        case 5: case 9: return 1;
        case 2: return 2;
        case 17: return 3;
      }
      return -1;
    case 1:  // GLONASS
      switch (signalType) {
        case 0: return 0;
        case 1: case 5: return 1;
      }
      return -1;
    case 3:  // Galileo
      switch (signalType) {
        case 1: case 2: return 0;
        case 17: return 1;
        case 12: return 2;
      }
      return -1;
    case 4:  // BeiDou
      switch (signalType) {
        case 0: case 3: return 0;
        case 5: case 17: return 1;
        case 2: case 14: return 2;
        case 8: return 4;
        case 12: return 5;
      }
      return -1;
    case 5:  // QZSS
      switch (signalType) {
        case 0: return 0;
        case 17: return 1;
        case 14: return 2;
      }
      return -1;
  }
  return -1;
}

// Carrier frequency in Hz, 0 for none.
double Frequency(int id, int slot) {
  if (id >= 0 && id <= 37) {  // GPS; ids 0 and 33-37 take the GPS carriers too
    static const double f[kLegacySlots] = {L1, L2, L5, L2, 0, 0};
    return f[slot];
  }
  if (id >= 38 && id <= 63) {  // GLONASS
    int k = 0;
    if (!GNSS_RANGECMPB::GlonassChannel(id, k)) return 0;  // 62, 63: channel unknown
    return slot == 0 ? G1 + k * G1Step : slot == 1 ? G2 + k * G2Step : 0;
  }
  if (id >= 71 && id <= 106) {  // Galileo
    static const double f[kLegacySlots] = {L1, E5b, L5, 0, 0, 0};
    return f[slot];
  }
  if (id >= 141 && id <= 203) {  // BeiDou
    static const double f[kLegacySlots] = {B1I, E5b, B3I, 0, L1, L5};
    return f[slot];
  }
  if ((id >= 131 && id <= 140) || (id >= 213 && id <= 222)) {  // QZSS: L1, L2C, L5
    static const double f[kLegacySlots] = {L1, L2, L5, 0, 0, 0};
    return f[slot];
  }
  return 0;
}

}  // namespace

int LegacySatelliteId(int system, int prn) {
  switch (system) {
    case 0: return prn >= 0 && prn <= 37 ? prn : -1;
    case 1: return prn >= 38 && prn <= 63 ? prn : -1;
    case 3: return prn >= 1 && prn <= 36 ? prn + 70 : -1;
    case 4: return prn >= 141 && prn <= 203 ? prn : -1;
    case 5:
      if (prn >= 193 && prn <= 202) return prn + 20;
      return prn >= 131 && prn <= 140 ? prn : -1;
  }
  return -1;
}

double LegacyWavelength(int id, int slot) {
  if (slot < 0 || slot >= kLegacySlots) return 0;
  const double f = Frequency(id, slot);
  return f > 0 ? kLight / f : 0;
}

void CEpoch_Init(CEpoch* epoch) {
  epoch->iSatNum = 0;
  epoch->dTime = 0;
  std::memset(epoch->cSatId, 0, sizeof epoch->cSatId);
  for (int slot = 0; slot < 3; ++slot) {
    std::memset(epoch->dPseudorange[slot], 0, sizeof epoch->dPseudorange[slot]);
    std::memset(epoch->dPhase[slot], 0, sizeof epoch->dPhase[slot]);
    std::memset(epoch->cCn0[slot], 0, sizeof epoch->cCn0[slot]);
    std::memset(epoch->iLockTime[slot], 0, sizeof epoch->iLockTime[slot]);
    std::memset(epoch->dDoppler[slot], 0, sizeof epoch->dDoppler[slot]);
  }
}

int bFindObsIndex(CEpoch* epoch, uint8_t id, uint32_t status, int* row, int* slot) {
  // Id 0 marks a free row, so no row can hold it: searching for it would find
  // a free row and leave its values to the next satellite that takes it.
  int found = -1;
  bool isNew = false;
  for (int i = 0; id != 0 && i < kEpochRows && found < 0; ++i)
    if (epoch->cSatId[i] == id) found = i;
  for (int i = 0; id != 0 && i < kEpochRows && found < 0; ++i) {
    if (epoch->cSatId[i] == 0) {
      found = i;
      isNew = true;
      epoch->cSatId[i] = id;
    }
  }
  const int system = static_cast<int>((status >> 16) & 7);
  const int tracking = static_cast<int>(status & 0x1F);
  const int s = SlotOf(system, static_cast<int>((status >> 21) & 0x1F));
  if (s < 0 || (tracking != 4 && tracking != 11) || found < 0) {
    if (isNew) epoch->cSatId[found] = 0;  // a rejected observation leaves the list as it was
    return 0;
  }
  if (isNew) ++epoch->iSatNum;
  *row = found;
  *slot = s;
  return 1;
}

int DecodeNovatelRange(const uint8_t* frame, uint16_t frameLength, CEpoch* epoch, uint16_t* decoded) {
  *decoded = 1;
  CEpoch_Init(epoch);
  if (frameLength < 6) return 0;
  epoch->wMsgId = LeU16(frame + 4);
  const uint32_t header = frame[3];
  if (frameLength < 20 || frameLength < header + 4) return 0;  // no room for the fixed fields and N

  const int week = LeU16(frame + 14);
  const uint32_t milliseconds = LeU32(frame + 16);
  const uint32_t messageLength = LeU16(frame + 8);
  const int32_t records = static_cast<int32_t>(LeU32(frame + header));
  const double t = milliseconds / 1000.0;
  if (messageLength > kMaxMessageLength || records < 0 || records > kMaxRecords || t < 0 || t > 604800) return 0;
  epoch->dTime = t;
  epoch->iWeek = week;
  if (epoch->wMsgId != kRangeLog) return 1;  // log 631 and others: a valid header, no rows

  // Records are read only where both the header's message length and the
  // caller's frame hold them.
  uint32_t body = frameLength - header;
  if (messageLength < body) body = messageLength;
  const uint8_t* first = frame + header + 4;
  for (int32_t r = 0; r < records; ++r) {
    if (4 + GNSS_RANGECMPB::RecordSize * static_cast<uint32_t>(r + 1) > body) break;
    const GNSS_RANGECMPB::Record rec = GNSS_RANGECMPB::ReadRecord(first + GNSS_RANGECMPB::RecordSize * r);
    const int id = LegacySatelliteId(rec.system, rec.prn);
    if (id < 0) continue;
    int row = 0, slot = 0;
    if (!bFindObsIndex(epoch, static_cast<uint8_t>(id), rec.status, &row, &slot)) continue;
    const double wavelength = LegacyWavelength(id, slot);
    // Without a known carrier the phase is kept as the record holds it.
    const double adr = wavelength > 0 ? GNSS_RANGECMPB::UnrollAdr(rec.adr, rec.pseudorange, wavelength) : rec.adr;
    epoch->dPseudorange[slot][row] = rec.pseudorange;
    epoch->dPhase[slot][row] = -adr;
    epoch->cCn0[slot][row] = static_cast<uint8_t>(rec.cn0);
    epoch->iLockTime[slot][row] = static_cast<int>(rec.lockTime >> 5);
    epoch->dDoppler[slot][row] = rec.doppler;
  }
  return 1;
}
