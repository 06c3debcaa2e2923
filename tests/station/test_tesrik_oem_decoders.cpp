// The OEM-board unit's decoders of binary board logs into the NMEA segment
// (created with its fixed key in the sandbox's private IPC namespace),
// checked field by field against the GNSS message classes' decodes of the
// same frames: real PSRDOP and BESTXYZ frames cut from receiver captures,
// and log-925 frames built as the board lays them out. Refused frames must
// leave every byte of the segment as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GNSSFrames.h"
#include "GNSS_StatusLogs.h"
#include "Vandra_TimePoint.h"
#include "TestSupport.h"
#include "Vandra_Utilities_Calc.h"
#include "sharememory.h"
#include "sim_logs.h"
#include "shm_accessors.h"
#include "tesrik_oem.h"

using namespace Vandra_Module;
using station_test::M925Body;
using station_test::M925Entry;
using station_test::NovatelFrame;

namespace {

using Decoder = int (*)(const unsigned char*, const FrameHeader*, size_t);

class OemDecoders : public ::testing::Test {
 protected:
  void SetUp() override {
    GNSS_Message_Type::Init();
    // SetUp runs before each test, so creation has to succeed again when the segment is already
    // there from an earlier test in the same process.
    ASSERT_EQ(FirmwareCreatNmeaInfoShareMemory(), 0);
  }
};

// Runs a decoder on a copy of `frame` in a buffer of exactly its size, with
// a record that counts `counted` bytes and a caller that says it holds
// `held` (both the whole frame by default).
int Decode(Decoder decoder, const std::string& frame, size_t counted = std::string::npos,
           size_t held = std::string::npos) {
  // The heap block ends where the frame ends, so a memory checker can catch a decoder that reads
  // too far. An empty frame still gets one byte.
  std::unique_ptr<unsigned char[]> bytes(new unsigned char[std::max<size_t>(frame.size(), 1)]);
  std::memcpy(bytes.get(), frame.data(), frame.size());
  FrameHeader header{};
  // npos marks an argument that was not given; 0 cannot, because a record that counts nothing is
  // one of the refused cases.
  header.frameLength = static_cast<uint16_t>(counted == std::string::npos ? frame.size() : counted);
  return decoder(bytes.get(), &header, held == std::string::npos ? frame.size() : held);
}

NmeaInfo Segment() {
  static NmeaInfo info;
  FirmwareReadNmeaInfoShareMemory(&info);
  // The static is overwritten on each call, but the caller gets a copy, so a snapshot taken before
  // a decode stays valid after it.
  return info;
}

GNSS_NovatelMessage Framed(const std::string& frame) {
  const auto frames = station_test::FrameAll<GNSS_NovatelMessage>(frame);
  EXPECT_EQ(frames.size(), 1u);
  return frames.at(0);
}

// A frame with its CRC made anew after an edit.
std::string Reseal(std::string frame) {
  frame.resize(frame.size() - 4);
  const uint32_t crc = Vandra::Utilities_Calc::CRC32_PemuGNSS(frame);
  // The CRC goes in with its low byte first: 0x11223344 is appended as 44 33 22 11.
  for (int i = 0; i < 4; ++i) frame += static_cast<char>((crc >> (8 * i)) & 0xFF);
  return frame;
}

template <typename T>
std::string Bytes(std::initializer_list<T> values) {
  std::string s;
  // The bytes are copied as they lie in memory, so on a little-endian machine the 16-bit 300
  // becomes 2C 01, the order the frames use.
  for (T v : values) s.append(reinterpret_cast<const char*>(&v), sizeof v);
  return s;
}

// The satellite block against the message class's decode of the same frame.
void ExpectBlockAsClass(const std::string& frame, const std::string& what) {
  const GNSS_M925B log(Framed(frame));
  const M925Message& b = Segment().M925;
  EXPECT_EQ(b.GpsWeek, log.week) << what;
  EXPECT_EQ(b.GpsMs, static_cast<uint32_t>(log.milliseconds)) << what;
  const uint8_t* h = reinterpret_cast<const uint8_t*>(&b.Header);
  for (int i = 0; i < 15; ++i) {
    // Byte 1 is the satellite count, which the segment limits to 64 while the class keeps the
    // frame's value, so it is compared on its own below.
    if (i == 1) continue;
    EXPECT_EQ(h[i], log.Status[i]) << what << " header byte " << i;
  }
  EXPECT_EQ(b.Header.UsedSatNum, std::min<int>(log.Status[1], 64)) << what;
  // The class keeps just bit 0x40 of this byte and the segment may hold the others: flags 0xFF
  // give 0x40 on both sides, 0xBF gives 0.
  EXPECT_EQ(b.Header.CodeFlags & 0x40, log.Status[15]) << what;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b.Header.Position[i], log.Doubles[i]) << what;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b.Header.Values[i], log.Floats[i]) << what;
  EXPECT_EQ(std::memcmp(h + 56, log.Bytes, 4), 0) << what;

  // The count in the header can exceed the entries that were there, as with a count of 9 and five
  // entries, so the loop goes by what the class decoded, up to the 64 slots.
  const size_t decoded = std::min<size_t>(log.Satellites.size(), 64);
  for (size_t i = 0; i < decoded; ++i) {
    const M925SatInfo& s = b.Sat[i];
    const auto& c = log.Satellites[i];
    EXPECT_EQ(s.Prn, c.PRN) << what << " entry " << i;
    EXPECT_EQ(s.Azimuth, c.Azimuth) << what << " entry " << i;
    EXPECT_EQ(s.Elevation, c.Elevation) << what << " entry " << i;
    const uint8_t* groups[5] = {s.Sig1, s.Sig2, s.Sig3, s.Sig4, s.Sig5};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(std::memcmp(groups[k], c.Signal[k], 4), 0) << what << " entry " << i << " group " << k;
    EXPECT_EQ(s.AltBoc, c.AltBOC) << what << " entry " << i;
    EXPECT_EQ(s.CodeType, c.CodeType) << what << " entry " << i;
  }
  const M925SatInfo empty{};
  // Slots after the last entry must be zero. The segment lives on between frames, so a short frame
  // that follows a long one would otherwise leave old satellites behind.
  for (size_t i = decoded; i < 64; ++i) EXPECT_EQ(std::memcmp(&b.Sat[i], &empty, sizeof empty), 0) << what << " entry " << i;
}

