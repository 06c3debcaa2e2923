#pragma once
// BeiDou broadcast ephemeris from the board's raw BeiDou navigation log
// (412 "bd2rawephem"): the B1I navigation words, decoded by the D1 layout
// (subframes 1-3) for IGSO and MEO satellites and by the D2 layout
// (subframe 1, pages 1-10) for GEO satellites. Built by the receive path
// from a framed log; the receiver keeps the newest per PRN. Event-loop
// thread.

#include <cstdint>

#include "GNSS_Ephemeris_Message.h"

namespace Vandra_Module {

class GNSS_BD2RAWEPHEM : public GNSS_Ephemeris_Message {
 public:
  static constexpr uint16_t LogId = 412;
  static constexpr int BodyLength = 412;  // PRN, 8 bytes, 10 x 10 words

  GNSS_BD2RAWEPHEM() = default;
  explicit GNSS_BD2RAWEPHEM(const GNSS_NovatelMessage& frame);
  GNSS_BD2RAWEPHEM(const GNSS_BD2RAWEPHEM&) = default;
  GNSS_BD2RAWEPHEM& operator=(const GNSS_BD2RAWEPHEM&) = default;
  ~GNSS_BD2RAWEPHEM() override = default;
  using GNSS_NovatelMessage::decode;

  // Decode_Complete, or Decode_BadFrame for a body shorter than 412 bytes
  // (nothing but `PRN` is then set). Parity, preambles, subframe and page
  // numbers are not checked.
  int decode();

  // True for the PRNs of GEO satellites, which broadcast the D2 message.
  static bool IsGeo(unsigned prn);

  // The log's 100 words from 400 bytes at `bytes` (row by row, each word
  // most significant byte first), each cut to its 30 bits.
  static void ReadWords(const uint8_t* bytes, unsigned int (*words)[10]);

  // Row r, word w (0-based) of the log: the 30-bit word in its low bits.
  void decode_GEO_eph(unsigned int (*words)[10], int prn);
  void decode_IGSO_MEO_eph(unsigned int (*words)[10], int prn);

  uint8_t PRN = 0;    // BeiDou PRN 1-63
  uint8_t SatH1 = 0;  // autonomous health flag
  int32_t WN = 0;     // BeiDou week
  int32_t Toc = 0;    // s
  double TGD1 = 0, TGD2 = 0;    // s
  double A0 = 0, A1 = 0, A2 = 0;  // s, s/s, s/s^2
  int32_t AODE = 0;      // not decoded
  uint16_t AODC = 0;     // low 16 bits of AODE
  uint16_t Accuracy = 0; // always 2
  double Toe = 0;       // s
  double SqrtA = 0;     // m^1/2
  double Ecc = 0;
  double Omega = 0;     // rad
  double DeltaN = 0;    // rad/s
  double M0 = 0;        // rad
  double Omega0 = 0;    // rad
  double OmegaDot = 0;  // rad/s
  double I0 = 0;        // rad
  double IDot = 0;      // rad/s
  double Cuc = 0, Cus = 0, Cic = 0, Cis = 0;  // rad
  double Crc = 0, Crs = 0;                    // m
  double Alpha0 = 0, Alpha1 = 0, Alpha2 = 0, Alpha3 = 0;  // s, s/semicircle^n
  double Beta0 = 0, Beta1 = 0, Beta2 = 0, Beta3 = 0;      // s, s/semicircle^n
  bool HasIonosphere = false;
  uint16_t MessageId = 0;
};

}  // namespace Vandra_Module
