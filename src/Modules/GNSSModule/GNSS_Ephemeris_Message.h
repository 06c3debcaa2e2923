#pragma once
// Base of the decoded broadcast ephemerides (GPS/QZSS, GLONASS, Galileo and
// BeiDou raw ephemeris logs). Each subclass is built from a framed,
// CRC-checked binary log and decodes its body once in the constructor.
//
// `Decoded` tells the caller whether that decode succeeded: an ephemeris
// whose log was too short, held the wrong record count or named no usable
// satellite keeps `Decoded` false, and the receiver must neither keep nor
// record it. `Epoch` is left 0 here; the receive path fills it from the
// decoded week and reference time before publishing. Values, copied freely;
// event-loop thread only.

#include <cstdint>
#include <string>

#include "GNSS_NovatelMessage.h"
#include "Vandra_TimePoint.h"

namespace Vandra_Module {

class GNSS_Ephemeris_Message : public GNSS_NovatelMessage {
 public:
  GNSS_Ephemeris_Message() = default;
  explicit GNSS_Ephemeris_Message(const GNSS_NovatelMessage& frame) : GNSS_NovatelMessage(frame) {}
  GNSS_Ephemeris_Message(const GNSS_Ephemeris_Message&) = default;
  GNSS_Ephemeris_Message& operator=(const GNSS_Ephemeris_Message&) = default;
  ~GNSS_Ephemeris_Message() override = default;

  Vandra::TimePoint Epoch;  // reference epoch; set by the receive path
  bool Decoded = false;     // true only after a decode that succeeded

 protected:
  // The log body after a header of `headerLength` bytes, as
  // GNSS_NovatelBody cuts it. Readers check their offsets against its size.
  std::string Body(int headerLength = HeaderLength) const;
};

namespace EphemerisBits {
// Two's complement value of the low `bits` bits of `v`.
int32_t Signed(uint32_t v, int bits);
// Sign-magnitude value of the low `bits` bits of `v` (top bit is the sign).
int32_t SignMagnitude(uint32_t v, int bits);
// `len` bits (at most 32) of `bytes` starting at bit `pos`, most
// significant bit of byte 0 first. Bits beyond `size` bytes read as 0.
uint32_t Field(const uint8_t* bytes, size_t size, int pos, int len);
}  // namespace EphemerisBits

}  // namespace Vandra_Module
