// Two data channels between the board simulator (on a pty) and RTKLIB's
// str2str (Debian's rtklib) on loopback: a raw channel serving str2str as a
// TCP client, and a decoded channel reaching str2str's TCP server. What
// str2str writes to its files is compared byte for byte with what the
// receiver module read and published, and gpsd's gpsdecode reads the RTCM 3
// stream back to the same messages. Skipped when a peer is not installed.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "BoardSimulator.h"
#include "FilterClock.h"
#include "GNSS_Module.h"
#include "LoopTestSupport.h"
#include "NetPeer.h"
#include "PeerProgram.h"
#include "ReferenceDecoders.h"
#include "TCPTransmission.h"
#include "TempConfigFile.h"
#include "TestSupport.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

int RtcmNumber(const std::string& frame) {
  return (static_cast<unsigned char>(frame[3]) << 4) | (static_cast<unsigned char>(frame[4]) >> 4);
}

}  // namespace

TEST(ChannelPeers, TheBoardStreamReachesStr2strWholeAndDecodesToTheSameMessages) {
  if (access("/usr/bin/str2str", X_OK) != 0 || access("/usr/bin/gpsdecode", X_OK) != 0)
    GTEST_SKIP() << "str2str (rtklib) or gpsdecode (gpsd-clients) not installed";
  Vandra::AsyncStream::Signal::Block();
  LoopTicker ticker;
  GNSS_Message_Type::Init();
  TempDir dir("channel-peers");
  TempConfigFile config;
  BoardSimulator board({"--period-scale", "0.05"});
  ASSERT_TRUE(board.ok()) << board.error();
  GNSS_Module module;
  module.LinkTickSeconds = 0.05;

  std::string raw;                    // every chunk the module read
  std::vector<std::string> expected;  // every frame the decoded channel's filter wants
  TCPTransmission rawChannel(1, &module);
  TCPTransmission decoded(2, &module);
  module.RawPublisher.Subscribe([&](const std::string& chunk) { raw += chunk; });
  module.MessagePublisher.Subscribe([&](GNSS_Message* m) {
    if (decoded.filter.interval(m->messageType).value_or(0) >= 0.001) expected.push_back(m->raw);
  });
  module.Init_Uart(board.port(), 2, 921600);

  const int serverPort = FreePort();
  const int str2strPort = FreePort();
  PeerProgram reader({"/usr/bin/str2str", "-in", "tcpsvr://:" + std::to_string(str2strPort), "-out",
                  "file://" + dir.file("decoded.rtcm3")});
  rawChannel.Init();
  rawChannel.Enable = true;
  rawChannel.connectionType = TCPTransmission::TCP_Server;
  rawChannel.dataType = TCPTransmission::Raw_Stream;
  rawChannel.Port = serverPort;
  rawChannel.Change();
  decoded.Init();
  decoded.Enable = true;
  decoded.connectionType = TCPTransmission::TCP_Client;
  decoded.Port = str2strPort;
  decoded.tcpClient.reconnect_interval = 1;  // str2str may listen a moment after the channel starts
  // Every wanted frame, the board's station messages and ephemerides too:
  // how those are spaced is the filter's test.
  decoded.filter.clock = EveryUntimedMessagePasses();
  decoded.Change();
  PeerProgram rawReader({"/usr/bin/str2str", "-in", "tcpcli://127.0.0.1:" + std::to_string(serverPort), "-out",
                     "file://" + dir.file("raw.bin")});

  ASSERT_TRUE(Vandra::AsyncStream::RunUntil(
      [&] { return expected.size() >= 60 && decoded.tcpClient.connected && !rawChannel.tcpServer.connections.empty(); },
      30));
  Vandra::AsyncStream::RunUntil([] { return false; }, 1.0);  // let str2str take what is on its way
  rawReader.Stop();
  reader.Stop();

  // The raw channel: str2str joined mid-stream, and got the board's bytes
  // from then on unchanged.
  const std::string rawGot = ReadFileBytes(dir.file("raw.bin"));
  ASSERT_GT(rawGot.size(), 1000u);
  EXPECT_NE(raw.find(rawGot), std::string::npos) << rawGot.size() << " bytes not found in the board stream";

  // The decoded channel: every wanted frame from the start, in order, whole.
  const std::string got = ReadFileBytes(dir.file("decoded.rtcm3"));
  std::string want;
  std::vector<int> wantTypes;
  for (const std::string& f : expected) {
    if (want.size() + f.size() > got.size()) break;
    want += f;
    wantTypes.push_back(RtcmNumber(f));
  }
  ASSERT_GT(wantTypes.size(), 20u);
  EXPECT_TRUE(got.compare(0, want.size(), want) == 0);
  EXPECT_EQ(GpsdecodeRtcm3Types(dir.file("decoded.rtcm3")), wantTypes);
}
