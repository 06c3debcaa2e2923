// The receive path: every byte from the board link through the six framers;
// each completed frame becomes the most specific message class the station
// has for it and is published, and the board's replies drive the link.
// While the link still probes for the board only the reply framers see
// bytes. A frame of a known type whose body does not decode is logged and
// dropped: its zeros would otherwise replace good values in the store and
// in recorded files. Event-loop thread.
//
// A line per frame would follow the board's rate into the log folder (a
// 10 Hz board alone would fill it within a day): the routine lines of
// decoded frames are console lines (level 200), and the frames not decoded
// are logged ten a minute, the rest counted.

#include <unordered_map>

#include "GNSS_Module.h"
#include "GNSS_Module_GNSSIO.h"
#include "GNSS_EphemerisEpoch.h"
#include "GNSS_Message_Name.h"
#include "Vandra_Logger.h"

namespace Vandra_Module {

namespace {

namespace Name = GNSS_Message_Name;

// Hands each completed frame to its handler.
struct FrameHandlers {
  GNSS_Module* module;
  void operator()(GNSS_NMEAMessage& f) const { module->nmeaDecode(f); }
  void operator()(GNSS_NovatelMessage& f) const { module->novatelDecode(f); }
  void operator()(GNSS_RTCM3Message& f) const { module->rtcm3Decode(f); }
  void operator()(GNSS_CMRMessage& f) const { module->cmrDecode(f); }
  void operator()(GNSS_VersionMessage& f) const { module->versionMessagelDecode(f); }
  void operator()(GNSS_CommandAcceptedMessage& f) const { module->CommandAcceptedMessageDecode(f); }
};

enum class Sentence { GGA, ZDA, GSV, GSA, RMC, Other };

Sentence SentenceOf(const GNSS_Message_Type& type) {
  struct Row {
    GNSS_Message_Type type;
    Sentence sentence;
  };
  static const Row rows[] = {
      {Name::Sentence("GPGGA"), Sentence::GGA},
      {Name::Sentence("GPZDA"), Sentence::ZDA},
      {Name::Sentence("GPGSV"), Sentence::GSV},
      {Name::Sentence("GPGSA"), Sentence::GSA},
      {Name::Sentence("GPRMC"), Sentence::RMC},
  };
  for (const Row& r : rows)
    if (GNSS_NMEAMessage::isSameType(type, r.type)) return r.sentence;
  return Sentence::Other;
}

enum class Log { M925, PSRPOS, PSRDOP, BESTXYZ, RANGECMP, RAWEPHEM, GLORAWEPHEM, GALEPHEMERIS, BD2RAWEPHEM,
                 IONOSCIN, TECINFO, DCBINFO, Other };

Log LogOf(const GNSS_Message_Type& type) {
  static const std::unordered_map<GNSS_Message_Type, Log> table = {
      {Name::Log(925, "m925"), Log::M925},
      {Name::Log(47, "psrpos"), Log::PSRPOS},
      {Name::Log(174, "psrdop"), Log::PSRDOP},
      {Name::Log(241, "bestxyz"), Log::BESTXYZ},
      {Name::Log(140, "rangecmp"), Log::RANGECMP},
      {Name::Log(41, "rawephem"), Log::RAWEPHEM},
      {Name::Log(1331, "qzssrawephem"), Log::RAWEPHEM},
      {Name::Log(792, "glorawephem"), Log::GLORAWEPHEM},
      {Name::Log(1122, "galephemeris"), Log::GALEPHEMERIS},
      {Name::Log(412, "bd2rawephem"), Log::BD2RAWEPHEM},
      {Name::Log(1501, "IonoScin"), Log::IONOSCIN},
      {Name::Log(1502, "tecinfo"), Log::TECINFO},
      {Name::Log(1503, "dcbinfo"), Log::DCBINFO},
  };
  const auto it = table.find(type);
  return it == table.end() ? Log::Other : it->second;
}

enum class Rtcm { MSM, Ephemeris, Typed, R4078, R999, Other };

// The kind of an RTCM 3 frame and its message number (0 for Other).
Rtcm RtcmOf(const GNSS_Message_Type& type, int& number) {
  static const std::unordered_map<GNSS_Message_Type, std::pair<Rtcm, int>> table = [] {
    std::unordered_map<GNSS_Message_Type, std::pair<Rtcm, int>> t;
    auto add = [&t](Rtcm kind, int n) { t[Name::RTCM3(n)] = {kind, n}; };
    for (int n : {1074, 1084, 1094, 1114, 1124}) add(Rtcm::MSM, n);
    for (int n : {1019, 1020, 1042, 1044, 1045, 1046}) add(Rtcm::Ephemeris, n);
    for (int n : {1005, 1007, 1033, 1230}) add(Rtcm::Typed, n);
    add(Rtcm::R4078, 4078);
    add(Rtcm::R999, 999);
    return t;
  }();
  const auto it = table.find(type);
  if (it == table.end()) {
    number = 0;
    return Rtcm::Other;
  }
  number = it->second.second;
  return it->second.first;
}

std::string UtcText(const Vandra::TimePoint& t) { return t.Format_UTC("yyyy-MM-dd HH:mm:ss"); }

// MSM kinds other than MSM4 keep the generic class, but carry their epoch
// as MSM4 does: without it every consumer filter would pass each one, and a
// consumer asking MSM7 every 2 s would get the board's faster rate.
void StampMsmEpoch(GNSS_RTCM3Message& frame) {
  int32_t epoch = 0;
  bool more = false;
  if (GNSS_RTCM3Message::MsmHeader(frame.raw, epoch, more)) frame.time = GNSS_RTCM3Message::EpochTimePoint(epoch);
}

}  // namespace

unsigned GNSS_Module::DataFramers() const {
  unsigned data = GNSS_FrameDispatch::NoData;
  if (gnssIO == nullptr || gnssIO->recvPortStat.load(std::memory_order_relaxed) != GNSSIO::PortInit) {
    if (NMEA_Enable) data |= GNSS_FrameDispatch::NMEA;
    if (Novatel_Enable) data |= GNSS_FrameDispatch::Novatel;
    if (RTCM3_Enable) data |= GNSS_FrameDispatch::RTCM3;
    if (CMR_Enable) data |= GNSS_FrameDispatch::CMR;
  }
  return data;
}

void GNSS_Module::Decode_Optimized(unsigned char byte) {
  readArrival = Vandra::SteadySeconds();
  readBacklog = false;
  frames.add(static_cast<char>(byte), DataFramers(), FrameHandlers{this});
}

void GNSS_Module::Decode_Optimized(const char* data, std::size_t size) {
  // The frames of one read came at one moment: their order alone tells
  // them apart. Read in the loop's first pass after it could not run,
  // they waited in the port.
  readArrival = Vandra::SteadySeconds();
  const Vandra::AsyncStream::Epoll* loop = Vandra::AsyncStream::IO::Get_Golbal_Epoll();
  readBacklog = loop != nullptr && loop->Stalled();
  // The board's first answer opens the data framers in mid-chunk.
  frames.add(data, size, [this] { return DataFramers(); }, FrameHandlers{this});
}

template <typename Frame>
void GNSS_Module::Publish(Frame& frame) {
  if (gnssIO != nullptr) gnssIO->FrameArrived();
  frame.arrival = readArrival;
  frame.backlog = readBacklog;
  MessagePublisher.Publish(&frame);
}

template <typename Message>
void GNSS_Module::PublishDecoded(Message& message, bool decoded) {
  if (decoded) return Publish(message);
  if (gnssIO != nullptr) gnssIO->FrameArrived();  // the board is alive all the same
  auto count = [](std::size_t n) {
    VLOG_300("Decode", "Frames not decoded, dropped: %zu more not logged one by one", n);
  };
  if (undecodedLog.Take(count))
    VLOG_300("Decode", "%s: %d-byte frame not decoded, dropped", message.messageType.toString().c_str(),
             static_cast<int>(message.raw.size()));
}

void GNSS_Module::nmeaDecode(GNSS_NMEAMessage& frame) {
  switch (SentenceOf(frame.messageType)) {
    case Sentence::GGA: {
      VLOG_200("GNSS", "%s", frame.raw.c_str());
      GNSS_GPGGAMessage gga(frame);
      return PublishDecoded(gga, gga.valid);
    }
    case Sentence::ZDA: {
      VLOG_200("GNSS", "%s", frame.raw.c_str());
      GNSS_GPZDAMessage zda(frame);
      if (zda.valid) LastNMEATime = zda.time.align(1);
      return PublishDecoded(zda, zda.valid);
    }
    case Sentence::GSV: {
      GNSS_GPGSVMessage gsv(frame);
      return PublishDecoded(gsv, gsv.valid);
    }
    case Sentence::GSA: {
      GNSS_GPGSAMessage gsa(frame);
      return PublishDecoded(gsa, gsa.valid);
    }
    case Sentence::RMC: {
      GNSS_GPRMCMessage rmc(frame);
      return PublishDecoded(rmc, rmc.valid);
    }
    case Sentence::Other: return Publish(frame);
  }
}

void GNSS_Module::novatelDecode(GNSS_NovatelMessage& frame) {
  // Every log counts, typed or not: recording reads this mark.
  LastBinaryTime = frame.time.align(1);
  switch (LogOf(frame.messageType)) {
    case Log::M925: {
      GNSS_M925B m(frame);
      return PublishDecoded(m, m.valid);
    }
    case Log::PSRPOS: {
      GNSS_PSRPOSB m(frame);
      return PublishDecoded(m, m.valid);
    }
    case Log::PSRDOP: {
      GNSS_PSRDOPB m(frame);
      if (m.valid) VLOG_200("", "psrdop %f %f", static_cast<double>(m.PDOP), static_cast<double>(m.HDOP));
      return PublishDecoded(m, m.valid);
    }
    case Log::BESTXYZ: {
      GNSS_BESTXYZB m(frame);
      return PublishDecoded(m, m.valid);
    }
    case Log::RANGECMP: {
      GNSS_RANGECMPB m(frame);
      if (m.valid) {
        RANGECMP = m;
        VLOG_CONCISE(200, "\t\trangecmp %lld\n", static_cast<long long>(m.time.Timestamp_MS()));
      }
      return PublishDecoded(m, m.valid);
    }
    case Log::RAWEPHEM: {
      GNSS_RAWEPHEM e(frame);
      if (e.Decoded) e.Epoch = EphemerisEpoch(e);
      return PublishDecoded(e, e.Decoded);
    }
    case Log::GLORAWEPHEM: {
      GNSS_GLORAWEPHEM e(frame);
      if (e.Decoded) e.Epoch = EphemerisEpoch(e);
      return PublishDecoded(e, e.Decoded);
    }
    case Log::GALEPHEMERIS: {
      GNSS_GALRAWEPHEM e(frame);
      if (e.Decoded) {
        e.Epoch = EphemerisEpoch(e);
        VLOG_200("", "GALRAWEPHEM ID:%d t:%s", static_cast<int>(e.SatId), UtcText(e.Epoch).c_str());
      }
      return PublishDecoded(e, e.Decoded);
    }
    case Log::BD2RAWEPHEM: {
      GNSS_BD2RAWEPHEM e(frame);
      if (e.Decoded) {
        e.Epoch = EphemerisEpoch(e);
        VLOG_200("", "BD2RAWEPHEM ID:%d t:%s", static_cast<int>(e.PRN), UtcText(e.Epoch).c_str());
      }
      return PublishDecoded(e, e.Decoded);
    }
    case Log::IONOSCIN: {
      GNSS_IONOSCIN m(frame);
      return Publish(m);
    }
    case Log::TECINFO: {
      GNSS_IONOSCIN1502 m(frame);
      return Publish(m);
    }
    case Log::DCBINFO: {
      GNSS_IONOSCIN1503 m(frame);
      return Publish(m);
    }
    case Log::Other: return Publish(frame);
  }
}

namespace {

// Builds the RTCM ephemeris class of `number` and hands it to `publish`.
template <typename Publish>
void RtcmEphemeris(int number, const GNSS_RTCMEphessage& base, Publish&& publish) {
  switch (number) {
    case 1019: { GNSS_RTCM1019Message m(base); return publish(m, m.valid); }
    case 1020: { GNSS_RTCM1020Message m(base); return publish(m, m.valid); }
    case 1042: { GNSS_RTCM1042Message m(base); return publish(m, m.valid); }
    case 1044: { GNSS_RTCM1044Message m(base); return publish(m, m.valid); }
    case 1045: { GNSS_RTCM1045Message m(base); return publish(m, m.valid); }
    default: { GNSS_RTCM1046Message m(base); return publish(m, m.valid); }
  }
}

template <typename Publish>
void RtcmMsm(int number, const GNSS_RTCM3Message& frame, Publish&& publish) {
  switch (number) {
    case 1074: { GNSS_RTCM1074Message m(frame); return publish(m, m.valid); }
    case 1084: { GNSS_RTCM1084Message m(frame); return publish(m, m.valid); }
    case 1094: { GNSS_RTCM1094Message m(frame); return publish(m, m.valid); }
    case 1114: { GNSS_RTCM1114Message m(frame); return publish(m, m.valid); }
    default: { GNSS_RTCM1124Message m(frame); return publish(m, m.valid); }
  }
}

template <typename Publish>
void RtcmTyped(int number, const GNSS_RTCM3Message& frame, Publish&& publish) {
  switch (number) {
    case 1005: { GNSS_RTCM1005Message m(frame); return publish(m, true); }
    case 1007: { GNSS_RTCM1007Message m(frame); return publish(m, true); }
    case 1033: { GNSS_RTCM1033Message m(frame); return publish(m, true); }
    default: { GNSS_RTCM1230Message m(frame); return publish(m, true); }
  }
}

}  // namespace

void GNSS_Module::rtcm3Decode(GNSS_RTCM3Message& frame) {
  int number = 0;
  const Rtcm kind = RtcmOf(frame.messageType, number);
  // Logs the built message's type and time, then publishes it.
  auto timed = [this](auto& m, bool decoded) {
    VLOG_200("Decode", "%s time:%lld", m.messageType.toString().c_str(), static_cast<long long>(m.time.Timestamp_MS()));
    PublishDecoded(m, decoded);
  };
  auto plain = [this](auto& m, bool decoded) { PublishDecoded(m, decoded); };
  switch (kind) {
    case Rtcm::MSM: return RtcmMsm(number, frame, timed);
    case Rtcm::Ephemeris: return RtcmEphemeris(number, GNSS_RTCMEphessage(frame), plain);
    case Rtcm::Typed: return RtcmTyped(number, frame, timed);
    case Rtcm::R4078: {
      GNSS_RTCM4078Message m(frame);
      return PublishDecoded(m, m.valid);
    }
    case Rtcm::R999: {
      GNSS_RTCM999Message m(frame);
      return timed(m, m.Valid == 1);
    }
    case Rtcm::Other:
      StampMsmEpoch(frame);
      VLOG_200("Decode", "%s", frame.messageType.toString().c_str());
      return Publish(frame);
  }
}

void GNSS_Module::cmrDecode(GNSS_CMRMessage& frame) {
  VLOG_200("Decode", "%s", frame.messageType.toString().c_str());
  Publish(frame);
}

void GNSS_Module::versionMessagelDecode(GNSS_VersionMessage& reply) {
  VersionLabel = reply.version;
  const GNSSIO::Reply kind = gnssIO != nullptr ? gnssIO->ReplyToVersionRequest() : GNSSIO::Answer;
  if (kind == GNSSIO::Late) {
    // A probe the link had written again meanwhile: the board came back
    // with its port full of them.
    VLOG_200("GNSS", "VERSION reply to a probe given up on: %s",
             Vandra::Utilities_String::EscapeControlBytes(reply.version).c_str());
    return;
  }
  if (kind == GNSSIO::Stray) {
    // Asked for by nobody: no sign that the board hears the link, and no
    // reason to set it up again.
    if (replyLog.Take())
      VLOG_300("GNSS", "VERSION reply answering no version request: %s",
               Vandra::Utilities_String::EscapeControlBytes(reply.version).c_str());
    return;
  }
  Vandra::Vandra_Logger::Log(200, reply.raw);
  if (gnssIO == nullptr) return;
  gnssIO->FrameArrived();
  if (!gnssIO->VersionReplied()) return;
  if (!GNSS_Init_Done) {
    GNSS_Init_Done = true;
    GNSS_Init();
  } else if (ResendOnAnswer) {
    // A board back from a reset has lost its settings as well as its logs:
    // the station must come back as the base it was, at its position.
    ResendOnAnswer = false;
    SetUpAgain();
  }
}

void GNSS_Module::CommandAcceptedMessageDecode(GNSS_CommandAcceptedMessage& reply) {
  const GNSSIO::Reply kind = gnssIO != nullptr ? gnssIO->ReplyToCommand() : GNSSIO::Answer;
  if (kind == GNSSIO::Late) {
    VLOG_200("GNSS", "Recv Respond: %s, to a line given up on",
             Vandra::Utilities_String::ToReadableString(reply.raw).c_str());
    return;
  }
  if (kind == GNSSIO::Stray) {
    if (replyLog.Take())
      VLOG_300("GNSS", "Recv Respond: %s, answering no command",
               Vandra::Utilities_String::ToReadableString(reply.raw).c_str());
    return;
  }
  // A refusal is news even in a repeat set-up.
  const int level = gnssIO != nullptr ? gnssIO->TakeReplyLevel() : 300;
  if (level >= 300 || (level == 200 && !reply.accepted))
    VLOG_300("GNSS", "Recv Respond: %s", Vandra::Utilities_String::ToReadableString(reply.raw).c_str());
  else if (level == 200)
    VLOG_200("GNSS", "Recv Respond: %s", Vandra::Utilities_String::ToReadableString(reply.raw).c_str());
  if (gnssIO == nullptr) return;
  gnssIO->FrameArrived();
  gnssIO->CommandReplied();
}

}  // namespace Vandra_Module
