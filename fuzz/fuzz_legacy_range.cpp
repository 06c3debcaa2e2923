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

#include "FuzzCheck.h"
#include "FuzzGnssInput.h"
#include "rinex_range.h"

namespace {

void Decode(const uint8_t* frame, uint16_t length) {
  static CEpoch epoch;
  std::memset(&epoch, 0, sizeof epoch);
  uint16_t flag = 0;
  const int r = DecodeNovatelRange(frame, length, &epoch, &flag);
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
  ForEachLegacyFrame(data, size, Decode);
  return 0;
}
