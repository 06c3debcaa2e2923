// The older code base's checks, digests and encoder: published vectors,
// the frame property its callers rely on (the check over a frame and its
// own CRC is 0), and file digests against md5sum.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ReferenceDecoders.h"
#include "TestSupport.h"
#include "Vandra_Utilities_Calc.h"
#include "crc_base64.h"
#include "md5.h"

namespace {

// Compares CRC, MD5 and Base64 routines with three kinds of reference: fixed expected values, a
// separate bitwise CRC and the md5sum program. Inputs pass through U, which lends a string's bytes
// without copying them, so the string must outlive the call; a temporary lasts until its full
// expression ends. Noise supplies repeatable longer inputs, and Md5Hex turns a digest into the
// text form of the published vectors. The tests keep their contexts and buffers local, so none
// depends on another having run.
const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Runs the context through init, one update and final, then prints each byte as two digits. The
// zero padding matters: the digest of "a" begins with byte 0x0C, which must appear as "0c".
std::string Md5Hex(const std::string& data) {
  MD5Context context;
  MD5Init(&context);
  MD5Update(&context, U(data), static_cast<unsigned>(data.size()));
  unsigned char digest[16];
  MD5Final(&context, digest);
  std::string hex;
  char two[3];
  for (unsigned char b : digest) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

// Bytes that are not a repeating pattern.
std::string Noise(size_t n) {
  std::string s(n, '\0');
  // A fixed non-zero seed makes every run produce the same bytes, and a shorter result is a prefix
  // of a longer one. Zero would stay zero through the shifts and XORs below.
  uint32_t x = 2463534242u;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

}  // namespace

TEST(LegacyChecks, KnownValues) {
  EXPECT_EQ(CalcMsgCRC(U("abc"), 3), 0xCA6598D0u);
  EXPECT_EQ(CalcMsgCRC(U(""), 0), 0u);
  EXPECT_EQ(CalculateCRC24(U("abc"), 3), 0x9FF359);
  EXPECT_EQ(CalculateCRC24(U(""), 0), 0);
  EXPECT_EQ(sensor_msg_crc16(U("abc"), 3), 0x5749);
  // No input leaves the starting value 0xFFFF, whereas the other two checks start from 0.
  EXPECT_EQ(sensor_msg_crc16(U(""), 0), 0xFFFF);
  EXPECT_EQ(sensor_msg_crc16(U("123456789"), 9), 0x4B37);  // the CRC-16/MODBUS check value

  // The frame property: CRC-32 appended least significant byte first,
  // CRC-24Q most significant byte first, and the check over all is 0.
  std::string abc = "abc";
  // Appends D0 98 65 CA, the low byte of the CRC first.
  for (int i = 0; i < 4; ++i) abc += static_cast<char>((0xCA6598D0u >> (8 * i)) & 0xFF);
  EXPECT_EQ(CalcMsgCRC(U(abc), 7), 0u);
  // The explicit length keeps the two NUL bytes, which would otherwise end the literal after D3.
  const std::string rtcm = std::string("\xD3\x00\x00", 3);
  const int crc24 = CalculateCRC24(U(rtcm), 3);
  const std::string whole = rtcm + static_cast<char>(crc24 >> 16) + static_cast<char>(crc24 >> 8) + static_cast<char>(crc24);
  EXPECT_EQ(CalculateCRC24(U(whole), 6), 0);

  EXPECT_EQ(modbus_crc_table[1], 0xC0C1);
  // Entry 128 is the polynomial 0x8005 with its 16 bits reversed.
  EXPECT_EQ(modbus_crc_table[128], 0xA001);
  // This constant includes the x^24 term; the bitwise reference below takes the polynomial without
  // it, as 0x864CFB.
  EXPECT_EQ(CRC24_POLY, 0x1864CFBu);
}

TEST(LegacyChecks, TablesAgreeWithTheBitwiseDefinition) {
  // The framework's parameterised bitwise CRC is the independent reference.
  for (size_t n : {size_t{1}, size_t{2}, size_t{7}, size_t{64}, size_t{1000}}) {
    const std::string s = Noise(n);
    const int len = static_cast<int>(n);
    EXPECT_EQ(static_cast<uint32_t>(sensor_msg_crc16(U(s), len)),
              Vandra::Utilities_Calc::CRC(s, 16, 0x8005, 0xFFFF, 0, true, true)) << n;
    EXPECT_EQ(CalcMsgCRC(U(s), static_cast<unsigned>(n)), Vandra::Utilities_Calc::CRC(s, 32, 0x04C11DB7, 0, 0, true, true))
        << n;
    // Unlike the two checks above, the 24-bit one works most significant bit first, hence false
    // for both reflection arguments.
    EXPECT_EQ(static_cast<uint32_t>(CalculateCRC24(U(s), len)), Vandra::Utilities_Calc::CRC(s, 24, 0x864CFB, 0, 0, false, false))
        << n;
  }
}

TEST(LegacyMd5, PublishedVectorsAndAnySplit) {
  // The test suite of RFC 1321.
  const std::pair<std::string, std::string> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& v : vectors) EXPECT_EQ(Md5Hex(v.first), v.second) << v.first;

  // Fed in pieces across the 64-byte blocks and the 56-byte padding edge:
  // the same digest as in one piece.
  for (size_t n : {size_t{55}, size_t{56}, size_t{63}, size_t{64}, size_t{65}, size_t{200}}) {
    // At 55 bytes the 0x80 marker and the 8-byte length just fill one block; at 56 the padding
    // needs a second block.
    const std::string s = Noise(n);
    for (size_t cut : {size_t{1}, size_t{13}, size_t{64}}) {
      // Without this, n - cut would wrap around for lengths below 64. A cut equal to n stays in,
      // so 64/64 also tests an empty second update.
      if (cut > n) continue;
      MD5Context context;
      MD5Init(&context);
      MD5Update(&context, U(s), static_cast<unsigned>(cut));
      MD5Update(&context, U(s) + cut, static_cast<unsigned>(n - cut));
      unsigned char digest[16], whole[16];
      MD5Final(&context, digest);
      // A finished context must be initialised again before it takes a new message.
      MD5Init(&context);
      MD5Update(&context, U(s), static_cast<unsigned>(n));
      MD5Final(&context, whole);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(digest), 16), std::string(reinterpret_cast<char*>(whole), 16))
          << n << "/" << cut;
    }
  }
  // Word packing is least significant byte first, both ways.
  const uint32_t words[2] = {0x04030201u, 0xDDCCBBAAu};
  unsigned char packed[8];
  // The length counts bytes, not words: 8 covers both words.
  MD5Encode(packed, words, 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(packed), 8), "\x01\x02\x03\x04\xAA\xBB\xCC\xDD");
  uint32_t back[2];
  MD5Decode(back, packed, 8);
  EXPECT_EQ(back[0], words[0]);
  EXPECT_EQ(back[1], words[1]);
}

