/*
 * Checks the helpers that turn values into configuration text and back: single ini keys, separated
 * lists of numbers, network addresses, and floats narrowed to integers. The ini tests write a
 * small file in a temporary directory, call the helpers on it, then compare its bytes and its
 * inode, so a needless rewrite can show even when the text stays equal. The conversion tests work
 * in memory and fill their targets with a marker such as 9, 7 or 5 first, which shows the elements
 * a conversion left alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "TestSupport.h"
#include "config_file_value.h"

using station_test::FileInode;
using station_test::ReadFileBytes;
using station_test::TempDir;
using station_test::WriteFileBytes;

namespace {

TEST(ConfigValue, WrappersWriteOnlyKeysWhoseValueChanged) {
  TempDir dir("ini-value");
  const std::string path = dir.file("Settings.ini");
  const char* p = path.c_str();
  // The text 5abc reads as the number 5, so putting 5 counts as no change and the trailing abc
  // must survive. A helper that compared texts instead of values would rewrite this line as n=5.
  const std::string original = "[S]\nn=5abc\nf=1.500000\nd=0.25\nt=abc\n";
  ASSERT_TRUE(WriteFileBytes(path, original));
  const ino_t inode = FileInode(path);

  // Values that the file already holds, and "missing" values for keys that
  // the file lacks, write nothing.
  EXPECT_EQ(my_ini_putl("S", "n", 5, p), 1);
  EXPECT_EQ(my_ini_putf("S", "f", 1.5f, p), 1);
  EXPECT_EQ(my_ini_putd("S", "d", 0.25, p), 1);
  EXPECT_EQ(my_ini_puts("S", "t", "abc", p), 1);
  EXPECT_EQ(my_ini_putl("S", "absent", -1, p), 1);
  EXPECT_EQ(my_ini_putf("S", "absent", -1.0f, p), 1);
  EXPECT_EQ(my_ini_putd("S", "absent", -1.0, p), 1);
  EXPECT_EQ(my_ini_puts("S", "absent", "", p), 1);
  EXPECT_EQ(FileInode(path), inode);
  EXPECT_EQ(ReadFileBytes(path), original);

  EXPECT_EQ(my_ini_putl("S", "n", 6, p), 1);
  EXPECT_EQ(my_ini_putf("S", "f", 2.0f, p), 1);
  EXPECT_EQ(my_ini_putd("S", "d", 0.5, p), 1);
  // An empty text is a change here because t holds abc, and the key stays in the file as "t=". For
  // the absent key above, the same empty text added nothing.
  EXPECT_EQ(my_ini_puts("S", "t", "", p), 1);
  EXPECT_EQ(ReadFileBytes(path), "[S]\nn=6\nf=2.000000\nd=0.5000000000000000\nt=\n");

  EXPECT_EQ(my_ini_puts("S", "t", "a\nb", p), 0);  // refused: reported, file kept
  EXPECT_EQ(ReadFileBytes(path), "[S]\nn=6\nf=2.000000\nd=0.5000000000000000\nt=\n");
}

TEST(ConfigValue, ArrayTextConvertsItemByItem) {
  struct Case {
    const char* text;
    int n;
    std::vector<float> want;  // every element starts at 9
  };
  // The search for a separator starts after an item's first byte. In "1||3|4" the second item is
  // therefore "|3", which does not convert and leaves 9, and 4 lands in the third element.
  const Case cases[] = {
      {"1|2|3|4|5", 3, {1, 2, 3}},    // items beyond n are ignored
      {"7", 3, {7, 9, 9}},            // missing items keep their value
      {"1|x|3", 3, {1, 9, 3}},        // an item that does not convert too
      {"1||3|4", 3, {1, 9, 4}},       // an empty item swallows the next one
      {"|5|6", 3, {9, 6, 9}},         // the first byte is never a separator
      {"", 3, {9, 9, 9}},
      {"2.5|0.5", 0, {}},
  };
  for (const auto& c : cases) {
    // The row with n = 0 gives an empty vector, whose data() may be null, so the conversion must
    // not write in that case.
    std::vector<float> arr(c.want.size(), 9.0f);
    str2floatarr(c.text, arr.data(), c.n, '|', "%f");
    EXPECT_EQ(arr, c.want) << c.text;
  }

  int32_t ints[3] = {9, 9, 9};
  str2arr("4|-5|6|7", ints, 3, '|', "%d");
  EXPECT_EQ(std::vector<int32_t>(ints, ints + 3), (std::vector<int32_t>{4, -5, 6}));
  char text[64] = "x:";
  EXPECT_STREQ(arr2str(text, sizeof text, ints, 3, ',', "%d"), "x:4,-5,6");

  // The writer appends within the buffer and always terminates it.
  const float values[] = {1.0f, 0.5f, 1e30f};
  // Twelve bytes hold eleven characters and the terminating zero: "1.000000" takes eight, the
  // separator one, and "0." is what still fits of 0.500000.
  char small[12] = "";
  floatarr2str(small, sizeof small, values, 3, '|', "%f");
  EXPECT_STREQ(small, "1.000000|0.");
}

TEST(ConfigValue, FloatArrayKeysDefaultToOne) {
  TempDir dir("ini-value");
  const std::string path = dir.file("Settings.ini");
  const char* p = path.c_str();
  ASSERT_TRUE(WriteFileBytes(path, "[S]\nempty=\ntwo=2.5|0.5\n"));

  float a[4] = {9, 9, 9, 9};
  my_ini_getfa("S", "missing", a, 4, p);
  EXPECT_EQ(std::vector<float>(a, a + 4), (std::vector<float>{1, 1, 1, 1}));
  float b[4] = {9, 9, 9, 9};
  my_ini_getfa("S", "empty", b, 4, p);
  EXPECT_EQ(std::vector<float>(b, b + 4), (std::vector<float>{1, 1, 1, 1}));
  // The default of 1 covers a missing key or an empty value as a whole. A list that is merely too
  // short fills its two elements, and the others keep the caller's 9.
  float c[4] = {9, 9, 9, 9};
  my_ini_getfa("S", "two", c, 4, p);
  EXPECT_EQ(std::vector<float>(c, c + 4), (std::vector<float>{2.5f, 0.5f, 9, 9}));

  const float w[2] = {1.0f, 0.5f};
  EXPECT_EQ(my_ini_putfa("S", "w", w, 2, p), 1);
  EXPECT_EQ(ReadFileBytes(path), "[S]\nempty=\ntwo=2.5|0.5\nw=1.000000|0.500000\n");
  const ino_t inode = FileInode(path);
  EXPECT_EQ(my_ini_putfa("S", "w", w, 2, p), 1);
  EXPECT_EQ(FileInode(path), inode);
}

TEST(ConfigValue, AddressesConvertBothWays) {
  char text[64];
  const int32_t ip[4] = {192, 168, 1, 10};
  EXPECT_STREQ(intarr2str_ipv4(ip, text, sizeof text), "192.168.1.10");
  int32_t ip_back[4] = {7, 7, 7, 7};
  str2intarr_ipv4("192.168.1.10", ip_back);
  EXPECT_EQ(std::vector<int32_t>(ip_back, ip_back + 4), std::vector<int32_t>(ip, ip + 4));
  int32_t partial[4] = {7, 7, 7, 7};
  str2intarr_ipv4("10.1", partial);
  EXPECT_EQ(std::vector<int32_t>(partial, partial + 4), (std::vector<int32_t>{10, 1, 7, 7}));

  const int32_t mac[6] = {0, 0x1a, 0x2b, 0x3c, 0x4d, 0xfe};
  EXPECT_STREQ(intarr2str_mac(mac, text, sizeof text), "00:1a:2b:3c:4d:fe");
  int32_t mac_back[6] = {};
  str2intarr_mac("00:1A:2b:3c:4d:fe", mac_back);
  EXPECT_EQ(std::vector<int32_t>(mac_back, mac_back + 6), std::vector<int32_t>(mac, mac + 6));

  // The writer spells out all eight groups, zeros included. The round trip depends on that,
  // because the reader does not expand a shortened "::".
  const uint16_t v6[8] = {0x2001, 0xdb8, 0, 0, 0, 0, 0, 1};
  EXPECT_STREQ(intarr2str_ipv6(v6, text, sizeof text), "2001:db8:0:0:0:0:0:1");
  uint16_t v6_back[8] = {};
  str2intarr_ipv6("2001:db8:0:0:0:0:0:1", v6_back);
  EXPECT_EQ(std::vector<uint16_t>(v6_back, v6_back + 8), std::vector<uint16_t>(v6, v6 + 8));
  // The shortened form stops at the empty group.
  uint16_t shortened[8] = {5, 5, 5, 5, 5, 5, 5, 5};
  str2intarr_ipv6("2001:db8::1", shortened);
  EXPECT_EQ(std::vector<uint16_t>(shortened, shortened + 8),
            (std::vector<uint16_t>{0x2001, 0xdb8, 5, 5, 5, 5, 5, 5}));
}

TEST(ConfigValue, FloatsConvertToIntegersWithoutOverflow) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;
    int32_t as_int;
    uint32_t as_uint;
  };
  // Fractions are dropped toward zero, so -2.7 gives -2, or 0 when unsigned. NaN gives 0 and
  // values out of range stop at the nearest limit. A plain C++ cast of such values is undefined,
  // so the range has to be tested before the cast.
  const Case cases[] = {
      {2.7f, 2, 2},       {-2.7f, -2, 0},        {0.5f, 0, 0},           {nan, 0, 0},
      {1e20f, INT32_MAX, UINT32_MAX}, {-1e20f, INT32_MIN, 0}, {inf, INT32_MAX, UINT32_MAX},
      {255.0f, 255, 255},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Config_Float_To_Int32(c.in), c.as_int) << c.in;
    EXPECT_EQ(Config_Float_To_UInt32(c.in), c.as_uint) << c.in;
  }
}

}  // namespace
