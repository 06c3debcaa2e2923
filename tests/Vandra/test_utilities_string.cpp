#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "Vandra_Utilities_String.h"

using Vandra::Utilities_String::EscapeControlBytes;
using Vandra::Utilities_String::EscapePeerBytes;
using Vandra::Utilities_String::delectAllSubstr;
using Vandra::Utilities_String::findAfter;
using Vandra::Utilities_String::findBefore;
using Vandra::Utilities_String::findBetween;
using Vandra::Utilities_String::format;
using Vandra::Utilities_String::Replace;
using Vandra::Utilities_String::safe_substr;
using Vandra::Utilities_String::split;
using Vandra::Utilities_String::splitline;
using Vandra::Utilities_String::ToReadableString;
using Vandra::Utilities_String::Upper;

using Strings = std::vector<std::string>;

TEST(StringFormat, PrintfSemantics) {
  EXPECT_EQ(format("%d-%s", 7, "x"), "7-x");
  EXPECT_EQ(format("100%%"), "100%");  // no argument: the pattern is still interpreted
  EXPECT_EQ(format("%.2f", 1.005), "1.00");
  EXPECT_EQ(format("%lld", -9000000000LL), "-9000000000");
  EXPECT_EQ(format("%u %c %02X", 4000000000u, 'A', static_cast<unsigned char>(0xAB)), "4000000000 A AB");
  // Text from outside only ever enters as an argument: its % stays literal.
  const std::string outside = "%s%n%d";
  EXPECT_EQ(format("got %s", outside.c_str()), "got %s%n%d");
}

TEST(StringFormat, ZeroByteAndLongResultsComeBackWhole) {
  const std::string zero = format("%c", 0);
  ASSERT_EQ(zero.size(), 1u);
  EXPECT_EQ(zero[0], '\0');
  EXPECT_EQ(format("a%cb", 0), std::string("a\0b", 3));

  const std::string big(10000, 'z');
  const std::string out = format("[%s]", big.c_str());
  EXPECT_EQ(out.size(), 10002u);
  EXPECT_EQ(out, "[" + big + "]");
}

TEST(StringFormat, FormatterErrorThrows) {
  // A wide character that cannot be converted makes the formatter fail.
  const wchar_t bad[] = {static_cast<wchar_t>(0xD800), 0};
  try {
    format("%ls", bad);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Error during formatting.");
  }
}

TEST(StringSplit, Table) {
  struct Case {
    std::string text, delim;
    Strings want;
  };
  const Case cases[] = {
      {"", ",", {""}},
      {"a,b,,c,", ",", {"a", "b", "", "c", ""}},
      {",a", ",", {"", "a"}},
      {"a::b", "::", {"a", "b"}},
      {"a:::b", "::", {"a", ":b"}},
      {"abc", ",", {"abc"}},
      {"abc", "", {"abc"}},  // empty delimiter: must not hang
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.text, c.delim), c.want) << "'" << c.text << "' by '" << c.delim << "'";
}

TEST(StringSplit, SplitLineEndsWithEmptyLineAfterTrailingDelimiter) {
  const std::vector<Strings> want = {{"a", "b"}, {"c"}, {""}};
  EXPECT_EQ(splitline("a\tb\nc\n", "\n", "\t"), want);
  // The kernel's routing table, as the network module reads it.
  const auto route = splitline("Iface\tDestination\neth0\t00000000", "\n", "\t");
  ASSERT_EQ(route.size(), 2u);
  EXPECT_EQ(route[1], (Strings{"eth0", "00000000"}));
}

TEST(StringFind, BetweenBeforeAfter) {
  struct Case {
    std::string text, start, end, want;
  };
  const Case between[] = {
      {"x[a[b]y", "[", "]", "b"},
      {"a]b[", "[", "]", ""},
      {"no markers", "[", "]", ""},
      {"a/b/c\r", "/", "\r", "c"},
      {"x(1(2)3)", "(", ")", "2"},
      {"|a|b|", "|", "|", ""},  // identical markers never give a value
      {"[]", "[", "]", ""},
      {"GET /RTCM32 HTTP/1.1\r\n", "/", " ", "RTCM32"},
      {"Authorization: Basic dXNlcjpwdw==\r\n", "Authorization: Basic ", "\r", "dXNlcjpwdw=="},
      {"abc", "abc", "c", ""},
  };
  for (const Case& c : between)
    EXPECT_EQ(findBetween(c.text, c.start, c.end), c.want) << "'" << c.text << "' '" << c.start << "' '" << c.end << "'";

  EXPECT_EQ(findBefore("GPGGA.A", "."), "GPGGA");
  EXPECT_EQ(findAfter("GPGGA.A", "."), "A");
  EXPECT_EQ(findBefore("GPGGA", "."), "");
  EXPECT_EQ(findAfter("GPGGA", "."), "");
  EXPECT_EQ(findBefore(".A", "."), "");
  EXPECT_EQ(findAfter("IP: 10.0.0.2\r\nIP: x", "IP: "), "10.0.0.2\r\nIP: x");
}

