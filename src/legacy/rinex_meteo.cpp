/*
 * Turns the board's meteorological logs 106 and 108 into lines of a RINEX meteorological file,
 * appended to the record's MetBuf. Both writers take the same path: CheckedPayload validates the
 * frame, the fields are decoded, TakeHeaderState fetches the header data and clears the pending
 * flag, AppendHeader runs if the header was due, and one data line follows. Log 106 is dated from
 * the board header, log 108 from date and time fields in its own payload. Both return 0 for a
 * written line as well as for a rejected frame, and the log id for a good frame of another log.
 */
#include "rinex_meteo.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "GNSS_NovatelMessage.h"
#include "legacy_bytes.h"
#include "rinex_navheader.h"
#include "shm_accessors.h"

using Vandra_Module::GNSS_NovatelMessage;

namespace {

constexpr uint16_t kMeteoDataLog = 106;
constexpr uint16_t kMeteoExtbLog = 108;
constexpr uint32_t kMaxBody = 8092;
// The board header's own time fields, as every other log is read.
constexpr int kWeekAt = 14;
constexpr int kMillisecondsAt = 16;

// The payload numbers of log 106 are read most significant byte first, unlike the header fields,
// which go through LeU16 and LeU32.
uint16_t BeU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t BeU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}

// The payload of a frame of log `own` that passes the checks both writers
// make and carries `need` payload bytes. Null otherwise, with `*result` the
// writer's answer: the id of a good frame of another log, else 0.
const uint8_t* CheckedPayload(const uint8_t* frame, uint16_t own, uint32_t need, int* result) {
  *result = 0;
  if (frame == nullptr) return nullptr;
  for (int i = 0; i < 3; ++i)
    if (frame[i] != GNSS_NovatelMessage::Sync[i]) return nullptr;
  // No frame length is passed in, so the caller must hand over a complete frame: the header is
  // read before anything else is known about it.
  const uint32_t body = LeU16(frame + GNSS_NovatelMessage::BodyLengthAt);
  if (body > kMaxBody) return nullptr;
  const uint16_t id = LeU16(frame + GNSS_NovatelMessage::LogNumberAt);
  if (id != own) {
    *result = id;
    return nullptr;
  }
  // Compares the length the header announces with what the writer is about to read; extra payload
  // bytes are accepted and ignored.
  if (body < need) {
    std::printf("\r\n met log %d: %u payload bytes, %u needed\r\n", id, body, need);
    return nullptr;
  }
  // The framer delivers a 28-byte header whatever byte 3 claims; a larger
  // claim must not move the payload past the frame.
  uint32_t header = frame[3];
  if (header > GNSS_NovatelMessage::HeaderLength) header = GNSS_NovatelMessage::HeaderLength;
  return frame + header;
}

void Append(RecordConfigPara* rec, const char* text, int length) {
  // Drops the negative result of a failed snprintf. For text it had to cut, snprintf reports the
  // full length, so each line has to fit the buffer it was printed into.
  if (length <= 0) return;
  StorageMeteoData2FileBuffer(&rec->MetBuf, text, static_cast<uint32_t>(length));
}

// What a header needs from the record, read together under its mutex; the
// flag is cleared here, so the header goes before the first data line
// written after it was raised.
struct HeaderState {
  bool due = false;
  char version[21] = {};
  double position[3] = {};
};

// Testing and clearing the flag under one lock gives one header for each time it is raised. The
// lock ends with this function, so formatting and appending run without it.
HeaderState TakeHeaderState(RecordConfigPara* rec) {
  HeaderState state;
  RecordLock lock(rec);
  if (rec->bMetHeadPending != 0) {
    rec->bMetHeadPending = 0;
    // Needs the mutex held here, and must come before the copy of szVersion below so that the
    // header prints the current version.
    GetRinexVersion(rec);
    state.due = true;
    std::memcpy(state.position, rec->dApproxPos, sizeof state.position);
  }
  // Copied even when no header is due, because the data line chooses its year format by it. The
  // last of the 21 bytes stays zero and terminates the text.
  std::memcpy(state.version, rec->szVersion, sizeof state.version - 1);
  return state;
}

