// Whole received chunks through the six framers against the same bytes one
// by one (the reference): the same frames, in the same order, with the same
// decoded header fields and the same framer states after every chunk, on
// every real capture and on corrupted and spliced streams. The receive path
// publishes the same messages from chunks as from single bytes.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <typeindex>
#include <vector>

#include "GNSSFrames.h"
#include "GNSS_Module.h"
#include "TempConfigFile.h"
#include "TestSupport.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

// Every file under `dir`, recursively, in a fixed order.
void FilesUnder(const std::string& dir, std::vector<std::string>& out) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      FilesUnder(path, out);
    else if (S_ISREG(st.st_mode))
      out.push_back(path);
  }
}

// Chunkings that cut frames everywhere: a port read's size, odd sizes that
// wander across headers and bodies, and single bytes among larger pieces.
const std::vector<std::vector<size_t>>& Chunkings() {
  static const std::vector<std::vector<size_t>> c = {{4096}, {1, 2, 3, 29, 31, 500}, {997}};
  return c;
}

void ExpectSameFraming(const std::string& bytes, const std::string& what) {
  for (const std::vector<size_t>& chunks : Chunkings()) {
    const FramingTrace reference = TraceFraming(bytes, chunks, false);
    const FramingTrace fast = TraceFraming(bytes, chunks, true);
    ASSERT_EQ(fast.frames.size(), reference.frames.size()) << what << " chunk " << chunks[0];
    for (size_t i = 0; i < reference.frames.size(); ++i)
      ASSERT_EQ(fast.frames[i], reference.frames[i]) << what << " frame " << i << " chunk " << chunks[0];
    ASSERT_EQ(fast.states, reference.states) << what << " chunk " << chunks[0];
  }
}

uint32_t NextRandom(uint32_t& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

}  // namespace

TEST(ChunkFraming, EveryCaptureGivesTheFramesOfTheByteWiseFramers) {
  GNSS_Message_Type::Init();
  const std::string root = TestDataPath("");
  if (root.empty()) GTEST_SKIP() << "receiver captures not found: set STATION_TESTDATA to the captures folder";
  std::vector<std::string> files;
  FilesUnder(root, files);
  ASSERT_FALSE(files.empty());
  // One byte-wise pass per capture (16 MB of them) is the reference: the
  // frames do not depend on the chunking, the states after each chunk do.
  size_t frames = 0;
  for (const std::string& file : files) {
    const std::string bytes = ReadFileBytes(file);
    const FramingTrace reference = TraceFraming(bytes, {4096}, false);
    EXPECT_TRUE(TraceFraming(bytes, {4096}, true) == reference) << file;
    EXPECT_EQ(TraceFraming(bytes, {1, 2, 3, 29, 31, 500}, true).frames, reference.frames) << file;
    frames += reference.frames.size();
  }
  EXPECT_GT(frames, 0u);
}

