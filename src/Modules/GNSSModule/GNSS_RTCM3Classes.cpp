/*
 * Pulls single fields out of framed RTCM 3 messages: observation epochs, satellite numbers,
 * weather values and one millisecond time. Bit-field reads go through Field, which checks the
 * range against the message before it calls getbitu; decodeEpoch and decodeSatellite turn its
 * answer into a decode result for the short decode methods, which supply only position, width and
 * offset. Message 999 reads whole bytes instead, behind a single length check.
 */
#include "GNSS_RTCM3Classes.h"

#include "Vandra_Logger.h"

namespace Vandra_Module {

namespace {

constexpr int kHeaderBytes = 3;  // preamble and length before the message

// The message bytes the frame really holds (its announced length, cut to
// what was received, without the CRC).
size_t MessageBytes(const GNSS_RTCM3Message& m) {
  // A frame without its full header, or with no positive length, counts as empty; returning here
  // also keeps the subtraction below from wrapping.
  if (m.raw.size() < kHeaderBytes || m.length <= 0) return 0;
  const size_t announced = static_cast<size_t>(m.length);
  const size_t present = m.raw.size() - kHeaderBytes;
  return announced < present ? announced : present;
}

// The bit field at frame bit `position`, when it lies inside the message.
bool Field(const GNSS_RTCM3Message& m, int position, int width, uint64_t& value) {
  const uint64_t end = static_cast<uint64_t>(position) + static_cast<uint64_t>(width);
  // Positions include the three header bytes, so they are added to the limit: 30 bits at 48 end at
  // 78, which needs 7 message bytes (80 bits), as 6 reach only 72.
  if (end > 8 * (kHeaderBytes + MessageBytes(m))) {
    value = 0;
    return false;
  }
  value = GNSS_RTCM3Message::getbitu(m.raw, position, width);
  return true;
}

unsigned Byte(const GNSS_RTCM3Message& m, int offset) {
  return static_cast<unsigned char>(m.raw[static_cast<size_t>(kHeaderBytes + offset)]);
}

}  // namespace

int GNSS_RTCMMSMMessage::decodeEpoch(int position, int width, int32_t offset) {
  uint64_t field = 0;
  const bool present = Field(*this, position, width, field);
  // A missing field arrives as 0, so the epoch becomes the bare offset and is still stamped; only
  // the return value tells it from a real one.
  EpochTime = static_cast<int32_t>(field) + offset;
  time = GNSS_RTCM3Message::EpochTimePoint(EpochTime);
  return present ? Decode_Complete : Decode_BadFrame;
}

// Bit 48 lies behind the 24 header bits, the 12-bit number and the 12-bit station id.
int GNSS_RTCM1074Message::decode() { return decodeEpoch(48, 30, 0); }
// The 3-bit day of week before the time of day is not used.
int GNSS_RTCM1084Message::decode() { return decodeEpoch(51, 27, 18000); }
int GNSS_RTCM1094Message::decode() { return decodeEpoch(48, 30, 0); }
int GNSS_RTCM1114Message::decode() { return decodeEpoch(48, 30, 0); }
int GNSS_RTCM1124Message::decode() { return decodeEpoch(48, 30, 14000); }

int GNSS_RTCMEphessage::decodeSatellite(int width) {
  uint64_t field = 0;
  const bool present = Field(*this, 36, width, field);
  SatelliteId = static_cast<int32_t>(field);
  return present ? Decode_Complete : Decode_BadFrame;
}

int GNSS_RTCM1019Message::decode() { return decodeSatellite(6); }
int GNSS_RTCM1020Message::decode() { return decodeSatellite(6); }
int GNSS_RTCM1042Message::decode() { return decodeSatellite(6); }
int GNSS_RTCM1044Message::decode() { return decodeSatellite(4); }
int GNSS_RTCM1045Message::decode() { return decodeSatellite(6); }
int GNSS_RTCM1046Message::decode() { return decodeSatellite(6); }

int GNSS_RTCM999Message::decode() {
  // Byte checks no bounds, so this test must precede the reads; the last one touches offset 26.
  if (MessageBytes(*this) < 27) return Decode_BadFrame;
  auto u16 = [this](int at) { return Byte(*this, at) << 8 | Byte(*this, at + 1); };
  const uint32_t pressure = static_cast<uint32_t>(u16(23)) << 16 | static_cast<uint32_t>(u16(25));
  Valid = 1;
  Kind = static_cast<int32_t>(Byte(*this, 8));
  Date = static_cast<int32_t>(20000000 + Byte(*this, 11) * 10000 + Byte(*this, 12) * 100 + Byte(*this, 13));
  Time = static_cast<int32_t>(Byte(*this, 14) * 10000 + Byte(*this, 15) * 100 + Byte(*this, 16));
  RainValue = static_cast<float>(u16(17));
  // Hundredths of a kelvin: 29815 gives 25.00 degrees. The cast to int comes first because an
  // unsigned difference would wrap below freezing.
  Temperature = static_cast<float>(static_cast<int>(u16(19)) - 27315) / 100.0f;
  Humidity = static_cast<float>(u16(21)) / 100.0f;
  Pressure = static_cast<float>(pressure) / 100.0f;
  VLOG_200("", "MeteData: time:%d,  %d", Date, Time);
  return Decode_Complete;
}

int GNSS_RTCM4078Message::decode() {
  uint64_t ms = 0;
  const bool present = Field(*this, 36, 30, ms);
  time = Vandra::TimePoint(static_cast<double>(ms) / 1000.0);
  return present ? Decode_Complete : Decode_BadFrame;
}

}  // namespace Vandra_Module
