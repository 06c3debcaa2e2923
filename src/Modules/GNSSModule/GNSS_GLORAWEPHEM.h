#pragma once
// GLONASS broadcast ephemeris from the board's raw GLONASS ephemeris log
// (792 "glorawephem"): navigation strings 1-4 decoded into position,
// velocity, acceleration and clock values, with the log's reference time
// moved onto the ephemeris' t_b. Built by the receive path from a framed
// log; the receiver keeps the newest per slot. Event-loop thread.

#include <cstdint>
#include <string>

#include "GNSS_Ephemeris_Message.h"

namespace Vandra_Module {

class GNSS_GLORAWEPHEM : public GNSS_Ephemeris_Message {
 public:
  static constexpr uint16_t LogId = 792;

  GNSS_GLORAWEPHEM() = default;
  explicit GNSS_GLORAWEPHEM(const GNSS_NovatelMessage& frame);
  GNSS_GLORAWEPHEM(const GNSS_GLORAWEPHEM&) = default;
  GNSS_GLORAWEPHEM& operator=(const GNSS_GLORAWEPHEM&) = default;
  ~GNSS_GLORAWEPHEM() override = default;
  using GNSS_NovatelMessage::decode;

  // Decode_Complete, or Decode_BadFrame for a slot field below 38, a record
  // count other than 4 or a body that does not hold the four strings. A log
  // other than 792 is left undecoded (Decode_Complete, `Decoded` false).
  int decode();
  // The same for the body of a log 792 alone (slot field onwards).
  int DecodeBody(const std::string& body);

  // t_k of string 1 (hours, minutes, 30-second flag, Moscow time) as
  // seconds of the UTC day.
  static int32_t TkSeconds(unsigned hours, unsigned minutes, unsigned halfMinute);

  uint16_t MessageId = 0;
  uint16_t Slot = 0;              // 1-24
  int16_t FrequencyChannel = 0;   // -7 .. +6
  uint16_t Week = 0;              // GPS week of `Time`
  double Time = 0;                // GPS seconds of the week, moved to t_b
  int32_t Tb = 0;                 // s of the day, Moscow time
  int32_t Health = 0;             // most significant bit of B_n
  double PositionX = 0, PositionY = 0, PositionZ = 0;              // km
  double VelocityX = 0, VelocityY = 0, VelocityZ = 0;              // km/s
  double AccelerationX = 0, AccelerationY = 0, AccelerationZ = 0;  // km/s^2
  double TauN = 0;       // s
  double DeltaTauN = 0;  // s
  double GammaN = 0;
  int32_t Tk = 0;              // s of the UTC day
  int32_t Age = 0;             // E_n, days
  int32_t TimeCorrection = 0;  // s taken off the reference time
};

}  // namespace Vandra_Module
