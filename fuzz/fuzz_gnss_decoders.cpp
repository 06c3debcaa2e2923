// Arbitrary bytes through the payload decoders, one family per program
// (FUZZ_FAMILY): 1 the status logs, 2 the compressed range log, 3 the RTCM 3
// message classes. Each input is used twice: as the frames a framer cuts out
// of it (well-formed frames with hostile bodies), and whole as one message
// whose length field, taken from the first two bytes, may lie about the
// bytes that follow. The decoders must stay inside the frame (the sanitizers
// watch) and keep their documented invariants.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzCheck.h"
#include "FuzzGnssInput.h"
#include "GNSSFrames.h"
#include "GNSS_RANGECMPB.h"
#include "GNSS_RTCM3Classes.h"
#include "GNSS_StatusLogs.h"

using namespace Vandra_Module;

namespace {

#if FUZZ_FAMILY == 1
void Decode(const GNSS_NovatelMessage& m) {
  GNSS_M925B sats(m);
  CHECK(sats.Satellites.size() <= sats.Status[1]);
  CHECK(sats.valid == false || sats.Satellites.size() == sats.Status[1]);
  for (const auto& s : sats.Satellites) CHECK(s.CodeType == 0 || s.CodeType == 2);
  GNSS_PSRPOSB pos(m);
  CHECK(!pos.valid || pos.StationId.size() == 4);
  GNSS_BESTXYZB xyz(m);
  GNSS_PSRDOPB dop(m);
  GNSS_IONOSCIN iono(m);
  GNSS_IONOSCIN1502 tec(m);
  GNSS_IONOSCIN1503 dcb(m);
  (void)xyz;
  (void)dop;
  (void)iono;
  (void)tec;
  (void)dcb;
}
#elif FUZZ_FAMILY == 2
void Decode(const GNSS_NovatelMessage& m) {
  const GNSS_RANGECMPB log(m);
  for (const auto& s : log.Satellites) {
    CHECK(s.first >= 0 && s.first <= 255 && s.second.PRN == s.first);
    for (const auto& c : s.second.Channels) {
      if (!c.Valid) continue;
      CHECK(c.CN0 >= 20 && c.CN0 <= 51 && c.LockTime >= 0 && c.Pseudorange >= 0);
    }
  }
  GNSS_RANGECMPB copy;
  copy = log;
  CHECK(copy.Satellites.size() == log.Satellites.size());
}
#elif FUZZ_FAMILY == 3
void Decode(const GNSS_RTCM3Message& m) {
  GNSS_RTCM1074Message gps(m);
  GNSS_RTCM1084Message glo(m);
  GNSS_RTCM1094Message gal(m);
  GNSS_RTCM1114Message qzs(m);
  GNSS_RTCM1124Message bds(m);
  CHECK(gps.EpochTime >= 0 && glo.EpochTime >= 18000 && bds.EpochTime >= 14000);
  (void)gal;
  (void)qzs;
  GNSS_RTCM1019Message e1(m);
  GNSS_RTCM1020Message e2(m);
  GNSS_RTCM1042Message e3(m);
  GNSS_RTCM1044Message e4(m);
  GNSS_RTCM1045Message e5(m);
  GNSS_RTCM1046Message e6(m);
  CHECK(e1.SatelliteId < 64 && e4.SatelliteId < 16);
  (void)e2;
  (void)e3;
  (void)e5;
  (void)e6;
  GNSS_RTCM999Message met(m);
  CHECK(met.Valid == 0 || met.Valid == 1);
  GNSS_RTCM4078Message t(m);
  GNSS_RTCM1005Message plain(m);
  CHECK(plain.raw == m.raw);
  (void)t;
}
#else
#error "FUZZ_FAMILY must be 1 to 3"
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = GnssFuzzInput(data, size);
  const int claimed = size >= 2 ? data[0] | data[1] << 8 : 0;
  const std::string rest = size >= 2 ? input.substr(2) : std::string();
#if FUZZ_FAMILY == 3
  for (const auto& m : station_test::FrameAll<GNSS_RTCM3Message>(input)) Decode(m);
  GNSS_RTCM3Message loose;
  loose.raw = rest;
  loose.length = claimed & 0x3FF;
  Decode(loose);
#else
  for (const auto& m : station_test::FrameAll<GNSS_NovatelMessage>(input)) Decode(m);
  GNSS_NovatelMessage loose;
  loose.raw = rest;
  loose.length = claimed;
  Decode(loose);
  loose.length = -claimed;
  Decode(loose);
#endif
  return 0;
}
