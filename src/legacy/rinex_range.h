#pragma once
// The older RINEX writer's decoder of the board's compressed range log
// (log 140): one framed log becomes a `CEpoch`, a row per satellite in the
// order the satellites first appear, six signal slots per row with
// pseudorange, carrier phase, Doppler, C/N0 and lock time. Log 631 passes the
// same header checks and yields no rows.
//
// Satellite ids (one byte across systems, used by every later stage): GPS
// 0-37 as sent; GLONASS 38-63 (slot + 37) as sent; Galileo 1-36 + 70;
// BeiDou 141-203 as sent; QZSS 193-202 + 20 and 131-140 as sent. Any other
// system (SBAS among them) or number is skipped, BeiDou sent as 1-63 too.
// Id 0 marks a free row, so a GPS record numbered 0 has no row either.
//
// Signal slots: 0 GPS L1 C/A, GLONASS G1, Galileo E1, BeiDou B1I, QZSS L1;
// 1 GPS L2 P(Y), G2, E5b, B2I, QZSS L2C; 2 GPS L5, E5a, B3I, QZSS L5;
// 3 GPS L2C; 4 BeiDou B1C; 5 BeiDou B2a. Only tracking states 4 and 11
// (phase locked) are taken.
//
// The caller owns the `CEpoch` (a large record: keep it off small stacks or
// zero it once and reuse it); nothing is allocated. Any thread; no state.

#include <cstdint>

constexpr int kLegacySlots = 6;
constexpr int kEpochRows = 64;

struct CEpoch {
  uint16_t wMsgId;               // message id of the log
  int iSatNum;                   // rows in use
  int iWeek;                     // GPS week of the header
  double dTime;                  // seconds of GPS week
  uint8_t cSatId[kEpochRows];    // satellite id of each row; 0 marks a free row
  // Per signal slot and row; 0 means not observed.
  double dPseudorange[kLegacySlots][kEpochRows];  // m
  double dPhase[kLegacySlots][kEpochRows];        // cycles
  uint8_t cCn0[kLegacySlots][kEpochRows];         // dB-Hz
  int iLockTime[kLegacySlots][kEpochRows];        // whole seconds
  double dDoppler[kLegacySlots][kEpochRows];      // Hz
};

// Decodes the framed log at `frame` (first sync byte) into the zero-filled
// `epoch`. `frameLength` is how many bytes the caller holds there (header,
// body and CRC); no byte at or beyond it is read, and no record beyond the
// header's message length. `*decoded` is set to 1. Returns 0 when the header
// is out of range (message length above 8192, fewer than 0 or more than 256
// records, a time outside 0-604800 s, or a frame too short for its header),
// leaving only wMsgId set when it could be read; otherwise 1.
int DecodeNovatelRange(const uint8_t* frame, uint16_t frameLength, CEpoch* epoch, uint16_t* decoded);

// Row count and time 0; ids and slots 0 to 2 cleared.
void CEpoch_Init(CEpoch* epoch);

// Finds or takes the row of satellite `id` and the slot of the signal in the
// tracking `status` word. Returns 1 with *row and *slot when the observation
// is accepted, 0 when it is rejected (the out-parameters then mean nothing
// and the row list is unchanged).
int bFindObsIndex(CEpoch* epoch, uint8_t id, uint32_t status, int* row, int* slot);

// The satellite id of a record's system code and PRN, -1 when skipped.
int LegacySatelliteId(int system, int prn);

// Carrier wavelength in metres of signal slot `slot` of satellite `id`, used
// for the phase rollover; 0 where no carrier is known (GLONASS ids 62 and 63,
// whose frequency channel is unknown, and slots a system does not use).
double LegacyWavelength(int id, int slot);
