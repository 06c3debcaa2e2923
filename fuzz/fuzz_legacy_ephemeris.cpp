// Arbitrary bytes through the older RINEX writer's ephemeris decoders (GPS
// and QZSS, GLONASS, Galileo, BDS), each given every frame the input holds:
// well-formed frames with hostile bodies and headers that lie about their
// lengths. A decoder must stay inside the bytes it was given (the
// sanitizers watch), and a record it calls usable must be one.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzCheck.h"
#include "FuzzGnssInput.h"
#include "rinex_bdseph.h"
#include "rinex_ephemeris.h"

namespace {

template <typename Record>
Record Cleared() {
  Record r;
  std::memset(&r, 0, sizeof r);
  return r;
}

void Decode(const uint8_t* frame, uint16_t length) {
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
