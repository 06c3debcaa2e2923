#include "GNSS_GLORAWEPHEM.h"

#include <cmath>
#include <string>

#include "Vandra_BinaryCoder.h"

namespace Vandra_Module {

namespace {

constexpr int kRecordsOffset = 20;
constexpr int kRecordBytes = 12;  // 11 bytes of string, 1 reserved
constexpr int kStringBytes = 11;
constexpr int kStrings = 4;

// One navigation string: 85 bits right-aligned in 11 bytes, numbered 85
// (first transmitted) down to 1 as in the GLONASS interface document.
class NavString {
 public:
  explicit NavString(const uint8_t* bytes) : bytes_(bytes) {}
  uint32_t U(int high, int low) const {
    return EphemerisBits::Field(bytes_, kStringBytes, 8 * kStringBytes - high, high - low + 1);
  }
  int32_t SM(int high, int low) const { return EphemerisBits::SignMagnitude(U(high, low), high - low + 1); }

 private:
  const uint8_t* bytes_;
};

}  // namespace

GNSS_GLORAWEPHEM::GNSS_GLORAWEPHEM(const GNSS_NovatelMessage& frame) : GNSS_Ephemeris_Message(frame) { decode(); }

int32_t GNSS_GLORAWEPHEM::TkSeconds(unsigned hours, unsigned minutes, unsigned halfMinute) {
  const int32_t moscow = static_cast<int32_t>(hours * 3600 + minutes * 60 + 30 * halfMinute);
  return moscow < 10800 ? moscow - 10800 + 86400 : moscow - 10800;
}

int GNSS_GLORAWEPHEM::decode() {
  Decoded = false;
  if (raw.size() < 6) return Decode_BadFrame;
  MessageId = static_cast<uint16_t>(static_cast<uint8_t>(raw[4]) | (static_cast<uint8_t>(raw[5]) << 8));
  if (MessageId != LogId) return Decode_Complete;
  return DecodeBody(Body(raw.size() > 3 ? static_cast<uint8_t>(raw[3]) : HeaderLength));
}

int GNSS_GLORAWEPHEM::DecodeBody(const std::string& body) {
  Decoded = false;
  Vandra::BinaryDecoder reader(body, Vandra::LittleEndian);
  const int slotField = reader.Decode_Word(0);
  const int channelField = reader.Decode_Word(2);
  const uint32_t week = reader.Decode_UnsignedInt(8);
  const uint32_t milliseconds = reader.Decode_UnsignedInt(12);
  const uint32_t records = reader.Decode_UnsignedInt(16);
  if (reader.overrun || slotField < 38) {
    Slot = 0;
    return Decode_BadFrame;
  }
  Slot = static_cast<uint16_t>(slotField - 37);
  FrequencyChannel = static_cast<int16_t>(channelField - 7);
  Week = static_cast<uint16_t>(week);
  Time = milliseconds / 1000.0;
  if (records != kStrings) return Decode_BadFrame;
  if (body.size() < static_cast<size_t>(kRecordsOffset + kStrings * kRecordBytes)) return Decode_BadFrame;

  const auto* at = reinterpret_cast<const uint8_t*>(body.data()) + kRecordsOffset;
  const NavString s1(at), s2(at + kRecordBytes), s3(at + 2 * kRecordBytes), s4(at + 3 * kRecordBytes);
  const double p11 = std::ldexp(1.0, -11), p20 = std::ldexp(1.0, -20), p30 = std::ldexp(1.0, -30);

  // String 1: t_k and the X coordinates.
  Tk = TkSeconds(s1.U(76, 72), s1.U(71, 66), s1.U(65, 65));
  VelocityX = s1.SM(64, 41) * p20;
  AccelerationX = s1.SM(40, 36) * p30;
  PositionX = s1.SM(35, 9) * p11;
  // String 2: health (B_n), t_b and the Y coordinates.
  Health = static_cast<int32_t>(s2.U(80, 80));
  Tb = static_cast<int32_t>(s2.U(76, 70) * 900);
  VelocityY = s2.SM(64, 41) * p20;
  AccelerationY = s2.SM(40, 36) * p30;
  PositionY = s2.SM(35, 9) * p11;
  // String 3: gamma_n and the Z coordinates.
  GammaN = s3.SM(79, 69) * std::ldexp(1.0, -40);
  VelocityZ = s3.SM(64, 41) * p20;
  AccelerationZ = s3.SM(40, 36) * p30;
  PositionZ = s3.SM(35, 9) * p11;
  // String 4: tau_n, delta tau_n and the age E_n.
  TauN = s4.SM(80, 59) * p30;
  DeltaTauN = s4.SM(58, 54) * p30;
  Age = static_cast<int32_t>(s4.U(53, 49));

  if (Slot <= 212) {
    // The log's reference time is GPS seconds of the week; move it onto
    // t_b, which counts Moscow seconds of the day.
    const double t = Time;
    int32_t c = static_cast<int32_t>((static_cast<int64_t>(t) + 10800) % 86400);
    if (c < 0) c += 86400;
    c -= Tb;
    if (c > 43200) c -= 86400;
    if (c < -43200) c += 86400;
    Time = t - c;
    if (Time < 0) {
      --Week;
      Time += 604800;
    }
    TimeCorrection = c;
  }
  Decoded = true;
  return Decode_Complete;
}

}  // namespace Vandra_Module