TEST(LegacyMd5, FileDigestsMatchMd5sum) {
  const std::string md5sum = station_test::FindProgram("md5sum");
  ASSERT_FALSE(md5sum.empty()) << "md5sum missing";
  station_test::TempDir dir("legacy-md5");
  for (size_t size : {size_t{0}, size_t{1}, size_t{1023}, size_t{1024}, size_t{1025}, size_t{5000}}) {
    const std::string path = dir.file("f" + std::to_string(size));
    std::ofstream(path, std::ios::binary) << Noise(size);
    ASSERT_EQ(station_test::RunProgram({md5sum, path}, "", dir.file("sum")), 0);
    // md5sum prints the 32 digits first, then the file name.
    const std::string reference = station_test::ReadFileBytes(dir.file("sum")).substr(0, 32);
    char out[40];
    // The filler keeps a terminator the function failed to write from being there by chance.
    std::memset(out, 'x', sizeof out);
    ASSERT_EQ(Compute_file_md5(path.c_str(), out), 0) << size;
    EXPECT_EQ(std::string(out), reference) << size;  // 32 characters and the NUL
  }
}

TEST(LegacyMd5, FileThatCannotBeReadLeavesTheOutputAlone) {
  station_test::TempDir dir("legacy-md5");
  char out[33] = "unchanged";
  testing::internal::CaptureStderr();
  EXPECT_EQ(Compute_file_md5(dir.file("missing").c_str(), out), -1);
  EXPECT_EQ(Compute_file_md5(dir.path().c_str(), out), -1);  // a folder opens but can't be read
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string(out), "unchanged");
  // The two prefixes show that the missing file fails at opening and the folder only at reading.
  EXPECT_NE(printed.find("open: No such file or directory"), std::string::npos) << printed;
  EXPECT_NE(printed.find("read: Is a directory"), std::string::npos) << printed;
}

TEST(LegacyBase64, LengthsAndPadding) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"M", "TQ=="},
      {"Ma", "TWE="},
      {"Man", "TWFu"},
      {"user:pass", "dXNlcjpwYXNz"},
      {std::string("\xFF\xFE\x00", 3), "//4A"},
  };
  for (const Case& c : cases) {
    char out[64];
    std::memset(out, '#', sizeof out);
    // Starting at -1 shows that a length is written even for empty input, where 0 is expected.
    int length = -1;
    Base64_Encode(out, &length, U(c.in), static_cast<int>(c.in.size()));
    // Each started group of three bytes gives four characters: 9 bytes give 4 * (11 / 3) = 12, and
    // 2 bytes give 4.
    EXPECT_EQ(length, static_cast<int>(4 * ((c.in.size() + 2) / 3))) << c.in;
    EXPECT_EQ(std::string(out, static_cast<size_t>(length)), c.out) << c.in;
    EXPECT_EQ(out[length], '#') << c.in;  // not terminated, nothing beyond
  }
}
