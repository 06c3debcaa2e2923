#pragma once
// The older RINEX writer's epoch record writers: one observation epoch of a
// recording user, held in a `CRinexEpoch`, becomes RINEX 2.10, 3.02 or 3.04
// text in the user's observation buffer. The writer packs the epoch into a
// `CServerEpoch` snapshot, writes the epoch line and a record per satellite
// of an enabled system, judges each phase's loss-of-lock digit against the
// previous written epoch's snapshot in the store, derives the strength digit
// from C/N0, and keeps the snapshot in the store for the next epoch.
//
// Runs on the thread that routes the user's logs, inside the observation
// entry (rinex_obsentry.h), without a lock; the satellite-system mask is
// read through the configuration segment's accessor, so the station's
// segments must exist. The caller owns the records; nothing is allocated
// (snapshot and line text are locals, each value goes to the buffer at once).
//
// Digits chosen on purpose and kept: a phase's loss-of-lock digit is '4' or
// '5' (never blank); L2 strength is taken from C/N0 + 10.

#include <cstdint>

#include "rinex_obsstore.h"
#include "rinex_textbuf.h"

// One epoch ready for writing, rows indexed by satellite id. A large record
// (about 46 kB): a local of the epoch assembly.
struct CRinexEpoch {
  double dTime;                       // seconds of GPS week
  uint16_t wObsMarker;                // copied from the store, not read here
  uint16_t wWeek;                     // GPS week
  uint8_t cSatList[kStoreListSize];   // the epoch's ids, packed from the front
  double dPseudorange[kLegacySlots][kStoreRows];
  double dPhase[kLegacySlots][kStoreRows];
  uint8_t cCn0[kLegacySlots][kStoreRows];
  uint16_t wLockTime[kLegacySlots][kStoreRows];  // slot 3 is never filled
  double dDoppler[kLegacySlots][kStoreRows];
  double dSparePseudorange[kStoreRows];
  uint8_t cStatus[kStatusSlots][kStoreRows];
  int iSatNum;         // entries of cSatList in use
  uint32_t dwObsMask;  // observation-type presence bits
};

// Copies the values of signal `slot` from row `from` of one of the
// observation records (store, epoch record, snapshot) to row `to` of
// another: pseudorange, phase, C/N0 and Doppler, the lock time (slot 3 has
// none) and the status byte (slots 0-3).
template <typename To, typename From>
void CopySignalSlot(To* dst, int to, const From* src, int from, int slot) {
  dst->dPseudorange[slot][to] = src->dPseudorange[slot][from];
  dst->dPhase[slot][to] = src->dPhase[slot][from];
  dst->cCn0[slot][to] = src->cCn0[slot][from];
  dst->dDoppler[slot][to] = src->dDoppler[slot][from];
  if (slot != 3) dst->wLockTime[slot][to] = src->wLockTime[slot][from];
  if (slot < kStatusSlots) dst->cStatus[slot][to] = src->cStatus[slot][from];
}

// Satellites per epoch: the snapshot's rows less one (an epoch line and its
// continuation lines hold at most 63 labels).
constexpr int kEpochSatLimit = kEpochRows - 1;

// Writes the epoch as RINEX 2.10 (slots 0-2). Always 1; nothing is written
// when no satellite has a slot-0 pseudorange.
int bWriteOneEpochOfObsV2(CObsFile* store, RinexTextBuf* buffer, const CRinexEpoch* epoch);
// Writes the epoch as RINEX 3.02 (version 1) or 3.04 (version 2); any other
// version, a zero mask or no satellite writes nothing. Always 1.
int bWriteOneEpochOfObsV3(CObsFile* store, RinexTextBuf* buffer, const CRinexEpoch* epoch, uint8_t version);

// Write the snapshot's epoch into the buffer, judge it against the store's
// PrevEpoch, copy it there and set *written to 1. The scratch area is not
// used.
void WriteBufferInRinexFormatV2(CObsFile* store, RinexTextBuf* buffer, CServerEpoch* snapshot, char* scratch,
                                int scratchSize, uint16_t* written);
void WriteBufferInRinexFormatV302(CObsFile* store, RinexTextBuf* buffer, CServerEpoch* snapshot, char* scratch,
                                  int scratchSize, uint16_t* written);
void WriteBufferInRinexFormatV304(CObsFile* store, RinexTextBuf* buffer, CServerEpoch* snapshot, char* scratch,
                                  int scratchSize, uint16_t* written);

// Loss-of-lock digit ('4' or '5') of the phase of `row` of `current`, kind
// 1 (slot 0), 2 (slot 1) or 5 (slot 2); any other kind gives '4'. A
// previous snapshot later in the week than the current one is cleared. A
// satellite that moved to another row since the previous epoch is judged
// against the row it had there.
char cCheckCycleSlip(int row, int kind, CServerEpoch* previous, const CServerEpoch* current);
// Strength digit for C/N0 in dB-Hz (taken modulo 256): '1'-'9', or blank
// outside 16-71.
char cSingleStrength(int cn0);

// One 16-column value into `text` (at least 17 bytes, terminated): "%14.3lf  ",
// "%14.3lf" with the two digits, or "%14.3lf4" with the strength digit. A
// missing value (|value| < 1e-20), and a value too wide for its 14 columns,
// give 16 blanks.
void PrintStringInRinexFormat_LD(char* text, double value);
void PrintStringInRinexFormat_LDLS(char* text, char lli, char strength, double value);
void PrintStringInRinexFormat_LDS(char* text, char strength, double value);

// Appends the values of `row` of `snapshot` (without a label) and "\r\n" to
// the file at `path` (formed by the caller): GPS ids 1-37 the groups of
// slots 0-2, GLONASS 38-61 its two groups, BeiDou 141-203 slots 0-2, each
// type only when its presence bit is set; nothing else for other ids. 0 when
// the file cannot be opened, otherwise the result of closing it.
int ExportRinexLineInFormatX(const char* path, const CServerEpoch* snapshot, CServerEpoch* previous, int row, int id);

void CRinexEpoch_Init(CRinexEpoch* epoch);   // time, count and mask 0, then cleared
void CRinexEpoch_Clear(CRinexEpoch* epoch);  // list and per-satellite values 0; time, week, count, mask kept
double dGetTime(const CRinexEpoch* epoch);
uint16_t wGetWeek(const CRinexEpoch* epoch);
void Epoch_SetWeek(uint16_t week, CRinexEpoch* epoch);
// The epoch's week, one less when it is the first week + 1 and t lies past
// Saturday 00:00 (t > 518400 s).
uint16_t CRinexEpoch_wGetWeek(int firstWeek, const CRinexEpoch* epoch, double t);

// Round half away from zero.
double Epoch_dInt(double x);
int Epoch_iInt(double x);
