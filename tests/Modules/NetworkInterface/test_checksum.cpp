// The Internet checksum of the echo requests: values worked out by hand,
// and for every buffer the bytes it stores agree with a reference that sums
// in network byte order, as RFC 1071 writes it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "NetworkUtilities.h"

using Vandra_Module::NetworkUtilities;

namespace {

using Bytes = std::vector<uint8_t>;

// Network-order sum, the odd byte padded with a zero after it; the
// checksum's two bytes as they go on the wire.
Bytes WireChecksum(const Bytes& data) {
  uint32_t sum = 0;
  for (size_t i = 0; i < data.size(); i += 2)
    sum += static_cast<uint32_t>(data[i] << 8) + (i + 1 < data.size() ? data[i + 1] : 0);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  const uint16_t folded = static_cast<uint16_t>(~sum);
  return {static_cast<uint8_t>(folded >> 8), static_cast<uint8_t>(folded & 0xFF)};
}

Bytes Stored(uint16_t value) {
  Bytes out(2);
  std::memcpy(out.data(), &value, 2);
  return out;
}

}  // namespace

TEST(Checksum, MatchesHandWorkedValuesAndTheNetworkOrderReference) {
  struct Case {
    const char* what;
    Bytes data;
    uint16_t value;  // as the function returns it on this little-endian machine
  } cases[] = {
      {"echo request, identifier 1, sequence 1", {0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00}, 0xFFF5},
      {"nothing", {}, 0xFFFF},
      {"one odd byte counts as its own value", {0x01}, 0xFFFE},
      {"odd tail after a word", {0x00, 0x01, 0x02}, 0xFEFD},
      {"carries fold back in", {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00}, 0xFFFD},
      {"all ones sums to zero", {0xFF, 0xFF, 0xFF, 0xFF}, 0x0000},
      {"a header with its checksum in place", {0x08, 0x00, 0xF5, 0xFF, 0x01, 0x00, 0x01, 0x00}, 0x0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint16_t got = NetworkUtilities::checksum(c.data.data(), static_cast<int>(c.data.size()));
    EXPECT_EQ(got, c.value);
    EXPECT_EQ(Stored(got), WireChecksum(c.data));
  }
  EXPECT_EQ(Stored(0xFFF5), (Bytes{0xF5, 0xFF})) << "stored in the machine's order";
}
