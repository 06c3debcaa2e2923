#pragma once
// Checksums and the one text encoder of the framework, as stateless static
// functions. The frame decoders verify RTCM 3 frames with CalculateCRC24 and
// the board's binary logs with CRC32_PemuGNSS; the NTRIP logins encode their
// credentials with Base64_Encode. Safe to call from any thread.
//
// Neither frame CRC has a final XOR, so the CRC over a frame that ends in its
// own check value (CRC-24Q most significant byte first, the board's CRC-32
// least significant byte first) is 0: that is how the decoders accept a frame.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Vandra {

class Utilities_Calc {
 public:
  // CRC-24Q of RTCM 3: width 24, polynomial 0x864CFB, initial value 0, no
  // reflection, no final XOR. The result is in the low 24 bits.
  static int CalculateCRC24(const unsigned char* data, unsigned length);

  // A bitwise CRC of up to 32 bits with every parameter given by the caller.
  // `polynomial` is given without its top x^width term.
  static uint32_t CRC(const std::string& data, int width, uint32_t polynomial, uint32_t initial,
                      uint32_t finalXor, bool reflectInput, bool reflectOutput);

  // The board's CRC-32: polynomial 0x04C11DB7 reflected, initial value 0, no
  // final XOR (unlike the CRC-32 of file formats). "abc" gives 0xCA6598D0.
  static uint32_t CRC32_PemuGNSS(const std::string& data);
  // The same over a caller's buffer, for framers that keep the frame in a
  // fixed array (no copy per frame).
  static uint32_t CRC32_PemuGNSS(const unsigned char* data, size_t length);
  // The same continued from `crc`, a value this CRC left (its register as
  // it stands, no inversion): a long stream may be checked block by block.
  static uint32_t CRC32_PemuGNSS(const unsigned char* data, size_t length, uint32_t crc);

  // Base64 of RFC 4648, standard alphabet, "=" padding, no line breaks.
  static std::string Base64_Encode(const std::string& text);

  // Whether two secrets are equal, in a time that depends on their lengths
  // only, never on where they first differ.
  static bool SecretEquals(const std::string& a, const std::string& b);
};

}  // namespace Vandra