// The DOP record against the message class's decode of the same frame.
void ExpectDopAsClass(const GNSS_NovatelMessage& frame, const std::string& what) {
  ASSERT_EQ(Decode(PSRDOPBinaryMessageDecode, frame.raw), 0) << what;
  const GNSS_PSRDOPB log(frame);
  const PSRDOPParameter d = Segment().PSRDOP;
  EXPECT_EQ(d.Gdop, log.GDOP) << what;
  EXPECT_EQ(d.Pdop, log.PDOP) << what;
  EXPECT_EQ(d.Hdop, log.HDOP) << what;
  EXPECT_EQ(d.Htdop, log.HTDOP) << what;
  EXPECT_EQ(d.Tdop, log.TDOP) << what;
  // Vdop is calculated from two other values and may differ in its last bits, while the rest are
  // compared exactly.
  EXPECT_FLOAT_EQ(d.Vdop, log.VDOP) << what;
}

// The position record against the message class's decode of the same frame.
void ExpectXyzAsClass(const GNSS_NovatelMessage& frame, const std::string& what) {
  // Read before the decode, because the decoder must leave the four reserved bytes as they were,
  // not clear them.
  const XYZCoordinate before = Segment().XYZ;
  ASSERT_EQ(Decode(BESTXYZBinaryMessageDecode, frame.raw), 0) << what;
  const GNSS_BESTXYZB log(frame);
  const XYZCoordinate x = Segment().XYZ;
  EXPECT_EQ(x.X, log.X) << what;
  EXPECT_EQ(x.Y, log.Y) << what;
  EXPECT_EQ(x.Z, log.Z) << what;
  EXPECT_EQ(x.Available, 1) << what;
  EXPECT_EQ(std::memcmp(x.Reserved_28, before.Reserved_28, 4), 0) << what;
}

}  // namespace

