#include "GNSS_NovatelMessage.h"

#include <algorithm>

#include "GNSS_Utilities.h"
#include "Vandra_BinaryCoder.h"
#include "Vandra_Logger.h"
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
    case 3: return b == Sync[n - 1] ? 2 : -201;
    default: break;
  }
  if (n < static_cast<size_t>(HeaderLength)) return 2;
  if (n == static_cast<size_t>(HeaderLength)) {
    Vandra::BinaryDecoder header(raw, Vandra::LittleEndian);
    const int logNumber = header.Decode_Word(LogNumberAt);
    messageType = GNSS_Message_Type(GNSS_Message_Type::Novatel, logNumber);
    length = header.Decode_Word(BodyLengthAt);
    if (length >= 20000 || length > kMaxBody) return -301;
    week = header.Decode_Word(14);
    milliseconds = header.Decode_Int(16);
    time = GNSS_Utilities::GpsTimeToDateTime(week, milliseconds / 1000.0);
  }
  const size_t total = static_cast<size_t>(HeaderLength + length + CrcLength);
  if (n < total) return 2;
  if (Vandra::Utilities_Calc::CRC32_PemuGNSS(raw) != 0) {
    const int logNumber = static_cast<unsigned char>(raw[4]) | (static_cast<unsigned char>(raw[5]) << 8);
    VLOG_300("Decode", "Novatel %d CRC Error", logNumber);
    return -302;
  }
  return 1;
}

}  // namespace Vandra_Module
