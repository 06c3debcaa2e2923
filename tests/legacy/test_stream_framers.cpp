// The older stream framers byte by byte on small built frames: where each
// framer starts, what it records, and the frames at its limits.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "FramerFeed.h"
#include "GNSSFrames.h"
#include "ReferenceDecoders.h"
#include "TestSupport.h"
#include "tesrik_oem.h"

using legacy_test::Framer;
using legacy_test::FramerFeed;
using station_test::CMRFrame;
using station_test::NovatelFrame;
using station_test::RTCM3Frame;
using station_test::RTCM3Payload;

namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// A binary log whose header announces `length` body bytes, with that body
// and a correct CRC (the sync-to-length bytes alone when `length` is large).
std::string LogWithLength(uint16_t logId, int length) { return NovatelFrame(logId, 2000, 1000, std::string(length, 'x')); }

}  // namespace

TEST(LegacyBinaryLogFramer, LengthLimitsAndChecks) {
  const std::string good = LogWithLength(42, 72);
  std::string badCrc = good;
  badCrc.back() ^= 0x01;
  struct Case {
    const char* what;
    std::string bytes;
    int lastResult;     // for the byte at `at`
    size_t at;          // index of the byte that decides
    bool complete;
  };
  const std::string huge = LogWithLength(43, 20447);
  const Case cases[] = {
      {"message length 0", LogWithLength(1, 0).substr(0, 10), 0, 9, false},
      {"message length 1", LogWithLength(1, 1), 1, 32, true},
      {"message length 20,447 fills 20,479 bytes", huge, 1, huge.size() - 1, true},
      {"message length 20,448", LogWithLength(1, 20448).substr(0, 10), 0, 9, false},
      {"a wrong last CRC byte", badCrc, 0, badCrc.size() - 1, false},
  };
  for (Framer kind : {Framer::Log, Framer::Log2}) {
    for (const Case& c : cases) {
      FramerFeed feed(kind);
      feed.Add("\x01\x02");  // bytes before the sync pattern are not taken
      for (size_t i = 0; i < c.at; ++i) ASSERT_EQ(feed.Add(static_cast<uint8_t>(c.bytes[i])), 1) << c.what << " " << i;
      EXPECT_EQ(feed.Add(static_cast<uint8_t>(c.bytes[c.at])), c.lastResult) << c.what;
      ASSERT_EQ(feed.frames.size(), c.complete ? 1u : 0u) << c.what;
      if (c.complete) {
        EXPECT_EQ(feed.frames[0], c.bytes) << c.what;
        EXPECT_EQ(feed.headers[0].frameLength, c.bytes.size()) << c.what;
      }
    }
  }
  // Header fields of a completed log.
  FramerFeed feed(Framer::Log);
  feed.Add(NovatelFrame(1465, 1800, 5, std::string(300, 'b')));
  ASSERT_EQ(feed.headers.size(), 1u);
  EXPECT_EQ(feed.headers[0].messageNumber, 1465);
  EXPECT_EQ(feed.headers[0].length, 300);
  EXPECT_EQ(feed.headers[0].lengthHigh, 1);  // 300 = 0x012C
  EXPECT_EQ(feed.headers[0].frameLength, 332);
}

TEST(LegacyBinaryLogFramer, StartsOnlyAfterItsSyncPair) {
  const std::string log = LogWithLength(42, 20);
  for (Framer kind : {Framer::Log, Framer::Log2}) {
    FramerFeed feed(kind);
    // 0x12 after other pairs than AA 44 changes nothing.
    for (const std::string& noise : {Bytes({0x44, 0xAA, 0x12}), Bytes({0xAA, 0x45, 0x12}), Bytes({0x12, 0x12})}) {
      feed.Add(noise);
      EXPECT_EQ(feed.count(), 0u);
    }
    // AA 44 12 inside a log is an ordinary byte run of that log.
    std::string body(30, 'z');
    body.replace(10, 3, Bytes({0xAA, 0x44, 0x12}));
    const std::string inner = NovatelFrame(7, 2000, 0, body);
    feed.Add(log + inner);
    ASSERT_EQ(feed.frames.size(), 2u);
    EXPECT_EQ(feed.frames[1], inner);
  }
}

