#pragma once
// The older RINEX writer's entry for the board's range logs: the recorder's
// log routing hands every framed log 140 or 631 of a recording user to
// `bProcessEpoch`, which decodes it into the user's observation store and,
// when the epoch passes the store's gate, assembles the epoch, writes the
// observation header once (before the first epoch that has satellites, each
// time the user's bObsHeadPending is raised) and then the epoch record, in
// the user's RINEX version, into the user's ObsBuf.
//
// Runs on the thread that routes the user's logs; the record's `mutex` is
// held only while the header flag and the version are read and changed.
// The satellite-system mask and header values come from the shared-memory
// accessors, so the station's segments must exist. The decoded log and the
// epoch record are locals (about 60 kB of stack); nothing is allocated.

#include <cstdint>

#include "record_store.h"
#include "rinex_obswriter.h"

// `frame` is one whole log in the board's binary framing, holding at least
// header length + message length + 4 bytes. 0 when the sync bytes, a
// message length above 8092 or a time status other than 160, 170 or 180
// refuse it (the store's epoch is cleared all the same); 1 otherwise, also
// for other logs and when nothing is written.
int bProcessEpoch(const uint8_t* frame, RecordConfigPara* rec);

// Assembles and writes the epoch held in the record's store at `seconds` of
// the GPS week.
void OutEpoch(RecordConfigPara* rec, double seconds);

// Fills `epoch` from the store for `seconds` of week: at most 63 satellites,
// the first 63 of the store's list when it holds more.
void WriteOneEpoch(CRinexEpoch* epoch, const CObsFile* store, double seconds);

int bCheckObsData();  // always 1
