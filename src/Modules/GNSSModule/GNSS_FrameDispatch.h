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
// Owned by the GNSS module (one set per process); tests, fuzz targets and
// benchmarks drive their own set. Every completed frame goes to the sink, a
// callable taking each of the six frame classes by reference; the frame lives
// only for that call. Event-loop thread; no lock. Bytes are re-offered from
// a buffer kept between calls, so nothing is allocated per byte.

#include <cstddef>
#include <string>

#include "GNSS_CMRMessage.h"
#include "GNSS_NMEAMessage.h"
#include "GNSS_NovatelMessage.h"
#include "GNSS_RTCM3Message.h"
#include "GNSS_ReplyMessage.h"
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

  template <typename T, typename Sink>
  void feed(Vandra::V3::Message_Decoder<T>& d, char b, Sink& sink) {
    d.add(b);
    while (d.any()) {
      T frame = d.get();
      sink(frame);
    }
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
