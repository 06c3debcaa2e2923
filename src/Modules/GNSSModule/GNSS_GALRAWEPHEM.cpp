/*
 * Turns one log body into ephemeris fields by reading it front to back, each read starting where
 * the previous one ended. The order of the reads is therefore the layout: a moved or dropped read
 * shifts everything after it. Decoded goes false on entry and true only after the final check.
 */
#include "GNSS_GALRAWEPHEM.h"

#include <string>

#include "Vandra_BinaryCoder.h"

namespace Vandra_Module {

// The result code is dropped here, so the outcome shows only in Decoded.
GNSS_GALRAWEPHEM::GNSS_GALRAWEPHEM(const GNSS_NovatelMessage& frame) : GNSS_Ephemeris_Message(frame) { decode(); }

int GNSS_GALRAWEPHEM::decode() { return DecodeBody(Body()); }

int GNSS_GALRAWEPHEM::DecodeBody(const std::string& body) {
  Decoded = false;
  // A short body would leave the later fields half read.
  if (body.size() < static_cast<size_t>(BodyLength)) return Decode_BadFrame;
  Vandra::BinaryDecoder r(body, Vandra::LittleEndian);
  SatId = r.Decode_UnsignedInt(0);
  FNAVReceived = r.Decode_UnsignedInt() != 0;
  INAVReceived = r.Decode_UnsignedInt() != 0;
  E1BHealth = static_cast<uint8_t>(r.Decode_UnsignedChar());
  E5aHealth = static_cast<uint8_t>(r.Decode_UnsignedChar());
  E5bHealth = static_cast<uint8_t>(r.Decode_UnsignedChar());
  E1BDVS = static_cast<uint8_t>(r.Decode_UnsignedChar());
  E5aDVS = static_cast<uint8_t>(r.Decode_UnsignedChar());
  E5bDVS = static_cast<uint8_t>(r.Decode_UnsignedChar());
  SISA = static_cast<uint8_t>(r.Decode_UnsignedChar());
  // Read although unused, so that IODNav starts at byte 20.
  r.Decode_UnsignedChar();  // reserved
  IODNav = r.Decode_UnsignedInt();
  Toe = r.Decode_UnsignedInt();
  SqrtA = r.Decode_Double();
  DeltaN = r.Decode_Double();
  M0 = r.Decode_Double();
  Ecc = r.Decode_Double();
  Omega = r.Decode_Double();
  Cuc = r.Decode_Double();
  Cus = r.Decode_Double();
  Crc = r.Decode_Double();
  Crs = r.Decode_Double();
  Cic = r.Decode_Double();
  Cis = r.Decode_Double();
  I0 = r.Decode_Double();
  IDot = r.Decode_Double();
  Omega0 = r.Decode_Double();
  OmegaDot = r.Decode_Double();
  FNAVToc = r.Decode_UnsignedInt();
  FNAVAf0 = r.Decode_Double();
  FNAVAf1 = r.Decode_Double();
  FNAVAf2 = r.Decode_Double();
  INAVToc = r.Decode_UnsignedInt();
  INAVAf0 = r.Decode_Double();
  INAVAf1 = r.Decode_Double();
  INAVAf2 = r.Decode_Double();
  BGD_E1E5a = r.Decode_Double();
  BGD_E1E5b = r.Decode_Double();
  // The reads add up to 220: 28 bytes through Toe, 120 for fifteen doubles, 28 for each clock set,
  // 16 for the two delays. A longer body passes.
  if (r.overrun || r.cursor != BodyLength) return Decode_BadFrame;
  Decoded = true;
  return Decode_Complete;
}

}  // namespace Vandra_Module