TEST(LegacyBinaryLogFramer, RefusedHeaderDoesNotCutTheNextLog) {
  // Length 65,509 gives a frame length of 5 (modulo 65,536): refused. The
  // next log must still be framed whole, not checked at its fifth byte.
  std::string refused = LogWithLength(1, 0).substr(0, 10);
  refused[8] = static_cast<char>(0xE5);
  refused[9] = static_cast<char>(0xFF);
  const std::string next = LogWithLength(42, 40);
  for (Framer kind : {Framer::Log, Framer::Log2}) {
    FramerFeed feed(kind);
    feed.Add(refused);
    EXPECT_EQ(feed.results.back(), 0);
    feed.Add(next);
    ASSERT_EQ(feed.frames.size(), 1u);
    EXPECT_EQ(feed.frames[0], next);
  }
}

TEST(LegacyBinaryLogFramer, CrcOfTheStationControlUnit) {
  std::string frame = NovatelFrame(42, 2000, 0, "");  // 32 bytes: header and CRC
  ASSERT_EQ(frame.size(), 32u);
  FrameHeader header{};
  header.frameLength = 32;
  auto bytes = [&frame] { return reinterpret_cast<const unsigned char*>(frame.data()); };
  EXPECT_EQ(Calc_BinMsg_CRC(bytes(), &header), 0u);
  for (size_t bit = 0; bit < 8 * frame.size(); ++bit) {
    frame[bit / 8] ^= static_cast<char>(1 << (bit % 8));
    EXPECT_NE(Calc_BinMsg_CRC(bytes(), &header), 0u) << bit;
    frame[bit / 8] ^= static_cast<char>(1 << (bit % 8));
  }
  // Only the header's count of bytes is checked.
  header.frameLength = 3;
  EXPECT_EQ(Calc_BinMsg_CRC(reinterpret_cast<const unsigned char*>("abc"), &header), 0xCA6598D0u);
}

TEST(LegacyRtcm3Framer, FramesAndLimits) {
  struct Case {
    const char* what;
    std::string bytes;
    int lastResult;
    bool complete;
    int number;  // when complete
  };
  std::string badCrc = RTCM3Frame(RTCM3Payload(1077, 40));
  badCrc.back() ^= 0x40;
  std::string withPreambleInside = RTCM3Payload(1004, 30);
  withPreambleInside[7] = static_cast<char>(0xD3);
  const Case cases[] = {
      {"empty payload", Bytes({0xD3, 0, 0}) + RTCM3Frame("").substr(3), 1, true, 0},
      {"station position", RTCM3Frame(Bytes({0x3E, 0xD0}) + std::string(17, '\0')), 1, true, 1005},
      {"longest payload", RTCM3Frame(RTCM3Payload(1230, 1023)), 1, true, 1230},
      {"D3 inside a frame", RTCM3Frame(withPreambleInside), 1, true, 1004},
      {"wrong CRC", badCrc, 0, false, 0},
  };
  for (const Case& c : cases) {
    FramerFeed feed(Framer::Rtcm3);
    feed.Add("\x01\xFF");  // ignored while hunting
    for (size_t i = 0; i + 1 < c.bytes.size(); ++i) ASSERT_EQ(feed.Add(static_cast<uint8_t>(c.bytes[i])), 1) << c.what;
    EXPECT_EQ(feed.Add(static_cast<uint8_t>(c.bytes.back())), c.lastResult) << c.what;
    ASSERT_EQ(feed.frames.size(), c.complete ? 1u : 0u) << c.what;
    if (!c.complete) continue;
    EXPECT_EQ(feed.frames[0], c.bytes) << c.what;
    EXPECT_EQ(feed.headers[0].frameLength, c.bytes.size()) << c.what;
    EXPECT_EQ(feed.headers[0].length, c.bytes.size() - 6) << c.what;
    if (c.bytes.size() > 6) EXPECT_EQ(feed.headers[0].messageNumber, c.number) << c.what;
  }
  // A byte with any of its top six bits set after D3 sends the framer back
  // to hunting with result 1; the next frame is found.
  const std::string next = RTCM3Frame(RTCM3Payload(1019, 61));
  for (int second : {0x04, 0x80, 0xFC}) {
    FramerFeed feed(Framer::Rtcm3);
    EXPECT_EQ(feed.Add(0xD3), 1);
    EXPECT_EQ(feed.Add(static_cast<uint8_t>(second)), 1) << second;
    feed.Add(next);
    ASSERT_EQ(feed.frames.size(), 1u) << second;
    EXPECT_EQ(feed.frames[0], next);
  }
}

