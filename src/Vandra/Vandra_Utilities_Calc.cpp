/*
 * Computes CRCs and Base64 text and compares secrets, with no state but two look-up tables. Each
 * table is a function-local static, built once on the first call that needs it while other threads
 * wait. The CRC32_PemuGNSS overloads all end in the one that takes a starting register, the others
 * passing 0. CRC works bit by bit instead, for parameters known only at run time.
 */
#include "Vandra_Utilities_Calc.h"

#include <array>

namespace Vandra {

namespace {

// The two frame CRCs run on every received frame, so they go by tables,
// each built from the bitwise definition (CRC below stays the reference).
struct Crc24Table {
  std::array<uint32_t, 256> t{};
  Crc24Table() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 16;
      for (int k = 0; k < 8; ++k) {
        r <<= 1;
        // The constant includes the x^24 term, so the XOR also clears the bit just shifted out of
        // the 24-bit register. For i = 1 that bit reaches position 24 on the eighth shift, which
        // gives t[1] = 0x864CFB.
        if (r & 0x1000000u) r ^= 0x1864CFBu;
      }
      t[i] = r & 0xFFFFFFu;
    }
  }
};

// Slicing by eight: t[0] is the byte table, t[k][i] the CRC of byte i
// followed by k zero bytes, so eight bytes take eight look-ups at once.
struct Crc32ReflectedTable {
  std::array<std::array<uint32_t, 256>, 8> t{};
  Crc32ReflectedTable() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i;
      for (int k = 0; k < 8; ++k) r = (r & 1u) ? (r >> 1) ^ 0xEDB88320u : (r >> 1);
      t[0][i] = r;
    }
    // Needs t[0] complete, since each step looks it up at the low byte of the previous entry,
    // which may lie beyond i.
    for (uint32_t i = 0; i < 256; ++i)
      for (size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
  }
};

uint32_t Reflect(uint32_t value, int bits) {
  uint32_t out = 0;
  for (int i = 0; i < bits; ++i) {
    if (value & (1u << i)) out |= 1u << (bits - 1 - i);
  }
  return out;
}

}  // namespace

int Utilities_Calc::CalculateCRC24(const unsigned char* data, unsigned length) {
  static const Crc24Table table;
  uint32_t crc = 0;
  for (unsigned i = 0; i < length; ++i) {
    crc = ((crc << 8) & 0xFFFFFFu) ^ table.t[((crc >> 16) ^ data[i]) & 0xFFu];
  }
  return static_cast<int>(crc & 0xFFFFFFu);
}

uint32_t Utilities_Calc::CRC(const std::string& data, int width, uint32_t polynomial, uint32_t initial,
                             uint32_t finalXor, bool reflectInput, bool reflectOutput) {
  if (width < 8 || width > 32) return 0;  // the register cannot take a byte
  const uint32_t top = 1u << (width - 1);
  // Shifting a 32-bit value by 32 is undefined in C++, so the full width gets its own mask.
  const uint32_t mask = width == 32 ? 0xFFFFFFFFu : ((1u << width) - 1u);
  uint32_t reg = initial & mask;
  for (unsigned char c : data) {
    uint32_t byte = reflectInput ? Reflect(c, 8) : c;
    reg ^= byte << (width - 8);
    for (int k = 0; k < 8; ++k) {
      reg = (reg & top) ? ((reg << 1) ^ polynomial) : (reg << 1);
      reg &= mask;
    }
  }
  reg ^= finalXor;
  reg &= mask;
  return reflectOutput ? Reflect(reg, width) : reg;
}

uint32_t Utilities_Calc::CRC32_PemuGNSS(const std::string& data) {
  return CRC32_PemuGNSS(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

uint32_t Utilities_Calc::CRC32_PemuGNSS(const unsigned char* data, size_t length) {
  return CRC32_PemuGNSS(data, length, 0);
}

uint32_t Utilities_Calc::CRC32_PemuGNSS(const unsigned char* data, size_t length, uint32_t crc) {
  // Same value as CRC(data, 32, 0x04C11DB7, 0, 0, true, true), by table.
  static const Crc32ReflectedTable table;
  const auto& t = table.t;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    // Joins the register with the first four bytes, lowest first, by shifts, so neither the
    // alignment of data nor the processor's byte order matters. The first byte has seven more
    // behind it in the block and so takes t[7]; the last takes t[0].
    const uint32_t lo = crc ^ (static_cast<uint32_t>(data[i]) | static_cast<uint32_t>(data[i + 1]) << 8 |
                               static_cast<uint32_t>(data[i + 2]) << 16 | static_cast<uint32_t>(data[i + 3]) << 24);
    crc = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^
          t[3][data[i + 4]] ^ t[2][data[i + 5]] ^ t[1][data[i + 6]] ^ t[0][data[i + 7]];
  }
  for (; i < length; ++i) crc = (crc >> 8) ^ t[0][(crc ^ data[i]) & 0xFFu];
  return crc;
}

std::string Utilities_Calc::Base64_Encode(const std::string& text) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((text.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= text.size(); i += 3) {
    // The uint8_t casts keep a byte of 0x80 or more from being sign-extended over its neighbours
    // where char is signed.
    uint32_t v = (uint32_t(uint8_t(text[i])) << 16) | (uint32_t(uint8_t(text[i + 1])) << 8) | uint8_t(text[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const size_t rest = text.size() - i;
  // One or two bytes are left, filled up with zero bits. "M" is 0x4D, so v = 0x4D0000 gives the
  // indexes 19 and 16 and the text "TQ==".
  if (rest > 0) {
    uint32_t v = uint32_t(uint8_t(text[i])) << 16;
    if (rest == 2) v |= uint32_t(uint8_t(text[i + 1])) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool Utilities_Calc::SecretEquals(const std::string& a, const std::string& b) {
  // Every byte of the longer one is looked at, whatever the contents.
  const std::size_t n = a.size() > b.size() ? a.size() : b.size();
  // The length difference is recorded here because the loop reads missing bytes as 0: "a" would
  // otherwise equal "a" followed by a zero byte.
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

}  // namespace Vandra