TEST_F(OemDecoders, SatelliteBlockAsTheMessageClassDecodesIt) {
  const std::vector<M925Entry> sky = {{81, 270, 45}, {5, 90, 12}, {145, 359, 80}, {106, 1, 2}, {71, 180, 33}};
  std::vector<M925Entry> crowd;
  // 70 entries are more than the 64 slots. Entry i has number i + 1, so slot 63, the last one,
  // must end up with 64.
  for (int i = 0; i < 70; ++i) crowd.push_back({static_cast<uint8_t>(i + 1), static_cast<uint16_t>(i * 5), static_cast<uint8_t>(i)});
  std::string cut = M925Body(3, 0x05, 0xBF, sky);
  cut.resize(cut.size() - 1);  // the last group of the third entry would be read from the CRC
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"every group, code flag set", M925Body(5, 0x1F, 0xFF, sky)},
      {"no groups", M925Body(5, 0x00, 0x00, sky)},
      {"groups 0 and 2", M925Body(5, 0x05, 0xBF, sky)},
      {"mask bits above 4 ignored", M925Body(5, 0xE0, 0x40, sky)},
      {"no entries", M925Body(0, 0x1F, 0x00, {})},
      {"count 200 stored as 64", M925Body(200, 0x03, 0x00, crowd)},
      {"count beyond the entries", M925Body(9, 0x03, 0x00, sky)},
      {"last entry cut short", cut},
  };
  for (const auto& c : cases) {
    const std::string frame = NovatelFrame(925, 2310, 123456789, c.body);
    ASSERT_EQ(Decode(Decode_M925, frame), 0) << c.what;
    ExpectBlockAsClass(frame, c.what);
  }
  EXPECT_EQ(FirmwareReadM925UsedSatNum(), 3);  // the cut frame's count

  ASSERT_EQ(Decode(Decode_M925, NovatelFrame(925, 2310, 0, M925Body(200, 0x03, 0x00, crowd))), 0);
  EXPECT_EQ(FirmwareReadM925UsedSatNum(), 64);
  EXPECT_EQ(Segment().M925.Sat[63].Prn, 64);
}

TEST_F(OemDecoders, SatelliteBlockLeadingLengthAndVisibleCounts) {
  // A leading block shorter than the board's: the entries start right after
  // it, and only its own bytes are kept.
  std::string body = M925Body(1, 0x01, 0x00, {}).substr(0, 20);
  // Byte 0 is the length of the leading block. With 20 the entry starts at offset 20, and the
  // group mask 0x01 says that one four-byte group follows its number, azimuth and elevation.
  body[0] = 20;
  body += Bytes<uint8_t>({12}) + Bytes<uint16_t>({300}) + Bytes<uint8_t>({40}) + std::string("\x01\x2D\x00\x00", 4);
  ASSERT_EQ(Decode(Decode_M925, NovatelFrame(925, 1, 2, body)), 0);
  NmeaInfo info = Segment();
  EXPECT_EQ(info.M925.Header.HeaderLen, 20);
  EXPECT_EQ(info.M925.Header.Position[0], 0.0) << "bytes past the leading block are not kept";
  EXPECT_EQ(info.M925.Sat[0].Prn, 12);
  EXPECT_EQ(info.M925.Sat[0].Azimuth, 300);
  EXPECT_EQ(info.M925.Sat[0].Sig1[1], 0x2D);

  // The visible-satellite counts are cleared unless the stored PDOP is
  // above 1000.
  const uint8_t counts[6] = {1, 2, 3, 4, 5, 6};
  // 1000 itself is the edge: the counts stay for 1500 and are cleared for 1000 and 2.
  for (float pdop : {1500.0f, 1000.0f, 2.0f}) {
    PSRDOPParameter dop{};
    dop.Pdop = pdop;
    // Both are stored before the decode, since the decoder goes by the PDOP already in the segment
    // and not by anything in its own frame.
    FirmwareSetPSRDOPParameter(&dop);
    FirmwareSetVisibleSatNum(counts);
    ASSERT_EQ(Decode(Decode_M925, NovatelFrame(925, 1, 2, M925Body(0, 0, 0, {}))), 0);
    uint8_t now[6];
    FirmwareReadVisibleSatNum(now);
    const bool kept = std::memcmp(now, counts, 6) == 0;
    EXPECT_EQ(kept, pdop > 1000) << pdop;
    if (!kept) EXPECT_EQ(std::count(now, now + 6, 0), 6) << pdop;
  }
}