TEST(LegacyCmrFramer, FramesChecksumAndTrailer) {
  const std::string smallest = Bytes({0x02, 0x00, 0x93, 0x00, 0x93, 0x03});
  std::string offByOne = CMRFrame(0x94, "data bytes");
  offByOne[offByOne.size() - 2] = static_cast<char>(offByOne[offByOne.size() - 2] + 1);
  std::string badEnd = CMRFrame(0x93, "xyz");
  badEnd.back() = 0x04;
  struct Case {
    const char* what;
    std::string bytes;
    int lastResult;
    bool complete;
  };
  const Case cases[] = {
      {"no data", smallest, 1, true},
      {"255 data bytes", CMRFrame(0x94, std::string(255, '\xEE')), 1, true},
      {"checksum one off", offByOne, 0, false},
      {"wrong trailer", badEnd, 0, false},
  };
  for (const Case& c : cases) {
    FramerFeed feed(Framer::Cmr);
    feed.Add(c.bytes.substr(0, c.bytes.size() - 1));
    EXPECT_EQ(feed.Add(static_cast<uint8_t>(c.bytes.back())), c.lastResult) << c.what;
    ASSERT_EQ(feed.frames.size(), c.complete ? 1u : 0u) << c.what;
    if (!c.complete) continue;
    EXPECT_EQ(feed.frames[0], c.bytes) << c.what;
    EXPECT_EQ(feed.headers[0].messageNumber, static_cast<uint8_t>(c.bytes[2])) << c.what;
    EXPECT_EQ(feed.headers[0].length, c.bytes.size() - 6) << c.what;
  }
  // A packet type without STX and status before it starts nothing (1);
  // any other byte cannot start a frame (0).
  FramerFeed feed(Framer::Cmr);
  EXPECT_EQ(feed.Add(0x93), 1);
  EXPECT_EQ(feed.count(), 0u);
  EXPECT_EQ(feed.Add(0x41), 0);
}

TEST(LegacyNmeaFramer, SentencesAndAsciiLogs) {
  const std::string gga = "$GPGGA,092725.00,4717.11399,N,00833.91590,E,1,08,1.01,499.6,M,48.0,M,,*5B\r\n";
  const std::string bestpos = "#BESTPOSA,COM1,0,83.5,FINESTEERING,1419,336208.000,00000040,6145,2724;SOL_COMPUTED\r\n";
  {
    FramerFeed feed(Framer::Nmea);
    feed.Add("xx" + gga.substr(0, gga.size() - 1));
    EXPECT_TRUE(feed.frames.empty());  // not before the LF
    feed.Add("\n" + bestpos);
    EXPECT_EQ(feed.frames, (std::vector<std::string>{gga, bestpos}));
  }
  // Heads that start nothing, and a LF without CR that ends nothing.
  {
    FramerFeed feed(Framer::Nmea);
    feed.Add("$GPX,1,2*00\r\n$GBGSV,1*00\r\n#BEX\r\n$PGRMZ\r\n");
    EXPECT_EQ(feed.count(), 0u);
    feed.Add("$GNRMC,1,2\n");
    EXPECT_TRUE(feed.frames.empty());
    EXPECT_EQ(feed.count(), 11u);
  }
  // 256 bytes with the CR LF fit; the 257th byte gives 0.
  {
    const std::string fits = "$GPGSV," + std::string(256 - 9, '1') + "\r\n";
    FramerFeed feed(Framer::Nmea);
    feed.Add(fits);
    ASSERT_EQ(feed.frames.size(), 1u);
    EXPECT_EQ(feed.frames[0], fits);
    const std::string tooLong = "$GPGSV," + std::string(256 - 7, '1');
    feed.Add(tooLong);
    EXPECT_EQ(feed.results.back(), 1);
    EXPECT_EQ(feed.Add('2'), 0);
    EXPECT_EQ(feed.frames.size(), 1u);
  }
}

