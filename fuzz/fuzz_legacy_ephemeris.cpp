// Arbitrary bytes through the older RINEX writer's ephemeris decoders (GPS
// and QZSS, GLONASS, Galileo, BDS), each given every frame the input holds:
// well-formed frames with hostile bodies and headers that lie about their
// lengths. A decoder must stay inside the bytes it was given (the
// sanitizers watch), and a record it calls usable must be one. Every frame
// laid out as the framer delivers a log also goes through the navigation
// entry into one recording user's record, in each version layout: no table
// or buffer may be overrun, and a refused frame changes no text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "FuzzCheck.h"
#include "FuzzGnssInput.h"
#include "record_store.h"
#include "rinex_bdseph.h"
#include "rinex_ephemeris.h"
#include "rinex_naventry.h"
#include "sharememory.h"

namespace {

template <typename Record>
Record Cleared() {
  Record r;
  std::memset(&r, 0, sizeof r);
  return r;
}

// One recording user's record for the whole run, and the NMEA record its
// header dates come from.
RecordConfigPara* NavRecord() {
  static RecordConfigPara* rec = [] {
    static NmeaInfo nmea;
    shared_nmea = &nmea;
    std::freopen("/dev/null", "w", stdout);  // the entry's console lines
    auto* r = new RecordConfigPara;
    std::memset(r, 0, sizeof *r);
    InitRecordConfigPara(r);
    InitRinexStorageBuf(r);
    return r;
  }();
  return rec;
}

void Navigation(const uint8_t* frame, uint16_t length) {
  // The entry reads the lengths from the header: only a frame that holds
  // what its header says, as the framer delivers it.
  if (length < 32 || static_cast<uint32_t>(frame[8] | frame[9] << 8) + 32 != length) return;
  RecordConfigPara* rec = NavRecord();
  RinexTextBuf* bufs[] = {&rec->GpsNavBuf, &rec->GloNavBuf, &rec->BdsNavBuf, &rec->GalNavBuf, &rec->QzsNavBuf};
  for (RinexTextBuf* buf : bufs) {
    if (buf->dwLength > kRinexTextBufSize / 2) ClearRinexTextBuf(buf);
  }
  uint32_t before[5];
  for (int i = 0; i < 5; ++i) before[i] = bufs[i]->dwLength;
  rec->iRinexVersion = (rec->iRinexVersion + 1) % 4;  // 3: the version text stays
  for (int& due : rec->bNavHeadPending) due = frame[21] & 1;
  const int result = bProcessEphemeris(frame, rec);
  CHECK(result == 0 || result == 1);
  for (int i = 0; i < 5; ++i) {
    CHECK(bufs[i]->dwLength <= kRinexTextBufMax);
    if (result == 0) CHECK(bufs[i]->dwLength == before[i]);
  }
}

void Decode(const uint8_t* frame, uint16_t length) {
  Navigation(frame, length);

  uint16_t status = 7;
  CEphemeris gps = Cleared<CEphemeris>();
  int r = DecodeNovatelGpsEphemeris(frame, length, &gps, &status, nullptr);
  CHECK((r == 0 || r == 1) && (status == 0 || (status == 1 && r == 1)));
  if (status == 1) CHECK((gps.bPrn >= 1 && gps.bPrn <= 32) || (gps.bPrn >= 131 && gps.bPrn <= 202));
  if (status == 1) CHECK(gps.dEcc >= 0 && gps.dSqrtA >= 0 && gps.wUra >= 2 && gps.wUra <= 9000);

  status = 7;
  CGloEphemeris glo = Cleared<CGloEphemeris>();
  r = DecodeNovatelGlonassEphemeris(frame, length, &glo, &status);
  CHECK((r == 0 || r == 1) && (status == 0 || (status == 1 && r == 1)));
  if (status == 1) CHECK(glo.wSlot >= 1 && glo.dSeconds >= 0);
  if (status == 1) CHECK(glo.iTk >= 0 && glo.iTk < 86400 && glo.iEn >= 0 && glo.iEn <= 31);
  if (r == 0) CHECK(glo.wSlot == 0);

  status = 7;
  CGalEphemeris gal = Cleared<CGalEphemeris>();
  r = DecodeNovatelGalileoEphemeris(frame, length, &gal, &status);
  CHECK((r == 0 || r == 1) && (status == 0 || (status == 1 && r == 1)));

  status = 7;
  CEphemeris bds = Cleared<CEphemeris>();
  r = DecodeCompassEphemeris(frame, length, &bds, &status);
  CHECK((r == 0 || r == 1) && (status == 0 || (status == 1 && r == 1)));
  CHECK((status == 1) == (bds.wSize == 264));
  if (status == 1) CHECK(bds.bPrn >= 1 && bds.bPrn <= 62 && (bds.bHealth == 1 || bds.dSqrtA >= 2588));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ForEachLegacyFrame(data, size, Decode);
  return 0;
}
