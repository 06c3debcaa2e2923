#pragma once
// The RTCM 3 messages the station reads, decoded from a framed, CRC-checked
// frame: the epoch of the MSM4 observation messages (it becomes the time
// stamp the consumers' filters test), the satellite of the ephemeris
// messages (the GNSS module keeps the newest per satellite), the
// meteorological values of message 999 and the time of message 4078. The
// station, antenna, receiver and bias messages 1005, 1007, 1033 and 1230 are
// typed only.
//
// The receive path builds one per matching frame and publishes it; values
// once built; event-loop thread only. Bit positions count from the first bit
// of the frame (bit 24 starts the message number). A field that does not lie
// inside the message reads as 0 and leaves `valid` false: a decoder never
// reads the CRC or beyond the frame.

#include <cstdint>

#include "GNSS_RTCM3Message.h"

namespace Vandra_Module {

// Base of the MSM4 messages: the epoch time of the observations.
class GNSS_RTCMMSMMessage : public GNSS_RTCM3Message {
 public:
  GNSS_RTCMMSMMessage() = default;
  explicit GNSS_RTCMMSMMessage(const GNSS_RTCM3Message& framed) : GNSS_RTCM3Message(framed) {}

  // Milliseconds: GPS, Galileo and QZSS time of week, GLONASS time of day
  // plus 18 s, BeiDou time of week plus 14 s.
  int32_t EpochTime = 0;
  bool valid = false;

 protected:
  // Reads the epoch field, adds `offset` ms and stamps the message with the
  // result, milliseconds and all (a 10 Hz board's epochs are ten a second).
  // Decode_Complete, or Decode_BadFrame when the field is not there.
  int decodeEpoch(int position, int width, int32_t offset);
};

#define STATION_RTCM_MSM(NAME)                                                     \
  class NAME : public GNSS_RTCMMSMMessage {                                        \
   public:                                                                         \
    NAME() = default;                                                              \
    explicit NAME(const GNSS_RTCM3Message& framed) : GNSS_RTCMMSMMessage(framed) { \
      valid = decode() == Decode_Complete;                                         \
    }                                                                              \
    using GNSS_RTCM3Message::decode;                                               \
    int decode();                                                                  \
  };
STATION_RTCM_MSM(GNSS_RTCM1074Message)  // GPS
STATION_RTCM_MSM(GNSS_RTCM1084Message)  // GLONASS
STATION_RTCM_MSM(GNSS_RTCM1094Message)  // Galileo
STATION_RTCM_MSM(GNSS_RTCM1114Message)  // QZSS
STATION_RTCM_MSM(GNSS_RTCM1124Message)  // BeiDou
#undef STATION_RTCM_MSM

// Base of the ephemeris messages: built from a frame without decoding (the
// conversion is implicit, so each ephemeris class takes a frame too).
class GNSS_RTCMEphessage : public GNSS_RTCM3Message {
 public:
  GNSS_RTCMEphessage() = default;
  GNSS_RTCMEphessage(const GNSS_RTCM3Message& framed) : GNSS_RTCM3Message(framed) {}  // NOLINT: implicit on purpose

  int32_t SatelliteId = 0;
  bool valid = false;

  int Satellite() const override { return valid ? SatelliteId : 0; }

 protected:
  // SatelliteId from the `width` bits after the message number.
  int decodeSatellite(int width);
};

#define STATION_RTCM_EPH(NAME)                                                    \
  class NAME : public GNSS_RTCMEphessage {                                        \
   public:                                                                        \
    NAME() = default;                                                             \
    explicit NAME(const GNSS_RTCMEphessage& framed) : GNSS_RTCMEphessage(framed) { \
      valid = decode() == Decode_Complete;                                         \
    }                                                                             \
    using GNSS_RTCM3Message::decode;                                              \
    int decode();                                                                 \
  };
STATION_RTCM_EPH(GNSS_RTCM1019Message)  // GPS
STATION_RTCM_EPH(GNSS_RTCM1020Message)  // GLONASS (slot)
STATION_RTCM_EPH(GNSS_RTCM1042Message)  // BeiDou
STATION_RTCM_EPH(GNSS_RTCM1044Message)  // QZSS (4 bits)
STATION_RTCM_EPH(GNSS_RTCM1045Message)  // Galileo F/NAV
STATION_RTCM_EPH(GNSS_RTCM1046Message)  // Galileo I/NAV
#undef STATION_RTCM_EPH

// Station position, antenna descriptor, receiver and antenna descriptors,
// GLONASS code-phase biases: typed, not decoded.
#define STATION_RTCM_PLAIN(NAME)                                                 \
  class NAME : public GNSS_RTCM3Message {                                        \
   public:                                                                       \
    NAME() = default;                                                            \
    explicit NAME(const GNSS_RTCM3Message& framed) : GNSS_RTCM3Message(framed) {} \
  };
STATION_RTCM_PLAIN(GNSS_RTCM1005Message)
STATION_RTCM_PLAIN(GNSS_RTCM1007Message)
STATION_RTCM_PLAIN(GNSS_RTCM1033Message)
STATION_RTCM_PLAIN(GNSS_RTCM1230Message)
#undef STATION_RTCM_PLAIN

// Message 999: meteorological data for the RINEX meteorological files.
// `Valid` is 1 once the values were read; a message shorter than its 27
// bytes yields no values (`Valid` 0, everything 0).
class GNSS_RTCM999Message : public GNSS_RTCM3Message {
 public:
  GNSS_RTCM999Message() = default;
  explicit GNSS_RTCM999Message(const GNSS_RTCM3Message& framed) : GNSS_RTCM3Message(framed) { decode(); }
  using GNSS_RTCM3Message::decode;
  // Decode_Complete, or Decode_BadFrame for a message too short to hold the
  // values.
  int decode();

  uint16_t Valid = 0;
  int32_t Date = 0;  // YYYYMMDD
  int32_t Time = 0;  // HHMMSS
  int32_t Kind = 0;
  float Temperature = 0;  // degrees Celsius
  float Humidity = 0;     // percent
  float Pressure = 0;
  float RainValue = 0;
};

// Message 4078: a time in milliseconds (30 bits after the message number).
class GNSS_RTCM4078Message : public GNSS_RTCM3Message {
 public:
  GNSS_RTCM4078Message() = default;
  explicit GNSS_RTCM4078Message(const GNSS_RTCM3Message& framed) : GNSS_RTCM3Message(framed) {
    valid = decode() == Decode_Complete;
  }
  using GNSS_RTCM3Message::decode;
  int decode();

  bool valid = false;
};

}  // namespace Vandra_Module
