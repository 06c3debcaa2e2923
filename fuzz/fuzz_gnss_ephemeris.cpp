// Arbitrary bytes through the raw ephemeris decoders. The input is used
// three ways: as the body of each ephemeris log (framed with a good CRC),
// as a byte stream whose framed ephemeris logs are decoded as the receive
// path decodes them, and as a message whose frame bytes are the input
// itself (no header, or a header that lies about the body). Checks: no
// read outside the frame (the sanitizers), and a decode that failed is
// never reported as decoded.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "EphemerisFrames.h"
#include "FuzzCheck.h"
#include "GNSSFrames.h"
#include "GNSS_BD2RAWEPHEM.h"
#include "GNSS_GALRAWEPHEM.h"
#include "GNSS_GLORAWEPHEM.h"
#include "GNSS_RAWEPHEM.h"

using namespace Vandra_Module;

namespace {

template <typename T>
void DecodeAs(const GNSS_NovatelMessage& frame) {
  T eph(frame);
  const int again = eph.decode();
  CHECK(again == 1 || again == -301);
  if (again == -301) CHECK(!eph.Decoded);
  T copy;
  copy = eph;
  CHECK(copy.Decoded == eph.Decoded);
}

void DecodeAll(const GNSS_NovatelMessage& frame) {
  DecodeAs<GNSS_RAWEPHEM>(frame);
  DecodeAs<GNSS_GLORAWEPHEM>(frame);
  DecodeAs<GNSS_GALRAWEPHEM>(frame);
  DecodeAs<GNSS_BD2RAWEPHEM>(frame);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (size <= 16000) {
    for (uint16_t id : {41, 1331, 792, 1122, 412}) DecodeAll(station_test::FramedLog(id, input));
  }
  for (const auto& frame : station_test::FrameAll<GNSS_NovatelMessage>(input)) DecodeAll(frame);
  GNSS_NovatelMessage unframed;
  unframed.raw = input;
  unframed.length = size >= 10 ? (data[8] | (data[9] << 8)) : 0;
  DecodeAll(unframed);
  return 0;
}
