#pragma once
// The older RINEX writer's meteorological side: the board's meteorological
// sensor log (id 106: pressure, temperature, humidity, rain figure) and its
// external meteorological log (id 108: pressure, temperature, humidity with
// the sensor's own date and time) become the header and data lines of a
// recording user's RINEX meteorological file, appended to its `MetBuf`.
// The header is written once, when the user's `bMetHeadPending` is raised.
// Every line ends with "\r\n".
//
// Runs on the recorder's thread for the user, which flushes `MetBuf` after
// each log; the record's mutex is held around the header flag, the version
// text and the position. The NMEA and configuration segments must exist
// (the station creates them at start).

#include <cstdint>

#include "record_store.h"

// One id-106 log. The first four fields are copied from the payload
// unconverted and never written to the file.
struct CMeteodata {
  uint16_t wFirst;
  uint32_t dwWords[3];
  float fTD;  // temperature, deg C
  float fHR;  // relative humidity, %
  float fPR;  // pressure
  float fRF;  // rain figure, 0 when the sensor sends above 65000
};

// One id-108 log, as the payload holds it (little-endian).
struct CMeteodataextb {
  uint16_t wFirst;
  uint32_t dwDate;  // year * 10000 + month * 100 + day
  uint32_t dwTime;  // hour * 10000 + minute * 100 + second
  uint32_t dwThird;
  float fTD;  // temperature
  uint32_t dwWords[4];
  uint16_t wHR;  // relative humidity
  uint16_t wNext;
  float fFloats[10];  // the second is fPR
  float fPR;          // pressure
};

// Payload bytes each log must carry; a shorter one is refused.
constexpr uint32_t kMeteoDataPayload = 24;
constexpr uint32_t kMeteoExtbPayload = 78;

void CMeteodata_Init(CMeteodata* data);
void CMeteodata_Clean(CMeteodata* data);
void CMeteodataextb_Init(CMeteodataextb* data);
void CMeteodataextb_Clean(CMeteodataextb* data);

// Calendar time from GPS time, without leap seconds.
struct MeteoCalendar {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
};

// GPS week and whole seconds of week as a calendar date and time (years
// 1980 to 2099; the seconds may run past one week).
void get_utc_time(uint16_t week, int seconds, MeteoCalendar* calendar);

// The two writers: 0 for a frame without the sync bytes, with a body above
// 8,092 bytes or shorter than the log's fields (nothing changes), and 0
// after a log of their own id has been written; any other id is returned
// unchanged and nothing is done. A 3.04 user's file carries "3.04".
int bProcessCMeteoData(const uint8_t* frame, RecordConfigPara* rec);
int bProcessCMeteodataextb(const uint8_t* frame, RecordConfigPara* rec);