namespace {

// An RTCM 2 transmitter: 24-bit data words with their parity by the word
// equations of IS-GPS-200 (which RTCM 2 uses), data bits complemented after
// a word that ended in D30 = 1, six bits per byte with 01 on top, first bit
// in the least significant place.
class Rtcm2Encoder {
 public:
  void Word(uint32_t data) {
    int d[25];
    for (int k = 1; k <= 24; ++k) d[k] = (data >> (24 - k)) & 1;
    int t[31];
    for (int k = 1; k <= 24; ++k) t[k] = d[k] ^ d30_;
    t[25] = d29_ ^ d[1] ^ d[2] ^ d[3] ^ d[5] ^ d[6] ^ d[10] ^ d[11] ^ d[12] ^ d[13] ^ d[14] ^ d[17] ^ d[18] ^ d[20] ^ d[23];
    t[26] = d30_ ^ d[2] ^ d[3] ^ d[4] ^ d[6] ^ d[7] ^ d[11] ^ d[12] ^ d[13] ^ d[14] ^ d[15] ^ d[18] ^ d[19] ^ d[21] ^ d[24];
    t[27] = d29_ ^ d[1] ^ d[3] ^ d[4] ^ d[5] ^ d[7] ^ d[8] ^ d[12] ^ d[13] ^ d[14] ^ d[15] ^ d[16] ^ d[19] ^ d[20] ^ d[22];
    t[28] = d30_ ^ d[2] ^ d[4] ^ d[5] ^ d[6] ^ d[8] ^ d[9] ^ d[13] ^ d[14] ^ d[15] ^ d[16] ^ d[17] ^ d[20] ^ d[21] ^ d[23];
    t[29] = d30_ ^ d[1] ^ d[3] ^ d[5] ^ d[6] ^ d[7] ^ d[9] ^ d[10] ^ d[14] ^ d[15] ^ d[16] ^ d[17] ^ d[18] ^ d[21] ^
            d[22] ^ d[24];
    t[30] = d29_ ^ d[3] ^ d[5] ^ d[6] ^ d[8] ^ d[9] ^ d[10] ^ d[11] ^ d[13] ^ d[15] ^ d[19] ^ d[22] ^ d[23] ^ d[24];
    for (int i = 0; i < 5; ++i) {
      int v = 0;
      for (int j = 0; j < 6; ++j) v |= t[6 * i + j + 1] << j;
      bytes += static_cast<char>(0x40 | v);
    }
    d29_ = t[29];
    d30_ = t[30];
  }

  // Header words (preamble 0x66, type, station; Z-count, sequence, number
  // of data words, health) and the data words.
  void Message(int type, int station, int zcount, const std::vector<uint32_t>& data) {
    Word(0x66u << 16 | static_cast<uint32_t>(type) << 10 | static_cast<uint32_t>(station));
    Word(static_cast<uint32_t>(zcount) << 11 | 5u << 8 | static_cast<uint32_t>(data.size()) << 3);
    for (uint32_t w : data) Word(w);
  }

  int lastD30() const { return d30_; }
  std::string bytes;