TEST_F(OemDecoders, RealPrecisionAndPositionFramesAsTheMessageClassesDecodeThem) {
  const struct {
    const char* capture;
    // The expected numbers of frames keep a row from passing when the reader finds none to
    // compare.
    int psrdop, bestxyz;
  } cases[] = {
      {"gavlab-novatel/ParsingData.GPS", 4, 0},
      {"gavlab-novatel/ParsingData2.GPS", 1, 1},
      {"gavlab-novatel/OnceEachAgain.GPS", 1, 1},
      {"gavlab-novatel/test1_rcvr1.dat", 0, 556},
  };
  for (const auto& c : cases) {
    STATION_REQUIRE_TESTDATA(path, c.capture);
    int seen[2] = {0, 0};
    for (const auto& frame : station_test::FrameAll<GNSS_NovatelMessage>(station_test::ReadFileBytes(path))) {
      const std::string& name = frame.messageType.name;
      if (name == "PSRDOP") {
        ++seen[0];
        ExpectDopAsClass(frame, c.capture);
      } else if (name == "BESTXYZ") {
        ++seen[1];
        ExpectXyzAsClass(frame, c.capture);
      }
    }
    EXPECT_EQ(seen[0], c.psrdop) << c.capture;
    EXPECT_EQ(seen[1], c.bestxyz) << c.capture;
  }
}

TEST_F(OemDecoders, VerticalDilution) {
  const struct {
    float pdop, hdop, vdop;
  } cases[] = {
      {2.0f, 1.2f, 1.6f},
      {1000.0f, 0.0f, 1000.0f},
      {1000.5f, 1.0f, 9999.0f},
      {50000.0f, 3.0f, 9999.0f},
  };
  // Vdop is the square root of PDOP squared minus HDOP squared: 4 - 1.44 = 2.56 gives 1.6. A PDOP
  // of 1000 is still calculated this way; above it the decoder stores 9999.
  for (const auto& c : cases) {
    // The five floats are GDOP, PDOP, HDOP, HTDOP and TDOP; the text after them makes the message
    // longer than the 20 bytes the decoder needs.
    const std::string body = Bytes<float>({3.0f, c.pdop, c.hdop, 1.1f, 0.9f}) + "cut-off and PRNs";
    ASSERT_EQ(Decode(PSRDOPBinaryMessageDecode, NovatelFrame(174, 1, 2, body)), 0);
    const PSRDOPParameter d = Segment().PSRDOP;
    EXPECT_EQ(d.Pdop, c.pdop);
    EXPECT_FLOAT_EQ(d.Vdop, c.vdop) << c.pdop << " " << c.hdop;
    EXPECT_EQ(d.Tdop, 0.9f);
  }
}

TEST_F(OemDecoders, RefusedFramesLeaveTheSegmentUnchanged) {
  // A background in every byte, so that any write shows.
  std::vector<uint8_t> background(sizeof(NmeaInfo));
  // 7 is odd, so the pattern runs through all 256 byte values before it repeats, and neighbouring
  // bytes differ.
  for (size_t i = 0; i < background.size(); ++i) background[i] = static_cast<uint8_t>(i * 7 + 3);
  WebSetNmea(background.data());

  const struct {
    const char* name;
    Decoder decoder;
    uint16_t log;
    std::string body;
    // PSRDOP needs five floats, 20 bytes, and BESTXYZ 8 + 3 * 8 = 32, so 19 and 31 are one byte
    // too few. 0 skips the check for 925.
    size_t shortBody;  // the longest message the decoder refuses
  } decoders[] = {
      {"925", Decode_M925, 925, M925Body(2, 0x1F, 0, {{3, 4, 5}, {6, 7, 8}}), 0},
      {"PSRDOP", PSRDOPBinaryMessageDecode, 174, Bytes<float>({1, 2, 3, 4, 5}), 19},
      {"BESTXYZ", BESTXYZBinaryMessageDecode, 241, std::string(8, '\0') + Bytes<double>({1, 2, 3}), 31},
  };
  for (const auto& d : decoders) {
    const std::string good = NovatelFrame(d.log, 2000, 1000, d.body);
    std::string flipped = good;
    flipped[40] ^= 0x10;
    std::string wrongSync = good;
    wrongSync[0] = '\xAB';
    std::string wrongLength = good;
    // Byte 8 is the low byte of the message length in the header. This frame and the one with the
    // wrong sync byte get a new CRC in the table, so that the length and sync checks must refuse
    // them and not the CRC.
    wrongLength[8] = static_cast<char>(wrongLength[8] + 1);
    // The refused sizes sit at the limit: 31 bytes is one less than a 28-byte header and a 4-byte
    // CRC. The null-frame case counts 32 and holds 64, so just the missing pointer is wrong.
    const struct {
      const char* what;
      std::function<int()> call;
    } cases[] = {
        {"bad CRC", [&] { return Decode(d.decoder, flipped); }},
        {"first byte not 0xAA", [&] { return Decode(d.decoder, Reseal(wrongSync)); }},
        {"frame's own length differs", [&] { return Decode(d.decoder, Reseal(wrongLength)); }},
        {"record counts more than is held", [&] { return Decode(d.decoder, good, good.size(), good.size() - 1); }},
        {"record counts less than a header and CRC", [&] { return Decode(d.decoder, good.substr(0, 31)); }},
        {"record counts nothing", [&] { return Decode(d.decoder, good, 0); }},
        {"null frame", [&] { FrameHeader h{}; h.frameLength = 32; return d.decoder(nullptr, &h, 64); }},
        {"null record", [&] { return d.decoder(reinterpret_cast<const unsigned char*>(good.data()), nullptr, good.size()); }},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(c.call(), 1) << d.name << ": " << c.what;
      NmeaInfo after = Segment();
      // The background is not written again between cases, so a stray write also fails the cases
      // after it.
      EXPECT_EQ(std::memcmp(&after, background.data(), background.size()), 0) << d.name << ": " << c.what;
    }
    if (d.shortBody > 0) {
      EXPECT_EQ(Decode(d.decoder, NovatelFrame(d.log, 2000, 1000, d.body.substr(0, d.shortBody))), 1) << d.name;
      NmeaInfo after = Segment();
      EXPECT_EQ(std::memcmp(&after, background.data(), background.size()), 0) << d.name << ": short message";
    }
  }
}

