#pragma once
// The older RINEX writer's ephemeris records and their decoders: a framed
// ephemeris log of the board (GPS and QZSS raw subframes, logs 41 and 1331;
// GLONASS raw strings, log 792; the board's decoded Galileo ephemeris, log
// 1122) becomes the fixed record that the navigation writers print. The BDS
// log 412 fills a `CEphemeris` too (rinex_bdseph.h). Beside them stand the
// small helpers the writers share: the Galileo SISA in metres, the
// per-satellite duplicate check, and the E/D exponent conversions.
//
// The bits are read by the GNSS module's raw-ephemeris decoders; these
// functions only check the frame and map the decoded values into the
// records (IODE of subframe 3, URA in metres from the broadcast table, the
// GLONASS reference time moved to UTC).
//
// Every decoder takes the whole frame (sync AA 44 12, header, body, CRC)
// and `length`, the bytes the caller holds there: no byte at or beyond it
// is read, nor any beyond the body length of the header. It sets `*status`
// to 0 on entry and to 1 when the record holds a usable ephemeris, and
// returns 0 when the frame is rejected (no sync, satellite or slot out of
// range, a body too short for its fields), otherwise 1. The caller owns and
// clears the record. Plain functions; the only shared state is
// `m_gps_leap_seconds`, written by the GLONASS decoder.

#include <atomic>
#include <cstdint>

struct RecordConfigPara;

// A GPS, QZSS or BDS ephemeris.
struct CEphemeris {
  uint16_t wSize;      // 264 in a BDS record, 0 otherwise
  uint8_t bHealthy;    // 1 when the health is 0 (BDS: always 1)
  uint8_t bHealth;     // GPS: the 6-bit health; BDS: SatH1
  uint8_t bPrn;        // as the board numbers it: GPS 1-32, QZSS 131-202, BDS 1-62
  uint8_t bIonoValid;  // 1 when dAlpha and dBeta hold broadcast values (BDS D1 only)
  uint16_t wMsgId;     // log id: 41, 1331, 412
  uint16_t wIodc;      // GPS, QZSS
  uint16_t wUra;       // metres, from the URA index (GPS, QZSS)
  uint16_t wWeek;      // 10-bit GPS week, or the 13-bit BDS week
  int32_t iIode;       // from subframe 3 (GPS, QZSS)
  int32_t iToe;        // whole seconds of week (GPS, QZSS)
  double dToe;         // s of week
  double dToc;         // s of week
  double dAf2;         // s/s^2
  double dAf1;         // s/s
  double dAf0;         // s
  double dM0;          // rad
  double dDeltaN;      // rad/s
  double dEcc;
  double dSqrtA;       // m^1/2
  double dOmega0;      // rad
  double dI0;          // rad
  double dOmega;       // rad
  double dOmegaDot;    // rad/s
  double dIdot;        // rad/s
  double dCuc, dCus;   // rad
  double dCrc, dCrs;   // m
  double dCic, dCis;   // rad
  double dTgd;         // GPS TGD, BDS TGD1; s
  double dTgd2;        // BDS TGD2; s
  double dAlpha[4];    // BDS ionosphere
  double dBeta[4];
};

// A GLONASS ephemeris from log 792.
struct CGloEphemeris {
  uint16_t wMsgId;
  uint16_t wSlot;      // 1-24 (the log's slot field minus 37); 0 after a rejected log
  int16_t sFreq;       // frequency channel, signed
  uint16_t wWeek;      // GPS week of dSeconds
  double dSeconds;     // reference time, GPS seconds of that week moved to UTC
  int32_t iTb;         // tb x 900: seconds of the Moscow day
  int32_t iHealth;     // top bit of Bn (1 = unhealthy)
  double dPos[3];      // km
  double dVel[3];      // km/s
  double dAcc[3];      // km/s^2
  double dTauN;        // s
  double dDeltaTauN;   // s
  double dGammaN;
  int32_t iTk;         // frame time, seconds of the UTC day
  int32_t iEn;         // age of data, days
};

