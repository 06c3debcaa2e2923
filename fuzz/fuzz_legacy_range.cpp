// Arbitrary bytes through the older RINEX writer's range-log decoder: every
// frame a framer cuts out of the input (well-formed frames with hostile
// bodies), and the whole input as one frame whose header may lie about its
// lengths and record count, handed over with its true length and with one
// taken from its first two bytes (never more than it holds). The decoder
// must stay inside the bytes it was given (the sanitizers watch) and leave
// a consistent epoch.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzCheck.h"
#include "FuzzGnssInput.h"
#include "GNSSFrames.h"
#include "rinex_range.h"

namespace {

void Decode(const uint8_t* frame, size_t size) {
  static CEpoch epoch;
  std::memset(&epoch, 0, sizeof epoch);
  // The caller's copy of exactly `size` bytes, so a read beyond is caught.
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(bytes.get(), frame, size);
  uint16_t flag = 0;
  const int r = DecodeNovatelRange(bytes.get(), static_cast<uint16_t>(size > 65535 ? 65535 : size), &epoch, &flag);
  CHECK(flag == 1 && (r == 0 || r == 1));
  CHECK(epoch.iSatNum >= 0 && epoch.iSatNum <= kEpochRows);
  CHECK(epoch.dTime >= 0 && epoch.dTime <= 604800);
  for (int row = 0; row < kEpochRows; ++row) {
    CHECK((epoch.cSatId[row] != 0) == (row < epoch.iSatNum));
    for (int slot = 0; slot < kLegacySlots; ++slot) {
      if (epoch.dPseudorange[slot][row] == 0) continue;
      CHECK(row < epoch.iSatNum);
      CHECK(epoch.cCn0[slot][row] >= 20 && epoch.cCn0[slot][row] <= 51);
      CHECK(epoch.iLockTime[slot][row] >= 0 && epoch.iLockTime[slot][row] < 65536);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = GnssFuzzInput(data, size);
  for (const auto& m : station_test::FrameAll<Vandra_Module::GNSS_NovatelMessage>(input))
    Decode(reinterpret_cast<const uint8_t*>(m.raw.data()), m.raw.size());
  Decode(data, size);
  if (size >= 2) {
    const size_t claimed = static_cast<size_t>(data[0] | data[1] << 8);
    Decode(data + 2, claimed < size - 2 ? claimed : size - 2);
  }
  return 0;
}
