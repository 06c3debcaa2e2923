/*
 * Checks framed GPS, QZSS, GLONASS and Galileo ephemeris logs and maps what the GNSS module's
 * decoders read from them into the writer's fixed records. Each decoder first has LegacyLogBody
 * find the body and its usable size, then tests the log id, decodes, copies the fields and sets
 * the status to 1 last, so a status of 1 means a filled record. The GLONASS decoder also updates
 * the shared leap seconds. The rest are text and accuracy helpers that keep no state.
 */
#include "rinex_ephemeris.h"

#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>

#include "GNSS_GALRAWEPHEM.h"
#include "GNSS_GLORAWEPHEM.h"
#include "GNSS_RAWEPHEM.h"
#include "legacy_bytes.h"
#include "record_store.h"

using Vandra_Module::GNSS_GALRAWEPHEM;
using Vandra_Module::GNSS_GLORAWEPHEM;
using Vandra_Module::GNSS_RAWEPHEM;

std::atomic<int32_t> m_gps_leap_seconds{18};

namespace {

constexpr uint16_t kGpsLog = 41;
constexpr uint16_t kQzssLog = 1331;
constexpr uint16_t kGloLog = 792;
constexpr uint16_t kGalLog = 1122;

constexpr uint32_t kSubframesOffset = 12;  // after satellite number, week and seconds
constexpr uint32_t kWordBytes = 3;
constexpr uint32_t kSubframeWords = 10;
constexpr uint32_t kDataWords = 8;  // words 3-10; TLM and HOW are dropped
// 12 + 3 x 10 x 3 = 102 bytes: the leading fields and three whole subframes.
constexpr uint32_t kGpsBodyBytes = kSubframesOffset + 3 * kSubframeWords * kWordBytes;

// Highest slot whose reference time is moved to UTC (slot field 249).
constexpr uint16_t kLastGlonassSlot = 212;

// Takes the number at its full 32 bits, before it is narrowed to bPrn; the highest accepted value,
// 202, still fits a byte.
bool IsGpsOrQzss(uint32_t prn) { return (prn >= 1 && prn <= 32) || (prn >= 131 && prn <= 202); }

}  // namespace

// Each length test covers just the bytes read after it: 6 bytes reach the message id, 10 the body
// length. A frame of 6 to 9 bytes therefore fails but still sets *id. With a 28-byte header and
// 100 bytes held, 72 remain; a header that announces 60 gives a size of 60, and one that announces
// 90 gives 72.
int LegacyLogBody(const uint8_t* frame, uint16_t length, uint16_t* id, const uint8_t** body, uint32_t* size) {
  if (frame == nullptr || length < 3 || frame[0] != 0xAA || frame[1] != 0x44 || frame[2] != 0x12) return 0;
  if (length < 6) return 0;
  *id = static_cast<uint16_t>(frame[4] | frame[5] << 8);
  if (length < 10) return 0;
  const uint32_t header = frame[3];
  const uint32_t messageLength = static_cast<uint32_t>(frame[8] | frame[9] << 8);
  *body = frame + (header < length ? header : length);
  *size = header < length ? length - header : 0;
  if (messageLength < *size) *size = messageLength;
  return 1;
}

void vConvertFromHex(CEphemeris* out, const uint8_t* words) {
  // The module's decoder reads whole subframes: put back empty TLM and HOW
  // words in front of each subframe's eight data words.
  uint8_t subframes[3 * kSubframeWords * kWordBytes] = {};
  // Each round moves 24 bytes. For the second subframe (s = 1) they go from offset 24 of the
  // packed words to offset (10 + 2) x 3 = 36, leaving the six bytes at 30 to 35 zero.
  for (uint32_t s = 0; s < 3; ++s) {
    std::memcpy(subframes + (s * kSubframeWords + 2) * kWordBytes, words + s * kDataWords * kWordBytes,
                kDataWords * kWordBytes);
  }
  GNSS_RAWEPHEM eph;
  eph.DecodeSubframes(subframes);
  out->bHealthy = eph.Healthy ? 1 : 0;
  out->bHealth = eph.Health;
  // dAlpha and dBeta are not written here; the cleared flag marks them as holding no broadcast
  // values.
  out->bIonoValid = 0;
  out->wIodc = eph.IODC;
  out->wUra = eph.URA;
  out->wWeek = eph.Week;
  out->iIode = eph.IODE;
  out->iToe = eph.ToeSeconds;
  out->dToe = eph.Toe;
  out->dToc = eph.Toc;
  out->dAf2 = eph.Af2;
  out->dAf1 = eph.Af1;
  out->dAf0 = eph.Af0;
  CopyLegacyOrbit(eph, out);
  out->dTgd = eph.TGD;
  out->dTgd2 = 0;
}