// The body of log 1122 as it arrives: 220 bytes, little-endian (the hosts
// the station runs on are little-endian). Packed, so most doubles sit off
// their alignment: read and write members by value, never through a
// reference or pointer to one.
#pragma pack(push, 1)
struct CGalEphemeris {
  uint32_t dwSatId;
  uint32_t dwFNavReceived;  // 1 = yes
  uint32_t dwINavReceived;  // 1 = yes
  uint8_t bE1BHealth;       // 2 bits
  uint8_t bE5aHealth;
  uint8_t bE5bHealth;
  uint8_t bE1BDvs;          // 1 = invalid
  uint8_t bE5aDvs;
  uint8_t bE5bDvs;
  uint8_t bSisa;            // SISA index
  uint8_t bReserved;
  uint32_t dwIodNav;
  uint32_t dwToe;           // s
  double dSqrtA;
  double dDeltaN;
  double dM0;
  double dEcc;
  double dOmega;
  double dCuc;
  double dCus;
  double dCrc;
  double dCrs;
  double dCic;
  double dCis;
  double dI0;
  double dIdot;
  double dOmega0;
  double dOmegaDot;
  uint32_t dwFNavToc;
  double dFNavAf0;
  double dFNavAf1;
  double dFNavAf2;
  uint32_t dwINavToc;
  double dINavAf0;
  double dINavAf1;
  double dINavAf2;
  double dBgdE1E5a;
  double dBgdE1E5b;
};
#pragma pack(pop)
static_assert(sizeof(CGalEphemeris) == 220, "log 1122 body");

// GPS minus UTC in seconds: 18 at start, then what the GLONASS decoder
// derives from each log 792. Read it with load() (or plain conversion), not
// as a varargs argument.
extern std::atomic<int32_t> m_gps_leap_seconds;

// Logs 41 and 1331 (other ids: status 0, return 1). `rec` is not used.
int DecodeNovatelGpsEphemeris(const uint8_t* frame, uint16_t length, CEphemeris* out, uint16_t* status,
                              RecordConfigPara* rec);
// The 24 data words of subframes 1-3 (words 3-10 of each, 3 bytes each,
// most significant first; 72 bytes) into the GPS fields of `out`.
void vConvertFromHex(CEphemeris* out, const uint8_t* words);
// Log 792; log 723 (and any other id) yields no record: status 0, return 1.
// Updates m_gps_leap_seconds for slots up to 212.
int DecodeNovatelGlonassEphemeris(const uint8_t* frame, uint16_t length, CGloEphemeris* out, uint16_t* status);
// Log 1122: the first 220 bytes of the body; a shorter body is rejected.
int DecodeNovatelGalileoEphemeris(const uint8_t* frame, uint16_t length, CGalEphemeris* out, uint16_t* status);

// Galileo SISA index in metres; -1 for 126-255 (255: no accuracy prediction).
double GetSisaMeter(uint8_t sisa);

// 1 when `line` is not null and differs from the start of the table slot
// (compared over the length of `line`, at most the slot's 128 characters),
// else 0.
int UpdatEphembStaticTable(const char* line, const char* slot);

// In place: every "E" or "e" followed by "+" or "-" becomes "D".
void stre2d(char* s);
// In place: every "D" after a digit and before "+", "-" or a digit becomes
// "E"; stops at the end of the string, a CR or an LF.
void strd2e(char* s);

// The orbit terms, which the GNSS module's decoded GPS, Galileo and BDS
// ephemerides and these records name alike, from `eph` into `out`.
template <typename Decoded, typename Record>
void CopyLegacyOrbit(const Decoded& eph, Record* out) {
  out->dSqrtA = eph.SqrtA;
  out->dDeltaN = eph.DeltaN;
  out->dM0 = eph.M0;
  out->dEcc = eph.Ecc;
  out->dOmega = eph.Omega;
  out->dCuc = eph.Cuc;
  out->dCus = eph.Cus;
  out->dCrc = eph.Crc;
  out->dCrs = eph.Crs;
  out->dCic = eph.Cic;
  out->dCis = eph.Cis;
  out->dI0 = eph.I0;
  out->dIdot = eph.IDot;
  out->dOmega0 = eph.Omega0;
  out->dOmegaDot = eph.OmegaDot;
}

// The body of a framed log as these decoders read it. Returns 0 without the
// sync bytes or when `length` does not reach the message id and length
// (*id is set whenever it could be read); otherwise sets *id, *body and
// *size (the header's body length, cut to
// what `length` holds; 0 when the header runs past it) and returns 1.
int LegacyLogBody(const uint8_t* frame, uint16_t length, uint16_t* id, const uint8_t** body, uint32_t* size);