TEST_F(OemDecoders, FrameCheckCountsOnlyHeldBytes) {
  const std::string frame = NovatelFrame(42, 2000, 0, "0123");
  FrameHeader header{};
  header.frameLength = static_cast<uint16_t>(frame.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(frame.data());
  // A CRC taken over the frame together with its own CRC comes out as 0 when nothing has changed,
  // so 0 means a good frame here.
  EXPECT_EQ(Calc_BinMsg_CRC(bytes, &header, frame.size()), 0u);
  // The record counts 28 + 4 + 4 = 36 bytes and 35 are held, so the check refuses instead of
  // reading the missing one.
  EXPECT_EQ(Calc_BinMsg_CRC(bytes, &header, frame.size() - 1), kBinMsgRefused);
  EXPECT_EQ(Calc_BinMsg_CRC(nullptr, &header, 100), kBinMsgRefused);
  EXPECT_EQ(Calc_BinMsg_CRC(bytes, nullptr, 100), kBinMsgRefused);
}

TEST_F(OemDecoders, SimulatedBoardFramesAsTheMessageClassesDecodeThem) {
  const char* source = std::getenv("STATION_SOURCE_DIR");
  const std::string data = std::string(source != nullptr ? source : ".") + "/tools/board_simulator/data/";
  board_sim::LogSource board;
  std::string error;
  ASSERT_TRUE(board.Load({data + "oemv_200911218.gps"}, error)) << error;
  const double start = static_cast<double>(Vandra::TimePoint::FromUTC(2024, 5, 1, 12, 0, 0, 0).Timestamp());
  int satellites = 0;
  for (int i = 0; i < 20; ++i) {
    const double t = start + 37.0 * i;
    const std::string what = "output " + std::to_string(i);
    for (const char* name : {"M925B", "PSRDOPB", "BESTXYZB"}) {
      const auto produced = board.Produce(name, t);
      ASSERT_EQ(produced.size(), 1u) << name;
      const auto frames = station_test::FrameAll<GNSS_NovatelMessage>(produced[0]);
      ASSERT_EQ(frames.size(), 1u) << name;
      if (std::string(name) == "M925B") {
        // This branch decodes first because ExpectBlockAsClass just compares the segment; the two
        // other helpers run their decoder themselves.
        ASSERT_EQ(Decode(Decode_M925, frames[0].raw), 0) << what;
        ExpectBlockAsClass(frames[0].raw, what);
        satellites += FirmwareReadM925UsedSatNum();
      } else if (std::string(name) == "PSRDOPB") {
        ExpectDopAsClass(frames[0], what);
      } else {
        ExpectXyzAsClass(frames[0], what);
      }
    }
  }
  // Blocks with no satellites would agree with the class as well, so the sum must show that some
  // entries were compared.
  EXPECT_GT(satellites, 0);
}
