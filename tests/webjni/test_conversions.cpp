// Conversions of single form values: the splitter, bit groups, addresses,
// hexadecimal numbers, interval lists with their index maps, number texts
// and the character encodings at the Java boundary.

#include "jnishm.h"
#include "webjni_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using webjni::NoSegments;

namespace {

using Tokens = std::vector<std::string>;

// With a lone hash as delimiter, empty values inside or at the end become blanks, but one at the
// very start is dropped. With the other delimiters empty pieces vanish. The delimiter text is a
// set of characters, not a sequence: " # " also splits "isUse#ip", and strips the blanks around
// names.
TEST(Split, ValueStringsKeepEmptyValuesAsBlanks) {
  struct Case {
    const char* text;
    const char* delimiters;
    Tokens tokens;
  };
  const Case cases[] = {
      {"a##b", "#", {"a", " ", "b"}},
      {"a#b#", "#", {"a", "b", " "}},
      {"a###b", "#", {"a", " ", " ", "b"}},
      {"#a", "#", {"a"}},
      {"", "#", {}},
      {"#", "#", {" "}},
      {"a b#c", "#", {"a b", "c"}},
      {"isUse#ip", " # ", {"isUse", "ip"}},
      {"a  # b # #c", " # ", {"a", "b", "c"}},
      {"  lead # trail  ", " # ", {"lead", "trail"}},
      {"1|4||16", "|", {"1", "4", "16"}},
      {"fe80::1", ":", {"fe80", "1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(jnishm::split(c.text, c.delimiters), c.tokens) << '"' << c.text << '"';
}

TEST(BitGroups, PartListsSetBitsAndPartsumAddsItems) {
  jnishm sv{NoSegments{}};
  struct PartCase {
    int mask;
    const char* text;
    int items;
  };
  const PartCase parts[] = {
      {0, "0", 0},   {7, "1|2|4", 3},  {5, "1|4", 2}, {18, "2|16", 2},
      {-5, "1|4", 2}, {INT_MIN, "2147483648", 1},
  };
  for (const PartCase& c : parts) {
    // The 99 shows that a call sets the count afresh, even to 0 for an empty mask.
    sv.ItemCount = 99;
    // The mask is split by magnitude: 18 gives 2|16, and -5 gives the parts of 5. For INT_MIN the
    // magnitude 2147483648 no longer fits an int, so negating it as an int would overflow.
    EXPECT_EQ(sv.part(c.mask), c.text) << c.mask;
    EXPECT_EQ(sv.ItemCount, c.items) << c.mask;
  }
  struct SumCase {
    const char* text;
    int sum;
    int items;
  };
  const SumCase sums[] = {
      {"1|4|16", 21, 3}, {"", 0, 0}, {"0", 0, 1}, {"1|1", 2, 2}, {"x|3", 3, 2},
      // The sum wraps like the 32-bit field it goes to, without overflow.
      {"2147483647|1", INT_MIN, 2},
  };
  for (const SumCase& c : sums) {
    sv.ItemCount = 99;
    // Items are added, not combined as bits, so 1|1 gives 2. An unreadable item such as x counts
    // as an item worth 0, and "0" counts as one item although part reports none for a zero mask.
    EXPECT_EQ(sv.partsum(c.text), c.sum) << c.text;
    EXPECT_EQ(sv.ItemCount, c.items) << c.text;
  }
}

TEST(Addresses, RenderAsTheFormsShowThem) {
  const int32_t mac[6] = {0, 26, 43, 60, 77, 94};
  // 26 is 1a in hexadecimal. Mac2str pads to two digits, while ip2str below leaves the leading 0
  // as a single digit.
  EXPECT_EQ(jnishm::Mac2str(mac, 6, ":"), "00:1a:2b:3c:4d:5e");
  EXPECT_EQ(jnishm::ip2str(mac, 6, ":"), "0:1a:2b:3c:4d:5e");
  // Only the low 8 bits of an element reach the address: 0x1ff and -1 both render as ff.
  const int32_t wide[6] = {0x1ff, -1, 0, 0, 0, 0};
  EXPECT_EQ(jnishm::Mac2str(wide, 6, ":"), "ff:ff:00:00:00:00");
  EXPECT_EQ(jnishm::Mac2str(mac, 0, ":"), "");
  // Three elements joined by a dash come out as plain decimals, neither hexadecimal nor padded.
  EXPECT_EQ(jnishm::Mac2str(mac, 3, "-"), "0-26-43");
  const int32_t ip[4] = {192, 168, 1, 10};
  EXPECT_EQ(jnishm::ip2str(ip), "192.168.1.10");
  // Decimal addresses are printed unsigned and uncut: -1 becomes 4294967295 and 300 stays 300.
  const int32_t odd[4] = {-1, 0, 300, 7};
  EXPECT_EQ(jnishm::ip2str(odd), "4294967295.0.300.7");
  const uint16_t v6[8] = {0xfe80, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(jnishm::ip2str(v6, 8, ":"), "fe80:0:0:0:0:0:0:1");
}

TEST(Addresses, ParseIntoTheFirstElements) {
  int32_t ip[4] = {9, 9, 9, 9};
  // The count limits the writing, so the fifth number is ignored instead of running past the
  // array.
  jnishm::str2ip("10.0.0.1.99", ip, 4);
  EXPECT_EQ(std::vector<int32_t>(ip, ip + 4), (std::vector<int32_t>{10, 0, 0, 1}));
  // A short address overwrites just the elements it has numbers for; the last two keep 0 and 1
  // from the call before.
  jnishm::str2ip("1.2", ip, 4);
  EXPECT_EQ(std::vector<int32_t>(ip, ip + 4), (std::vector<int32_t>{1, 2, 0, 1}));

  uint16_t v6[8] = {7, 7, 7, 7, 7, 7, 7, 7};
  jnishm::str2ip_hex("fe80::1", v6, 8, ":");  // a shortened address is not expanded
  EXPECT_EQ(std::vector<uint16_t>(v6, v6 + 8), (std::vector<uint16_t>{0xfe80, 1, 7, 7, 7, 7, 7, 7}));
  // 0x12345 does not fit 16 bits and keeps its low part, 0x2345.
  jnishm::str2ip_hex("12345:ABCD", v6, 8, ":");
  EXPECT_EQ(v6[0], 0x2345);
  EXPECT_EQ(v6[1], 0xabcd);

  int32_t mac[6] = {};
  jnishm::str2ip_hex("00:1a:2b:3c:4d:5e:77", mac, 6, ":");
  EXPECT_EQ(std::vector<int32_t>(mac, mac + 6), (std::vector<int32_t>{0, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}));
}

TEST(Atox, ReadsHexLikeAStream) {
  struct Case {
    const char* text;
    int value;
  };
  // Reading stops at the first character that is no hexadecimal digit, so 12zz gives 0x12, or 18.
  // Values out of range stop at the nearest limit instead of wrapping: 80000000 gives INT_MAX, not
  // a negative number.
  const Case cases[] = {
      {"ff", 255},          {"0x1A", 26},          {"  -10", -16},     {"+0Xc", 12},
      {"12zz", 0x12},       {"g", 0},              {"", 0},            {"0x", 0},
      {"7fffffff", INT_MAX}, {"80000000", INT_MAX}, {"ffffffffff", INT_MAX}, {"-80000000", INT_MIN},
      {"-ffffffffff", INT_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(atox(c.text), c.value) << '"' << c.text << '"';
}

TEST(Numbers, AtoiAndAtofNeverFail) {
  struct IntCase {
    const char* text;
    int value;
  };
  const IntCase ints[] = {
      {"300", 300}, {" -12abc", -12}, {"+5", 5}, {"abc", 0}, {"", 0}, {" ", 0}, {"0.5", 0},
      {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}, {"-2147483648", INT_MIN},
  };
  for (const IntCase& c : ints) EXPECT_EQ(webjni::Atoi(c.text), c.value) << '"' << c.text << '"';

  EXPECT_DOUBLE_EQ(webjni::Atof("0.5"), 0.5);
  EXPECT_DOUBLE_EQ(webjni::Atof(" -2.25e1x"), -22.5);
  EXPECT_DOUBLE_EQ(webjni::Atof("x"), 0.0);
  // Atof may return infinity; ToFloat then limits it to the largest float, so the value for a
  // float field stays finite.
  EXPECT_TRUE(std::isinf(webjni::Atof("1e400")));
  EXPECT_EQ(webjni::ToFloat(1e300), FLT_MAX);
  EXPECT_EQ(webjni::ToFloat(-1e300), -FLT_MAX);
  EXPECT_EQ(webjni::ToFloat(webjni::Atof("1e400")), FLT_MAX);
}

TEST(Numbers, FloatsRenderWithSixSignificantDigits) {
  struct Case {
    double value;
    const char* text;
  };
  // Six digits lose precision: 2345678 renders as 2.34568e+06, which reads back as 2345680. The
  // exponent form starts at 1000000 and below 0.0001.
  const Case cases[] = {
      {0.5, "0.5"},          {1.0, "1"},           {1000000.0, "1e+06"}, {0.00001, "1e-05"},
      {0.0001, "0.0001"},    {100000.0, "100000"}, {123456789.0, "1.23457e+08"}, {-2.5, "-2.5"},
      {0.0, "0"},            {2048.5, "2048.5"},   {2345678.0, "2.34568e+06"},
  };
  for (const Case& c : cases) {
    std::string out;
    webjni::AppendFloat(out, c.value);
    EXPECT_EQ(out, c.text) << c.value;
  }
  std::string single;
  webjni::AppendFloat(single, 0.1f);  // a float field renders its own digits
  EXPECT_EQ(single, "0.1");
}

// The Java VM, or a library it loads, may switch the process to the
// system's locale; a decimal comma must not reach the forms or the fields.
TEST(Numbers, ConversionsIgnoreTheProcessLocale) {
  // A locale of our own whose numbers have a decimal comma, built in a
  // temporary folder.
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/webjni-locale.XXXXXX";
  // mkdtemp replaces the six X characters in place, so it needs the string's own writable buffer.
  ASSERT_NE(mkdtemp(&dir[0]), nullptr);
  unsetenv("LD_PRELOAD");  // the shells below are not this test's build
  const std::string build = "printf 'LC_NUMERIC\\ndecimal_point \",\"\\nthousands_sep \"\"\\ngrouping -1\\n"
                            "END LC_NUMERIC\\n' > '" + dir + "/comma.src' && localedef -c -i '" + dir +
                            "/comma.src' -f ANSI_X3.4-1968 '" + dir + "/comma' >/dev/null 2>&1";
  const int built = std::system(build.c_str());
  // LOCPATH makes setlocale look in the temporary folder, so it has to be set before the call.
  // Whether the locale loads decides about the skip, not the status of the shell command.
  setenv("LOCPATH", dir.c_str(), 1);
  const bool comma = std::setlocale(LC_NUMERIC, "comma") != nullptr;
  char shown[16];
  std::snprintf(shown, sizeof shown, "%g", 0.5);
  std::string out;
  webjni::AppendFloat(out, 0.5);
  const double parsed = webjni::Atof("2.5");
  // The results are kept in variables, and the locale and folder are cleared away before the first
  // check, so neither a skip nor a failure leaves a decimal comma behind for later tests.
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  std::system(("rm -rf '" + dir + "'").c_str());
  if (!comma) GTEST_SKIP() << "cannot build a locale with a decimal comma (status " << built << "; Debian: locales)";
  // Without this check the test could pass merely because the locale had no effect on number
  // output.
  EXPECT_STREQ(shown, "0,5");  // the locale was in force
  EXPECT_EQ(out, "0.5");
  EXPECT_DOUBLE_EQ(parsed, 2.5);
}

TEST(Intervals, SlotsCountAndLimit) {
  const float values[14] = {1, 0.5f, 1000000, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  // A count of 0 still renders one slot.
  EXPECT_EQ(jnishm::GetInterval(values, 0, 12), "1");
  EXPECT_EQ(jnishm::GetInterval(values, 3, 12), "1|0.5|1e+06");
  // The count sets how many slots are shown, the limit how many are read from the array: slots 12
  // and 13 render as 0 although the array holds 13 and 14 there.
  EXPECT_EQ(jnishm::GetInterval(values, 14, 12), "1|0.5|1e+06|4|5|6|7|8|9|10|11|12|0|0");
  EXPECT_EQ(jnishm::GetInterval(values, 2, 1), "1|0");

  float stored[4] = {7, 7, 7, 7};
  // Slots without an item keep their old value, here the 7s.
  jnishm::SetInterval(stored, "5", 3, 12);
  EXPECT_EQ(std::vector<float>(stored, stored + 4), (std::vector<float>{5, 7, 7, 7}));
  jnishm::SetInterval(stored, "1|2|3|4", 3, 12);  // the fourth item has no slot
  EXPECT_EQ(std::vector<float>(stored, stored + 4), (std::vector<float>{1, 2, 3, 7}));
  jnishm::SetInterval(stored, "9|9|9", 3, 2);  // slot 2 is beyond the limit
  EXPECT_EQ(std::vector<float>(stored, stored + 4), (std::vector<float>{9, 9, 3, 7}));
  jnishm::SetInterval(stored, "x|0.25", 0, 12);  // count 0 still has one slot
  EXPECT_EQ(std::vector<float>(stored, stored + 4), (std::vector<float>{0, 9, 3, 7}));
}

TEST(Intervals, IndexMapsPlaceWebSlotsOnArrayElements) {
  float values[12];
  for (int i = 0; i < 12; ++i) values[i] = static_cast<float>(i + 1);  // element i holds i + 1
  struct Case {
    const int* map;
    int size;
    int count;
    int limit;
    const char* text;
  };
  // An element holds its index plus 1, so the text shows the map: for RTCM30IntervelMap it starts
  // with 3|9, which means that slot 0 reads element 2 and slot 1 element 8. Slots that lead to no
  // element below the limit render as 0 and keep their place.
  const Case cases[] = {
      {RTCM23IntervelMap, 10, 10, 12, "1|2|3|10|4|5|6|7|8|9"},
      {RTCM30IntervelMap, 14, 9, 12, "3|9|4|1|6|7|5|2|8"},
      {RTCM30IntervelMap, 14, 11, 12, "3|9|4|1|6|7|5|2|8|0|0"},  // past the map's entries
      // Slot 12 names element 12, but 12 is not below the limit.
      {RTCM32IntervelMap, 20, 13, 12, "8|3|4|1|7|5|2|6|9|10|11|12|0"},
      {CMRIntervelMap, 18, 18, 2, "1|2|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0"},
  };
  for (const Case& c : cases) EXPECT_EQ(jnishm::GetInterval(values, c.count, c.limit, c.map, c.size), c.text);

  float stored[12] = {};
  // Storing uses the map the same way round as reading: slot 0 names element 7, so the 1 lands
  // there, and the 4 of slot 3 lands in element 0. The 13 would go to element 12, past the end of
  // this array, and is dropped by the limit.
  jnishm::SetInterval(stored, "1|2|3|4|5|6|7|8|9|10|11|12|13", 13, 12, RTCM32IntervelMap, 20);
  const std::vector<float> expected = {4, 7, 2, 3, 6, 8, 5, 1, 9, 10, 11, 12};
  EXPECT_EQ(std::vector<float>(stored, stored + 12), expected);

  float cmr[2] = {};
  jnishm::SetInterval(cmr, "5|6|7|8", 4, 2, CMRIntervelMap, 18);
  EXPECT_EQ(cmr[0], 5);
  EXPECT_EQ(cmr[1], 6);
}

TEST(Texts, StoredTextsBecomeFormValues) {
  // The hash becomes a blank because it separates values in a reply, and the bytes after the zero
  // are leftovers that must not show.
  const char field[8] = {'a', '#', 'b', '\0', 'z', 'z', 'z', 'z'};
  std::string out;
  webjni::AppendText(out, field, sizeof field);
  EXPECT_EQ(out, "a b");
  const char full[4] = {'w', 'x', 'y', 'z'};  // no zero byte: the width ends it
  out.clear();
  webjni::AppendText(out, full, sizeof full);
  EXPECT_EQ(out, "wxyz");

  char stored[6];
  // The filling shows that StoreText clears the rest of the field and leaves no old bytes after
  // the text.
  std::memset(stored, 'q', sizeof stored);
  webjni::StoreText(stored, sizeof stored, "");
  EXPECT_EQ(std::string(stored, sizeof stored), std::string(" \0\0\0\0\0", 6));
  webjni::StoreText(stored, sizeof stored, "abcdefgh");
  EXPECT_EQ(std::string(stored, sizeof stored), std::string("abcde\0", 6));
  // Six bytes hold five of text and a zero. The letter needs bytes 5 and 6, so it is left out
  // whole; half of it would be invalid UTF-8.
  webjni::StoreText(stored, sizeof stored, "abcd\xC3\xA9");  // é would be cut in half
  EXPECT_EQ(std::string(stored, sizeof stored), std::string("abcd\0\0", 6));
  webjni::StoreText(stored, sizeof stored, "abc\xC3\xA9z");  // é fits whole
  EXPECT_EQ(std::string(stored, sizeof stored), std::string("abc\xC3\xA9\0", 6));
}

TEST(JavaText, OnlyValidModifiedUtf8ReachesJava) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string bad = "\xEF\xBF\xBD";
  // Bytes that form no character are replaced one by one, so a bad sequence of four gives four
  // replacement characters. A zero byte becomes C0 80, because modified UTF-8 ends its text at a
  // plain zero.
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80", "\xED\xA0\xBD\xED\xB8\x80"},  // U+1F600 as a surrogate pair
      {"a\xFF" "b", "a" + bad + "b"},
      {"\xC0\x80", bad + bad},                 // an overlong zero from the station is no character
      {"\xED\xA0\x80", bad + bad + bad},       // nor is an encoded surrogate
      {"\xE2\x82", bad + bad},                 // cut short
      {"\xF4\x90\x80\x80", bad + bad + bad + bad},  // above U+10FFFF
      {std::string("a\0b", 3), "a\xC0\x80" "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(webjni::ToModifiedUtf8(c.in), c.out);
}

TEST(JavaText, JavaStringsBecomeUtf8) {
  const std::string bad = "\xEF\xBF\xBD";
  EXPECT_EQ(webjni::FromModifiedUtf8("abc \xC3\xA9"), "abc \xC3\xA9");
  EXPECT_EQ(webjni::FromModifiedUtf8("\xED\xA0\xBD\xED\xB8\x80"), "\xF0\x9F\x98\x80");
  // In this direction a lone surrogate gives one replacement for its three bytes, not three.
  EXPECT_EQ(webjni::FromModifiedUtf8("x\xED\xA0\xBDy"), "x" + bad + "y");
  EXPECT_EQ(webjni::FromModifiedUtf8("\xED\xB8\x80"), bad);
  // A Java zero character is replaced too, since as a plain zero byte it would end a stored text
  // early.
  EXPECT_EQ(webjni::FromModifiedUtf8("a\xC0\x80" "b"), "a" + bad + "b");
  EXPECT_EQ(webjni::FromModifiedUtf8("\xFF"), bad);
  EXPECT_EQ(webjni::FromModifiedUtf8(nullptr), "");
}

}  // namespace