int DecodeNovatelGpsEphemeris(const uint8_t* frame, uint16_t length, CEphemeris* out, uint16_t* status,
                              RecordConfigPara* /*rec*/) {
  *status = 0;
  const uint8_t* body = nullptr;
  uint32_t size = 0;
  if (!LegacyLogBody(frame, length, &out->wMsgId, &body, &size)) return 0;
  const uint16_t id = out->wMsgId;
  if (id != kGpsLog && id != kQzssLog) return 1;
  if (size < 4) return 0;
  const uint32_t prn = LeU32(body);
  if (!IsGpsOrQzss(prn)) return 0;
  // Set before the length check, so a log rejected as too short still leaves its satellite number
  // in the record.
  out->bPrn = static_cast<uint8_t>(prn);
  if (size < kGpsBodyBytes) return 0;

  uint8_t words[3 * kDataWords * kWordBytes];
  // Drops the first two words (6 bytes) of each 30-byte subframe, which gives the packed 72-byte
  // form vConvertFromHex expects.
  for (uint32_t s = 0; s < 3; ++s) {
    const uint8_t* subframe = body + kSubframesOffset + s * kSubframeWords * kWordBytes;
    std::memcpy(words + s * kDataWords * kWordBytes, subframe + 2 * kWordBytes, kDataWords * kWordBytes);
  }
  out->wSize = 0;
  vConvertFromHex(out, words);
  *status = 1;
  return 1;
}

int DecodeNovatelGlonassEphemeris(const uint8_t* frame, uint16_t length, CGloEphemeris* out, uint16_t* status) {
  *status = 0;
  const uint8_t* body = nullptr;
  uint32_t size = 0;
  if (!LegacyLogBody(frame, length, &out->wMsgId, &body, &size)) return 0;
  const uint16_t id = out->wMsgId;
  if (id != kGloLog) return 1;  // 723 and others: no record

  GNSS_GLORAWEPHEM eph;
  // The string is built with an explicit size, so zero bytes inside the body do not end it early.
  if (eph.DecodeBody(std::string(reinterpret_cast<const char*>(body), size)) != 1) {
    // Only the slot is reset on a rejected log; the other fields keep their earlier values, so a
    // reader has to test wSlot or the status first.
    out->wSlot = 0;
    return 0;
  }
  out->wSlot = eph.Slot;
  out->sFreq = eph.FrequencyChannel;
  out->wWeek = eph.Week;
  out->dSeconds = eph.Time;
  out->iTb = eph.Tb;
  out->iHealth = eph.Health;
  out->dPos[0] = eph.PositionX;
  out->dPos[1] = eph.PositionY;
  out->dPos[2] = eph.PositionZ;
  out->dVel[0] = eph.VelocityX;
  out->dVel[1] = eph.VelocityY;
  out->dVel[2] = eph.VelocityZ;
  out->dAcc[0] = eph.AccelerationX;
  out->dAcc[1] = eph.AccelerationY;
  out->dAcc[2] = eph.AccelerationZ;
  out->dTauN = eph.TauN;
  out->dDeltaTauN = eph.DeltaTauN;
  out->dGammaN = eph.GammaN;
  out->iTk = eph.Tk;
  out->iEn = eph.Age;
  *status = 1;
  // The module moved the reference time by the difference between GPS time
  // and tb's Moscow time: the leap seconds, as this satellite sees them.
  if (eph.Slot <= kLastGlonassSlot) m_gps_leap_seconds = eph.TimeCorrection;
  return 1;
}

