/*
 * Gives ephemeris decoders their log body and the bit arithmetic for its fields: Field gathers raw
 * bits from bytes, while Signed and SignMagnitude turn an already extracted value into a signed
 * number.
 */
#include "GNSS_Ephemeris_Message.h"

#include "GNSS_NovatelPayload.h"

namespace Vandra_Module {

std::string GNSS_Ephemeris_Message::Body(int headerLength) const { return GNSS_NovatelBody(*this, headerLength); }

namespace EphemerisBits {

int32_t Signed(uint32_t v, int bits) {
  if (bits <= 0) return 0;
  // Full width leaves early because shifting a 32-bit 1 by 32 is undefined.
  if (bits >= 32) return static_cast<int32_t>(v);
  const uint32_t mask = (1u << bits) - 1;
  v &= mask;
  const uint32_t sign = 1u << (bits - 1);
  // For 8 bits, 0xFE has its sign bit set and gives -(255 - 254 + 1) = -2.
  return (v & sign) ? -static_cast<int32_t>(mask - v + 1) : static_cast<int32_t>(v);
}

int32_t SignMagnitude(uint32_t v, int bits) {
  if (bits <= 1) return 0;
  const uint32_t magnitude = v & ((1u << (bits - 1)) - 1);
  return ((v >> (bits - 1)) & 1) ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude);
}

uint32_t Field(const uint8_t* bytes, size_t size, int pos, int len) {
  uint32_t v = 0;
  for (int i = 0; i < len; ++i) {
    const size_t bit = static_cast<size_t>(pos + i);
    const size_t byte = bit / 8;
    const uint32_t b = byte < size ? (bytes[byte] >> (7 - bit % 8)) & 1u : 0u;
    v = (v << 1) | b;
  }
  return v;
}

}  // namespace EphemerisBits

}  // namespace Vandra_Module
