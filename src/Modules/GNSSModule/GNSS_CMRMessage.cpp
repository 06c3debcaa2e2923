#include "GNSS_CMRMessage.h"

#include <algorithm>

#include "Vandra_Logger.h"

namespace Vandra_Module {

size_t GNSS_CMRMessage::BodyRun(const char*, size_t size) const {
  const size_t n = raw.size();
  if (n < 4) return 0;
  const size_t checksumAt = static_cast<size_t>(length) + 5;
  return n + 1 < checksumAt ? std::min(size, checksumAt - 1 - n) : 0;
}

int GNSS_CMRMessage::decode(unsigned char b) {
  const size_t n = raw.size();
  if (n == 1) return b == Stx ? 2 : -201;
  if (n == 2) return b == Status ? 2 : -201;
  if (n == 3) {
    if (!IsPacketType(b)) return -201;
    messageType = GNSS_Message_Type(GNSS_Message_Type::CMR, static_cast<int>(b));
    return 2;
  }
  if (n == 4) {
    length = b;
    return 2;
  }
  const size_t checksumAt = static_cast<size_t>(length) + 5;
  if (n < checksumAt) return 2;
  if (n == checksumAt) {
    unsigned sum = 0;
    for (size_t i = 2; i < checksumAt - 1; ++i) sum += static_cast<unsigned char>(raw[i]);
    if ((sum & 0xFF) == b) return 2;
    VLOG_300("Decode", "CMR Checksum Error");
    return -302;
  }
  if (n == checksumAt + 1) {
    if (b == Etx) return 1;
    VLOG_300("Decode", "CMR Trailer Error");
    return -301;
  }
  VLOG_300("Decode", "CMR Message Too Long");
  return -301;
}

}  // namespace Vandra_Module
