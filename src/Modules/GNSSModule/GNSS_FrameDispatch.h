#pragma once
// The six framers of the board's port and the way each received byte is
// handed to them: NMEA 0183, binary logs, RTCM 3, CMR, the VERSION reply and
// the command reply. A framer in the middle of a frame gets the byte alone
// (checked in that fixed order), so a byte costs one framer step while a
// frame is being assembled; otherwise the data framers the caller allows and
// then both reply framers see it.
//
// A frame that breaks (a board reset mid-frame, a spliced stream, a start
// byte in noise) costs only its first byte: the bytes after it, the one that
// broke it included, are offered again to every framer, not only to the one
// that held them, so the good frames it swallowed are still found. The six
// start bytes differ, so at most one framer is ever in mid-frame.
//
// The framers only answer; the dispatch logs the frames that fail their
// checksum (and a CMR frame's trailer), each kind within a budget of its
// own: a board sending noise at its link's rate gets ten lines a minute of
// each kind and a count, not a line per frame.
//
// Owned by the GNSS module (one set per process); tests, fuzz targets and
// benchmarks drive their own set. Every completed frame goes to the sink, a
// callable taking each of the six frame classes by reference; the frame lives
// only for that call. Event-loop thread; no lock. Bytes are re-offered from
// a buffer kept between calls, so nothing is allocated per byte.

#include <array>
#include <cstddef>
#include <string>
#include <type_traits>

#include "GNSS_CMRMessage.h"
#include "GNSS_NMEAMessage.h"
#include "GNSS_NovatelMessage.h"
#include "GNSS_RTCM3Message.h"
#include "GNSS_ReplyMessage.h"
#include "Vandra_LogBudget.h"
#include "Vandra_Message_Decoder.h"

namespace Vandra_Module {

class GNSS_FrameDispatch {
 public:
  // The data framers that may take a byte no framer is in the middle of.
  enum DataFramers : unsigned {
    NoData = 0,
    NMEA = 1,
    Novatel = 2,
    RTCM3 = 4,
    CMR = 8,
    AllData = NMEA | Novatel | RTCM3 | CMR,
  };

  GNSS_FrameDispatch() {
    // Broken frames come back here, to be offered to all six.
    nmeaDecoder.rescan = false;
    novatelDecoder.rescan = false;
    rtcm3Decoder.rescan = false;
    cmrDecoder.rescan = false;
    versionMessagelDecoder.rescan = false;
    CommandAcceptedMessageDecoder.rescan = false;
    replay.reserve(256);
  }

  template <typename Sink>
  void add(char b, unsigned dataFramers, Sink&& sink) {
    step(b, dataFramers, sink);
    while (replayAt < replay.size()) step(replay[replayAt++], dataFramers, sink);
    replay.clear();
    replayAt = 0;
  }

  // A whole received chunk, with frames, order, results and the framers'
  // states exactly as add() byte by byte gives them, at a fraction of the
  // cost: bytes that no framer can start are passed over in one scan, and
  // the body of an open frame of known length is appended at once. Only the
  // bytes that start, complete or break a frame take the byte-wise path.
  // `dataFramers` is the mask itself or a callable that returns it: a
  // callable is asked again after every frame, since a frame's handler may
  // change what the framers may take.
  template <typename Framers, typename Sink>
  void add(const char* data, std::size_t size, Framers&& dataFramers, Sink&& sink) {
    std::size_t i = 0;
    while (i < size) {
      unsigned mask = 0;
      if constexpr (std::is_invocable<Framers&>::value)
        mask = dataFramers();
      else
        mask = static_cast<unsigned>(dataFramers);
      const unsigned fed = (mask & AllData) | Replies;
      if (anyOpen()) {
        i += openRun(data + i, size - i);
      } else {
        std::size_t j = i;
        while (j < size && (StartMask(static_cast<unsigned char>(data[j])) & fed) == 0) ++j;
        if (j > i) {
          skipRun(static_cast<unsigned char>(data[j - 1]), fed);
          i = j;
        }
      }
      if (i < size) add(data[i++], mask, sink);
    }
  }

  // The port hung up: a frame it cut off never joins the bytes of the
  // port opened next, as a frame that fails its check.
  void Restart() {
    nmeaDecoder.Restart();
    novatelDecoder.Restart();
    rtcm3Decoder.Restart();
    cmrDecoder.Restart();
    versionMessagelDecoder.Restart();
    CommandAcceptedMessageDecoder.Restart();
    replay.clear();
    replayAt = 0;
  }

  // The lines about frames that fail their checks, per kind: the first ten
  // of a minute, then one line with the count. Tests set the clocks.
  struct FaultLog {
    Vandra::LogBudget nmeaChecksum{10, 60};
    Vandra::LogBudget novatelCrc{10, 60};
    Vandra::LogBudget cmrChecksum{10, 60};
    Vandra::LogBudget cmrTrailer{10, 60};

    // Logs the fault of the frame `d` has just broken, if its kind is
    // logged. The framer no longer holds the frame; its bytes after the
    // first wait in d.broken to be offered again.
    void Report(const Vandra::V3::Message_Decoder<GNSS_NMEAMessage>& d);
    void Report(const Vandra::V3::Message_Decoder<GNSS_NovatelMessage>& d);
    void Report(const Vandra::V3::Message_Decoder<GNSS_CMRMessage>& d);
    // RTCM 3 frames (a wrong CRC-24Q) and the board's replies: none.
    template <typename T>
    void Report(const Vandra::V3::Message_Decoder<T>&) {}
  };
  FaultLog faults;

