#pragma once
// The board's status logs decoded from a verified binary-log frame: its own
// satellite-status log 925 (GNSS_M925B), the pseudorange position
// (GNSS_PSRPOSB, log 47), the best ECEF position (GNSS_BESTXYZB, log 241) and
// the dilutions of precision (GNSS_PSRDOPB, log 174). The ionosphere logs are
// carried undecoded; GNSS_TIMEB and GNSS_BESTPOSB are empty holders.
//
// The receive path builds one per matching frame and publishes it; the GNSS
// module keeps a copy of the latest 925, PSRPOS, PSRDOP and BESTXYZ, whose
// default-constructed zeros its readers see until the first log arrives.
// Values once built; event-loop thread only.
//
// A log shorter than the fields it should hold never makes a decoder read
// past its body: a body too short for the fixed fields is not decoded (the
// members stay 0), log 925 keeps its complete satellite records only, and
// `valid` is false.

#include <cstdint>
#include <string>
#include <vector>

#include "GNSS_NovatelMessage.h"

namespace Vandra_Module {

// Log 925: the board's satellite status.
class GNSS_M925B : public GNSS_NovatelMessage {
 public:
  struct SatelInfo {
    // System code and number within the system of the unified satellite
    // number (the satellite-numbering rules of GNSS_Utilities::PRN).
    int GetSatelSystem() const { return GetSatelSystem(PRN); }
    int GetPrnOffset() const { return GetPrnOffset(PRN); }
    static int GetSatelSystem(int prn);
    static int GetPrnOffset(int prn);

    uint8_t PRN = 0;  // unified satellite number (Galileo already 71-106)
    uint16_t Azimuth = 0;
    uint8_t Elevation = 0;
    // One 4-byte block per band: status (bit 0 of block 0: tracked), C/N0,
    // a second value, a spare byte. All zero when the log's mask omits it.
    uint8_t Signal[5][4] = {};
    uint8_t AltBOC = 0;    // Galileo only: block 0 byte 2
    int32_t CodeType = 0;  // 2 when bit 6 of status byte 15 is clear, else 0
  };

  GNSS_M925B() = default;
  explicit GNSS_M925B(const GNSS_NovatelMessage& framed);
  using GNSS_NovatelMessage::decode;
  // Decode_Complete, or Decode_BadFrame when the fixed part or a record did
  // not fit the body.
  int decode();

  // Payload bytes 0-15; byte 0 is the length of the fixed part, byte 1 the
  // record count, byte 6 the signal-block mask, byte 15 only its bit 6.
  uint8_t Status[16] = {};
  double Doubles[3] = {};  // payload 16-39, not interpreted
  float Floats[4] = {};    // payload 40-55, not interpreted
  uint8_t Bytes[4] = {};   // payload 56-59, not interpreted
  std::vector<SatelInfo> Satellites;
  bool valid = false;
};

// Log 47: position from pseudoranges.
class GNSS_PSRPOSB : public GNSS_NovatelMessage {
 public:
  GNSS_PSRPOSB() = default;
  explicit GNSS_PSRPOSB(const GNSS_NovatelMessage& framed);
  using GNSS_NovatelMessage::decode;
  int decode();

  int32_t SolutionStatus = 0;
  int32_t PositionType = 0;
  double Latitude = 0;   // degrees, north positive
  double Longitude = 0;  // degrees, east positive
  double Height = 0;     // metres above mean sea level
  float Undulation = 0;
  int32_t DatumId = 0;
  float LatitudeSigma = 0;
  float LongitudeSigma = 0;
  float HeightSigma = 0;
  std::string StationId;  // exactly 4 bytes once decoded, NULs included
  float DifferentialAge = 0;
  float SolutionAge = 0;
  int32_t TrackedSatellites = 0;
  int32_t SolutionSatellites = 0;
  int32_t ExtendedSolutionStatus = 0;
  int32_t SignalMask = 0;
  bool valid = false;
};

// Log 241: best position as ECEF coordinates (the first 32 bytes).
class GNSS_BESTXYZB : public GNSS_NovatelMessage {
 public:
  GNSS_BESTXYZB() = default;
  explicit GNSS_BESTXYZB(const GNSS_NovatelMessage& framed);
  using GNSS_NovatelMessage::decode;
  int decode();

  int32_t SolutionStatus = 0;
  int32_t PositionType = 0;
  double X = 0;
  double Y = 0;
  double Z = 0;
  bool valid = false;
};

// Log 174: dilutions of precision (the first 20 bytes); VDOP is derived.
class GNSS_PSRDOPB : public GNSS_NovatelMessage {
 public:
  GNSS_PSRDOPB() = default;
  explicit GNSS_PSRDOPB(const GNSS_NovatelMessage& framed);
  using GNSS_NovatelMessage::decode;
  int decode();

  float GDOP = 0;
  float PDOP = 0;
  float HDOP = 0;
  float HTDOP = 0;
  float TDOP = 0;
  float VDOP = 0;  // sqrt(PDOP² - HDOP²); NaN when PDOP < HDOP
  bool valid = false;
};

// Ionosphere logs 1501, 1502 and 1503: the frame only, nothing decoded.
template <int LogNumber>
class GNSS_IonosphereLog : public GNSS_NovatelMessage {
 public:
  GNSS_IonosphereLog() = default;
  explicit GNSS_IonosphereLog(const GNSS_NovatelMessage& framed) : GNSS_NovatelMessage(framed) { decode(); }
  using GNSS_NovatelMessage::decode;
  int decode() { return Decode_Complete; }
};
using GNSS_IONOSCIN = GNSS_IonosphereLog<1501>;
using GNSS_IONOSCIN1502 = GNSS_IonosphereLog<1502>;
using GNSS_IONOSCIN1503 = GNSS_IonosphereLog<1503>;

// Holders of the latest-message store that no frame fills.
class GNSS_TIMEB : public GNSS_NovatelMessage {};
class GNSS_BESTPOSB : public GNSS_NovatelMessage {};

}  // namespace Vandra_Module
