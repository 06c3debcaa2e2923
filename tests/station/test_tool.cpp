// The small helpers of the older code base: number and hexadecimal text,
// cJSON member access, text tests and numeric helpers.

#include "Tool.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

namespace {

TEST(Tool, NumbersAsText) {
  struct {
    double value;
    const char* text;
  } const doubles[] = {
      {static_cast<double>(0.1f), "0.1"}, {14823.5, "14823.5"}, {123.456789, "123.457"},
      {0.5, "0.5"},                       {2345678.0, "2.34568e+06"}, {-2.0, "-2"},
  };
  // Six significant digits are kept, so 123.456789 becomes 123.457 and 2345678 switches to
  // exponent form. The widened 0.1f is slightly above 0.1, and the rounding hides that.
  for (const auto& d : doubles) EXPECT_EQ(toString(d.value), d.text) << d.text;
  EXPECT_EQ(toString(-42), "-42");
  EXPECT_EQ(toString(std::string("as is")), "as is");
  // With a second argument the number of decimals is fixed instead, and trailing zeros are kept.
  EXPECT_EQ(toString(3.14159, 2), "3.14");
  EXPECT_EQ(toString(3.14159, 0), "3");
  EXPECT_EQ(toString(1.0, 3), "1.000");
}

TEST(Tool, HexadecimalDigitsAndPairs) {
  const struct {
    char c;
    int value;
  } digits[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'f', 15}, {'F', 15}, {'g', 0}, {'/', 0}, {' ', 0}};
  // A character that is no hexadecimal digit yields 0, the same as '0', so callers can't detect
  // bad input from the result. '/' and 'g' lie just outside the accepted ranges.
  for (const auto& d : digits) EXPECT_EQ(char2int(d.c), d.value) << d.c;

  // An odd last digit becomes the high half of a final byte: "4a6" gives 4A 60. hex2bin below
  // treats the same text differently. The lengths are explicit because the results may contain
  // zero bytes.
  EXPECT_EQ(HexStr2Bin("4a6"), std::string("\x4A\x60", 2));
  EXPECT_EQ(HexStr2Bin("00ff"), std::string("\x00\xFF", 2));
  EXPECT_EQ(HexStr2Bin(""), "");

  // The 0xEE filler shows which bytes were written: one for "4a6", three for six digits, and no
  // terminator after them.
  unsigned char out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  hex2bin("4a6", out);  // the odd last digit is dropped
  EXPECT_EQ(out[0], 0x4A);
  EXPECT_EQ(out[1], 0xEE);
  hex2bin("DEADbe", out);
  EXPECT_EQ(out[0], 0xDE);
  EXPECT_EQ(out[1], 0xAD);
  EXPECT_EQ(out[2], 0xBE);
  EXPECT_EQ(out[3], 0xEE);
}

TEST(Tool, DegreesSmoothingAndWholeNumbers) {
  // The input packs degrees and minutes as dddmm.mmm: 3112.5 is 31 degrees and 12.5 minutes, so 31
  // + 12.5 / 60 = 31.20833.
  EXPECT_NEAR(GGA_degree(3112.5), 31.2083333333, 1e-9);
  EXPECT_DOUBLE_EQ(GGA_degree(12130.0), 121.5);
  EXPECT_DOUBLE_EQ(GGA_degree(59.4), 0.99);

  // With a weight of 10 the result moves a tenth of the way from 0 to 10; equal values stay put.
  EXPECT_DOUBLE_EQ(absorber(10, 0, 10), 1.0);
  EXPECT_DOUBLE_EQ(absorber(5, 5, 3), 5.0);

  const struct {
    double value;
    int whole;
  } ints[] = {{2.00004, 1}, {2.00005, 0}, {1.99996, 1}, {-3.99996, 1}, {0.5, 0}, {7.0, 1}};
  // Values within a small tolerance of a whole number count as whole, from either side and for
  // negatives. The limit lies between 0.00004 and 0.00005.
  for (const auto& i : ints) EXPECT_EQ(isInt(i.value), i.whole) << i.value;

  // The value is cut toward zero to a multiple of the step: 7.9 / 2 = 3.95 becomes 3, giving 6,
  // and -7.9 gives -6 rather than -8. A zero step returns the value unchanged instead of dividing
  // by it.
  EXPECT_DOUBLE_EQ(Precision(7.9, 2.0), 6.0);
  EXPECT_DOUBLE_EQ(Precision(-7.9, 2.0), -6.0);
  EXPECT_DOUBLE_EQ(Precision(0.35, 0.1), 0.30000000000000004);
  EXPECT_DOUBLE_EQ(Precision(7.9, 0.0), 7.9);
  double inPlace = 9.99;
  // The variable passed in is itself changed: 9.99 / 0.5 = 19.98 is cut to 19, and 19 * 0.5 = 9.5.
  Precision(inPlace, 0.5);
  EXPECT_DOUBLE_EQ(inPlace, 9.5);

  EXPECT_DOUBLE_EQ(BytesToMB(3LL * 1024 * 1024), 3.0);
  EXPECT_DOUBLE_EQ(BytesToMB(5LL * 1024 * 1024 * 1024), 5120.0);
}

