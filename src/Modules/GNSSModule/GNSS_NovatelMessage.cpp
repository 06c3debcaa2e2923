#include "GNSS_NovatelMessage.h"

#include <algorithm>

#include "GNSS_Utilities.h"
#include "Vandra_Utilities_Calc.h"

namespace Vandra_Module {

namespace {
// The longest body whose frame the byte-wise framer can still hold; a longer
// one would only swallow the frames after it.
constexpr int32_t kMaxBody = Vandra::V3::Message_Raw_Limit + 1 - GNSS_NovatelMessage::HeaderLength -
                             GNSS_NovatelMessage::CrcLength;
}  // namespace

size_t GNSS_NovatelMessage::BodyRun(const char*, size_t size) const {
  const size_t n = raw.size();
  if (n < static_cast<size_t>(HeaderLength)) return 0;
  const size_t total = static_cast<size_t>(HeaderLength + length + CrcLength);
  return n + 1 < total ? std::min(size, total - 1 - n) : 0;
}

int GNSS_NovatelMessage::decode(unsigned char b) {
  const size_t n = raw.size();
  switch (n) {
    case 1:
    case 2:
    case 3: return b == Sync[n - 1] ? Decode_More : Decode_NoStart;
    default: break;
  }
  if (n < static_cast<size_t>(HeaderLength)) return Decode_More;
  if (n == static_cast<size_t>(HeaderLength)) {
    // Read in place: a copy of the header would cost an allocation per log.
    const auto* h = reinterpret_cast<const unsigned char*>(raw.data());
    auto u16 = [h](int at) { return static_cast<int>(h[at] | h[at + 1] << 8); };
    const int logNumber = u16(LogNumberAt);
    messageType = GNSS_Message_Type(GNSS_Message_Type::Novatel, logNumber);
    length = u16(BodyLengthAt);
    if (length >= 20000 || length > kMaxBody) return Decode_BadFrame;
    week = u16(14);
    milliseconds = static_cast<int32_t>(static_cast<uint32_t>(h[16]) | static_cast<uint32_t>(h[17]) << 8 |
                                        static_cast<uint32_t>(h[18]) << 16 | static_cast<uint32_t>(h[19]) << 24);
    time = GNSS_Utilities::GpsTimeToDateTime(week, milliseconds / 1000.0);
  }
  const size_t total = static_cast<size_t>(HeaderLength + length + CrcLength);
  if (n < total) return Decode_More;
  // A wrong CRC is logged by the frame dispatch, within its budget.
  return Vandra::Utilities_Calc::CRC32_PemuGNSS(raw) != 0 ? Decode_BadChecksum : Decode_Complete;
}

}  // namespace Vandra_Module