int DecodeNovatelGalileoEphemeris(const uint8_t* frame, uint16_t length, CGalEphemeris* out, uint16_t* status) {
  *status = 0;
  uint16_t id = 0;
  const uint8_t* body = nullptr;
  uint32_t size = 0;
  if (!LegacyLogBody(frame, length, &id, &body, &size)) return 0;
  if (id != kGalLog) return 1;

  GNSS_GALRAWEPHEM eph;
  if (eph.DecodeBody(std::string(reinterpret_cast<const char*>(body), size)) != 1) return 0;
  out->dwSatId = eph.SatId;
  out->dwFNavReceived = eph.FNAVReceived ? 1 : 0;
  out->dwINavReceived = eph.INAVReceived ? 1 : 0;
  out->bE1BHealth = eph.E1BHealth;
  out->bE5aHealth = eph.E5aHealth;
  out->bE5bHealth = eph.E5bHealth;
  out->bE1BDvs = eph.E1BDVS;
  out->bE5aDvs = eph.E5aDVS;
  out->bE5bDvs = eph.E5bDVS;
  out->bSisa = eph.SISA;
  // Copied straight from the body: it follows three 4-byte fields and seven single bytes, 12 + 7 =
  // 19. The read has to stay behind the DecodeBody check, which rejects shorter bodies.
  out->bReserved = body[19];
  out->dwIodNav = eph.IODNav;
  out->dwToe = eph.Toe;
  CopyLegacyOrbit(eph, out);
  out->dwFNavToc = eph.FNAVToc;
  out->dFNavAf0 = eph.FNAVAf0;
  out->dFNavAf1 = eph.FNAVAf1;
  out->dFNavAf2 = eph.FNAVAf2;
  out->dwINavToc = eph.INAVToc;
  out->dINavAf0 = eph.INAVAf0;
  out->dINavAf1 = eph.INAVAf1;
  out->dINavAf2 = eph.INAVAf2;
  out->dBgdE1E5a = eph.BGD_E1E5a;
  out->dBgdE1E5b = eph.BGD_E1E5b;
  *status = 1;
  return 1;
}

// Four linear ranges with growing steps that meet at their limits: 49 gives 0.49, 50 gives 0.50,
// 75 gives 1.0, 100 gives 2.0 and 125 gives 2.0 + 25 x 0.16 = 6.0. A caller has to handle the
// negative result before using it as an accuracy.
double GetSisaMeter(uint8_t sisa) {
  if (sisa < 50) return sisa * 0.01;
  if (sisa < 75) return 0.5 + (sisa - 50) * 0.02;
  if (sisa < 100) return 1.0 + (sisa - 75) * 0.04;
  if (sisa <= 125) return 2.0 + (sisa - 100) * 0.16;
  return -1.0;
}

// Only compares; storing the new line in the slot is left to the caller. A missing slot counts as
// different. An empty line compares over no characters and counts as unchanged, and so does a line
// that is merely the beginning of the slot's text.
int UpdatEphembStaticTable(const char* line, const char* slot) {
  if (line == nullptr) return 0;
  if (slot == nullptr) return 1;
  // The cap keeps the comparison within the slot even when the line is longer or the slot is not
  // terminated.
  const size_t n = strnlen(line, kEphTextSize);
  return std::strncmp(slot, line, n) != 0 ? 1 : 0;
}

void stre2d(char* s) {
  if (s == nullptr) return;
  // Worked in place: any length is fine, no copy to overflow.
  for (; *s != '\0'; ++s) {
    // "1.5e-03" becomes "1.5D-03", while an E inside a word stays because no sign follows it.
    // Reading s[1] reaches the terminator at most.
    if ((s[0] == 'E' || s[0] == 'e') && (s[1] == '+' || s[1] == '-')) s[0] = 'D';
  }
}

void strd2e(char* s) {
  if (s == nullptr) return;
  for (size_t i = 0; s[i] != '\0' && s[i] != '\r' && s[i] != '\n'; ++i) {
    // A D in first place has no character before it to test, so it is never an exponent.
    if (s[i] != 'D' || i == 0) continue;
    const unsigned char before = static_cast<unsigned char>(s[i - 1]);
    const unsigned char after = static_cast<unsigned char>(s[i + 1]);
    // "1.5D-03" and "1.5D03" are converted; the D of "BDS" stays because no digit stands before
    // it. The casts to unsigned char above are needed because isdigit is undefined for negative
    // values.
    if (std::isdigit(before) && (after == '+' || after == '-' || std::isdigit(after))) s[i] = 'E';
  }
}
