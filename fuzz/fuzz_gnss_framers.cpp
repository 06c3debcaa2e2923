// Arbitrary bytes through the GNSS framers, one family per program
// (FUZZ_FAMILY). Checks on every completed frame: it is a verified frame of
// its kind and it lies in the input after the previous one (frames never
// overlap and are never invented). The same bytes then go through all six
// framers the way the receiver feeds them, byte by byte and in whole chunks,
// and the two must agree.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzGnssInput.h"
#include "GNSSFrames.h"
#include "GNSS_Message.h"

using namespace Vandra_Module;

namespace {

struct InOrder {
  const std::string& input;
  size_t next = 0;
  void check(const std::string& raw) {
    const size_t at = input.find(raw, next);
    CHECK(!raw.empty() && raw.size() <= 16385 && at != std::string::npos);
    next = at + raw.size();
  }
};

template <typename T, typename Verify>
void Run(const std::string& input, Verify verify) {
  InOrder order{input};
  for (const T& m : station_test::FrameAll<T>(input)) {
    order.check(m.raw);
    verify(m);
  }
}

void Family(const std::string& in) {
#if FUZZ_FAMILY == 1
  Run<GNSS_NMEAMessage>(in, [](const GNSS_NMEAMessage& m) {
    CHECK(m.raw.front() == '$' && m.raw.back() == '\n' && !m.fields.empty());
    // Every sentence class must cope with whatever fields arrive.
    GNSS_GPGGAMessage gga(m);
    GNSS_GPZDAMessage zda(m);
    GNSS_GPRMCMessage rmc(m);
    CHECK(zda.valid || zda.time.Timestamp_MS() == 0);
    (void)GNSS_NMEAMessage::isSameType(m.messageType, gga.messageType);
    (void)GNSS_GPGGAMessage::To_GGA_degree(gga.LatitudeDegree);
    (void)rmc;
  });
#elif FUZZ_FAMILY == 2
  Run<GNSS_NovatelMessage>(in, [](const GNSS_NovatelMessage& m) {
    CHECK(m.raw.size() == static_cast<size_t>(m.length) + 32);
    CHECK(Vandra::Utilities_Calc::CRC32_PemuGNSS(m.raw) == 0);
  });
#elif FUZZ_FAMILY == 3
  Run<GNSS_RTCM3Message>(in, [](const GNSS_RTCM3Message& m) {
    CHECK(m.raw.size() == static_cast<size_t>(m.length) + 6);
    CHECK(Vandra::Utilities_Calc::CalculateCRC24(reinterpret_cast<const unsigned char*>(m.raw.data()),
                                                 static_cast<unsigned>(m.raw.size())) == 0);
  });
  Run<GNSS_CMRMessage>(in, [](const GNSS_CMRMessage& m) {
    CHECK(m.raw.size() == static_cast<size_t>(m.length) + 6 && m.raw.back() == '\x03');
  });
#elif FUZZ_FAMILY == 4
  Run<GNSS_VersionMessage>(in, [](const GNSS_VersionMessage& m) {
    CHECK(m.raw.compare(0, 8, "<VERSION") == 0 && m.raw.compare(m.raw.size() - 3, 3, "OK!") == 0);
    CHECK(m.version.size() <= 16);
  });
  Run<GNSS_CommandAcceptedMessage>(in, [](const GNSS_CommandAcceptedMessage& m) { CHECK(m.raw.back() == '\n'); });
#else
#error "FUZZ_FAMILY must be 1 to 4"
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = GnssFuzzInput(data, size);
  Family(input);
  InOrder order{input};
  station_test::FrameSet all([&order](const GNSS_Message& m) { order.check(m.raw); });
  all.add(input);

  // Whole chunks against the byte-wise reference: the same frames, order,
  // decoded fields and framer states, in chunk sizes and data-framer masks
  // the input chooses (a mask that changes with the frames seen, as the
  // board's first answer changes it).
  std::vector<size_t> chunks;
  for (size_t i = 0; i < 4 && i < size; ++i) chunks.push_back(1 + data[i] * (i + 1));
  if (chunks.empty()) chunks.push_back(1);
  const unsigned masks = size > 4 ? data[4] : 0xFF;
  auto mask = [masks](size_t frames) { return (masks >> (frames % 2 * 4)) & GNSS_FrameDispatch::AllData; };
  const station_test::FramingTrace reference = station_test::TraceFraming(input, chunks, false, mask);
  const station_test::FramingTrace fast = station_test::TraceFraming(input, chunks, true, mask);
  CHECK(fast == reference);
  return 0;
}
