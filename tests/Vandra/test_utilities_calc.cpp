/*
 * Checks CRC and Base64 results against fixed answers and against each other. Catalogue check
 * values pin both the fixed-polynomial CRCs and the parameterised CRC(), which then serves as the
 * bit-for-bit reference for the other two over runs of many lengths and starts. The Append helpers
 * put a checksum behind its own data in the byte order that brings the CRC of the whole to zero.
 */
#include <gtest/gtest.h>

#include <string>

#include "Vandra_Utilities_Calc.h"

using Vandra::Utilities_Calc;

namespace {

int Crc24(const std::string& s) {
  return Utilities_Calc::CalculateCRC24(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// High byte first, as this CRC is not reflected: 0xCDE703 goes on as CD E7 03. In another order
// the CRC of the whole would not come to zero.
std::string AppendCrc24(std::string s) {
  const int c = Crc24(s);
  s += static_cast<char>((c >> 16) & 0xFF);
  s += static_cast<char>((c >> 8) & 0xFF);
  s += static_cast<char>(c & 0xFF);
  return s;
}

// Low byte first, the order a reflected CRC needs: 0xCA6598D0, the value for "abc", goes on as D0
// 98 65 CA.
std::string AppendCrc32(std::string s) {
  const uint32_t c = Utilities_Calc::CRC32_PemuGNSS(s);
  for (int i = 0; i < 4; ++i) s += static_cast<char>((c >> (8 * i)) & 0xFF);
  return s;
}

}  // namespace

TEST(Checksums, KnownAnswers) {
  EXPECT_EQ(Crc24(""), 0);
  EXPECT_EQ(Crc24("123456789"), 0xCDE703);  // CRC-24Q (CRC-24/LTE-A) check value
  EXPECT_EQ(Utilities_Calc::CRC32_PemuGNSS(""), 0u);
  EXPECT_EQ(Utilities_Calc::CRC32_PemuGNSS("abc"), 0xCA6598D0u);
  EXPECT_EQ(Utilities_Calc::CRC32_PemuGNSS("123456789"), 0x2DFD2D88u);
}

TEST(Checksums, GenericCrcMatchesCatalogue) {
  // The polynomial is given in its unreflected form in each row, also where refIn and refOut are
  // true.
  struct Case { const char* name; int width; uint32_t poly, init, xorOut; bool refIn, refOut; uint32_t check; };
  const Case cases[] = {
      {"CRC-32", 32, 0x04C11DB7, 0xFFFFFFFF, 0xFFFFFFFF, true, true, 0xCBF43926},
      {"CRC-32/BZIP2", 32, 0x04C11DB7, 0xFFFFFFFF, 0xFFFFFFFF, false, false, 0xFC891918},
      {"CRC-32/MPEG-2", 32, 0x04C11DB7, 0xFFFFFFFF, 0, false, false, 0x0376E6E7},
      {"CRC-32C", 32, 0x1EDC6F41, 0xFFFFFFFF, 0xFFFFFFFF, true, true, 0xE3069283},
      {"board CRC-32", 32, 0x04C11DB7, 0, 0, true, true, 0x2DFD2D88},
      {"CRC-24Q", 24, 0x864CFB, 0, 0, false, false, 0xCDE703},
      {"CRC-24/OPENPGP", 24, 0x864CFB, 0xB704CE, 0, false, false, 0x21CF02},
      {"CRC-16/CCITT-FALSE", 16, 0x1021, 0xFFFF, 0, false, false, 0x29B1},
      {"CRC-16/ARC", 16, 0x8005, 0, 0, true, true, 0xBB3D},
      {"CRC-8", 8, 0x07, 0, 0, false, false, 0xF4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utilities_Calc::CRC("123456789", c.width, c.poly, c.init, c.xorOut, c.refIn, c.refOut), c.check)
        << c.name;
  }
}

TEST(Checksums, TableCrcsAgreeWithGenericOnEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Every length around the eight-byte steps of the board's CRC-32, from
  // every alignment.
  for (size_t n : {size_t{1}, size_t{3}, size_t{7}, size_t{8}, size_t{9}, size_t{15}, size_t{16}, size_t{17},
                   size_t{249}, size_t{256}}) {
    // Runs are taken back from the end of the buffer, so n = 9 starts at 247 down to 240: eight
    // neighbouring starts meet each alignment once. For n = 256 only at = 0 fits.
    for (size_t at = 0; at < 8 && at + n <= 256; ++at) {
      const std::string s = all.substr(256 - n - at, n);
      const auto* p = reinterpret_cast<const unsigned char*>(all.data()) + (256 - n - at);
      EXPECT_EQ(Utilities_Calc::CRC32_PemuGNSS(p, n), Utilities_Calc::CRC(s, 32, 0x04C11DB7, 0, 0, true, true))
          << n << " at " << at;
      EXPECT_EQ(static_cast<uint32_t>(Crc24(s)), Utilities_Calc::CRC(s, 24, 0x864CFB, 0, 0, false, false)) << n;
    }
  }
}

TEST(Checksums, DataFollowedByItsOwnCrcChecksToZero) {
  for (const std::string& s : {std::string(), std::string("abc"), std::string("\xD3\x00\x13\x3E\xD0", 5),
                              std::string(1000, '\xAA')}) {
    EXPECT_EQ(Crc24(AppendCrc24(s)), 0) << s.size();
    EXPECT_EQ(Utilities_Calc::CRC32_PemuGNSS(AppendCrc32(s)), 0u) << s.size();
  }
  // One changed bit ('b' 0x62 becomes 'c' 0x63) must leave a non-zero result, since a CRC detects
  // any single-bit error.
  std::string flipped = AppendCrc32("abc");
  flipped[1] ^= 0x01;
  EXPECT_NE(Utilities_Calc::CRC32_PemuGNSS(flipped), 0u);
}

TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {":", "Og=="},
      {std::string("\xFF\xFE\x80", 3), "//6A"},   {std::string("\0", 1), "AA=="},
      {"user:pass", "dXNlcjpwYXNz"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utilities_Calc::Base64_Encode(c.first), c.second) << c.first;
}
