#pragma once
// Where the older recorder puts its files and what it calls them: the dated
// folder tree of a recording user on the internal card or the USB disk
// ("<root><folder name>/<yyyyddd>/<type folder>/"), the record file names in
// their three editions (base, JW and KVRS), the opening of RINEX files with
// their type letter, the file-interval check and the text header of a raw
// DWX file. Dates and times come from the receiver's GPS time in the NMEA
// segment (no leap seconds), never from the system clock.
//
// Nothing in the station starts the older recorder. Plain functions without
// state of their own; the thread that records for a user calls them with
// that user's record. Every board path is put behind the system root here;
// handles belong to the record (the recorder closes them).
//
// The folder name and the station id come from web settings and become path
// components: each must be one component of letters, digits, '_' and '-',
// and anything else is refused before a folder or file is touched.

#include <cstdio>

#include "record_store.h"
#include "rinex_gpstime.h"

// Storage roots of the two devices (board paths).
constexpr const char* kRecordCardRoot = "/mnt/mmc/mmcblk0/";
constexpr const char* kRecordUsbRoot = "/mnt/usb/sda/";
// Room the caller gives Record_GetFolderName and the file-name builders.
constexpr int kRecordPathSize = 128;
constexpr int kRecordNameSize = 64;

// The storage root of a device: the card for 0, the USB disk otherwise.
const char* RecordDeviceRoot(int device);

// True for a name that can stand as one path component: at least one
// character, all letters, digits, '_' or '-'. Null is refused.
bool RecordNameIsSafe(const char* name);

// Day of year from a date; 0 for a month above 12, a day above 31, year 0 or
// a year above 2050. Month 0 yields `day`; the day is not checked against
// its month's length.
uint16_t GetDayofYear(uint16_t year, uint8_t month, uint8_t day);

// The receiver's GPS time of the satellite block, one second on (the
// figure lags the epoch it describes), as a calendar time; fills and
// returns `out`.
CCalendarTime* GetCurDateTime(CCalendarTime* out);

// Builds and creates (0700) user `user`'s (1 to 5) folder of today for its
// file type into `out` (kRecordPathSize bytes) and record->szFolderPath;
// 1 on success. A missing user folder takes over an existing folder of the
// same user prefix ("2-old" becomes "2-roof"). -1, with nothing created or
// renamed, for a bad user or an unsafe folder name ("" in `out`), and when
// the device root cannot be read (`out` holds only the root). A failed
// mkdir is not reported: the path is returned all the same.
int Record_GetFolderName(RecordConfigPara* record, int user, char* out);

// The name of user `user`'s next file into `out` (kRecordNameSize bytes):
// 1, or -1 with `out` empty for a file type outside the table, a bad user or
// an unsafe station id. The record is not read.
//  - base: id, ddd, hh, mm and the raw type's extension or, for RINEX,
//    ".yy" (the type letter is added on opening);
//  - KVRS: as base, the time part by the file interval ("0000" for 24 h,
//    "hh00" for 1 h);
//  - JW: RINEX "<id>_R_<yyyy><ddd><hh><mm>_01M_01S_MX.rnx"; raw
//    "<first 4 of id><ddd><hh><mm><extension>".
int Record_GetFileName(RecordConfigPara* record, int user, char* out);
int Record_GetFileName_JW(RecordConfigPara* record, int user, char* out);
int Record_GetFileName_KVRS(RecordConfigPara* record, int user, char* out);

// Opens `path` (a board path, NUL-terminated in a buffer with room for one
// more character) with the type letter for appending and reading: the base
// form appends the letter and takes it off again, the JW form writes it over
// the fifth character from the end and leaves it. 1 opened, -1 failed with
// *handle null.
int Record_OpenRinexFile(FILE** handle, char* path, char letter);
int Record_JW_OpenRinexFile(FILE** handle, char* path, char letter);

// Whether user `user`'s file interval (hours) has run out between `start`
// and `now`: 1 up, 0 not yet, -1 an interval above 24 h or not a number.
// Below one hour the fraction counts minutes (0.05 is 5 minutes).
int Record_FileInterval_Timeup_Check(RecordConfigPara* record, int user, const CCalendarTime& start,
                                     const CCalendarTime& now);

// Writes the text header of a raw DWX file to record->pRawFile: fixed texts,
// the serial number in a 32-byte field, the ZDA date, the antenna's RINEX
// name and its height in a 32-byte field. 0 written, -1 for a null file or a
// RINEX file type (2, 4, 6).
int DWXStaticFileMsgHeaderWrite(RecordConfigPara* record, int user);