TEST(ChunkFraming, CorruptedAndSplicedStreamsGiveTheSameFrames) {
  GNSS_Message_Type::Init();
  // Built frames of every kind, so the test needs no capture.
  const std::string binary = NovatelFrame(140, 2100, 345600000, RangeCmpBody({{0, 0, 5}, {1, 0, 40}}));
  const std::string rtcm = RTCM3Frame(RTCM3Payload(1005, 19));
  const std::string cmr = CMRFrame(0x93, std::string(12, '\x55'));
  const std::string nmea = NMEASentence("GPGGA,120000.00,3000.0,N,12000.0,E,1,08,1.0,10.0,M,0.0,M,,");
  const std::string version = "<VERSION \"A\" \"B\" \"WQPH12345678\" \"OM7CR0800RN0000\" OK!";
  const std::string replies = "OK!\r\nCommand accepted!\r\nError! Invalid key word!\r\n";
  const std::string clean = binary + nmea + rtcm + cmr + version + replies + binary + rtcm + nmea;

  struct Case {
    const char* what;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {"clean", clean},
      // A frame cut short by the next one: the swallowed frames come back.
      {"binary cut short", binary.substr(0, 40) + binary + rtcm},
      {"rtcm3 cut short", rtcm.substr(0, 10) + nmea + rtcm},
      {"sentence cut short", nmea.substr(0, 20) + nmea + binary},
      // A length that lies and swallows good frames after it.
      {"long length", std::string("\xD3\x03\xFF", 3) + rtcm + cmr + nmea},
      {"start bytes only", std::string(300, '\xAA') + std::string(300, '\xD3') + std::string(300, '$') + binary},
      {"noise between frames", std::string("xyz\x02\x00\x93", 6) + binary + "garbage O E < $" + rtcm},
  };
  // Flipped bytes at random places of the clean stream, and two captures
  // spliced mid-frame when they are there.
  uint32_t seed = 2463534242u;
  for (int round = 0; round < 40; ++round) {
    std::string s = clean + clean;
    for (int k = 0; k < 3; ++k) s[NextRandom(seed) % s.size()] ^= static_cast<char>(1 + NextRandom(seed) % 255);
    cases.push_back({"flipped", s});
  }
  const std::string a = TestDataPath("rtklib/oemv_200911218.gps");
  const std::string b = TestDataPath("rtklib/testglo.rtcm3");
  if (!a.empty() && !b.empty()) {
    const std::string x = ReadFileBytes(a), y = ReadFileBytes(b);
    cases.push_back({"spliced captures", x.substr(0, 50001) + y.substr(7777, 30000) + x.substr(50001 + 333)});
  }
  for (const Case& c : cases) ExpectSameFraming(c.bytes, c.what);
}

TEST(ChunkFraming, FramersOpenedByAFrameInMidChunkTakeTheBytesAfterIt) {
  GNSS_Message_Type::Init();
  // Only the reply framers until the first reply, as while the link probes
  // for the board; then every data framer.
  const std::string binary = NovatelFrame(42, 2100, 1000, std::string(72, '\x11'));
  const std::string bytes = binary + "OK!\r\nCommand accepted!\r\n" + binary + NMEASentence("GPZDA,1,2,3,2024,,");
  auto opened = [](size_t frames) { return frames == 0 ? 0u : unsigned{GNSS_FrameDispatch::AllData}; };
  const FramingTrace reference = TraceFraming(bytes, {bytes.size()}, false, opened);
  const FramingTrace fast = TraceFraming(bytes, {bytes.size()}, true, opened);
  ASSERT_EQ(reference.frames.size(), 3u);  // the reply, the second log, the sentence
  EXPECT_EQ(fast.frames, reference.frames);
  EXPECT_EQ(fast.states, reference.states);
}

TEST(ChunkFraming, TheReceivePathPublishesTheSameFromChunksAsFromBytes) {
  GNSS_Message_Type::Init();
  STATION_REQUIRE_TESTDATA(path, "rtklib/oemv_200911218.gps");
  const std::string bytes = ReadFileBytes(path) + RTCM3Frame(RTCM3Payload(1005, 19));
  struct Seen {
    std::string type;
    std::type_index cls;
    std::string raw;
    bool operator==(const Seen& o) const { return type == o.type && cls == o.cls && raw == o.raw; }
  };
  auto run = [&bytes](bool whole) {
    TempConfigFile config;
    GNSS_Module module;
    std::vector<Seen> seen;
    module.MessagePublisher.Subscribe([&seen](GNSS_Message* m) {
      seen.push_back({m->messageType.toString(), std::type_index(typeid(*m)), m->raw});
    });
    for (size_t at = 0; at < bytes.size(); at += 4096) {
      const size_t n = std::min<size_t>(4096, bytes.size() - at);
      if (whole)
        module.Decode_Optimized(bytes.data() + at, n);
      else
        for (size_t i = 0; i < n; ++i) module.Decode_Optimized(static_cast<unsigned char>(bytes[at + i]));
    }
    return seen;
  };
  const std::vector<Seen> reference = run(false);
  ASSERT_GT(reference.size(), 100u);
  EXPECT_TRUE(run(true) == reference);
}
