/*
 * Turns the binary body of a received frame into typed fields for four status logs. Every
 * constructor copies the frame into its base and runs decode(), which opens a reader over the
 * payload, checks the length and then reads the fields in wire order, so the order of the
 * statements is the layout. Log 925 alone has a variable tail, sized by a count and a mask in its
 * fixed part.
 */
#include "GNSS_StatusLogs.h"

#include <cmath>

#include "GNSS_NovatelPayload.h"
#include "GNSS_Utilities.h"

namespace Vandra_Module {

namespace {
constexpr int kFixed925 = 88;  // payload bytes before the first satellite record

// True when the body holds `bytes`: a shorter log is left undecoded.
bool Holds(const Vandra::BinaryDecoder& in, size_t bytes) { return in.buffer.size() >= bytes; }
}  // namespace

int GNSS_M925B::SatelInfo::GetSatelSystem(int prn) { return GNSS_Utilities::PRN::GetPrnSystem(prn); }
int GNSS_M925B::SatelInfo::GetPrnOffset(int prn) { return GNSS_Utilities::PRN::GetPrnOffset(prn); }

GNSS_M925B::GNSS_M925B(const GNSS_NovatelMessage& framed) : GNSS_NovatelMessage(framed) {
  valid = decode() == Decode_Complete;
}

int GNSS_M925B::decode() {
  Vandra::BinaryDecoder in = GNSS_NovatelPayload(*this);
  // Emptied before the length check, so that a repeated or failed decode leaves no records of an
  // earlier run.
  Satellites.clear();
  if (!Holds(in, kFixed925)) return Decode_BadFrame;
  for (uint8_t& b : Status) b = static_cast<uint8_t>(in.Decode_UnsignedChar());
  Status[15] &= 0x40;
  for (double& d : Doubles) d = in.Decode_Double();
  for (float& f : Floats) f = in.Decode_Float();
  for (uint8_t& b : Bytes) b = static_cast<uint8_t>(in.Decode_UnsignedChar());
  // The fields read so far take 16 + 24 + 16 + 4 = 60 bytes, so this passes over 28 more to reach
  // the first record.
  in.Decode_Skip(kFixed925 - in.cursor);

  const unsigned mask = Status[6] & 0x1F;
  int blocks = 0;
  for (int k = 0; k < 5; ++k) blocks += (mask >> k) & 1;
  // PRN, azimuth and elevation take 1 + 2 + 1 = 4 bytes and each mask bit adds a 4-byte block:
  // mask 0x05 gives two blocks and 12 bytes a record.
  const size_t recordSize = 4 + 4 * static_cast<size_t>(blocks);
  const int count = Status[1];
  const int32_t codeType = Status[15] == 0 ? 2 : 0;
  Satellites.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    // complete records only
    if (in.buffer.size() - static_cast<size_t>(in.cursor) < recordSize) return Decode_BadFrame;
    SatelInfo sat;
    sat.CodeType = codeType;
    sat.PRN = static_cast<uint8_t>(in.Decode_UnsignedChar());
    sat.Azimuth = static_cast<uint16_t>(in.Decode_Word());
    sat.Elevation = static_cast<uint8_t>(in.Decode_UnsignedChar());
    for (int k = 0; k < 5; ++k) {
      // An omitted band takes no bytes in the record, so nothing may be read for it; its block
      // keeps the zeros of a new SatelInfo.
      if (!((mask >> k) & 1)) continue;
      for (uint8_t& b : sat.Signal[k]) b = static_cast<uint8_t>(in.Decode_UnsignedChar());
    }
    if (sat.PRN >= 71 && sat.PRN <= 106) sat.AltBOC = sat.Signal[0][2];
    Satellites.push_back(sat);
  }
  return Decode_Complete;
}

GNSS_PSRPOSB::GNSS_PSRPOSB(const GNSS_NovatelMessage& framed) : GNSS_NovatelMessage(framed) {
  valid = decode() == Decode_Complete;
}

int GNSS_PSRPOSB::decode() {
  Vandra::BinaryDecoder in = GNSS_NovatelPayload(*this);
  // The reads below add up to exactly 72 bytes, the skipped ones included; a field added or
  // dropped shifts all that follow and changes this number.
  if (!Holds(in, 72)) return Decode_BadFrame;
  SolutionStatus = in.Decode_Int();
  PositionType = in.Decode_Int();
  Latitude = in.Decode_Double();
  Longitude = in.Decode_Double();
  Height = in.Decode_Double();
  Undulation = in.Decode_Float();
  DatumId = in.Decode_Int();
  LatitudeSigma = in.Decode_Float();
  LongitudeSigma = in.Decode_Float();
  HeightSigma = in.Decode_Float();
  StationId = in.Decode_String(4);
  DifferentialAge = in.Decode_Float();
  SolutionAge = in.Decode_Float();
  TrackedSatellites = in.Decode_UnsignedChar();
  SolutionSatellites = in.Decode_UnsignedChar();
  in.Decode_String(3);  // satellite counts the station does not use
  ExtendedSolutionStatus = in.Decode_UnsignedChar();
  in.Decode_UnsignedChar();  // reserved
  SignalMask = in.Decode_UnsignedChar();
  return Decode_Complete;
}

GNSS_BESTXYZB::GNSS_BESTXYZB(const GNSS_NovatelMessage& framed) : GNSS_NovatelMessage(framed) {
  valid = decode() == Decode_Complete;
}

int GNSS_BESTXYZB::decode() {
  Vandra::BinaryDecoder in = GNSS_NovatelPayload(*this);
  if (!Holds(in, 32)) return Decode_BadFrame;
  SolutionStatus = in.Decode_Int();
  PositionType = in.Decode_Int();
  X = in.Decode_Double();
  Y = in.Decode_Double();
  Z = in.Decode_Double();
  return Decode_Complete;
}

GNSS_PSRDOPB::GNSS_PSRDOPB(const GNSS_NovatelMessage& framed) : GNSS_NovatelMessage(framed) {
  valid = decode() == Decode_Complete;
}

int GNSS_PSRDOPB::decode() {
  Vandra::BinaryDecoder in = GNSS_NovatelPayload(*this);
  if (!Holds(in, 20)) return Decode_BadFrame;
  GDOP = in.Decode_Float();
  PDOP = in.Decode_Float();
  HDOP = in.Decode_Float();
  HTDOP = in.Decode_Float();
  TDOP = in.Decode_Float();
  // PDOP² is HDOP² + VDOP², so PDOP 2.5 and HDOP 1.5 give sqrt(6.25 - 2.25) = 2.
  VDOP = std::sqrt(PDOP * PDOP - HDOP * HDOP);
  return Decode_Complete;
}

}  // namespace Vandra_Module
