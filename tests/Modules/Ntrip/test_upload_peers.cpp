// The upload against a caster built on Python's own HTTP code
// (tests/support/peers/ntrip_caster_peer.py): under NTRIP 1.0 it takes the bytes
// as they come, under NTRIP 2.0 it parses the request head with http.client
// and decodes the body with http.client's chunked reader. Either way the
// stream it gets must be the frames the upload's filter passed, whole and in
// order, and gpsd's gpsdecode must read the same RTCM 3 messages from it.
// (RTKLIB's str2str serves NTRIP clients only: it refuses a source's login,
// so it cannot stand in for the caster here.)

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FilterClock.h"
#include "GNSSFrames.h"
#include "GNSS_Module.h"
#include "LoopTestSupport.h"
#include "NtripServer.h"
#include "ReceiverFrames.h"
#include "ReferenceDecoders.h"
#include "ScriptPeer.h"
#include "TempConfigFile.h"
#include "TestSupport.h"

using namespace Vandra_Module;
using namespace station_test;

TEST(UploadPeers, ACasterOnStandardHttpCodeReceivesTheFilteredFramesUnderBothVersions) {
  if (access("/usr/bin/gpsdecode", X_OK) != 0 || access("/usr/bin/python3", X_OK) != 0)
    GTEST_SKIP() << "gpsdecode (gpsd-clients) or python3 not installed";
  const char* source = std::getenv("STATION_SOURCE_DIR");
  const std::string script = std::string(source != nullptr ? source : ".") + "/tests/support/peers/ntrip_caster_peer.py";
  Vandra::AsyncStream::Signal::Block();
  LoopTicker ticker;
  GNSS_Message_Type::Init();
  TempConfigFile config;
  GNSS_Module module;
  NtripServer upload(3, &module);
  upload.Init();
  upload.filter.clock = EveryUntimedMessagePasses();  // station messages whenever they come
  ArriveOnTheirOwnTime(module);  // each version's epochs come as late as their times say

  // MSM4 and station frames the preset wants, an MSM7 frame it does not;
  // the MSM of two epochs, each version's later than the one before.
  const std::vector<int> numbers = {1074, 1084, 1077, 1094, 1124, 1005, 1230, 1074, 1077, 1084};
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    std::string frames, wanted;
    std::vector<int> wantedTypes;
    uint32_t epoch = static_cast<uint32_t>(version) * 10000;  // ms
    for (int n : numbers) {
      if (n == 1074) epoch += 1000;
      const std::string f = n == 1005 || n == 1230 ? RTCM3Frame(RTCM3Payload(n, 60)) : MsmFrame(n, epoch, 60);
      frames += f;
      if (n != 1077) {
        wanted += f;
        wantedTypes.push_back(n);
      }
    }
    TempDir dir("ntrip-caster-peer");
    ScriptPeer caster({"/usr/bin/python3", script, dir.file("stream.bin"), dir.file("request.txt")},
                      dir.file("errors.txt"));
    ASSERT_NE(caster.port(), 0) << ReadFileBytes(dir.file("errors.txt"));
    upload.Enable = true;
    upload.Port = caster.port();
    upload.ntripVersion = static_cast<NtripVersion>(version);
    upload.MountPoint = "STA1";
    upload.Username = "station";
    upload.Password = "pw";
    upload.Change();
    ASSERT_TRUE(Vandra::AsyncStream::RunUntil([&] { return upload.client.logined; }, 10));
    for (char c : frames) module.Decode_Optimized(static_cast<unsigned char>(c));
    Vandra::AsyncStream::RunUntil([&] { return ReadFileBytes(dir.file("stream.bin")).size() >= wanted.size(); }, 10);
    upload.Enable = false;
    upload.Change();

    const std::string request = ReadFileBytes(dir.file("request.txt"));
    EXPECT_EQ(request.find("BROKEN"), std::string::npos) << request;
    EXPECT_EQ(request.rfind(version == 1 ? "SOURCE pw /STA1\r\n" : "POST /STA1 HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_TRUE(ReadFileBytes(dir.file("stream.bin")) == wanted);
    EXPECT_EQ(GpsdecodeRtcm3Types(dir.file("stream.bin")), wantedTypes);
  }
}
