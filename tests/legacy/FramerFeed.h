#pragma once
// The caller's side of the older stream framers for tests: one framer's
// records, fed byte by byte in the documented calling order (call, take a
// complete frame out, reset after a 0 or a completed frame, shift the byte
// into the history). Collects every completed frame and every result.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stream_framers.h"

namespace legacy_test {

enum class Framer { Log, Log2, Rtcm3, Rtcm2, Cmr, Nmea };

class FramerFeed {
 public:
  explicit FramerFeed(Framer kind) : kind_(kind), r_(new Records()) {}

  int Add(uint8_t b) {
    Records& r = *r_;
    int result = 0;
    switch (kind_) {
      case Framer::Log: result = DecodeNovatelFormatMsg(b, &r.buffer, &r.header, &r.state[0], r.history); break;
      case Framer::Log2: result = DecodeNovatelFormatMsg2(b, &r.buffer, &r.header); break;
      case Framer::Rtcm3: result = DecodeRtcm3XFormatMsg(b, &r.buffer, &r.header, r.state); break;
      case Framer::Rtcm2: result = DecodeRtcm2XFormatMsg_new(b, &r.buffer, &r.header, r.state); break;
      case Framer::Cmr: result = DecodeCmrFormatMsg(b, &r.buffer, &r.header, r.state, r.history); break;
      case Framer::Nmea: result = DecodeNmeaFormatMsg(b, &r.sentence, r.state, r.history); break;
    }
    results.push_back(result);
    if (kind_ == Framer::Nmea) {
      if (r.sentence.complete) frames.emplace_back(r.sentence.text, r.sentence.count);
      if (r.sentence.complete || result == 0) Reset();
    } else {
      if (r.header.complete) {
        frames.emplace_back(reinterpret_cast<const char*>(r.buffer.data), r.header.frameLength);
        headers.push_back(r.header);
      }
      if (r.header.complete || result == 0) Reset();
    }
    r.history[2] = r.history[1];
    r.history[1] = r.history[0];
    r.history[0] = b;
    return result;
  }

  void Add(const std::string& bytes) {
    for (char c : bytes) Add(static_cast<uint8_t>(c));
  }

  // The framer's reset after a 0 or a taken frame (the RTCM 2 framer resets
  // its count itself).
  void Reset() {
    Records& r = *r_;
    r.header.complete = 0;
    r.sentence.complete = 0;
    switch (kind_) {
      case Framer::Log: r.buffer.count = 0; r.state[0] = 0; break;
      case Framer::Log2: r.buffer.count = 0; break;
      case Framer::Rtcm3: r.buffer.count = 0; r.state[2] = 0; break;
      case Framer::Rtcm2: break;
      case Framer::Cmr: r.buffer.count = 0; r.state[1] = 0; break;
      case Framer::Nmea: r.sentence.count = 0; r.state[4] = 0; break;
    }
  }

  const FrameHeader& header() const { return r_->header; }
  uint32_t count() const { return kind_ == Framer::Nmea ? r_->sentence.count : r_->buffer.count; }

  std::vector<std::string> frames;
  std::vector<FrameHeader> headers;
  std::vector<int> results;

 private:
  struct Records {
    FrameBuffer buffer{};
    FrameHeader header{};
    SentenceBuffer sentence{};
    FramerState state{};
    SyncHistory history{};
  };
  Framer kind_;
  std::unique_ptr<Records> r_;
};

}  // namespace legacy_test
