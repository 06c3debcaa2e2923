/*
 * Runs mixed receiver output through a FrameSet, which hands each completed message to a callback,
 * and checks what comes out. One test compares the raw frames of a built stream in order, the
 * other counts a capture's messages by type name. Both call GNSS_Message_Type::Init() before any
 * framing.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "GNSSFrames.h"
#include "TestSupport.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

// Each completed frame as the receiver would see it, in order.
std::vector<std::string> FrameStream(const std::string& bytes, size_t chunk) {
  std::vector<std::string> out;
  FrameSet set([&out](const GNSS_Message& m) { out.push_back(m.raw); });
  // The same set takes every piece, so a frame cut between two pieces must be carried over; substr
  // shortens the last piece.
  for (size_t at = 0; at < bytes.size(); at += chunk) set.add(bytes.substr(at, chunk));
  return out;
}

}  // namespace

TEST(ReceiverFraming, EveryKindInOneStream) {
  GNSS_Message_Type::Init();
  const std::vector<std::string> frames = {
      "OK!\r\nCommand accepted!\r\n",
      NMEASentence("GPGGA,123456.50,3030.0000,S,12015.0000,W,4,12,0.8,45.123,M,-20.5,M,1.7,0042"),
      NovatelFrame(140, 2000, 1000, std::string(300, '\x01')),
      RTCM3Frame(RTCM3Payload(1077, 180)),
      CMRFrame(0x94, "cmr+data"),
      "<VERSION\r\n<  \"A\" \"B\" \"WQPH90817263\" \"3.2.13.2020-05-06\"\r\nOK!",
      NMEASentence("GNZDA,081530.75,13,12,2026,00,00"),
      "Error! Invalid key word!\r\n[COM1]\r\n",
  };
  std::string stream;
  // The added line end belongs to no frame. After the VERSION reply's "OK!" it also looks like the
  // start of an accepted command.
  for (const auto& f : frames) stream += f + "\r\n";
  // Size 1 splits at every byte, 4096 passes the stream whole.
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
    EXPECT_EQ(FrameStream(stream, chunk), frames) << "chunk " << chunk;
  }
}

TEST(ReceiverFraming, MixedBinaryAndRTCMCapture) {
  GNSS_Message_Type::Init();
  STATION_REQUIRE_TESTDATA(path, "satpulse-bynav-m20/raw-cross.excerpt.bin");
  const std::string bytes = ReadFileBytes(path);
  std::map<std::string, int> kinds;
  FrameSet set([&kinds](const GNSS_Message& m) { ++kinds[m.messageType.toString()]; });
  set.add(bytes);
  const std::map<std::string, int> want = {{"RANGECMP.B", 1}, {"RTCM1077.B", 1}, {"RTCM1087.B", 1},
                                           {"RTCM1097.B", 2}, {"RTCM1117.B", 2}, {"RTCM1127.B", 2}};
  EXPECT_EQ(kinds, want);
}
