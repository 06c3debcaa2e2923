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

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "BoardSimulator.h"
#include "FilterClock.h"
#include "DecodedChannel.h"
#include "GNSS_Filter_Preset.h"
#include "GNSS_FrameDispatch.h"
#include "GNSSFrames.h"
#include "GNSS_Module.h"
#include "GNSS_RTCM3Message.h"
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
  std::vector<std::string> expected;  // every frame the decoded channel's filter passes
  GNSSMessage_Filter twin;            // a copy of that filter, asked in its place
  TCPTransmission rawChannel(1, &module);
  TCPTransmission decoded(2, &module);
  module.RawPublisher.Subscribe([&](const std::string& chunk) { raw += chunk; });
  module.MessagePublisher.Subscribe([&](GNSS_Message* m) {
    if (twin.check(*m)) expected.push_back(m->raw);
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
  // The board's station messages and ephemerides whenever they come (how
  // those are spaced is the filter's test), the MSM epochs of the channel's
  // interval.
  decoded.filter.clock = EveryUntimedMessagePasses();
  decoded.Change();
  twin = decoded.filter;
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
  const BoardPaceFor boardPace(0.05);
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
  GNSSMessage_Filter filter = GNSS_Filter_Preset::RTCM3(4, 1.0, 5.0, 60.0);
  filter.clock = clock;
  OpenDecodedServer(channel, std::move(filter));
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
  // board's times again from the third epoch behind the last it passed,
  // or a few later where a busy machine's loop read the board's epochs
  // together (at twenty times the pace, 50 ms is a second of its clock):
  // frames read at once are no clock's.
  EXPECT_LE(count[1074], publishedMsm - 2 * stepsBack + 2) << stepsBack << " steps back";
  EXPECT_GE(count[1074], publishedMsm - 5 * stepsBack - 2) << stepsBack << " steps back";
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
  // Each outage is short on the station's clock, which stands still here:
  // a server's restart on a loaded machine must not age the held frames.
  channel.tcpClient.queue_clock = [] { return 0.0; };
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

namespace {

// The MSM epochs (ms) of each message number in a channel's stream, in
// order; the frames of one epoch (the multiple-message bit set on all but
// its last) count once, a frame repeating an epoch already whole again.
std::map<int, std::vector<int32_t>> MsmEpochs(const std::string& stream) {
  std::map<int, std::vector<int32_t>> epochs;
  std::map<int, bool> open;  // the last frame of the number said more follow
  GNSS_FrameDispatch frames;
  frames.add(stream.data(), stream.size(), GNSS_FrameDispatch::RTCM3, [&](auto& frame) {
    if constexpr (std::is_same<std::decay_t<decltype(frame)>, GNSS_RTCM3Message>::value) {
      int32_t epoch = 0;
      bool more = false;
      if (!GNSS_RTCM3Message::MsmHeader(frame.raw, epoch, more)) return;
      const int number = static_cast<int>(GNSS_RTCM3Message::getbitu(frame.raw, 24, 12));
      std::vector<int32_t>& line = epochs[number];
      if (line.empty() || line.back() != epoch || !open[number]) line.push_back(epoch);
      open[number] = more;
    }
  });
  return epochs;
}

// How many of `epochs` follow the one before by other than `step` ms.
int OffStep(const std::vector<int32_t>& epochs, int32_t step) {
  int n = 0;
  for (std::size_t k = 1; k < epochs.size(); ++k) n += epochs[k] - epochs[k - 1] != step;
  return n;
}

}  // namespace

// One channel asks for MSM4 every 0.1 s, so the board sends ten epochs a
// second; two others ask for MSM4 and MSM7 every second. Each gets every
// epoch of its interval once, stamped to the millisecond: ten distinct
// epochs a second at 0.1 s, the whole seconds alone at 1 s (GPS and
// GLONASS alike). The board's clock runs four times as fast as the wall
// clock; its epochs, not the wall clock, are counted.
TEST(ChannelIntervals, ATenthOfASecondAndWholeSecondsSideBySide) {
  Vandra::AsyncStream::Signal::Block();
  LoopTicker ticker;
  GNSS_Message_Type::Init();
  TempConfigFile config;
  BoardSimulator board(
      {"--capture", SourcePath("tools/board_simulator/data/oemv_200911218.gps"), "--clock-rate", "4"});
  ASSERT_TRUE(board.ok()) << board.error();
  const BoardPaceFor boardPace(0.25);
  GNSS_Module module;
  module.LinkTickSeconds = 0.05;
  module.Init_Uart(board.port(), 2, 921600);

  struct Output {
    double interval;
    int msm;
    std::vector<int> numbers;  // GPS and GLONASS
  };
  const Output outputs[] = {{0.1, 4, {1074, 1084}}, {1, 4, {1074, 1084}}, {1, 7, {1077, 1087}}};
  std::vector<std::unique_ptr<TCPTransmission>> channels;
  std::vector<int> readers;
  std::vector<std::string> streams(3);
  for (int i = 0; i < 3; ++i) {
    channels.emplace_back(new TCPTransmission(i + 1, &module));
    TCPTransmission& c = *channels.back();
    OpenDecodedServer(c, GNSS_Filter_Preset::RTCM3(outputs[i].msm, outputs[i].interval, 5.0, 60.0));
    readers.push_back(ConnectLoopback(c.Port));
    ASSERT_GE(readers.back(), 0);
  }
  auto readAll = [&] {
    for (int i = 0; i < 3; ++i) streams[i] += ReadAll(readers[i]);
  };
  // Once the board sends its tenths, from an epoch on.
  ASSERT_TRUE(RunLoopUntil([&] {
    readAll();
    const auto epochs = MsmEpochs(streams[0]);
    const auto gps = epochs.find(1074);
    return gps != epochs.end() && std::any_of(gps->second.begin(), gps->second.end(), [](int32_t e) { return e % 1000 != 0; });
  }, 60)) << "no epoch between whole seconds on the 0.1 s channel";
  for (std::string& s : streams) s.clear();
  RunLoopUntil([&] {
    readAll();
    return MsmEpochs(streams[1])[1074].size() >= 15 && MsmEpochs(streams[2])[1077].size() >= 15;
  }, 60);
  RunLoopUntil([] { return false; }, 0.5);  // what the board sent by then, every channel
  readAll();
  for (int r : readers) ::close(r);

  const std::map<int, std::vector<int32_t>> fast = MsmEpochs(streams[0]);
  for (int i = 0; i < 3; ++i) {
    const std::map<int, std::vector<int32_t>> got = MsmEpochs(streams[i]);
    for (int number : outputs[i].numbers) {
      SCOPED_TRACE("channel " + std::to_string(i + 1) + ", " + std::to_string(number));
      const auto at = got.find(number);
      ASSERT_NE(at, got.end());
      const std::vector<int32_t>& epochs = at->second;
      const int32_t step = outputs[i].interval < 1 ? 100 : 1000;
      // Every epoch of the interval once, in order, none left out.
      EXPECT_GE(epochs.size(), step == 100 ? 150u : 15u);
      EXPECT_EQ(OffStep(epochs, step), 0);
      std::set<int32_t> tenths;
      for (int32_t e : epochs) tenths.insert(e % 1000);
      EXPECT_EQ(tenths.size(), step == 100 ? 10u : 1u);
      if (step == 1000) {
        EXPECT_EQ(*tenths.begin(), 0);
        // The whole seconds of the tenths the fast channel relayed.
        const auto tenthsOf = fast.find(number == 1077 ? 1074 : number == 1087 ? 1084 : number);
        ASSERT_NE(tenthsOf, fast.end());
        const std::set<int32_t> all(tenthsOf->second.begin(), tenthsOf->second.end());
        for (int32_t e : epochs)
          if (e >= *all.begin() && e <= *all.rbegin()) EXPECT_EQ(all.count(e), 1u) << e;
      }
    }
  }
}
