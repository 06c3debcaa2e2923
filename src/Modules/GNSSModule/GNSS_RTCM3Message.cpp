#include "GNSS_RTCM3Message.h"

#include <algorithm>

#include "Vandra_Utilities_Calc.h"

namespace Vandra_Module {

uint64_t GNSS_RTCM3Message::getbitu(const std::string& bytes, int pos, int len) {
  if (pos < 0 || len < 0 || len > 32) return 0;
  if (static_cast<uint64_t>(pos) + static_cast<uint64_t>(len) > 8ull * bytes.size()) return 0;
  uint64_t bits = 0;
  for (int i = pos; i < pos + len; ++i) {
    bits = (bits << 1) | ((static_cast<unsigned char>(bytes[static_cast<size_t>(i) / 8]) >> (7 - i % 8)) & 1u);
  }
  return bits;
}

size_t GNSS_RTCM3Message::BodyRun(const char*, size_t size) const {
  const size_t n = raw.size();
  if (n < 3) return 0;
  const size_t total = static_cast<size_t>(length) + 6;
  return n + 1 < total ? std::min(size, total - 1 - n) : 0;
}

int GNSS_RTCM3Message::decode(unsigned char b) {
  const size_t n = raw.size();
  if (n == 1) return b == Preamble ? Decode_More : Decode_NoStart;
  if (n == 2) return (b & ReservedBits) == 0 ? Decode_More : Decode_NoStart;
  if (n == 3) length = (static_cast<unsigned char>(raw[1]) & 3) * 256 + b;
  const size_t total = static_cast<size_t>(length) + 6;
  if (n < total) return Decode_More;
  const uint64_t number = getbitu(raw, 24, 12);
  messageType = GNSS_Message_Type(GNSS_Message_Type::RTCM3, static_cast<int>(number));
  const int crc = Vandra::Utilities_Calc::CalculateCRC24(reinterpret_cast<const unsigned char*>(raw.data()),
                                                         static_cast<unsigned>(raw.size()));
  return crc == 0 ? Decode_Complete : Decode_BadChecksum;
}

}  // namespace Vandra_Module
