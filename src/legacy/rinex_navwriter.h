#pragma once
// The older RINEX writer's navigation records: one writer per satellite
// system turns a decoded ephemeris (rinex_ephemeris.h, rinex_bdseph.h) into
// RINEX navigation text in the recording user's buffer of that system
// (GpsNavBuf, GloNavBuf, BdsNavBuf, GalNavBuf, QzsNavBuf), in the 2.10
// layout or the 3.02/3.04 layout that the user's iRinexVersion selects. A
// writer puts its system's file header in front of the first record after
// the recorder set the system's bNavHeadPending entry, and drops a record
// whose first line equals the last one written for the same satellite (the
// duplicate tables of the record, cleared only by the recorder). A
// satellite number beyond its table (36 numbers, BDS 64) is not written.
//
// Kept as the older writer chose them: the IODC column holds the IODE (0
// for both when either leaves 0-255), URA in metres from its own table, the
// transmission-time column holds the toe, the GLONASS frame time in seconds
// of the UTC day, the Galileo epoch at the toe with its data sources 517
// (I/NAV), 258 (F/NAV) or 775 (both), D exponents on data lines, and its
// program lines.
//
// Runs on the thread that routes the user's logs. Each writer takes the
// record's `mutex` only around the header flag and the version text, so the
// caller must not hold it; the buffers, tables and `Orbit` are not locked.
// The header date comes from the station's NMEA segment, which must exist.

#include "record_store.h"
#include "rinex_ephemeris.h"

// The writers' indexes into bNavHeadPending.
enum NavHeadIndex : int {
  kNavHeadGps = 0,
  kNavHeadGlonass = 1,
  kNavHeadBds = 2,
  kNavHeadGalileo = 3,
  kNavHeadQzss = 4
};

// GPS, QZSS (bPrn 1-10) and BDS records: the writer may change the
// record's wWeek (the carry into the next week), wIodc and iIode.
void OutRinexGPSEphemeris(RecordConfigPara* rec, CEphemeris* eph);
void OutRinexQZSEphemeris(RecordConfigPara* rec, CEphemeris* eph);
void OutRinexBd2Ephemeris(RecordConfigPara* rec, CEphemeris* eph);
// Galileo records, dated by Orbit's week and seconds.
void OutRenixGalEphemeris(RecordConfigPara* rec, const CGalEphemeris* eph);
void OutRinexGlonassEphemeris(RecordConfigPara* rec, const CGloEphemeris* eph);