 private:
  int d29_ = 0;
  int d30_ = 0;
};

// Type 16 text, three characters per data word.
std::vector<uint32_t> TextWords(const std::string& text) {
  std::vector<uint32_t> words;
  for (size_t i = 0; i + 2 < text.size(); i += 3) {
    words.push_back(static_cast<uint8_t>(text[i]) << 16 | static_cast<uint8_t>(text[i + 1]) << 8 |
                    static_cast<uint8_t>(text[i + 2]));
  }
  return words;
}

// Two type 16 messages of five data words (35 bytes each); the first ends
// in D30 = 1, so the second starts with the complemented preamble ('Y').
struct Rtcm2Pair {
  Rtcm2Encoder encoder;
  std::string first, second, firstText, secondText = "SECOND MESSAGE.";
  Rtcm2Pair() {
    for (char c = 'A'; c <= 'Z'; ++c) {
      encoder = Rtcm2Encoder();
      firstText = std::string("FIRST MESSAGE ") + c;
      encoder.Message(16, 123, 1000, TextWords(firstText));
      if (encoder.lastD30() == 1) break;
    }
    first = encoder.bytes;
    encoder.Message(16, 124, 1001, TextWords(secondText));
    second = encoder.bytes.substr(first.size());
  }
};

}  // namespace

