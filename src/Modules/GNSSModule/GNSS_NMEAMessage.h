#pragma once
// NMEA 0183 sentences from the board's serial stream. GNSS_NMEAMessage is the
// framer: it verifies the checksum, splits the sentence into fields and names
// it by its first field. The sentence classes decode what the station uses
// (GGA position and fix, ZDA date and time, RMC time) from a framed sentence;
// their `valid` says whether the payload could be read. Event-loop thread.

#include <string>
#include <vector>

#include "GNSS_Message.h"

namespace Vandra_Module {

class GNSS_NMEAMessage : public GNSS_Message {
 public:
  GNSS_NMEAMessage() = default;
  GNSS_NMEAMessage(const GNSS_NMEAMessage&) = default;
  GNSS_NMEAMessage& operator=(const GNSS_NMEAMessage&) = default;
  ~GNSS_NMEAMessage() override = default;

  // Decode_More, Decode_Complete, Decode_NoStart (not '$'), Decode_BadFrame
  // (bad character, too many bytes after '*', no '*') or Decode_BadChecksum
  // (wrong or unreadable checksum).
  int decode(unsigned char b) override;
  // The sentence characters before the '*' (none of '*' and the line feed).
  size_t BodyRun(const char* data, size_t size) const;

  // Bytes 0x20-0x7F, CR and LF.
  static bool charsIsNMEA(char c);
  // XOR of the characters of s after its first one (the '$').
  static int checksum(const std::string& s);
  // Seconds of the day of hhmmss.ss.
  static double HMS2Sec(double hms);
  // Both NMEA and the same sentence whatever the talker (GNGGA, GPGGA).
  static bool isSameType(const GNSS_Message_Type& a, const GNSS_Message_Type& b);

  // The sentence between '$' and '*', split at every ','.
  std::vector<std::string> fields;
  // Index of the '*' in raw, -1 while none was seen.
  int32_t starIndex = -1;
};

class GNSS_GPGGAMessage : public GNSS_NMEAMessage {
 public:
  GNSS_GPGGAMessage();
  explicit GNSS_GPGGAMessage(const GNSS_NMEAMessage& framed);
  using GNSS_NMEAMessage::decode;

  // Decode_Complete when the sentence had its 15 fields, else
  // Decode_BadFrame (members untouched).
  int decode();

  // ddmm.mmmm and a hemisphere as decimal degrees (negative for W and S).
  static double GGA_degree(double v, char hemisphere);
  // Decimal degrees as ddmm.mmmm, without sign.
  static double To_GGA_degree(double degrees);

  double UTCTime = 0;
  double Latitude = 0;
  char LatitudeDir = 'N';
  double Longitude = 0;
  char LongitudeDir = 'E';
  int32_t Quality = 0;
  int32_t SatelliteNum = 0;
  float HDOP = 0;
  double Altitude = 0;
  char AltitudeUnit = 0;
  float Undulation = 0;
  char UndulationUnit = 0;
  int32_t DiffAge = 0;
  std::string StationID;
  double LatitudeDegree = 0;
  double LongitudeDegree = 0;
  int32_t FixStatus = 0;
  bool valid = false;
};

class GNSS_GPZDAMessage : public GNSS_NMEAMessage {
 public:
  GNSS_GPZDAMessage();
  explicit GNSS_GPZDAMessage(const GNSS_NMEAMessage& framed);
  using GNSS_NMEAMessage::decode;

  // Decode_Complete when the sentence had its 7 fields and a real date and
  // time, else Decode_BadFrame with `time` left at 0: the system clock is set
  // from ZDA, so an empty or short one must never look like a time.
  int decode();

  double UTCTime = 0;
  int32_t Day = 0;
  int32_t Month = 0;
  int32_t Year = 0;
  bool valid = false;
};

class GNSS_GPRMCMessage : public GNSS_NMEAMessage {
 public:
  GNSS_GPRMCMessage();
  explicit GNSS_GPRMCMessage(const GNSS_NMEAMessage& framed);
  using GNSS_NMEAMessage::decode;
  int decode();

  double UTCTime = 0;
  bool valid = false;
};

class GNSS_GPGSVMessage : public GNSS_NMEAMessage {
 public:
  GNSS_GPGSVMessage();
  explicit GNSS_GPGSVMessage(const GNSS_NMEAMessage& framed);
  using GNSS_NMEAMessage::decode;
  int decode();
  bool valid = false;
};

class GNSS_GPGSAMessage : public GNSS_NMEAMessage {
 public:
  GNSS_GPGSAMessage();
  explicit GNSS_GPGSAMessage(const GNSS_NMEAMessage& framed);
  using GNSS_NMEAMessage::decode;
  int decode();
  bool valid = false;
};

// Holders for the board's RPIACC and GPNTR sentences.
class GNSS_RPIACCMessage : public GNSS_NMEAMessage {};
class GNSS_GPNTRMessage : public GNSS_NMEAMessage {};

}  // namespace Vandra_Module