void AppendHeader(RecordConfigPara* rec, const HeaderState& state, const char* types, double height) {
  char date[64];
  RinexZdaDateText(date, sizeof date);
  char line[256];
  Append(rec, line,
         std::snprintf(line, sizeof line, "%.20sMETEOROLOGICAL DATA                     RINEX VERSION / TYPE\r\n",
                       state.version));
  Append(rec, line,
         std::snprintf(line, sizeof line, "PQM                 Tesrik Technology   %-20sPGM / RUN BY / DATE \r\n", date));
  Append(rec, line, std::snprintf(line, sizeof line, "%-60sMARKER NAME         \r\n", "Tesrik"));
  Append(rec, line, std::snprintf(line, sizeof line, "%s", types));
  // Four 14-column numbers fill 56 columns and " PR " brings the line to 60, so the label starts
  // in column 61.
  Append(rec, line,
         std::snprintf(line, sizeof line, "%14.4lf%14.4lf%14.4lf%14.4lf PR SENSOR POS XYZ/H\r\n", state.position[0],
                       state.position[1], state.position[2], height));
  Append(rec, line, std::snprintf(line, sizeof line, "%60sEND OF HEADER      \r\n", ""));
}

// RINEX 2.10 takes a two-digit year, so 2024 becomes 24. "3.02" keeps the full year: it has a 2,
// but no point after it.
long RinexYear(long year, const HeaderState& state) { return std::strstr(state.version, "2.") ? year % 100 : year; }

}  // namespace

void CMeteodata_Init(CMeteodata* data) { std::memset(data, 0, sizeof *data); }
void CMeteodata_Clean(CMeteodata* data) { std::memset(data, 0, sizeof *data); }
void CMeteodataextb_Init(CMeteodataextb* data) { std::memset(data, 0, sizeof *data); }
void CMeteodataextb_Clean(CMeteodataextb* data) { std::memset(data, 0, sizeof *data); }

// Splits a week and its seconds into a calendar date, with no leap seconds applied. Week 2000,
// second 0 gives 336120 hours: nine four-year blocks reach 2016 with 20544 left, 2016 and 2017
// take 17544, and the remaining 3000 hours make day 126, which is 2018-05-06. The 32-bit sum holds
// up to about week 7100.
void get_utc_time(uint16_t week, int seconds, MeteoCalendar* calendar) {
  if (calendar == nullptr) return;
  // Seconds since 1980-01-01 00:00 (GPS time began on the 6th).
  uint32_t total = 5u * 86400u + static_cast<uint32_t>(week) * 7u * 86400u + static_cast<uint32_t>(seconds);
  calendar->wSecond = static_cast<uint16_t>(total % 60);
  total /= 60;
  calendar->wMinute = static_cast<uint16_t>(total % 60);
  total /= 60;
  uint32_t year = 80 + 4 * (total / 35064);  // 35064 hours are four years
  total %= 35064;
  // Each block starts with a leap year and lasts 8784 + 3 x 8760 = 35064 hours, so at most three
  // years are taken off here.
  for (;;) {
    const uint32_t length = year % 4 == 0 ? 8784 : 8760;
    if (total < length) break;
    ++year;
    total -= length;
  }
  calendar->wHour = static_cast<uint16_t>(total % 24);
  uint32_t day = total / 24 + 1;
  uint16_t month = 1;
  bool leapDay = false;
  // The month table has a 28-day February. In a leap year day 60 is therefore set to 29 February
  // directly and later days move back by one: day 61 becomes 60, and 60 - 31 - 28 = 1 gives 1
  // March.
  if (year % 4 == 0) {
    if (day > 60) {
      --day;
    } else if (day == 60) {
      leapDay = true;
      month = 2;
      day = 29;
    }
  }
  if (!leapDay) {
    static const uint32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    while (month < 12 && kMonthDays[month - 1] < day) {
      day -= kMonthDays[month - 1];
      ++month;
    }
  }
  calendar->wMonth = month;
  calendar->wDay = static_cast<uint16_t>(day);
  // Years counted from 1900: 80 is 1980 and 100 is 2000.
  calendar->wYear = static_cast<uint16_t>(1900 + year);
}

