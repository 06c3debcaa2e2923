/*
 * Judges a CMR frame byte by byte, taking its place in the frame from the size of raw, which
 * already counts the byte passed to decode. Once the length byte is in, BodyRun tells how many
 * data bytes can be appended without a decision, stopping short of the checksum so that decode
 * still checks it.
 */
#include "GNSS_CMRMessage.h"

#include <algorithm>

namespace Vandra_Module {

size_t GNSS_CMRMessage::BodyRun(const char*, size_t size) const {
  const size_t n = raw.size();
  if (n < 4) return 0;
  // The checksum's position counted from 1: four head bytes, the data, then itself. With length 10
  // it is byte 15, so at n = 4 the run is 15 - 1 - 4 = 10 bytes; with length 0 it is 0.
  const size_t checksumAt = static_cast<size_t>(length) + 5;
  return n + 1 < checksumAt ? std::min(size, checksumAt - 1 - n) : 0;
}

int GNSS_CMRMessage::decode(unsigned char b) {
  const size_t n = raw.size();
  if (n == 1) return b == Stx ? Decode_More : Decode_NoStart;
  if (n == 2) return b == Status ? Decode_More : Decode_NoStart;
  if (n == 3) {
    if (!IsPacketType(b)) return Decode_NoStart;
    messageType = GNSS_Message_Type(GNSS_Message_Type::CMR, static_cast<int>(b));
    return Decode_More;
  }
  if (n == 4) {
    length = b;
    return Decode_More;
  }
  const size_t checksumAt = static_cast<size_t>(length) + 5;
  if (n < checksumAt) return Decode_More;
  if (n == checksumAt) {
    unsigned sum = 0;
    for (size_t i = 2; i < checksumAt - 1; ++i) sum += static_cast<unsigned char>(raw[i]);
    return (sum & 0xFF) == b ? Decode_More : Decode_BadChecksum;
  }
  // The frame dispatch logs a wrong trailer, and a wrong checksum.
  if (n == checksumAt + 1) return b == Etx ? Decode_Complete : Decode_BadFrame;
  return Decode_BadFrame;
}

}  // namespace Vandra_Module
