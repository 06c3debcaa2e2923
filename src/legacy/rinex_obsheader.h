#pragma once
// The older RINEX writer's observation file headers, one writer per version
// (2.10, 3.02, 3.04): each appends its header, line by line, to the
// recording user's observation buffer `ObsBuf`, which the recorder later
// writes to the file. The observation entry (rinex_obsentry.h) calls the
// writer of the user's version once per file, just before the first epoch
// that has satellites, with that epoch's GPS time in calendar form.
//
// Runs on the thread that routes the user's logs. Each line that reads the
// record's header parameters takes the record's `mutex` for that line only,
// so the caller must not hold it. The antenna block, the satellite-system
// mask and (2.10) the ZDA date are read through the shared-memory
// accessors, so the station's segments must exist. Nothing can fail; text
// that does not fit the buffer is cut by its append.
//
// Kept as chosen: receiver "Tesrik" "55.0", the antenna type right-aligned,
// no phase-shift, GLONASS slot or bias records in RINEX 3, and a 3.x run
// date taken from the first epoch's GPS time although labelled UTC.

#include "record_store.h"
#include "rinex_gpstime.h"

void OutEpochHeaderV2(const CCalendarTime* first, RecordConfigPara* rec);
void OutEpochHeaderV302(const CCalendarTime* first, RecordConfigPara* rec);
void OutEpochHeaderV304(const CCalendarTime* first, RecordConfigPara* rec);