  Vandra::V3::Message_Decoder<GNSS_NMEAMessage> nmeaDecoder;
  Vandra::V3::Message_Decoder<GNSS_NovatelMessage> novatelDecoder;
  Vandra::V3::Message_Decoder<GNSS_RTCM3Message> rtcm3Decoder;
  Vandra::V3::Message_Decoder<GNSS_CMRMessage> cmrDecoder;
  Vandra::V3::Message_Decoder<GNSS_VersionMessage> versionMessagelDecoder;
  Vandra::V3::Message_Decoder<GNSS_CommandAcceptedMessage> CommandAcceptedMessageDecoder;

 private:
  template <typename Sink>
  void step(char b, unsigned dataFramers, Sink& sink) {
    if (open(nmeaDecoder)) return feed(nmeaDecoder, b, sink);
    if (open(novatelDecoder)) return feed(novatelDecoder, b, sink);
    if (open(rtcm3Decoder)) return feed(rtcm3Decoder, b, sink);
    if (open(cmrDecoder)) return feed(cmrDecoder, b, sink);
    if (open(versionMessagelDecoder)) return feed(versionMessagelDecoder, b, sink);
    if (open(CommandAcceptedMessageDecoder)) return feed(CommandAcceptedMessageDecoder, b, sink);
    if (dataFramers & NMEA) feed(nmeaDecoder, b, sink);
    if (dataFramers & Novatel) feed(novatelDecoder, b, sink);
    if (dataFramers & RTCM3) feed(rtcm3Decoder, b, sink);
    if (dataFramers & CMR) feed(cmrDecoder, b, sink);
    feed(versionMessagelDecoder, b, sink);
    feed(CommandAcceptedMessageDecoder, b, sink);
  }

  template <typename T>
  static bool open(const Vandra::V3::Message_Decoder<T>& d) {
    return d.state == Vandra::V3::Decode_More;
  }

  // The reply framers, fed with every byte no frame holds.
  static constexpr unsigned Version = 16, Command = 32, Replies = Version | Command;

  // Which framers (DataFramers bits and the reply bits) byte b can start.
  static unsigned StartMask(unsigned char b) {
    static const std::array<unsigned char, 256> table = [] {
      std::array<unsigned char, 256> t{};
      for (int i = 0; i < 256; ++i) {
        const unsigned char c = static_cast<unsigned char>(i);
        auto starts = [c](auto* d) {
          using D = std::remove_pointer_t<decltype(d)>;
          return D::FirstResult(c) == Vandra::V3::Decode_More;
        };
        unsigned m = 0;
        if (starts(static_cast<decltype(nmeaDecoder)*>(nullptr))) m |= NMEA;
        if (starts(static_cast<decltype(novatelDecoder)*>(nullptr))) m |= Novatel;
        if (starts(static_cast<decltype(rtcm3Decoder)*>(nullptr))) m |= RTCM3;
        if (starts(static_cast<decltype(cmrDecoder)*>(nullptr))) m |= CMR;
        if (starts(static_cast<decltype(versionMessagelDecoder)*>(nullptr))) m |= Version;
        if (starts(static_cast<decltype(CommandAcceptedMessageDecoder)*>(nullptr))) m |= Command;
        t[static_cast<std::size_t>(i)] = static_cast<unsigned char>(m);
      }
      return t;
    }();
    return table[b];
  }

  bool anyOpen() const {
    return open(nmeaDecoder) || open(novatelDecoder) || open(rtcm3Decoder) || open(cmrDecoder) ||
           open(versionMessagelDecoder) || open(CommandAcceptedMessageDecoder);
  }

  // The bytes the open frame takes without a decision.
  std::size_t openRun(const char* data, std::size_t size) {
    if (open(nmeaDecoder)) return nmeaDecoder.addRun(data, size);
    if (open(novatelDecoder)) return novatelDecoder.addRun(data, size);
    if (open(rtcm3Decoder)) return rtcm3Decoder.addRun(data, size);
    if (open(cmrDecoder)) return cmrDecoder.addRun(data, size);
    return 0;
  }

  // A run of bytes that none of the `fed` framers can start, `last` its last.
  void skipRun(unsigned char last, unsigned fed) {
    if (fed & NMEA) nmeaDecoder.skipRun(last);
    if (fed & Novatel) novatelDecoder.skipRun(last);
    if (fed & RTCM3) rtcm3Decoder.skipRun(last);
    if (fed & CMR) cmrDecoder.skipRun(last);
    if (fed & Version) versionMessagelDecoder.skipRun(last);
    if (fed & Command) CommandAcceptedMessageDecoder.skipRun(last);
  }

  template <typename T, typename Sink>
  void feed(Vandra::V3::Message_Decoder<T>& d, char b, Sink& sink) {
    d.add(b);
    if (d.state == Vandra::V3::Decode_BadChecksum || d.state == Vandra::V3::Decode_BadFrame) faults.Report(d);
    while (d.any()) d.take([&sink](T& frame) { sink(frame); });
    if (!d.broken.empty()) {
      // Ahead of the bytes not yet offered.
      replay.erase(0, replayAt);
      replayAt = 0;
      replay.insert(0, d.broken);
      d.broken.clear();
    }
  }

  std::string replay;  // bytes to offer again, from replayAt on
  std::size_t replayAt = 0;
};

}  // namespace Vandra_Module
