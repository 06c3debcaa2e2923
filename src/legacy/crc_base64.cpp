/*
 * Computes the Modbus CRC-16 from a table and forwards the other checks and Base64 to the
 * framework, adapting raw buffers and signed lengths to its interface.
 */
#include "crc_base64.h"

#include <cstring>
#include <string>

#include "Vandra_Utilities_Calc.h"

namespace {

constexpr std::array<uint16_t, 256> ModbusTable() {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = i;
    for (int k = 0; k < 8; ++k) r = (r & 1u) ? (r >> 1) ^ 0xA001u : (r >> 1);  // 0xA001: 0x8005 reflected
    t[i] = static_cast<uint16_t>(r);
  }
  return t;
}

}  // namespace

// Built at compile time from the polynomial.
const std::array<uint16_t, 256> modbus_crc_table = ModbusTable();
// Entry 128 by hand: seven shifts bring 0x80 to 1, and the eighth step gives 0 ^ 0xA001.
static_assert(ModbusTable()[1] == 0xC0C1 && ModbusTable()[128] == 0xA001, "the Modbus RTU table");

uint32_t CalcMsgCRC(const unsigned char* bytes, unsigned length) {
  if (length == 0) return 0;
  return Vandra::Utilities_Calc::CRC32_PemuGNSS(bytes, length);
}

int CalculateCRC24(const unsigned char* bytes, int length) {
  // Must precede the cast, which would turn a negative length into a huge unsigned one.
  if (length <= 0) return 0;
  return Vandra::Utilities_Calc::CalculateCRC24(bytes, static_cast<unsigned>(length));
}

int sensor_msg_crc16(const unsigned char* bytes, int length) {
  unsigned crc = 0xFFFF;
  for (int i = 0; i < length; ++i) crc = (crc >> 8) ^ modbus_crc_table[(crc ^ bytes[i]) & 0xFFu];
  return static_cast<int>(crc);
}

void Base64_Encode(char* out, int* outLength, const unsigned char* bytes, int length) {
  if (length <= 0) {
    *outLength = 0;
    return;
  }
  const std::string text =
      Vandra::Utilities_Calc::Base64_Encode(std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)));
  // The text is complete in its own string before this copy, so out may overlap bytes.
  std::memcpy(out, text.data(), text.size());
  *outLength = static_cast<int>(text.size());
}
