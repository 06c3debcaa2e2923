#pragma once
// The JW edition of the older recorder's RINEX path: each framed binary log
// of a recording user goes by its message id to the RINEX writers
// (navigation, observation, meteorological), and every text buffer they
// filled is written to its file before the next log is taken, so a buffer
// holds the text of one log at most. Also the write primitive that keeps
// the free-space figures in step, and the navigation file's fixed header.
//
// Runs on the one thread that records for the user; buffers and handles
// have no lock. Nothing in the station starts this path. Files are the
// record's (the recorder opens and closes them).

#include <cstdint>
#include <cstdio>

#include "record_store.h"

// Body length above which a frame is no log.
constexpr uint32_t kRecordMaxBody = 8092;

// Routes one complete frame (sync AA 44 12) and flushes the buffers its
// text went to: navigation buffers (GPS, QZSS, GLONASS, BDS, Galileo, in
// this order) to the first navigation file, each followed by a reopen that
// pushes it to the device; the observation and meteorological buffers to
// their files. 1 handled (also an id nothing is made of), 0 rejected (bad
// sync, or a body above 8,092 bytes, with "\r\n MSGID:<id>" printed).
int Record_JW_bProcessDWXData(const uint8_t* frame, RecordConfigPara* record);

// Writes `length` bytes of `data` to `file` and lowers the free-space
// figures of user `user` (0 to 4) by what was written. A failed or short
// write, or pending text for a file that is not open, is printed on the
// console; the text is lost in both cases.
void Storage_Write(uint8_t user, FILE* file, const char* data, int length);

// The RINEX 3.04 navigation header, written to the first navigation file.
void Record_JW_Rinex_Write_Header(RecordConfigPara* record);
