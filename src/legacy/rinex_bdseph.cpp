/*
 * Turns a framed log 412 into a CEphemeris in three steps: check the frame, unpack its words, then
 * decode them by the satellite's layout. DecodeCompassEphemeris checks the frame and satellite
 * number, bDecodeCompassMsg412 picks the GEO or the IGSO/MEO layout, and both layouts run through
 * DecodeAndSave into save_eph. The lower steps return 1 even when save_eph refuses the values, so
 * wSize is what tells the entry point whether a record was stored.
 */
#include "rinex_bdseph.h"

#include <cmath>

#include "legacy_bytes.h"

using Vandra_Module::GNSS_BD2RAWEPHEM;

namespace {

constexpr uint16_t kBdsLog = 412;
constexpr uint32_t kWordsOffset = 12;  // after satellite number and 8 unread bytes
// 12 + 100 x 4 = 412 bytes; that this equals the log id is a coincidence.
constexpr uint32_t kBodyBytes = kWordsOffset + 100 * 4;
constexpr uint16_t kBdsRecordSize = 264;
// Below this sqrt(A) (m^1/2) an ephemeris flagged healthy is taken as noise.
constexpr double kMinSqrtA = 2588;

// The module's decoder of one layout fills a working ephemeris; save_eph
// takes what it finds plausible.
int DecodeAndSave(CEphemeris* out, CCompassWords& words, uint8_t prn,
                  void (GNSS_BD2RAWEPHEM::*layout)(unsigned int (*)[10], int)) {
  GNSS_BD2RAWEPHEM eph;
  (eph.*layout)(words.w, prn);
  eph.PRN = prn;
  save_eph(out, eph);
  return 1;
}

}  // namespace

int DecodeCompassEphemeris(const uint8_t* frame, uint16_t length, CEphemeris* out, uint16_t* status) {
  *status = 0;
  const uint8_t* body = nullptr;
  uint32_t size = 0;
  if (!LegacyLogBody(frame, length, &out->wMsgId, &body, &size)) return 0;
  if (out->wMsgId != kBdsLog) return 1;
  if (size < 4) return 0;
  const uint32_t prn = LeU32(body);
  // Checked on the full 32 bits before the cast below, which would turn 257 into satellite 1.
  if (prn < 1 || prn > 62) return 0;
  out->bPrn = static_cast<uint8_t>(prn);
  if (size < kBodyBytes) return 0;
  // wSize marks a stored BDS record: clear it so that only this log's can.
  out->wSize = 0;
  bDecodeCompassMsg412(out, static_cast<uint8_t>(prn), body + kWordsOffset);
  if (out->wSize == kBdsRecordSize) *status = 1;
  return 1;
}

int bDecodeCompassMsg412(CEphemeris* out, uint8_t prn, const uint8_t* words) {
  CCompassWords w;
  GNSS_BD2RAWEPHEM::ReadWords(words, w.w);
  return GNSS_BD2RAWEPHEM::IsGeo(prn) ? decode_GEO_eph(out, w, prn) : decode_IGSO_MEO_eph(out, w, prn);
}

int decode_IGSO_MEO_eph(CEphemeris* out, CCompassWords words, uint8_t prn) {
  return DecodeAndSave(out, words, prn, &GNSS_BD2RAWEPHEM::decode_IGSO_MEO_eph);
}

int decode_GEO_eph(CEphemeris* out, CCompassWords words, uint8_t prn) {
  return DecodeAndSave(out, words, prn, &GNSS_BD2RAWEPHEM::decode_GEO_eph);
}

int save_eph(CEphemeris* out, const GNSS_BD2RAWEPHEM& eph) {
  // An ephemeris flagged unhealthy (SatH1 not 0) is stored whatever its sqrt(A). This test comes
  // before the first write, so a refusal leaves wSize at the 0 the caller put there.
  if (eph.SatH1 == 0 && eph.SqrtA < kMinSqrtA) return 0;
  out->wSize = kBdsRecordSize;
  out->wMsgId = kBdsLog;
  out->bHealthy = 1;
  out->bPrn = eph.PRN;
  out->bHealth = eph.SatH1;
  out->wWeek = static_cast<uint16_t>(eph.WN);
  out->dToc = eph.Toc;
  out->dToe = std::trunc(eph.Toe);
  out->dAf0 = eph.A0;
  out->dAf1 = eph.A1;
  out->dAf2 = eph.A2;
  CopyLegacyOrbit(eph, out);
  out->dTgd = eph.TGD1;
  out->dTgd2 = eph.TGD2;
  // Without broadcast values bIonoValid and both arrays keep their old content, so the record has
  // to be cleared beforehand.
  if (eph.HasIonosphere) {
    out->bIonoValid = 1;
    const double alpha[4] = {eph.Alpha0, eph.Alpha1, eph.Alpha2, eph.Alpha3};
    const double beta[4] = {eph.Beta0, eph.Beta1, eph.Beta2, eph.Beta3};
    for (int i = 0; i < 4; ++i) {
      out->dAlpha[i] = alpha[i];
      out->dBeta[i] = beta[i];
    }
  }
  return 1;
}
