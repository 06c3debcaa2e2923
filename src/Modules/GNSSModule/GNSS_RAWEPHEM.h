#pragma once
// GPS and QZSS broadcast ephemeris from the board's raw ephemeris logs
// (41 "rawephem", 1331 "qzssrawephem"): subframes 1-3 of the navigation
// message, parity removed, decoded into clock and orbit values with the
// broadcast scale factors. Built by the receive path from a framed log;
// the receiver keeps the newest per satellite. Event-loop thread.

#include <cstdint>

#include "GNSS_Ephemeris_Message.h"

namespace Vandra_Module {

class GNSS_RAWEPHEM : public GNSS_Ephemeris_Message {
 public:
  GNSS_RAWEPHEM() = default;
  explicit GNSS_RAWEPHEM(const GNSS_NovatelMessage& frame);
  GNSS_RAWEPHEM(const GNSS_RAWEPHEM&) = default;
  GNSS_RAWEPHEM& operator=(const GNSS_RAWEPHEM&) = default;
  ~GNSS_RAWEPHEM() override = default;
  using GNSS_NovatelMessage::decode;

  // Decode_Complete, or Decode_BadFrame for a PRN that is neither GPS nor QZSS
  // or a body too short for the three subframes. Sets `Decoded` accordingly.
  int decode();

  // Subframes 1-3 as the log carries them (90 bytes: ten 3-byte words
  // each, parity removed, most significant byte first) into every member
  // but PRN and IsQZSS; sets `Decoded`. Reads exactly 90 bytes.
  void DecodeSubframes(const uint8_t* subframes);

  // URA index 0-15 in metres.
  static uint16_t UraMetres(unsigned index);

  int32_t PRN = 0;       // GPS 1-32, QZSS 193-202 or 131-140
  bool Healthy = false;  // Health is 0
  uint8_t Health = 0;    // SV health, 6 bits
  uint16_t IODC = 0;
  uint16_t URA = 0;   // metres
  uint16_t Week = 0;  // modulo 1024, as broadcast
  int32_t IODE = 0;   // from subframe 3
  int32_t ToeSeconds = 0;
  double Toe = 0;       // s
  double Toc = 0;       // s
  double Af2 = 0;       // s/s^2
  double Af1 = 0;       // s/s
  double Af0 = 0;       // s
  double M0 = 0;        // rad
  double DeltaN = 0;    // rad/s
  double Ecc = 0;
  double SqrtA = 0;     // m^1/2
  double Omega0 = 0;    // rad
  double I0 = 0;        // rad
  double Omega = 0;     // rad
  double OmegaDot = 0;  // rad/s
  double IDot = 0;      // rad/s
  double Cuc = 0;       // rad
  double Cus = 0;       // rad
  double Crc = 0;       // m
  double Crs = 0;       // m
  double Cic = 0;       // rad
  double Cis = 0;       // rad
  double TGD = 0;       // s
  double FitInterval = 0;  // not decoded
  bool IsQZSS = false;
};

}  // namespace Vandra_Module
