#pragma once
// Galileo broadcast ephemeris from the board's decoded Galileo ephemeris log
// (1122 "galephemeris"): the orbit, both clock sets (F/NAV and I/NAV) and
// the group delays, read field by field. Built by the receive path from a
// framed log; the receiver keeps the newest per satellite. Event-loop thread.

#include <cstdint>
#include <string>

#include "GNSS_Ephemeris_Message.h"

namespace Vandra_Module {

class GNSS_GALRAWEPHEM : public GNSS_Ephemeris_Message {
 public:
  static constexpr int BodyLength = 220;  // the last field, BGD_E1E5b, ends here

  GNSS_GALRAWEPHEM() = default;
  explicit GNSS_GALRAWEPHEM(const GNSS_NovatelMessage& frame);
  GNSS_GALRAWEPHEM(const GNSS_GALRAWEPHEM&) = default;
  GNSS_GALRAWEPHEM& operator=(const GNSS_GALRAWEPHEM&) = default;
  ~GNSS_GALRAWEPHEM() override = default;
  using GNSS_NovatelMessage::decode;

  // Decode_Complete, or Decode_BadFrame for a body shorter than the log's 220
  // bytes.
  int decode();
  // The same for a log body alone.
  int DecodeBody(const std::string& body);

  uint32_t SatId = 0;  // Galileo PRN 1-36
  bool FNAVReceived = false;
  bool INAVReceived = false;
  uint8_t E1BHealth = 0;
  uint8_t E5aHealth = 0;
  uint8_t E5bHealth = 0;
  uint8_t E1BDVS = 0;
  uint8_t E5aDVS = 0;
  uint8_t E5bDVS = 0;
  uint8_t SISA = 0;
  uint32_t IODNav = 0;
  uint32_t Toe = 0;      // s
  double SqrtA = 0;      // m^1/2
  double DeltaN = 0;     // rad/s
  double M0 = 0;         // rad
  double Ecc = 0;
  double Omega = 0;      // rad
  double Cuc = 0;        // rad
  double Cus = 0;        // rad
  double Crc = 0;        // m
  double Crs = 0;        // m
  double Cic = 0;        // rad
  double Cis = 0;        // rad
  double I0 = 0;         // rad
  double IDot = 0;       // rad/s
  double Omega0 = 0;     // rad
  double OmegaDot = 0;   // rad/s
  uint32_t FNAVToc = 0;  // s
  double FNAVAf0 = 0;
  double FNAVAf1 = 0;
  double FNAVAf2 = 0;
  uint32_t INAVToc = 0;  // s
  double INAVAf0 = 0;
  double INAVAf1 = 0;
  double INAVAf2 = 0;
  double BGD_E1E5a = 0;  // s
  double BGD_E1E5b = 0;  // s
};

}  // namespace Vandra_Module
