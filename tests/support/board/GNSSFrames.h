#pragma once
// Test helpers for the GNSS framers: builders of well-formed frames, a way
// to run a byte string through one framer, and the receiver's frame dispatch
// over all six framers with one handler for every frame.
// Header-only and free of gtest, so the benchmarks use it too.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "GNSS_CMRMessage.h"
#include "GNSS_FrameDispatch.h"
#include "GNSS_NMEAMessage.h"
#include "GNSS_NovatelMessage.h"
#include "GNSS_RTCM3Message.h"
#include "GNSS_ReplyMessage.h"
#include "Vandra_Message_Decoder.h"
#include "Vandra_Utilities_Calc.h"

namespace station_test {

// A binary log in the OEM4 framing with a correct CRC.
inline std::string NovatelFrame(uint16_t logId, uint16_t week, int32_t milliseconds, const std::string& body) {
  std::string f(28, '\0');
  f[0] = '\xAA';
  f[1] = '\x44';
  f[2] = '\x12';
  f[3] = 28;
  auto put16 = [&f](size_t at, uint16_t v) {
    f[at] = static_cast<char>(v & 0xFF);
    f[at + 1] = static_cast<char>(v >> 8);
  };
  put16(4, logId);
  put16(8, static_cast<uint16_t>(body.size()));
  put16(14, week);
  for (int i = 0; i < 4; ++i) f[16 + i] = static_cast<char>((static_cast<uint32_t>(milliseconds) >> (8 * i)) & 0xFF);
  f += body;
  const uint32_t crc = Vandra::Utilities_Calc::CRC32_PemuGNSS(f);
  for (int i = 0; i < 4; ++i) f += static_cast<char>((crc >> (8 * i)) & 0xFF);
  return f;
}

// One record of the compressed range log (log 140) as the board packs it.
struct RangeCmpFields {
  int system;
  int signal;
  int prn;
  double pseudorange = 20000000.0;  // m
  uint32_t adr = 0;                 // 1/256 cycles, as stored
  double doppler = 0;               // Hz
  double lock = 0;                  // s
  int cn0 = 40;                     // dB-Hz
  int tracking = 4;                 // tracking state, status bits 0-4
};

// The 24 bytes of one record laid out bit by bit. The status word also
// carries the phase-lock, parity and code-lock bits, and the reserved bits
// are set: neither may leak into a field.
inline std::string RangeCmpRecord(const RangeCmpFields& r) {
  std::string s(24, '\0');
  auto put32 = [&s](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put32(0, static_cast<uint32_t>(r.system) << 16 | static_cast<uint32_t>(r.signal) << 21 | 0x1C00u |
               (static_cast<uint32_t>(r.tracking) & 0x1F));
  const uint64_t psr = static_cast<uint64_t>(std::llround(r.pseudorange * 128));
  const uint32_t dop = static_cast<uint32_t>(static_cast<int32_t>(std::llround(r.doppler * 256))) & 0x0FFFFFFF;
  put32(4, dop | static_cast<uint32_t>(psr & 0xF) << 28);
  put32(8, static_cast<uint32_t>(psr >> 4));
  put32(12, r.adr);
  s[16] = '\x5A';  // standard deviation codes, not used
  s[17] = static_cast<char>(r.prn);
  put32(18, static_cast<uint32_t>(std::llround(r.lock * 32)) | static_cast<uint32_t>(r.cn0 - 20) << 21);
  s[22] = '\x7F';
  s[23] = '\x7F';
  return s;
}

// A compressed range log body: a record count that may lie, then the records.
inline std::string RangeCmpBody(const std::vector<RangeCmpFields>& records, int32_t count) {
  std::string body(4, '\0');
  for (int i = 0; i < 4; ++i) body[i] = static_cast<char>((static_cast<uint32_t>(count) >> (8 * i)) & 0xFF);
  for (const RangeCmpFields& r : records) body += RangeCmpRecord(r);
  return body;
}
inline std::string RangeCmpBody(const std::vector<RangeCmpFields>& records) {
  return RangeCmpBody(records, static_cast<int32_t>(records.size()));
}

// One satellite entry of the board's satellite-status log (log 925).
struct M925Entry {
  uint8_t prn;
  uint16_t azimuth;
  uint8_t elevation;
};

// A log 925 body as the board lays it out: an 88-byte fixed part whose byte 0
// is its own length, byte 1 the entry count, byte 6 the signal-group mask and
// byte 15 the flags, with recognisable filler elsewhere (bytes 0x30 + i, the
// doubles 1.5, -2.5 and 1e9, the floats 1 to 4, "WXYZ", then 0xEE); then one
// entry per satellite: number, azimuth, elevation and each group k whose mask
// bit is set, holding the bytes 10k+1 .. 10k+4, except byte 2 of group 0,
// which holds the satellite number (so a copied AltBOC shows its source).
inline std::string M925Body(uint8_t count, uint8_t mask, uint8_t flags, const std::vector<M925Entry>& sats) {
  std::string b;
  for (int i = 0; i < 16; ++i) {
    const int v = i == 0 ? 88 : i == 1 ? count : i == 6 ? mask : i == 15 ? flags : 0x30 + i;
    b += static_cast<char>(v);
  }
  auto append = [&b](const void* p, size_t n) { b.append(static_cast<const char*>(p), n); };
  for (double d : {1.5, -2.5, 1e9}) append(&d, sizeof d);
  for (float f : {1.0f, 2.0f, 3.0f, 4.0f}) append(&f, sizeof f);
  b += "WXYZ";
  b += std::string(28, '\xEE');
  for (const M925Entry& s : sats) {
    b += static_cast<char>(s.prn);
    append(&s.azimuth, 2);
    b += static_cast<char>(s.elevation);
    for (int k = 0; k < 5; ++k) {
      if (!((mask >> k) & 1)) continue;
      for (int j = 0; j < 4; ++j) b += static_cast<char>(k == 0 && j == 2 ? s.prn : 10 * k + j + 1);
    }
  }
  return b;
}

// An RTCM 3 frame around `payload` (at most 1023 bytes) with a correct CRC-24Q.
inline std::string RTCM3Frame(const std::string& payload) {
  std::string f;
  f += '\xD3';
  f += static_cast<char>((payload.size() >> 8) & 3);
  f += static_cast<char>(payload.size() & 0xFF);
  f += payload;
  const int crc = Vandra::Utilities_Calc::CalculateCRC24(reinterpret_cast<const unsigned char*>(f.data()),
                                                         static_cast<unsigned>(f.size()));
  f += static_cast<char>((crc >> 16) & 0xFF);
  f += static_cast<char>((crc >> 8) & 0xFF);
  f += static_cast<char>(crc & 0xFF);
  return f;
}

// An RTCM 3 payload that starts with a 12-bit message number.
inline std::string RTCM3Payload(int number, size_t size) {
  std::string p(size < 2 ? 2 : size, '\0');
  p[0] = static_cast<char>((number >> 4) & 0xFF);
  p[1] = static_cast<char>((number & 0x0F) << 4);
  return p;
}

// A CMR frame of `type` (0x93 or 0x94) around `data`.
inline std::string CMRFrame(unsigned char type, const std::string& data) {
  std::string f("\x02\x00", 2);
  f += static_cast<char>(type);
  f += static_cast<char>(data.size());
  f += data;
  unsigned sum = 0;
  for (size_t i = 2; i < f.size(); ++i) sum += static_cast<unsigned char>(f[i]);
  f += static_cast<char>(sum & 0xFF);
  f += '\x03';
  return f;
}

// An NMEA sentence: '$', the body, '*', its checksum in two upper-case hex
// digits, CR LF.
inline std::string NMEASentence(const std::string& body) {
  unsigned sum = 0;
  for (unsigned char c : body) sum ^= c;
  static const char hex[] = "0123456789ABCDEF";
  return "$" + body + "*" + hex[(sum >> 4) & 15] + hex[sum & 15] + "\r\n";
}

// Every message one framer completes in `bytes`, fed `chunk` bytes at a time
// to the same decoder.
template <typename T>
std::vector<T> FrameAll(const std::string& bytes, size_t chunk = 4096) {
  Vandra::V3::Message_Decoder<T> decoder;
  std::vector<T> out;
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    const size_t end = at + chunk < bytes.size() ? at + chunk : bytes.size();
    for (size_t i = at; i < end; ++i) {
      decoder.add(bytes[i]);
      while (decoder.any()) out.push_back(decoder.get());
    }
  }
  return out;
}

// What a message class answers to each byte of `bytes`, restarted after
// every result other than 2 as the framer restarts it (without the framer's
// second look at the bytes of a broken frame).
template <typename T>
std::vector<int> DecodeResults(const std::string& bytes) {
  T m;
  std::vector<int> out;
  for (char b : bytes) {
    m.raw.push_back(b);
    const int r = m.decode(static_cast<unsigned char>(b));
    out.push_back(r);
    if (r != 2) m.raw.clear();
  }
  return out;
}

// What the six framers make of a stream: each frame in order as
// "<framer>|<type>|<time ms>|<what the framer read>|<raw>", and after each
// chunk the six framers' states (result codes), in the dispatch's order.
struct FramingTrace {
  std::vector<std::string> frames;
  std::vector<std::array<int32_t, 6>> states;
  bool operator==(const FramingTrace& o) const { return frames == o.frames && states == o.states; }
};

// Feeds `bytes` to one frame dispatch in chunks whose sizes cycle through
// `chunks`; each chunk goes in whole (`whole`) or byte by byte, the
// reference. `dataFramers` is asked before every chunk with the number of
// frames so far.
template <typename Framers>
FramingTrace TraceFraming(const std::string& bytes, const std::vector<size_t>& chunks, bool whole,
                          Framers&& dataFramers) {
  using namespace Vandra_Module;
  FramingTrace trace;
  GNSS_FrameDispatch dispatch;
  auto head = [&trace](const char* framer, const GNSS_Message& m, const std::string& read) {
    trace.frames.push_back(std::string(framer) + "|" + m.messageType.toString() + "|" +
                           std::to_string(m.time.Timestamp_MS()) + "|" + read + "|" + m.raw);
  };
  struct Sink {
    decltype(head)& h;
    void operator()(GNSS_NMEAMessage& m) const {
      std::string read = std::to_string(m.starIndex);
      for (const std::string& f : m.fields) read += "," + f;
      h("nmea", m, read);
    }
    void operator()(GNSS_NovatelMessage& m) const {
      h("binary", m, std::to_string(m.week) + "," + std::to_string(m.milliseconds) + "," + std::to_string(m.length));
    }
    void operator()(GNSS_RTCM3Message& m) const { h("rtcm3", m, std::to_string(m.length)); }
    void operator()(GNSS_CMRMessage& m) const { h("cmr", m, std::to_string(m.length)); }
    void operator()(GNSS_VersionMessage& m) const { h("version", m, m.version); }
    void operator()(GNSS_CommandAcceptedMessage& m) const { h("reply", m, m.accepted ? "accepted" : "refused"); }
  } sink{head};
  size_t at = 0;
  for (size_t k = 0; at < bytes.size(); ++k) {
    const size_t n = std::min(std::max<size_t>(chunks[k % chunks.size()], 1), bytes.size() - at);
    auto mask = [&] { return static_cast<unsigned>(dataFramers(trace.frames.size())); };
    if (whole) {
      dispatch.add(bytes.data() + at, n, mask, sink);
    } else {
      for (size_t i = 0; i < n; ++i) dispatch.add(bytes[at + i], mask(), sink);
    }
    at += n;
    trace.states.push_back({dispatch.nmeaDecoder.state, dispatch.novatelDecoder.state, dispatch.rtcm3Decoder.state,
                            dispatch.cmrDecoder.state, dispatch.versionMessagelDecoder.state,
                            dispatch.CommandAcceptedMessageDecoder.state});
  }
  return trace;
}

inline FramingTrace TraceFraming(const std::string& bytes, const std::vector<size_t>& chunks, bool whole) {
  return TraceFraming(bytes, chunks, whole, [](size_t) { return unsigned{Vandra_Module::GNSS_FrameDispatch::AllData}; });
}

// The six framers of the receiver, fed the way its receive path feeds them
// (GNSS_FrameDispatch with every data framer allowed). `onFrame` is called
// with every completed message.
class FrameSet {
 public:
  using Handler = std::function<void(const Vandra_Module::GNSS_Message&)>;
  explicit FrameSet(Handler onFrame) : onFrame_(std::move(onFrame)) {}

  void add(const std::string& bytes) {
    for (char b : bytes) add(b);
  }

  void add(char b) {
    dispatch_.add(b, Vandra_Module::GNSS_FrameDispatch::AllData,
                  [this](const Vandra_Module::GNSS_Message& m) { onFrame_(m); });
  }

 private:
  Handler onFrame_;
  Vandra_Module::GNSS_FrameDispatch dispatch_;
};

}  // namespace station_test
