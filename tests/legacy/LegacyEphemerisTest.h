#pragma once
// Runs one of the older RINEX writer's ephemeris decoders on a frame held in
// a heap copy of exactly its bytes (the sanitizers see any read beyond),
// into a zero-filled record, the status starting at a value no decoder
// writes. For the tests of tests/legacy only.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "rinex_bdseph.h"
#include "rinex_ephemeris.h"

namespace legacy_test {

template <typename Record>
struct Decoded {
  int result = -1;
  uint16_t status = 0xBEEF;
  Record rec;
};

// `decoder(frame, length, &record, &status)`; `length` defaults to the
// frame's size.
template <typename Record, typename Decoder>
Decoded<Record> RunDecoder(Decoder decoder, const std::string& frame, int length = -1) {
  Decoded<Record> d;
  std::memset(&d.rec, 0, sizeof d.rec);
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[frame.empty() ? 1 : frame.size()]);
  std::memcpy(bytes.get(), frame.data(), frame.size());
  const uint16_t n = static_cast<uint16_t>(length < 0 ? frame.size() : static_cast<size_t>(length));
  d.result = decoder(bytes.get(), n, &d.rec, &d.status);
  return d;
}

inline Decoded<CEphemeris> DecodeGps(const std::string& frame, int length = -1) {
  return RunDecoder<CEphemeris>(
      [](const uint8_t* f, uint16_t n, CEphemeris* r, uint16_t* s) {
        return DecodeNovatelGpsEphemeris(f, n, r, s, nullptr);
      },
      frame, length);
}
inline Decoded<CGloEphemeris> DecodeGlo(const std::string& frame, int length = -1) {
  return RunDecoder<CGloEphemeris>(DecodeNovatelGlonassEphemeris, frame, length);
}
inline Decoded<CGalEphemeris> DecodeGal(const std::string& frame, int length = -1) {
  return RunDecoder<CGalEphemeris>(DecodeNovatelGalileoEphemeris, frame, length);
}
inline Decoded<CEphemeris> DecodeBds(const std::string& frame, int length = -1) {
  return RunDecoder<CEphemeris>(DecodeCompassEphemeris, frame, length);
}

}  // namespace legacy_test
