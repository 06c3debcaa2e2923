#pragma once
// The navigation entry of the older RINEX writer: the legacy recorder hands
// it every framed binary log of a recording user (sync AA 44 12, 28-byte
// header, body, CRC, as the legacy framer delivers it). The ephemeris logs
// 41 (GPS), 1331 (QZSS), 412 (BDS), 792 (GLONASS; 723 gives no record) and
// 1122 (Galileo) are decoded, the GPS and QZSS 10-bit week is resolved
// against the log's own week, the user's week bookkeeping (`Orbit`) is kept
// current, and each record goes to its system's navigation writer
// (rinex_navwriter.h). QZSS satellites reach the QZSS writer as J01-J10,
// whether numbered 193-202 or 131-140, also from a GPS log.
//
// Runs on the recorder's thread for the user, which flushes the buffers
// after each log. No state of its own.

#include <cstdint>

#include "record_store.h"

// Returns 0 for a frame without the sync bytes or with a body length of
// 8,093 or more (nothing changes), otherwise 1: also for a log that is no
// ephemeris, was refused by its decoder or was not written. The decoders
// read no byte beyond the 28-byte header, the body and the CRC.
int bProcessEphemeris(const uint8_t* frame, RecordConfigPara* rec);
