#include "rinex_naventry.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "GNSS_NovatelMessage.h"
#include "legacy_bytes.h"
#include "rinex_bdseph.h"
#include "rinex_ephemeris.h"
#include "rinex_gpstime.h"
#include "rinex_navwriter.h"

using Vandra_Module::GNSS_NovatelMessage;

namespace {

constexpr uint16_t kGpsLog = 41;
constexpr uint16_t kQzssLog = 1331;
constexpr uint16_t kBdsLog = 412;
constexpr uint16_t kGloDecodedLog = 723;
constexpr uint16_t kGloRawLog = 792;
constexpr uint16_t kGalLog = 1122;

constexpr uint32_t kMaxBody = 8093;  // a body this long or longer is no log
constexpr int kWeekAt = 14;
constexpr int kMillisecondsAt = 16;
constexpr int kBdsWeekOffset = 1356;  // BDS week 0 is GPS week 1356
constexpr uint8_t kLastNumber = 249;
constexpr uint32_t kLastGalileo = 35;

// What the entry reads of the log header.
struct LogHeader {
  uint16_t id;
  uint16_t length;  // of the whole frame handed to the decoders
  int week;
  double seconds;  // of week
};

// The full week of a GPS or QZSS record: the log's week when the 10-bit
// week matches it, and the week after for a toe of 0 received more than a
// day into the log's week (the ephemeris belongs to the week its toe
// starts).
void ResolveWeek(CEphemeris* eph, const LogHeader& log) {
  if (((log.week - eph->wWeek) & 0x3FF) == 0) eph->wWeek = static_cast<uint16_t>(log.week);
  if (std::fabs(eph->dToe) < 1e-10 &&
      std::fabs((eph->wWeek - log.week) * 604800.0 + (eph->dToe - log.seconds)) > 86400 && eph->wWeek == log.week)
    ++eph->wWeek;
}

// The week bookkeeping of an accepted record: its week when it is healthy,
// then the calendar year of `t` of week `week`.
void KeepWeek(COrbit* orbit, bool healthy, int setWeek, int week, double t) {
  if (healthy) SetWeek(setWeek, orbit);
  CCalendarTime cal;
  HMS_WEEK(week, &cal, t);
  AdjustWeek(cal.iYear, orbit);
}

// GPS or QZSS numbers 131-140 (GPS log) and 193-202 (QZSS log) as J01-J10.
uint8_t QzssNumber(uint8_t prn, uint8_t add) { return static_cast<uint8_t>((prn + add) % 256); }

void GpsOrQzss(const uint8_t* frame, const LogHeader& log, RecordConfigPara* rec) {
  CEphemeris eph;
  std::memset(&eph, 0, sizeof eph);
  uint16_t status = 0;
  const int result = DecodeNovatelGpsEphemeris(frame, log.length, &eph, &status, rec);
  if (status != 1) {
    if (result == 0) std::printf("!!! GPSEphem.ID:%d ret:%d\r\n", eph.bPrn, result);
    return;
  }
  if (eph.bPrn > kLastNumber) return;
  ResolveWeek(&eph, log);
  if (eph.wWeek <= 1024) return;  // still a 10-bit week: no date to give it
  KeepWeek(&rec->Orbit, eph.bHealth == 0, eph.wWeek, eph.wWeek, eph.dToc);

  const uint8_t prn = eph.bPrn;
  if (log.id == kGpsLog) {
    if (prn >= 131 && prn <= 140) {
      CEphemeris qzss = eph;
      qzss.bPrn = QzssNumber(prn, 126);
      OutRinexQZSEphemeris(rec, &qzss);
    } else {
      OutRinexGPSEphemeris(rec, &eph);
    }
    return;
  }
  if (prn >= 193 && prn <= 202) {
    eph.bPrn = QzssNumber(prn, 64);
    OutRinexQZSEphemeris(rec, &eph);
  } else if (prn >= 131 && prn <= 140) {
    eph.bPrn = QzssNumber(prn, 126);
    OutRinexQZSEphemeris(rec, &eph);
  }
}

void Bds(const uint8_t* frame, const LogHeader& log, RecordConfigPara* rec) {
  CEphemeris eph;
  std::memset(&eph, 0, sizeof eph);
  uint16_t status = 0;
  DecodeCompassEphemeris(frame, log.length, &eph, &status);
  if (status != 1 || eph.bPrn > kLastNumber) return;
  const int week = eph.wWeek <= 1355 ? eph.wWeek + kBdsWeekOffset : eph.wWeek;
  KeepWeek(&rec->Orbit, eph.bHealth == 0, eph.wWeek + kBdsWeekOffset, week, eph.dToc);
  OutRinexBd2Ephemeris(rec, &eph);
}

void Glonass(const uint8_t* frame, const LogHeader& log, RecordConfigPara* rec) {
  CGloEphemeris eph;
  std::memset(&eph, 0, sizeof eph);
  uint16_t status = 0;
  DecodeNovatelGlonassEphemeris(frame, log.length, &eph, &status);
  if (status != 1 || eph.wSlot + 37 > kLastNumber) return;
  rec->Orbit.iLeapSeconds = m_gps_leap_seconds.load();
  KeepWeek(&rec->Orbit, eph.iHealth == 0, eph.wWeek, eph.wWeek, eph.dSeconds);
  OutRinexGlonassEphemeris(rec, &eph);
}

void Galileo(const uint8_t* frame, const LogHeader& log, RecordConfigPara* rec) {
  CGalEphemeris eph;
  std::memset(&eph, 0, sizeof eph);
  uint16_t status = 0;
  DecodeNovatelGalileoEphemeris(frame, log.length, &eph, &status);
  if (status != 1 || eph.dwSatId > kLastGalileo) return;
  SetWeek(log.week, &rec->Orbit);
  SetSeconds(&rec->Orbit, log.seconds);
  OutRenixGalEphemeris(rec, &eph);
}

}  // namespace

int bProcessEphemeris(const uint8_t* frame, RecordConfigPara* rec) {
  if (frame == nullptr || rec == nullptr) return 0;
  for (int i = 0; i < 3; ++i) {
    if (frame[i] != GNSS_NovatelMessage::Sync[i]) return 0;
  }
  const uint32_t body = LeU16(frame + GNSS_NovatelMessage::BodyLengthAt);
  if (body >= kMaxBody) return 0;

  LogHeader log;
  log.id = LeU16(frame + GNSS_NovatelMessage::LogNumberAt);
  // The framer delivers a 28-byte header, whatever byte 3 says: a larger
  // value must not take the decoders past the frame's CRC.
  uint32_t header = frame[3];
  if (header > GNSS_NovatelMessage::HeaderLength) header = GNSS_NovatelMessage::HeaderLength;
  log.length = static_cast<uint16_t>(header + body + GNSS_NovatelMessage::CrcLength);
  log.week = LeU16(frame + kWeekAt);
  log.seconds = LeU32(frame + kMillisecondsAt) / 1000.0;

  switch (log.id) {
    case kGpsLog:
    case kQzssLog:
      GpsOrQzss(frame, log, rec);
      break;
    case kBdsLog:
      Bds(frame, log, rec);
      break;
    case kGloDecodedLog:
    case kGloRawLog:
      Glonass(frame, log, rec);
      break;
    case kGalLog:
      Galileo(frame, log, rec);
      break;
    default:
      break;
  }
  return 1;
}
