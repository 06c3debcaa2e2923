// Two data channels between the board simulator (on a pty) and RTKLIB's
// str2str (Debian's rtklib) on loopback: a raw channel serving str2str as a
// TCP client, and a decoded channel reaching str2str's TCP server. What
// str2str writes to its files is compared byte for byte with what the
// receiver module read and published, and gpsd's gpsdecode reads the RTCM 3
// stream back to the same messages; a decoded channel whose str2str server
// goes and comes back fifty times loses nothing across the reconnects; and
// the channel's intervals hold on the board's own stream. Skipped when a
// peer is not installed.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "BoardSimulator.h"
#include "FilterClock.h"
#include "GNSS_Filter_Preset.h"
#include "GNSS_FrameDispatch.h"
#include "GNSSFrames.h"
#include "GNSS_Module.h"
#include "LoopbackTools.h"
#include "LogCapture.h"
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

// A channel asking for MSM4 every second, ephemerides every 5 s and the
// station messages every 60 s (the RTCM 3 preset's defaults) gets, per
// minute, every MSM epoch, one 1005 and one 1230, and each satellite's
// ephemeris (1019, 1020) twelve times: the station messages and ephemerides
// carry no time of their own, and one satellite's never holds back
// another's. The board runs at twenty times its pace, its clock too, and so
// does the channel filter's; the stream is counted with the station's own
// framer.
TEST(ChannelIntervals, EachMessageComesAtTheIntervalTheChannelAskedFor) {
  Vandra::AsyncStream::Signal::Block();
  LoopTicker ticker;
  GNSS_Message_Type::Init();
  TempConfigFile config;
  BoardSimulator board({"--capture", SourcePath("tools/board_simulator/data/oemv_200911218.gps"), "--capture-time",
                        "--period-scale", "0.05"});
  ASSERT_TRUE(board.ok()) << board.error();
  GNSS_Module module;
  module.LinkTickSeconds = 0.05;
  bool reading = false;
  int publishedMsm = 0;
  int stepsBack = 0;  // of the MSM epoch, where the capture's replay starts again
  Vandra::TimePoint lastMsm;
  module.MessagePublisher.Subscribe([&](GNSS_Message* m) {
    if (!reading || m->messageType.toString() != "RTCM1074.B") return;
    ++publishedMsm;
    stepsBack += m->time < lastMsm;
    lastMsm = m->time;
  });
  // A base, so that the board sends its station message (a rover's board
  // sends none).
  ASSERT_TRUE(module.station.SetStation(35.873, 138.39, 1003.9));
  module.Init_Uart(board.port(), 2, 921600);

  const double pace = 20;
  auto clock = [pace] {
    return pace * std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
  TCPTransmission channel(1, &module);
  channel.Init();
  channel.Enable = true;
  channel.connectionType = TCPTransmission::TCP_Server;
  channel.dataType = TCPTransmission::Decoded_Messages;
  channel.Port = FreePort();
  channel.filter = GNSS_Filter_Preset::RTCM3(4, 1.0, 5.0, 60.0);
  channel.filter.clock = clock;
  channel.Change();
  const int reader = ConnectLoopback(channel.Port);
  ASSERT_GE(reader, 0);
  std::string stream;
  ASSERT_TRUE(RunLoopUntil([&] {
    stream += ReadAll(reader);
    return stream.find('\xD3') != std::string::npos;
  }, 30)) << "nothing on the channel";
  stream.clear();
  reading = true;
  const double from = clock();
  RunLoopUntil([&] {
    stream += ReadAll(reader);
    return clock() - from >= 180;  // three minutes of the board's clock
  }, 60);
  reading = false;
  const double minutes = (clock() - from) / 60;
  stream += ReadAll(reader);
  ::close(reader);

  std::map<int, int> count;
  std::map<std::string, int> perSatellite;  // of 1019 (GPS) and 1020 (GLONASS)
  GNSS_FrameDispatch frames;
  frames.add(stream.data(), stream.size(), GNSS_FrameDispatch::RTCM3, [&](auto& frame) {
    if constexpr (std::is_same<std::decay_t<decltype(frame)>, GNSS_RTCM3Message>::value) {
      const int number = static_cast<int>(GNSS_RTCM3Message::getbitu(frame.raw, 24, 12));
      ++count[number];
      if (number == 1019 || number == 1020)
        ++perSatellite[(number == 1019 ? "G" : "R") +
                       std::to_string(GNSS_RTCM3Message::getbitu(frame.raw, 36, 6))];
    }
  });
  SCOPED_TRACE(std::to_string(minutes) + " minutes");
  // Every epoch the board sent while the channel was read (one a second,
  // unless a busy machine made the board miss some). Where the replay of
  // the capture starts again, the MSM epoch (a time of week) steps back
  // while the week it does not carry moves on: the filter takes the
  // board's times again from the third epoch behind the last it passed.
  EXPECT_NEAR(count[1074], publishedMsm - 2 * stepsBack, 2) << stepsBack << " steps back";
  EXPECT_GE(count[1074], 40 * minutes);
  // One a minute, one more where the reading began inside a minute.
  for (int station : {1005, 1230}) EXPECT_NEAR(count[station], minutes, 1) << station;
  ASSERT_GE(perSatellite.size(), 4u);
  for (const auto& [satellite, n] : perSatellite) {
    EXPECT_LE(n, 12 * minutes + 2) << satellite;
    EXPECT_GE(n, 10 * minutes) << satellite;  // a missed epoch may cost one
  }
}

// A client channel whose server went away holds what passes meanwhile and
// delivers it whole to the server that comes back; a frame passed after
// that delivery arrives as well, every time. str2str is the server, stopped
// and started again for each of fifty rounds: three pairs of station
// messages held, the next pair half a second after their delivery. The
// frames reach the channel as the board's do, inside a pass of the loop.
// The connection counts as healthy at once, so that each one is tried again
// at once when its server goes, as a station's long-lived one is (that
// attempt may still meet the closing server). Through each outage the
// channel's send watchdog stays quiet: it ticks only while connected.
TEST(ChannelPeers, AfterEachReconnectTheHeldFramesAndTheNextOnesArrive) {
  if (access("/usr/bin/str2str", X_OK) != 0) GTEST_SKIP() << "str2str (rtklib) not installed";
  Vandra::AsyncStream::Signal::Block();
  LoopTicker ticker;
  GNSS_Message_Type::Init();
  TempDir dir("channel-reconnect");
  TempConfigFile config;
  GNSS_Module module;
  TCPTransmission channel(1, &module);
  channel.Init();
  TenthOfTheWaits(channel.tcpClient.backoff);
  channel.tcpClient.backoff.rule.healthy = 0.2;
  channel.Enable = true;
  channel.connectionType = TCPTransmission::TCP_Client;
  channel.Port = FreePort();
  channel.filter.clock = EveryUntimedMessagePasses();
  channel.Change();
  LogCapture log;

  // A pair of station messages, told apart by round and number.
  auto pair = [](int round, int n) {
    std::string a = RTCM3Payload(1005, 19), b = RTCM3Payload(1033, 12);
    a[4] = b[4] = static_cast<char>(round);
    a[5] = b[5] = static_cast<char>(n);
    return RTCM3Frame(a) + RTCM3Frame(b);
  };
  auto pass = [&](const std::string& frames) {
    bool fed = false;
    Vandra::AsyncStream::IO::Get_Golbal_Epoll()->Post([&] {
      module.Decode_Optimized(frames.data(), frames.size());
      fed = true;
    });
    return RunLoopUntil([&] { return fed; }, 10);
  };
  auto file = [&](int round) { return dir.file(std::to_string(round) + ".rtcm3"); };
  auto server = [&](int round) {
    return std::unique_ptr<PeerProgram>(new PeerProgram(
        {"/usr/bin/str2str", "-in", "tcpsvr://:" + std::to_string(channel.Port), "-out", "file://" + file(round)}));
  };

  // The first server takes a pair before it goes: str2str stopped while it
  // starts up misses the signal.
  std::unique_ptr<PeerProgram> peer = server(-1);
  ASSERT_TRUE(RunLoopUntil([&] { return channel.tcpClient.connected; }, 30));
  ASSERT_TRUE(pass(pair(255, 255)));
  ASSERT_TRUE(RunLoopUntil([&] { return !ReadFileBytes(file(-1)).empty(); }, 30));
  std::vector<std::string> lost;
  for (int round = 0; round < 50; ++round) {
    peer.reset();  // stopped, its file closed
    ASSERT_TRUE(RunLoopUntil([&] { return !channel.tcpClient.connected; }, 10)) << round;
    std::string held;
    for (int n = 0; n < 3; ++n) held += pair(round, n);
    ASSERT_TRUE(pass(held));
    peer = server(round);
    ASSERT_TRUE(RunLoopUntil([&] { return ReadFileBytes(file(round)).size() >= held.size(); }, 30))
        << "round " << round << ": the held frames were not delivered";
    ASSERT_EQ(ReadFileBytes(file(round)), held) << round;
    RunLoopUntil([] { return false; }, 0.5);
    const std::string next = pair(round, 3);
    ASSERT_TRUE(pass(next));
    if (!RunLoopUntil([&] { return ReadFileBytes(file(round)) == held + next; }, 10))
      lost.push_back("round " + std::to_string(round) + ": " + std::to_string(ReadFileBytes(file(round)).size()) +
                     " of " + std::to_string(held.size() + next.size()) + " bytes");
  }
  EXPECT_TRUE(lost.empty()) << lost.size() << " of 50 lost, the first in " << lost.front();
  EXPECT_FALSE(log.Contains("Send_Timeout_Timer -> !client->isConnected()"));
}
