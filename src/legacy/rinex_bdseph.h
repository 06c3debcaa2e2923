#pragma once
// The older RINEX writer's decoder of the board's raw BDS navigation log
// (log 412) into a `CEphemeris` (rinex_ephemeris.h): the log's ten blocks
// of ten 30-bit words are D1 subframes 1-3 for IGSO and MEO satellites and
// D2 subframe 1 pages 1-10 for the GEO satellites (numbers 1-5, 17 and
// 59-61). The bits are read by the GNSS module's BDS decoder; `save_eph`
// checks the result and fills the record. No preamble, subframe or page
// number is examined.
//
// Plain functions without state, on the thread that routes the recording
// user's logs; the caller owns and clears the record.

#include <cstdint>

#include "GNSS_BD2RAWEPHEM.h"
#include "rinex_ephemeris.h"

// The log's 100 words, block by block, each right-aligned in 30 bits.
struct CCompassWords {
  unsigned int w[10][10];
};

// Log 412 (other ids: status 0, return 1). Returns 0 without the sync
// bytes, for a satellite number outside 1-62 or a body shorter than its
// 100 words; otherwise 1, with the status 1 when `save_eph` stored a record.
int DecodeCompassEphemeris(const uint8_t* frame, uint16_t length, CEphemeris* out, uint16_t* status);

// Unpacks the 400 bytes at `words` (each word most significant byte first)
// and decodes them by the layout of satellite `prn`. Returns 1.
int bDecodeCompassMsg412(CEphemeris* out, uint8_t prn, const uint8_t* words);
// D1 (blocks 1-3) and D2 (blocks 1-10) decoding handed to save_eph. Return 1.
int decode_IGSO_MEO_eph(CEphemeris* out, CCompassWords words, uint8_t prn);
int decode_GEO_eph(CEphemeris* out, CCompassWords words, uint8_t prn);

// Fills `out` from the working ephemeris and returns 1, or returns 0 and
// leaves `out` untouched for a healthy-flagged (SatH1 0) ephemeris whose
// sqrt(A) is below 2588 m^1/2. iToe, wIodc, iIode and wUra are not set.
int save_eph(CEphemeris* out, const Vandra_Module::GNSS_BD2RAWEPHEM& eph);
