// Arbitrary bytes through the older code base's six stream framers, each
// with its own records, fed as the older code feeds them. Every completed
// frame must be a checked frame of its kind that lies in the input after
// the previous one; the sanitizers watch the fixed buffers.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FramerFeed.h"
#include "FuzzCheck.h"
#include "crc_base64.h"

using legacy_test::Framer;
using legacy_test::FramerFeed;

namespace {

const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The frame as it stands in the input, the RTCM 2 bytes included (the
// framers copy bytes, never make them up).
void CheckInOrder(const std::string& input, const FramerFeed& feed) {
  size_t next = 0;
  for (const std::string& f : feed.frames) {
    const size_t at = input.find(f, next);
    CHECK(!f.empty() && at != std::string::npos);
    next = at + f.size();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  for (Framer kind : {Framer::Log, Framer::Log2, Framer::Rtcm3, Framer::Rtcm2, Framer::Cmr, Framer::Nmea}) {
    FramerFeed feed(kind);
    feed.Add(input);
    for (int r : feed.results) CHECK(r == 0 || r == 1);
    CheckInOrder(input, feed);
    for (size_t i = 0; i < feed.headers.size(); ++i) {
      const std::string& f = feed.frames[i];
      const FrameHeader& h = feed.headers[i];
      CHECK(h.frameLength == f.size());
      switch (kind) {
        case Framer::Log:
        case Framer::Log2:
          CHECK(f.size() == h.length + 32u && CalcMsgCRC(U(f), static_cast<unsigned>(f.size())) == 0);
          break;
        case Framer::Rtcm3:
          CHECK(f.size() == h.length + 6u && CalculateCRC24(U(f), static_cast<int>(f.size())) == 0);
          break;
        case Framer::Cmr: {
          unsigned sum = 0;
          for (size_t k = 2; k + 2 < f.size(); ++k) sum += static_cast<uint8_t>(f[k]);
          CHECK(f.size() == h.length + 6u && (sum & 0xFF) == static_cast<uint8_t>(f[f.size() - 2]) && f.back() == 3);
          break;
        }
        default: break;
      }
    }
    if (kind == Framer::Nmea) {
      for (const std::string& s : feed.frames) CHECK(s.size() <= 256 && s.size() >= 6 && s.compare(s.size() - 2, 2, "\r\n") == 0);
    }
  }
  return 0;
}