TEST(StringRewrite, InPlaceAndReturnedCopyAgree) {
  std::string field = " 0A ";
  EXPECT_EQ(delectAllSubstr(field, " "), "0A");
  EXPECT_EQ(field, "0A");

  std::string joined = "aabb";  // erasing "ab" forms another "ab"
  EXPECT_EQ(delectAllSubstr(joined, "ab"), "");

  std::string model = "a b c";
  EXPECT_EQ(Replace(model, " ", "*"), "a*b*c");
  EXPECT_EQ(model, "a*b*c");

  std::string grow = "aa";  // the inserted text is never searched again
  EXPECT_EQ(Replace(grow, "a", "aa"), "aaaa");
  std::string shrink = "aaaa";
  EXPECT_EQ(Replace(shrink, "aa", "a"), "aa");

  std::string type = "gpgga.a\xC3\xA9";
  EXPECT_EQ(Upper(type), "GPGGA.A\xC3\xA9");
  EXPECT_EQ(type, "GPGGA.A\xC3\xA9");

  std::string untouched = "abc";  // empty patterns change nothing
  EXPECT_EQ(delectAllSubstr(untouched, ""), "abc");
  EXPECT_EQ(Replace(untouched, "", "x"), "abc");
}

TEST(StringReadable, OneByteOutPerByteIn) {
  EXPECT_EQ(ToReadableString("OK\r\n~"), "OK...");
  EXPECT_EQ(ToReadableString(" }"), " }");
  const std::string raw("\x00\x1F\x7F\x80\xFF", 5);
  EXPECT_EQ(ToReadableString(raw), ".....");
}

TEST(StringSubstr, NeverThrowsAndWarnsPastTheEnd) {
  station_test::LogCapture log;
  EXPECT_EQ(safe_substr("abc", 1, 100), "bc");
  EXPECT_EQ(safe_substr("abc", 3, 1), "");
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(safe_substr("abc", 4, 1), "");
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].level, 400);
  EXPECT_EQ(log.Bodies()[0], "[Warning] safe_substr out_of_range str=3 Bytes, pos=4, len=1\n");
}

TEST(StringEscape, ControlBytesBecomeHexAndTheRestStays) {
  EXPECT_EQ(EscapeControlBytes("name\n01-00:00:00.000 [ERROR!!] forged"),
            "name\\x0a01-00:00:00.000 [ERROR!!] forged");
  EXPECT_EQ(EscapeControlBytes(std::string("\x00\x1b[31m\r\t\x1f\x7f", 10)), "\\x00\\x1b[31m\\x0d\\x09\\x1f\\x7f");
  // UTF-8, a backslash and every other printable byte stay as they are.
  EXPECT_EQ(EscapeControlBytes("升级 a\\b ~ é 😀"), "升级 a\\b ~ é 😀");
  // Bytes that are not well-formed UTF-8 are escaped one by one: a stray
  // continuation byte, bytes that never start a sequence, a cut sequence,
  // an overlong form, a surrogate, a code point past U+10FFFF.
  struct Case {
    std::string in, out;
  };
  for (const Case& c : {Case{"\x80", "\\x80"}, Case{"a\xff\xfe" "b", "a\\xff\\xfeb"}, Case{"\xc0\xaf", "\\xc0\\xaf"},
                        Case{"\xe5\x8d", "\\xe5\\x8d"}, Case{"\xe5\x8d/", "\\xe5\\x8d/"},
                        Case{"\xe0\x80\xaf", "\\xe0\\x80\\xaf"}, Case{"\xed\xa0\x80", "\\xed\\xa0\\x80"},
                        Case{"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"}, Case{"\xe9t\xe5\x8d\x87", "\\xe9t升"},
                        // A C1 control (CSI, U+009B) is well-formed UTF-8 but a terminal may obey it.
                        Case{"\xc2\x9b" "2J\xc2\xa0", "\\xc2\\x9b2J\xc2\xa0"}})
    EXPECT_EQ(EscapeControlBytes(c.in), c.out) << c.out;
  // Escaping twice changes nothing more.
  for (const std::string text : {"a\nb\\x0a", "\xff升\x1b"}) {
    const std::string once = EscapeControlBytes(text);
    EXPECT_EQ(EscapeControlBytes(once), once);
  }
}

// A peer's bytes: the control bytes and every byte from 0x80 up (a broken
// UTF-8 sequence, a C1 control, GBK text alike), so the line stays ASCII.
TEST(StringEscape, PeerBytesFrom0x80UpBecomeHexToo) {
  EXPECT_EQ(EscapePeerBytes("530 \xd5\xca\xba\xc5 \xc2\x9b" "2J\xff\r\n"), "530 \\xd5\\xca\\xba\\xc5 \\xc2\\x9b2J\\xff\\x0d\\x0a");
  EXPECT_EQ(EscapePeerBytes("升"), "\\xe5\\x8d\\x87");
  EXPECT_EQ(EscapePeerBytes("a\\b ~"), "a\\b ~");
  EXPECT_EQ(EscapePeerBytes(std::string("ICY\r\n\xd3\x00\x13\xff~", 10)), "ICY\\x0d\\x0a\\xd3\\x00\\x13\\xff~");
  const std::string once = EscapePeerBytes("\x80\n");
  EXPECT_EQ(EscapePeerBytes(once), once);
}

TEST(StringEscape, HasControlByteFindsWhatEscapingWouldEscapeAsControl) {
  using Vandra::Utilities_String::HasControlByte;
  for (const std::string& text : {std::string("a\rb"), std::string("\n"), std::string("x\x7f"), std::string("\0", 1),
                                 std::string("\x1b[31m")})
    EXPECT_TRUE(HasControlByte(text)) << EscapeControlBytes(text);
  for (const std::string text : {"", "caster.example:2101", "升级 ~", "\xff\x80"}) EXPECT_FALSE(HasControlByte(text)) << text;
}
