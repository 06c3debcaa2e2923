/*
 * Tests a decoder that takes one byte at a time and hands out whole frames, each a start byte 'S',
 * a length byte, the data and a check byte. Feed() empties the decoder after each byte, because a
 * finished frame lasts only until the next add(). The tests compare the frames taken with those
 * sent, over streams with noise, broken frames, false lengths and overlong input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SumFrame.h"
#include "Vandra_Message_Decoder.h"

namespace {

using TestFrame = station_test::EndlessSumFrame;

std::string Frame(const std::string& data) { return station_test::SumFrameOf(data); }

// Feeds the bytes the way the receiver does and returns the frames taken.
std::vector<std::string> Feed(Vandra::V3::Message_Decoder<TestFrame>& d, const std::string& bytes) {
  std::vector<std::string> out;
  for (char b : bytes) {
    d.add(b);
    while (d.any()) out.push_back(d.get().raw);
  }
  return out;
}

std::vector<std::string> Feed(const std::string& bytes) {
  Vandra::V3::Message_Decoder<TestFrame> d;
  return Feed(d, bytes);
}

using Frames = std::vector<std::string>;

}  // namespace

TEST(MessageDecoder, CompletedFrameIsHandedOutOnce) {
  Vandra::V3::Message_Decoder<TestFrame> d;
  EXPECT_EQ(d.state, -103);
  const std::string f = Frame("hello");
  // Stops one short of the last byte: until that byte is in, the state stays 2 and no frame is
  // ready.
  for (size_t i = 0; i + 1 < f.size(); ++i) {
    d.add(f[i]);
    EXPECT_FALSE(d.any());
    EXPECT_EQ(d.state, 2);
  }
  d.add(f.back());
  ASSERT_TRUE(d.any());
  // Checked before get(), which empties message and puts the state back to -103.
  EXPECT_TRUE(d.isSuccess());
  EXPECT_EQ(d.get().raw, f);
  EXPECT_FALSE(d.any());
  EXPECT_EQ(d.state, -103);
  EXPECT_TRUE(d.message.raw.empty());
}

TEST(MessageDecoder, FrameNotTakenIsDroppedByTheNextByte) {
  Vandra::V3::Message_Decoder<TestFrame> d;
  for (char b : Frame("a")) d.add(b);
  ASSERT_TRUE(d.any());
  const std::string next = Frame("b");
  // The frame "a" is still held here; the first byte of next pushes it out, so only next is
  // returned.
  EXPECT_EQ(Feed(d, next), Frames{next});
}

TEST(MessageDecoder, ResynchronisesAfterBrokenFrames) {
  const std::string good = Frame("good");
  const std::string other = Frame("other");
  std::string badSum = Frame("bad!");
  badSum.back() ^= 0x55;
  // A length that lies: it announces more bytes than were sent, so the frame
  // swallows the good frames after it before its check fails.
  const std::string liar = std::string("S\x08", 2) + "xy";
  // The 12 announced bytes are "xy", the 7 bytes of good and the first 3 of other, so the check
  // fails inside other, which must then be completed from the bytes still to come.
  const std::string bigLiar = std::string("S\x0C", 2) + "xy";
  struct Case { const char* what; std::string stream; Frames want; };
  const Case cases[] = {
      {"noise between frames", "zz" + good + "q" + other, {good, other}},
      {"start byte that breaks a frame starts the next", std::string("S\x02", 2) + "a" + good, {good}},
      {"bad check then good frame", badSum + good, {good}},
      {"bad check byte is itself a start", std::string("S\x01xS", 4) + std::string("\x01" "y" "y", 3), {Frame("y")}},
      {"lying length swallows one frame", liar + good, {good}},
      {"lying length swallows two frames", bigLiar + good + other + "tail", {good, other}},
      {"frame cut short then a good one", good.substr(0, 4) + other, {other}},
  };
  for (const auto& c : cases) EXPECT_EQ(Feed(c.stream), c.want) << c.what;
}

TEST(MessageDecoder, OverlongFrameNeverCompletes) {
  Vandra::V3::Message_Decoder<TestFrame> d;
  std::string endless = std::string("S\xFF", 2) + std::string(20000, 'S');
  EXPECT_TRUE(Feed(d, endless).empty());
  EXPECT_LE(d.message.raw.size(), 16385u);
  EXPECT_FALSE(d.any());
  // Whatever follows the cut is framed from position 1 again.
  const std::string good = Frame("after");
  Vandra::V3::Message_Decoder<TestFrame> e;
  // 2 + 16384 = 16386 bytes, one more than message.raw may hold, so the cut falls before good
  // begins.
  std::string exact = std::string("S\xFF", 2) + std::string(16384, 'x');
  EXPECT_EQ(Feed(e, exact + good), Frames{good});
}

TEST(MessageDecoder, ChunkingDoesNotChangeTheFrames) {
  std::string stream;
  Frames want;
  for (int i = 0; i < 50; ++i) {
    std::string data(static_cast<size_t>(i % 7), static_cast<char>('a' + i % 26));
    std::string f = Frame(data);
    // Its 9 data bytes and check take 10 bytes, more than the longest frame here (6 + 3), so it
    // fails inside a later frame and the swallowed ones must be recovered.
    if (i % 5 == 0) {
      stream += std::string("S\x09", 2);  // a broken head before some frames
    }
    stream += f;
    want.push_back(f);
  }
  // The same decoder fed in pieces keeps its state between them.
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
    Vandra::V3::Message_Decoder<TestFrame> d;
    Frames got;
    for (size_t at = 0; at < stream.size(); at += chunk) {
      Frames part = Feed(d, stream.substr(at, chunk));
      got.insert(got.end(), part.begin(), part.end());
    }
    EXPECT_EQ(got, want) << "chunk " << chunk;
  }
}