TEST(LegacyRtcm2Framer, TheTestEncoderAgreesWithGpsdecode) {
  const std::string gpsdecode = station_test::FindProgram("gpsdecode");
  ASSERT_FALSE(gpsdecode.empty()) << "gpsdecode missing: run tools/install-deps (gpsd-clients)";
  Rtcm2Pair pair;
  ASSERT_EQ(pair.second[0], 'Y');
  station_test::TempDir dir("rtcm2-gpsdecode");
  std::ofstream(dir.file("in.rtcm2"), std::ios::binary) << pair.first << pair.second;
  ASSERT_EQ(station_test::RunProgram({gpsdecode, "-j"}, dir.file("in.rtcm2"), dir.file("out.json")), 0);
  std::ifstream in(dir.file("out.json"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& want : {std::make_pair(0, std::string("\"station_id\":123")),
                           std::make_pair(0, "\"message\":\"" + pair.firstText + "\""),
                           std::make_pair(1, std::string("\"station_id\":124")),
                           std::make_pair(1, "\"message\":\"" + pair.secondText + "\"")}) {
    EXPECT_NE(lines[static_cast<size_t>(want.first)].find(want.second), std::string::npos) << lines[want.first];
  }
  EXPECT_NE(lines[1].find("\"type\":16"), std::string::npos);
  EXPECT_NE(lines[1].find("\"length\":5"), std::string::npos);
}

TEST(LegacyRtcm2Framer, UprightAndComplementedMessages) {
  Rtcm2Pair pair;
  ASSERT_EQ(pair.first[0], 'f');
  ASSERT_EQ(pair.second[0], 'Y');
  FramerFeed feed(Framer::Rtcm2);
  feed.Add(pair.first.substr(0, 34));
  EXPECT_TRUE(feed.frames.empty());
  feed.Add(pair.first.substr(34) + pair.second);
  ASSERT_EQ(feed.frames.size(), 2u);
  EXPECT_EQ(feed.frames[0], pair.first);
  EXPECT_EQ(feed.frames[1], pair.second);
  for (const FrameHeader& h : feed.headers) {
    EXPECT_EQ(h.messageNumber, 16);
    EXPECT_EQ(h.frameLength, 35);
  }
  EXPECT_EQ(feed.count(), 0u);  // the framer reset itself
}

TEST(LegacyRtcm2Framer, BadParityAndForeignBytesReset) {
  Rtcm2Pair pair;
  struct Case {
    const char* what;
    std::string bytes;
    size_t failsAt;
  };
  std::string badParity = pair.first;
  badParity[4] ^= 0x01;  // parity bit 25 of the first word
  std::string badData = pair.first;
  badData[2] ^= 0x08;  // a message-type bit: the parity no longer fits
  std::string foreign = pair.first;
  foreign[7] = static_cast<char>((foreign[7] & 0x3F) | 0x80);
  const Case cases[] = {
      {"parity byte of the first word", badParity, 4},
      {"data bit of the first word", badData, 4},
      {"top bits 10", foreign, 7},
      {"no preamble", "g" + pair.first.substr(1), 0},
      {"preamble 'f' with low bits 2", pair.first.substr(0, 1) + static_cast<char>((pair.first[1] & ~3) | 2), 1},
  };
  for (const Case& c : cases) {
    FramerFeed feed(Framer::Rtcm2);
    for (size_t i = 0; i < c.failsAt; ++i) ASSERT_EQ(feed.Add(static_cast<uint8_t>(c.bytes[i])), 1) << c.what << " " << i;
    EXPECT_EQ(feed.Add(static_cast<uint8_t>(c.bytes[c.failsAt])), 0) << c.what;
    EXPECT_EQ(feed.count(), 0u) << c.what;
    EXPECT_EQ(feed.header().length, 0) << c.what;
    feed.Add(pair.first);
    ASSERT_EQ(feed.frames.size(), 1u) << c.what;
    EXPECT_EQ(feed.frames[0], pair.first) << c.what;
  }
}

TEST(LegacyRtcm2Framer, SubTypesAndTheLongType59) {
  struct Case {
    int type;
    uint32_t third;  // the first data word
    size_t words;
    int subType;
    size_t frameLength;
  };
  const Case cases[] = {
      {41, 0xB00000, 3, 0xB, 25},  // bits 1-4
      {42, 0x300000, 2, 0x3, 20},
      {59, 0x00A000, 2, 0x28, 20},  // bits 9-14; sub-type not 0
      {59, 0x000000, 2, 0, 20 + 160},  // sub-type 0 and at most 49 data bytes: 160 bytes more
      {59, 0x000000, 10, 0, 60},       // 50 data bytes: no more
  };
  for (const Case& c : cases) {
    Rtcm2Encoder encoder;
    std::vector<uint32_t> data(c.words, 0x123456);
    data[0] = c.third;
    encoder.Message(c.type, 7, 0, data);
    // Enough further words to reach the announced length.
    while (encoder.bytes.size() < c.frameLength) encoder.Word(0x654321);
    FramerFeed feed(Framer::Rtcm2);
    feed.Add(encoder.bytes.substr(0, c.frameLength));
    ASSERT_EQ(feed.frames.size(), 1u) << c.type << "/" << c.words;
    EXPECT_EQ(feed.headers[0].messageNumber, c.type);
    EXPECT_EQ(feed.headers[0].subType, c.subType) << c.type;
    EXPECT_EQ(feed.headers[0].frameLength, c.frameLength) << c.type << "/" << c.words;
  }
}

TEST(LegacyRtcm2Framer, WordRoutines) {
  // Bit n of a byte, 0 beyond bit 7.
  EXPECT_EQ(ch2bit(0x80, 7), 1);
  EXPECT_EQ(ch2bit(0x80, 6), 0);
  EXPECT_EQ(ch2bit(0xFF, 8), 0);
  // Stream bits to word bits: the first four bytes follow D30*, the fifth not.
  const uint8_t bytes[5] = {0x41, 0x40, 0x40, 0x60, 0x7F};
  int bits[30];
  DecodeRtcm2X_ToWord(bytes, bits, 0);
  EXPECT_EQ(bits[0], 1);
  EXPECT_EQ(bits[23], 1);
  EXPECT_EQ(DecodeRtcm2X_Read(bits, 25, 6), 0x3Fu);
  EXPECT_EQ(DecodeRtcm2X_Read(bits, 1, 3), 0x4u);
  DecodeRtcm2X_ToWord(bytes, bits, 1);
  EXPECT_EQ(bits[0], 0);
  EXPECT_EQ(bits[1], 1);
  EXPECT_EQ(DecodeRtcm2X_Read(bits, 25, 6), 0x3Fu);
  // Parity: a word from the encoder is good for its own D29*/D30*; each
  // flipped parity bit counts once.
  Rtcm2Encoder encoder;
  encoder.Word(0x66ABCD);
  const auto* word = reinterpret_cast<const uint8_t*>(encoder.bytes.data());
  DecodeRtcm2X_ToWord(word, bits, 0);
  EXPECT_EQ(parity_new(bits, 0, 0), 0);
  bits[24] ^= 1;
  bits[29] ^= 1;
  EXPECT_EQ(parity_new(bits, 0, 0), 2);
}
