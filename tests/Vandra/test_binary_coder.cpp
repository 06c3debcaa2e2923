/*
 * Checks the decoder that reads typed fields from a byte string and the encoder that builds one.
 * Both move a cursor: position -1 works at the cursor, while an explicit position moves it to the
 * end of that field. Running out of bounds does not stop either one; it sets `overrun`, which
 * callers must check because the values still come back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Vandra_BinaryCoder.h"

using Vandra::BigEndian;
using Vandra::BinaryDecoder;
using Vandra::BinaryEncoder;
using Vandra::LittleEndian;

TEST(BinaryDecoder, TypedReadsInBothByteOrders) {
  const std::string bytes("\x01\x02\x03\x04", 4);
  BinaryDecoder le(bytes, LittleEndian);
  EXPECT_EQ(le.Decode_Int(0), 0x04030201);
  EXPECT_EQ(le.cursor, 4);
  BinaryDecoder be(bytes, BigEndian);
  EXPECT_EQ(be.Decode_Int(0), 0x01020304);
  EXPECT_EQ(be.buffer, bytes);

  BinaryDecoder w(std::string("\xFF\xFE\xFF\xFE", 4), BigEndian);
  EXPECT_EQ(w.Decode_Word(-1), 0xFFFE);
  // The order may change between reads: the same bytes FF FE give 0xFFFE big-endian, then 0xFEFF.
  // Neither is sign-extended.
  w.endian = LittleEndian;
  EXPECT_EQ(w.Decode_Word(-1), 0xFEFF);

  BinaryDecoder c(std::string("\xD0\xFF\xFF\xFF\xFF", 5), LittleEndian);
  // 0xD0 reads as 208, not -48, and leaves the next four-byte field starting at odd offset 1.
  EXPECT_EQ(c.Decode_Char(-1), 208);
  EXPECT_EQ(c.Decode_UnsignedInt(-1), 0xFFFFFFFFu);
  EXPECT_FALSE(c.overrun);
}

TEST(BinaryDecoder, FloatsStringsAndSkips) {
  BinaryEncoder e(LittleEndian);
  const float f = -1.5f;
  const double d = 6378137.25;
  e.Encode(-1, 4, &f, LittleEndian);
  e.Encode(-1, 8, &d, LittleEndian);
  // No length or terminator is written, so the reader must know the 3; the explicit size keeps the
  // zero byte.
  e.Encode_String(std::string("a\0b", 3));
  BinaryDecoder r(e.buffer, LittleEndian);
  EXPECT_EQ(r.Decode_Float(-1), f);
  EXPECT_EQ(r.Decode_Double(-1), d);
  const std::string s = r.Decode_String(3, -1);
  EXPECT_EQ(s, std::string("a\0b", 3));
  // Steps back from 15 (4 + 8 + 3) to 12, the 'a'; going back inside the buffer is no overrun.
  r.Decode_Skip(-3);
  EXPECT_EQ(r.Decode_UnsignedChar(-1), 'a');
  EXPECT_FALSE(r.overrun);
}

TEST(BinaryDecoder, ReadsPastTheEndAreReportedAndStayInside) {
  struct Case { const char* what; int start; int (*read)(BinaryDecoder&); };
  const Case cases[] = {
      {"int over the end", 2, [](BinaryDecoder& r) { return static_cast<int>(r.Decode_Int(-1)); }},
      {"word at the end", 4, [](BinaryDecoder& r) { return r.Decode_Word(-1); }},
      {"char far past the end", 1000000, [](BinaryDecoder& r) { return r.Decode_Char(-1); }},
      {"double over the end", 0, [](BinaryDecoder& r) { return static_cast<int>(r.Decode_Double(-1)); }},
  };
  for (const auto& c : cases) {
    BinaryDecoder r(std::string("\x00\x00\x00\x00", 4), LittleEndian);
    r.cursor = c.start;
    EXPECT_EQ(c.read(r), 0) << c.what;
    EXPECT_TRUE(r.overrun) << c.what;
    // The cursor ends at the buffer's size, even when it started at 1000000.
    EXPECT_EQ(r.cursor, 4) << c.what;
  }

  // The bytes that exist are still read; the missing ones are zero.
  BinaryDecoder partial(std::string("\x11\x22", 2), LittleEndian);
  EXPECT_EQ(partial.Decode_Int(0), 0x2211);
  EXPECT_TRUE(partial.overrun);

  // A lying length neither allocates it nor reads past the buffer.
  BinaryDecoder s(std::string("abc", 3), LittleEndian);
  s.Decode_Skip(1);
  // Two bytes remain after the skip. Cursor 1 plus this length would not fit a 32-bit int.
  EXPECT_EQ(s.Decode_String(0x7FFFFFFF, -1), "bc");
  EXPECT_TRUE(s.overrun);

  BinaryDecoder neg(std::string("abc", 3), LittleEndian);
  neg.Decode_Skip(-1);
  EXPECT_TRUE(neg.overrun);
  // Filled with ones, so a zero afterwards proves the failed read cleared it.
  char out[2] = {1, 1};
  EXPECT_FALSE(neg.Decode(-1, 2, out, LittleEndian));
  EXPECT_EQ(out[0], 0);
}

TEST(BinaryEncoder, BuildsFieldsAndRoundTrips) {
  BinaryEncoder e(BigEndian);
  e.Encode_Char(0x10);
  e.Encode_Word(300);
  e.Encode_String("ab");
  // 300 is 0x012C. The literal is split because `\x2Cab` would take "ab" as hex digits.
  EXPECT_EQ(e.buffer, std::string("\x10\x01\x2C" "ab", 5));
  EXPECT_EQ(e.cursor, 5);

  // Overwrite at the start keeps the rest.
  const uint16_t w = 0xBEEF;
  e.Encode(0, 2, &w, BigEndian);
  EXPECT_EQ(e.buffer, std::string("\xBE\xEF\x2C" "ab", 5));
  EXPECT_EQ(e.cursor, 2);

  // Round trips of every typed field in both orders.
  for (Vandra::Endian order : {BigEndian, LittleEndian}) {
    BinaryEncoder out(order);
    const int32_t i = -123456789;
    const uint32_t u = 0xDEADBEEF;
    // Has no exact binary form, so equality needs all eight bytes back in place.
    const double d = -0.1;
    out.Encode(-1, 4, &i, order);
    out.Encode(-1, 4, &u, order);
    out.Encode_Word(0xFFFE);
    out.Encode(-1, 8, &d, order);
    BinaryDecoder in(out.buffer, order);
    EXPECT_EQ(in.Decode_Int(-1), i);
    EXPECT_EQ(in.Decode_UnsignedInt(-1), u);
    EXPECT_EQ(in.Decode_Word(-1), 0xFFFE);
    EXPECT_EQ(in.Decode_Double(-1), d);
    EXPECT_FALSE(in.overrun);
    EXPECT_EQ(in.cursor, static_cast<int>(out.buffer.size()));
  }
}

TEST(BinaryEncoder, WritePastTheEndLeavesNoGap) {
  BinaryEncoder e(BigEndian);
  e.Encode_String("xy");
  const uint16_t w = 0x0102;
  // Position 10 lies beyond the two bytes held, so the word is appended at 2 and `overrun` tells
  // of it.
  e.Encode(10, 2, &w, BigEndian);
  EXPECT_EQ(e.buffer, std::string("xy\x01\x02", 4));
  EXPECT_TRUE(e.overrun);
  EXPECT_EQ(e.cursor, 4);
}