TEST(Tool, TextTestsAndCopies) {
  const struct {
    const char* text;
    int legal, ascii;
  } texts[] = {
      {"", 1, 1},      {"abcXYZ019", 1, 1}, {"ab c", 0, 1},        {"a-b", 0, 1},
      {"\x7F", 0, 1},  {"\x1F", 0, 0},      {"caf\xC3\xA9", 0, 0},
  };
  // "Legal" admits only letters and digits, while the ASCII test also admits a space, '-' and 0x7F
  // but not 0x1F. Empty text passes both.
  for (const auto& t : texts) {
    EXPECT_EQ(stringIsLegal(t.text), t.legal) << t.text;
    EXPECT_EQ(stringIsAscii(t.text), t.ascii) << t.text;
  }
  // Whitespace is removed inside quoted strings too, so "a b" turns into "ab". This is unsuitable
  // for text whose spaces matter; GetcJsonStringAndFree keeps them.
  EXPECT_EQ(minifyJsonString("{ \"a b\":\t1,\r\n \"c\" : [ 2 ] }"), "{\"ab\":1,\"c\":[2]}");

  char out[8];
  std::memset(out, '#', sizeof out);
  // Exactly three characters are copied and no terminator is added, so the '#' filler follows
  // directly.
  toCharArray("abcdef", out, 3);
  EXPECT_EQ(std::string(out, 8), "abc#####");
  toCharArray("xy", out, 6);  // cut to the text
  EXPECT_EQ(std::string(out, 8), "xyc#####");

  unsigned char bytes[] = {1, 2, 3, 4, 5};
  // The reversal happens in place and returns the same pointer; the fifth byte lies outside the
  // given length and keeps its value.
  EXPECT_EQ(reverse_byte(bytes, 4), bytes);
  EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 5), (std::vector<unsigned char>{4, 3, 2, 1, 5}));
}

TEST(Tool, SplitKeepsEmptyPieces) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split("a,,b", ","), (V{"a", "", "b"}));
  EXPECT_EQ(split("a,b,", ","), (V{"a", "b", ""}));
  // The separator is matched as a whole; treating each ':' separately would add an empty piece. An
  // empty separator returns the text as one piece.
  EXPECT_EQ(split("a::b", "::"), (V{"a", "b"}));
  EXPECT_EQ(split("", ","), (V{""}));
  EXPECT_EQ(split("abc", ""), (V{"abc"}));
}

TEST(Tool, CJsonMembersByNameWithoutRegardToCase) {
  cJSON* obj = cJSON_Parse(
      R"({"Count": 12, "Text": "42", "Huge": "99999999999", "Name": "base 1", "Ratio": "2.5", "Scale": 1.25})");
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(myJSON_GetInt(obj, "count"), 12);
  // Text holding a number is converted for numeric reads, but a number is not turned into text:
  // "Count" read as a string is empty. Absent members give 0 or "", which looks the same as a
  // stored 0 or "".
  EXPECT_EQ(myJSON_GetInt(obj, "TEXT"), 42);
  EXPECT_EQ(myJSON_GetInt(obj, "Huge"), INT_MAX) << "an oversized number text is held, not overflowed";
  EXPECT_EQ(myJSON_GetInt(obj, "absent"), 0);
  EXPECT_EQ(myJSON_GetString(obj, "name"), "base 1");
  EXPECT_EQ(myJSON_GetString(obj, "Count"), "");
  EXPECT_EQ(myJSON_GetString(obj, "absent"), "");
  EXPECT_DOUBLE_EQ(myJSON_GetFloat(obj, "ratio"), 2.5);
  EXPECT_DOUBLE_EQ(myJSON_GetFloat(obj, "Scale"), 1.25);
  EXPECT_EQ(myJSON_GetFloat(obj, "absent"), 0.0);
  EXPECT_EQ(myJSON_GetInt(nullptr, "count"), 0);
  cJSON_Delete(obj);
}

TEST(Tool, CJsonTreeIsPrintedWithoutWhitespaceOutsideStringsAndFreed) {
  // The print call below takes ownership of this tree, so it must not be used or deleted
  // afterwards.
  cJSON* tree = cJSON_CreateObject();
  cJSON_AddStringToObject(tree, "msg", "a b\tc");
  cJSON* list = cJSON_AddArrayToObject(tree, "list");
  cJSON_AddItemToArray(list, cJSON_CreateNumber(1));
  cJSON_AddItemToArray(list, cJSON_CreateNumber(2.5));
  cJSON_AddTrueToObject(tree, "ok");
  // The sanitizer's leak check sees a tree that is not deleted.
  EXPECT_EQ(GetcJsonStringAndFree(tree), "{\"msg\":\"a b\\tc\",\"list\":[1,2.5],\"ok\":true}");
  EXPECT_EQ(GetcJsonStringAndFree(nullptr), "");
}

TEST(Tool, DateTimeTextIsTheCurrentUtcTime) {
  // The clock may tick during the call, so the text is compared with each second from `before` to
  // `after`. gmtime_r makes the comparison independent of the local time zone.
  const std::time_t before = std::time(nullptr);
  const std::string text = GetDateTime();
  const std::time_t after = std::time(nullptr);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << text;
  bool seen = false;
  for (std::time_t s = before; s <= after; ++s) {
    std::tm tm{};
    gmtime_r(&s, &tm);
    char want[32];
    std::strftime(want, sizeof want, "%Y-%m-%d %H:%M:%S", &tm);
    seen = seen || text == want;
  }
  EXPECT_TRUE(seen) << text;
}

}  // namespace
