#pragma once
// The observation store of one recording user of the older RINEX writer,
// embedded by value in the user's record. For the epoch being processed it
// holds the satellite list and, per satellite id (the row index, 0-249) and
// signal slot (0-5, as the range decoder numbers them), the values copied
// from the decoded range log; across epochs it keeps the GPS week, the time
// and week of the previous written epoch and a snapshot of that epoch, which
// the epoch writers judge loss of lock against.
//
// Plain records without pointers; nothing is allocated. Only the thread that
// routes the user's logs touches them.

#include <cstdint>

#include "rinex_range.h"

constexpr int kStoreRows = 250;       // satellite ids 0-249
constexpr int kStoreListSize = 256;
constexpr int kStatusSlots = 4;       // slots 0-3 carry a status byte

// The snapshot of one written epoch, rows in the order of the epoch's list.
struct CServerEpoch {
  uint32_t dwObsMask;       // observation-type presence bits of the epoch
  double dTime;             // seconds of GPS week
  uint16_t wWeek;           // GPS week
  uint16_t wSatNum;         // rows in use
  uint8_t cSatId[kEpochRows];  // satellite id per row; 0 where the writer skipped it
  double dPseudorange[kLegacySlots][kEpochRows];
  double dPhase[kLegacySlots][kEpochRows];
  uint8_t cCn0[kLegacySlots][kEpochRows];
  double dDoppler[kLegacySlots][kEpochRows];
  uint16_t wLockTime[kLegacySlots][kEpochRows];  // slot 3 is never filled nor read
  uint8_t cStatus[kStatusSlots][kEpochRows];
  double dSparePseudorange[kEpochRows];
};

struct CObsFile {
  uint16_t wObsMarker;               // 0 after the per-epoch clear, 5500 once a row is copied in
  uint8_t cSatList[kStoreListSize];  // ids at the rows of the decoded log; 0: none or dropped
  // Per signal slot and satellite id; 0 means not observed in this epoch.
  double dPseudorange[kLegacySlots][kStoreRows];  // m
  double dPhase[kLegacySlots][kStoreRows];        // cycles
  uint8_t cCn0[kLegacySlots][kStoreRows];         // dB-Hz
  uint16_t wLockTime[kLegacySlots][kStoreRows];   // whole seconds
  double dDoppler[kLegacySlots][kStoreRows];      // Hz
  // Carried into the epoch record and never set here; they stay 0.
  double dSparePseudorange[kStoreRows];
  uint8_t cStatus[kStatusSlots][kStoreRows];
  int iWeek;                // GPS week of the current epoch
  double dPrevTime;         // seconds of week of the previous written epoch; -1.0: none
  uint16_t wPrevWeek;       // week of the previous written epoch; 65535: none
  CServerEpoch PrevEpoch;   // snapshot of the previous written epoch; all zero: none
};

// One-time start: no week, no previous epoch.
void CObsFile_Init(CObsFile* store);
// Per-epoch clear of the list and every per-satellite value; the week and
// the previous epoch are kept.
void ClearObservation(CObsFile* store);
// What the observation entry calls first for every log: ClearObservation.
void InitObsData(CObsFile* store);

// The epoch gate for seconds of week `t`. Returns 0, changing nothing, when
// t is not on a whole millisecond. Otherwise drops from the list every
// satellite whose slot-0 pseudorange lies outside 10,000,000-5,000,000,000 m
// (zeroing it), zeroes slot 0-2 phases beyond 1e9 cycles and out-of-range
// slot 1-2 and spare pseudoranges, and returns 1. Bounds are inclusive.
int ObsFile_bCheckObsData(CObsFile* store, double t);

// Clears the ids and every per-row array; mask, time, week and count kept.
void ClearServerEpoch(CServerEpoch* snapshot);

// Round half away from zero.
double ObsFile_dInt(double x);
int ObsFile_iInt(double x);