int bProcessCMeteoData(const uint8_t* frame, RecordConfigPara* rec) {
  if (rec == nullptr) return 0;
  int result = 0;
  const uint8_t* payload = CheckedPayload(frame, kMeteoDataLog, kMeteoDataPayload, &result);
  if (payload == nullptr) return result;

  CMeteodata data;
  CMeteodata_Init(&data);
  std::memcpy(&data.wFirst, payload, 2);
  // These 12 bytes are kept as they arrive and include the rain field at offset 12, which is
  // decoded separately below.
  std::memcpy(data.dwWords, payload + 2, 12);
  // Hundredths of a kelvin to degrees Celsius: 29815 gives 25.00 and 27215 gives -1.00.
  data.fTD = (static_cast<int>(BeU16(payload + 14)) - 27315) / 100.0f;
  data.fHR = BeU16(payload + 18) / 100.0f;
  data.fPR = BeU32(payload + 20) / 100.0f;
  const uint16_t rain = BeU16(payload + 12);
  // Readings above 65000 are written as 0; the others are used unscaled, unlike the three values
  // above.
  data.fRF = rain > 65000 ? 0.0f : rain;

  MeteoCalendar when{};
  get_utc_time(LeU16(frame + kWeekAt), static_cast<int>(LeU32(frame + kMillisecondsAt) / 1000), &when);

  const double altitude = FirmwareReadNmeaGgaAltitude();
  // Taken only after the frame has passed its checks, so a rejected frame leaves the header
  // pending for the next good one.
  const HeaderState state = TakeHeaderState(rec);
  if (state.due)
    AppendHeader(rec, state, "     4    PR    TD    HR    RF                              # / TYPES OF OBSERV\r\n",
                 altitude);

  char line[256];
  // The values follow the order the header announces: PR, TD, HR, RF. A change to one needs the
  // same change in the other.
  Append(rec, line,
         std::snprintf(line, sizeof line, " %ld %02ld %02ld %02ld %02ld %02ld %6.2f %6.2f %6.2f %6.2f\r\n",
                       RinexYear(when.wYear, state), static_cast<long>(when.wMonth), static_cast<long>(when.wDay),
                       static_cast<long>(when.wHour), static_cast<long>(when.wMinute),
                       static_cast<long>(when.wSecond), data.fPR, data.fTD, data.fHR, data.fRF));
  return 0;
}

int bProcessCMeteodataextb(const uint8_t* frame, RecordConfigPara* rec) {
  AntennaConfig antenna;
  // Zeroed first, so the sensor height in the header is 0 unless the accessor fills it in.
  std::memset(&antenna, 0, sizeof antenna);
  FirmwareReadCorsAntennaConfig(&antenna);
  if (rec == nullptr) return 0;
  int result = 0;
  const uint8_t* payload = CheckedPayload(frame, kMeteoExtbLog, kMeteoExtbPayload, &result);
  if (payload == nullptr) return result;

  CMeteodataextb data;
  CMeteodataextb_Init(&data);
  // Fields are copied one at a time because offsets such as 2, 6 and 10 are not aligned for 4-byte
  // types. They are taken in the host's byte order, without the swap log 106 needs.
  std::memcpy(&data.wFirst, payload, 2);
  std::memcpy(&data.dwDate, payload + 2, 4);
  std::memcpy(&data.dwTime, payload + 6, 4);
  std::memcpy(&data.dwThird, payload + 10, 4);
  std::memcpy(&data.fTD, payload + 14, 4);
  std::memcpy(data.dwWords, payload + 18, 16);
  std::memcpy(&data.wHR, payload + 34, 2);
  std::memcpy(&data.wNext, payload + 36, 2);
  std::memcpy(data.fFloats, payload + 38, 40);
  // The pressure is the second float of the block, at payload offset 42.
  data.fPR = data.fFloats[1];

  const HeaderState state = TakeHeaderState(rec);
  if (state.due)
    AppendHeader(rec, state, "     3    PR    TD    HR                                    # / TYPES OF OBSERV\r\n",
                 antenna.High);

  // Date and time are packed as decimal digits: 20240315 splits into 2024, 3 and 15, and a time of
  // 142530 into 14, 25 and 30.
  const long year = data.dwDate / 10000;
  char line[256];
  Append(rec, line,
         std::snprintf(line, sizeof line, " %ld %2ld %2ld %2ld %2ld %2ld %6.1f %6.1f %4d\r\n", RinexYear(year, state),
                       static_cast<long>(data.dwDate % 10000 / 100), static_cast<long>(data.dwDate % 100),
                       static_cast<long>(data.dwTime / 10000), static_cast<long>(data.dwTime % 10000 / 100),
                       static_cast<long>(data.dwTime % 100), data.fPR, data.fTD, data.wHR));
  return 0;
}
