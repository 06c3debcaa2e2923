// A data channel against loopback peers of the test's own: settings, the
// four socket kinds in both data kinds, commands from peers, type switches
// and a stalled peer beside a fast one. The receiver module has no board
// link here: frames go straight into its receive path and raw chunks into
// its raw publisher; a command it is handed is logged as dropped, which
// shows what reached it.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ClockedFrames.h"
#include "EphemerisFrames.h"
#include "FilterClock.h"
#include "GNSSFrames.h"
#include "GNSS_Filter_Preset.h"
#include "GNSS_Module.h"
#include "LogCapture.h"
#include "LogCount.h"
#include "LoopTestSupport.h"
#include "ModuleOutputTest.h"
#include "NetPeer.h"
#include "NumberedFrames.h"
#include "RawChannel.h"
#include "ReceiverFrames.h"
#include "TCPTransmission.h"
#include "TempConfigFile.h"
#include "TestSupport.h"
#include "Vandra_JSON.h"

using namespace Vandra_Module;
using namespace station_test;
using Channel = TCPTransmission;

namespace {

const std::string kMsm4 = MsmFrame(1074, 200000000, 40);        // in the RTCM 3 preset
const std::string kMsm4Next = MsmFrame(1074, 200001000, 40);    // its next epoch
const std::string kMsm7 = RTCM3Frame(RTCM3Payload(1077, 40));   // not in it
const std::string kGga = NMEASentence("GNGGA,123456.50,3030.0000,N,11415.0000,E,1,12,0.8,45.123,M,-20.5,M,,0042");

// A connected TCP socket toward a local port (non-blocking once connected).
int ConnectTo(int port, int rcvbuf = 0) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_storage a{};
  socklen_t len = MakeAddress("127.0.0.1", port, a);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) {
    ::close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

class ChannelTest : public ModuleOutputTest<Channel> {
 protected:
  void SetUp() override {
    ModuleOutputTest<Channel>::SetUp();
    ArriveOnTheirOwnTime(module);  // the test feeds the board's epochs in a blink
  }
  int Keep(int fd) {
    fds.push_back(fd);
    return fd;
  }
  bool Registered(Channel& c) {
    return std::find(module.Filters.begin(), module.Filters.end(), &c.filter) != module.Filters.end();
  }

};

}  // namespace

TEST_F(ChannelTest, AnEmptySectionLoadsTheDefaultsAndInitSavesThemInOrder) {
  Channel& c = Make(3);
  EXPECT_FALSE(c.Enable);
  EXPECT_EQ(c.Host, "127.0.0.1");
  EXPECT_EQ(c.Port, 50003);
  EXPECT_EQ(c.connectionType, Channel::TCP_Client);
  EXPECT_EQ(c.dataType, Channel::Decoded_Messages);
  EXPECT_EQ(c.filter.toJSON(), GNSS_Filter_Preset::RTCM3(4, 1.0, 5.0, 60.0).toJSON());
  EXPECT_FALSE(Registered(c));
  EXPECT_FALSE(c.isOpened());

  Vandra::JSON saved = Vandra::JSON::Parse(ReadFileBytes(config.path()));
  const std::string section = saved["TCPTransmission-3"].dumpMinify();
  EXPECT_EQ(section.rfind("{\"Enable\" : false,\"Host\" : \"127.0.0.1\",\"Port\" : 50003,\"connectionType\" : 0,"
                          "\"dataType\" : 0,\"filter\" : {",
                          0),
            0u)
      << section;

  // What was saved loads back the same, a channel of another kind too.
  c.Enable = false;
  c.connectionType = Channel::UDP_Server;
  c.dataType = Channel::Raw_Stream;
  c.Port = 6000;
  c.filter = GNSS_Filter_Preset::DWX(1.0, 30.0);
  c.Change();
  Channel again(3, &module);
  again.Load();
  EXPECT_EQ(again.connectionType, Channel::UDP_Server);
  EXPECT_EQ(again.dataType, Channel::Raw_Stream);
  EXPECT_EQ(again.Port, 6000);
  EXPECT_EQ(again.filter.toJSON(), GNSS_Filter_Preset::DWX(1.0, 30.0).toJSON());
}

TEST_F(ChannelTest, TheDecodedKindSendsOnlyTheFramesItsFilterPassesOnEveryConnectionType) {
  // Per type: the peer set up, and its way of reading what arrived.
  struct Peer {
    Channel::ConnectionType type;
    std::function<void(Channel&)> setUp;
    std::function<std::string()> read;
  };
  TestListener listener;
  int accepted = -1, tcpPeer = -1, udpPeer = -1, udpPort = 0;
  const std::vector<Peer> peers = {
      {Channel::TCP_Client,
       [&](Channel& c) {
         c.Port = listener.port();
         c.Change();
         accepted = Keep(AcceptWhen(listener, [&] { return c.tcpClient.connected; }));
       },
       [&] { return ReadAll(accepted); }},
      {Channel::TCP_Server,
       [&](Channel& c) {
         c.Port = FreePort();
         c.Change();
         tcpPeer = Keep(ConnectTo(c.Port));
         RunLoopUntil([&] { return !c.tcpServer.connections.empty(); });
       },
       [&] { return ReadAll(tcpPeer); }},
      {Channel::UDP_Client,
       [&](Channel& c) {
         udpPeer = Keep(UdpSocket(udpPort));
         c.Port = udpPort;
         c.Change();
       },
       [&] { return RecvDatagrams(udpPeer); }},
      {Channel::UDP_Server,
       [&](Channel& c) {
         c.Port = FreePort();
         c.Change();
         udpPeer = Keep(UdpSocket(udpPort));
         sockaddr_storage a{};
         socklen_t len = MakeAddress("127.0.0.1", c.Port, a);
         sendto(udpPeer, "hi", 2, 0, reinterpret_cast<sockaddr*>(&a), len);
         RunLoopUntil([&] { return c.udpServer.isOpened(); }, 0.2);
         RunLoopUntil([] { return false; }, 0.1);  // the datagram names the peer
       },
       [&] { return RecvDatagrams(udpPeer); }},
  };
  for (const Peer& p : peers) {
    SCOPED_TRACE(p.type);
    Channel& c = Make(1);
    c.Enable = true;
    c.connectionType = p.type;
    p.setUp(c);
    EXPECT_TRUE(c.isOpened());
    EXPECT_TRUE(Registered(c));
    Feed(kMsm7 + kMsm4 + kGga + kMsm4Next);
    std::string got;
    RunLoopUntil([&] {
      got += p.read();
      return got.size() >= 2 * kMsm4.size();
    }, 5);
    EXPECT_EQ(got, kMsm4 + kMsm4Next);
    c.Enable = false;
    c.Change();
    EXPECT_FALSE(Registered(c));
    EXPECT_FALSE(c.isOpened());
  }
}

TEST_F(ChannelTest, EachPresetSelectsItsOwnMessages) {
  const std::string range = NovatelFrame(140, 2438, 1000, RangeCmpBody({{0, 0, 5}}));
  const std::string ephemeris = NovatelFrame(41, 2438, 5000, RawEphemBody(GpsCounts(5)));
  const std::string all = kMsm4 + kMsm7 + range + ephemeris + kGga;
  struct Case {
    const char* name;
    GNSSMessage_Filter filter;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"RTCM3", GNSS_Filter_Preset::RTCM3(4, 1.0, 5.0, 60.0), kMsm4},
      {"RTCM3 MSM7", GNSS_Filter_Preset::RTCM3(7, 1.0, 5.0, 60.0), kMsm7},
      {"DWX", GNSS_Filter_Preset::DWX(1.0, 5.0), range + ephemeris},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    int port = 0;
    const int peer = Keep(UdpSocket(port));
    Channel& c = Make(1);
    c.Enable = true;
    c.connectionType = Channel::UDP_Client;
    c.Port = port;
    c.filter = k.filter;
    c.Change();
    Feed(all);
    std::string got;
    RunLoopUntil([&] {
      got += RecvDatagrams(peer);
      return got.size() >= k.expected.size();
    }, 5);
    EXPECT_TRUE(got == k.expected) << got.size() << " bytes, " << k.expected.size() << " expected";
    c.Enable = false;
    c.Change();
  }
}

TEST_F(ChannelTest, TheRawKindSendsChunksUnchangedAndPassesOnlyWholePrintableLinesToTheBoard) {
  Channel& c = RawChannel(Make(2), Channel::TCP_Server);
  const int a = Keep(ConnectTo(c.Port));
  const int b = Keep(ConnectTo(c.Port));
  ASSERT_TRUE(RunLoopUntil([&] { return c.tcpServer.connections.size() == 2; }));

  // Raw chunks go to every peer as they stand; decoded frames do not.
  const std::string chunk("\xAA\x44\x12 any bytes \x00\x01\xFF", 17);
  module.RawPublisher.Publish(chunk);
  Feed(kMsm4);
  std::string gotA, gotB;
  RunLoopUntil([&] {
    gotA += ReadAll(a);
    gotB += ReadAll(b);
    return gotA.size() >= chunk.size() && gotB.size() >= chunk.size();
  }, 5);
  EXPECT_EQ(gotA, chunk);
  EXPECT_EQ(gotB, chunk);

  LogCapture log;
  // "%d%s" stays as typed; a line with a control byte, a bare line end and
  // an unfinished line never reach the board. Peer b's half line does not
  // join peer a's.
  WriteSome(a, "log com1 gpgga %d%s ontime 1\r\nunlog\x01 all\r\n\r\nsaveconf");
  WriteSome(b, "ig\n");
  RunLoopUntil([&] { return log.Contains("unlog.") && log.Contains("Recv 3 Bytes"); }, 5);
  std::vector<std::string> reached;
  for (const std::string& body : log.Bodies()) {
    const std::string mark = "Board command before the board link exists, dropped: ";
    const size_t at = body.find(mark);
    if (at != std::string::npos) reached.push_back(body.substr(at + mark.size()));
  }
  std::sort(reached.begin(), reached.end());
  EXPECT_EQ(reached, (std::vector<std::string>{"ig\n", "log com1 gpgga %d%s ontime 1\n"}));
  EXPECT_FALSE(log.Contains("saveconfig"));
  EXPECT_TRUE(log.Contains("Command from peer to the board: log com1 gpgga %d%s ontime 1"));
  EXPECT_TRUE(log.Contains("control byte in \"unlog. all\""));

  // A line longer than a command can be is dropped whole, up to its end.
  WriteSome(a, std::string(3000, 'x') + "\nversion\n");
  RunLoopUntil([&] { return log.Contains("Command from peer to the board: version"); }, 5);
  EXPECT_TRUE(log.Contains("line longer than 1024 bytes"));
  EXPECT_FALSE(log.Contains("Command from peer to the board: xxx"));
}

// A UDP peer's datagrams that wait together (a burst, a flood) each stay one
// line for the board, and an empty datagram neither joins them nor closes
// the channel.
TEST_F(ChannelTest, DatagramsThatWaitTogetherStayOneLineEachForTheBoard) {
  int port = 0;
  const int peer = Keep(UdpSocket(port));
  Channel& c = Make(3);
  c.Enable = true;
  c.connectionType = Channel::UDP_Client;
  c.dataType = Channel::Raw_Stream;
  c.Port = port;
  c.Change();
  ASSERT_TRUE(c.isOpened());
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  ASSERT_EQ(getsockname(c.udpClient.fd, reinterpret_cast<sockaddr*>(&local), &length), 0);
  LogCapture log;
  // All sent before the loop reads any of them.
  for (const std::string& datagram : {std::string("version"), std::string(), std::string("log com1 gpgga"),
                                      std::string("unlog")})
    ASSERT_EQ(sendto(peer, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&local), length),
              static_cast<ssize_t>(datagram.size()));
  ASSERT_TRUE(RunLoopUntil([&] { return log.Contains("Command from peer to the board: unlog"); }, 5));
  std::vector<std::string> reached;
  for (const std::string& body : log.Bodies()) {
    const std::string mark = "Command from peer to the board: ";
    const size_t at = body.find(mark);
    if (at != std::string::npos) reached.push_back(body.substr(at + mark.size()));
  }
  EXPECT_EQ(reached, (std::vector<std::string>{"version\n", "log com1 gpgga\n", "unlog\n"}));
  EXPECT_TRUE(c.isOpened());
  EXPECT_TRUE(Registered(c));
  c.Enable = false;
  c.Change();
}

TEST_F(ChannelTest, InTheDecodedKindAPeersBytesAreCountedAndDropped) {
  Channel& c = Make(1);
  c.Enable = true;
  c.connectionType = Channel::TCP_Server;
  c.Port = FreePort();
  c.Change();
  const int a = Keep(ConnectTo(c.Port));
  LogCapture log;
  WriteSome(a, "log com1 gpgga\r\n");
  ASSERT_TRUE(RunLoopUntil([&] { return log.Contains("Recv 16 Bytes"); }, 5));
  EXPECT_FALSE(log.Contains("Board command"));
  EXPECT_FALSE(log.Contains("Command from peer"));
}

TEST_F(ChannelTest, AStalledPeerLosesWholeFramesWhileTheFastOneGetsEverything) {
  Channel& c = Make(4);
  c.Enable = true;
  c.connectionType = Channel::TCP_Server;
  c.dataType = Channel::Raw_Stream;
  c.Port = FreePort();
  c.Change();
  Keep(ConnectTo(c.Port, 4096));  // never read
  const int fast = Keep(ConnectTo(c.Port));
  ASSERT_TRUE(RunLoopUntil([&] { return c.tcpServer.connections.size() == 2; }));
  auto* slow = c.tcpServer.connections.front();

  LogCapture log;
  std::string sent, got;
  for (int i = 0; i < 150; ++i) {
    std::string frame(10000, static_cast<char>('A' + i % 26));
    frame.replace(0, 8, std::to_string(10000000 + i));
    sent += frame;
    module.RawPublisher.Publish(frame);
    Vandra::AsyncStream::IO::Get_Golbal_Epoll()->RunOnce(0);
    got += ReadAll(fast);
  }
  RunLoopUntil([&] {
    got += ReadAll(fast);
    return got.size() >= sent.size();
  }, 10);
  EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size();
  EXPECT_GT(slow->dropped_messages, 0u);
  // Whole frames go: what stays is at most the cap plus the frame begun.
  EXPECT_LE(slow->send_buffer.size(), 1000000u + 10000u);
  EXPECT_EQ(slow->dropped_bytes, slow->dropped_messages * 10000);
  EXPECT_TRUE(log.Contains("send queue full"));
  EXPECT_FALSE(log.Contains("messages dropped (0"));
}

TEST_F(ChannelTest, SwitchingFromServerToClientOpensTheClientThenClosesTheServerAndItsPeers) {
  Channel& c = Make(1);
  c.Enable = true;
  c.connectionType = Channel::TCP_Server;
  c.Port = FreePort();
  c.Change();
  const int peer = Keep(ConnectTo(c.Port));
  ASSERT_TRUE(RunLoopUntil([&] { return c.tcpServer.connections.size() == 1; }));

  TestListener listener;
  c.connectionType = Channel::TCP_Client;
  c.Port = listener.port();
  c.Change();
  EXPECT_FALSE(c.tcpServer.isOpened());
  Keep(AcceptWhen(listener, [&] { return c.tcpClient.connected; }));
  bool closed = false;
  RunLoopUntil([&] {
    ReadAll(peer, &closed);
    return closed;
  }, 5);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(c.isOpened());
}

TEST_F(ChannelTest, AnUnknownConnectionTypeOpensNothingButStillAsksForItsMessages) {
  Channel& c = Make(5);
  c.Enable = true;
  c.connectionType = static_cast<Channel::ConnectionType>(4);
  c.Change();
  EXPECT_TRUE(Registered(c));
  EXPECT_FALSE(c.tcpClient.isOpened() || c.tcpServer.isOpened() || c.udpClient.isOpened() || c.udpServer.isOpened());
  Feed(kMsm4);  // nowhere to go, and no harm
  Channel again(5, &module);
  again.Load();
  EXPECT_EQ(static_cast<int>(again.connectionType), 4);
}

TEST_F(ChannelTest, AClientChannelReconnectsWhenItsPeerGoesAwayAndSendsWhatCameMeanwhile) {
  TestListener listener;
  Channel& c = Make(1);
  c.Enable = true;
  c.Port = listener.port();
  c.tcpClient.reconnect_interval = 1;  // the first attempt after the drop may meet the closing socket
  c.Change();
  int first = AcceptWhen(listener, [&] { return c.tcpClient.connected; });
  ASSERT_GE(first, 0);
  ::close(first);
  Feed(kMsm4);
  int second = Keep(AcceptWhen(listener, [&] { return c.tcpClient.connected; }));
  ASSERT_GE(second, 0);
  std::string got;
  RunLoopUntil([&] {
    got += ReadAll(second);
    return got.size() >= kMsm4.size();
  }, 5);
  EXPECT_EQ(got, kMsm4);
}

// A peer that accepts and closes every connection: the channel asks it a
// few times in what stands for 30 s of a station, and the log tells the
// run once instead of a handful of lines a connection.
TEST_F(ChannelTest, AClientChannelWhosePeerAcceptsAndClosesIsAskedAFewTimesAndLoggedOnce) {
  LogCapture log;
  TestListener listener;
  Channel& c = Make(1);
  TenthOfTheWaits(c.tcpClient.backoff);
  c.Enable = true;
  c.Port = listener.port();
  c.Change();
  int accepted = 0;
  RunLoopUntil([&] {
    const int a = listener.TryAccept();
    if (a >= 0) {
      ++accepted;
      ::close(a);
    }
    return false;
  }, kBackoffWindow);
  EXPECT_GE(accepted, 3) << "it keeps asking";
  EXPECT_LE(accepted, kBackoffAttempts);
  EXPECT_EQ(FileLines(log, "[" + c.tcpClient.name + "]"), 1) << "the run's first line only";
  EXPECT_EQ(CountLines(log, "[" + c.tcpClient.name + "] closed by the peer; next attempt in"), 1);
}

// A client channel whose peer was away for what stands for 40 s of a
// station (4 s here, its waits a tenth) is back within its longest wait
// (0.5 s here, 5 s on a station) of the peer's return, however many
// attempts the peer refused meanwhile: the waits stop growing there. Waits
// that doubled on (to 6 s here, a minute on a station) left it seconds
// late.
TEST_F(ChannelTest, AClientChannelIsBackWithinItsLongestWaitOfItsPeersReturn) {
  auto listener = std::make_unique<TestListener>();
  Channel& c = Make(1);
  TenthOfTheWaits(c.tcpClient.backoff);
  c.tcpClient.backoff.random = [] { return 0.5; };
  c.Enable = true;
  c.Port = listener->port();
  c.Change();
  int peer = AcceptWhen(*listener, [&] { return c.tcpClient.connected; });
  ASSERT_GE(peer, 0);
  const double late = BackAfterAnOutage(listener, peer, 4.0, [&] { return c.tcpClient.connected; });
  Keep(peer);
  ASSERT_GE(late, 0) << "not back within 10 s";
  EXPECT_GE(c.tcpClient.backoff.failures(), 6) << "the peer refused it all along";
  EXPECT_LE(late, c.tcpClient.backoff.rule.longest + 0.5);  // a busy machine's lag
}

namespace {

// A UDP socket bound to `port` on loopback, or -1.
int UdpSocketOn(int port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_storage a{};
  const socklen_t len = MakeAddress("127.0.0.1", port, a);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// A client channel whose peer is away holds the frames that come meanwhile.
// When the peer is back it sends those at most 10 s old at that moment,
// oldest first and none missing, then the live frames; the older ones are
// dropped and told in one line. After three minutes away the first frame
// is 10 s old; after three seconds every held frame goes out. One frame
// comes each second of the test's clock, which stamps the queue; the clock
// stands still while the channel reconnects. The frame a UDP channel sends
// into the stopped peer's refusal is lost, as any datagram is; what it
// holds after that is not.
TEST_F(ChannelTest, AfterAnOutageAClientChannelSendsWhatIsAtMostTenSecondsOldThenTheLiveFrames) {
  for (const Channel::ConnectionType type : {Channel::TCP_Client, Channel::UDP_Client}) {
    SCOPED_TRACE(type == Channel::TCP_Client ? "TCP client" : "UDP client");
    LogCapture log;
    const int port = FreePort();
    std::unique_ptr<TestListener> listener;
    int peer = -1;
    Channel& c = Make(1);
    Vandra::AsyncStream::Network* socket = &c.tcpClient;
    if (type == Channel::UDP_Client) socket = &c.udpClient;
    ClockedFrames frames;
    socket->queue_clock = [&] { return frames.now; };
    TenthOfTheWaits(c.tcpClient.backoff);
    TenthOfTheWaits(c.udpClient.backoff);
    c.filter.clock = EveryUntimedMessagePasses();  // the test frames' epochs read 0
    c.Enable = true;
    c.connectionType = type;
    c.Port = port;
    auto connected = [&] { return type == Channel::TCP_Client ? c.tcpClient.connected : c.udpClient.connected; };
    // The peer comes (again) and is there once the channel is connected to it.
    auto start = [&] {
      if (type == Channel::TCP_Client) {
        listener.reset(new TestListener("127.0.0.1", port));
        ASSERT_TRUE(listener->ok());
        peer = AcceptWhen(*listener, connected, 30);
      } else {
        peer = UdpSocketOn(port);
        ASSERT_GE(peer, 0);
        ASSERT_TRUE(RunLoopUntil(connected, 30));
      }
      ASSERT_GE(peer, 0);
    };
    // The peer goes; the channel has seen it go.
    auto stop = [&] {
      ::close(peer);
      peer = -1;
      listener.reset();
      if (type == Channel::UDP_Client) Feed(NumberedFrame(9999));  // its refusal tells the channel
      ASSERT_TRUE(RunLoopUntil([&] { return !connected(); }, 10));
    };
    auto read = [&] { return type == Channel::TCP_Client ? ReadAll(peer) : RecvDatagrams(peer); };
    auto feed = [&](int n) { Feed(NumberedFrame(n)); };
    // What arrives until the frame numbered `last`.
    auto arrivals = [&](int last) {
      std::string got;
      RunLoopUntil([&] {
        got += read();
        const std::vector<int> numbers = FrameNumbers(got);
        return !numbers.empty() && numbers.back() == last;
      }, 10);
      return FrameNumbers(got);
    };

    c.Change();
    start();
    frames.Feed(3, feed);
    EXPECT_EQ(arrivals(2), (std::vector<int>{0, 1, 2}));
    for (const int outage : {180, 3}) {
      SCOPED_TRACE(std::to_string(outage) + " s away");
      const OutageSeen seen = frames.Outage(outage, stop, start, feed, arrivals);
      EXPECT_EQ(seen.got, frames.Current(seen.first, seen.back));
      ASSERT_FALSE(seen.got.empty());
      if (outage > 10) {
        EXPECT_EQ(frames.Age(seen.got.front(), seen.back), 10) << "the oldest frame sent after the outage";
        EXPECT_EQ(seen.got.front() - seen.first, 170);
        EXPECT_EQ(CountLines(log, "[" + socket->name + "] sending again after an outage: 170 held messages of " +
                                      "4250 bytes, 11.0 to 180.0 s old, dropped as older than 10 s"),
                  1);
      } else {
        EXPECT_EQ(seen.got.front(), seen.first) << "nothing dropped";
        EXPECT_EQ(frames.Age(seen.got.front(), seen.back), 3);
      }
    }
    EXPECT_EQ(CountLines(log, "sending again after an outage"), 1) << "the short outage drops nothing";
    ::close(peer);
    c.Enable = false;
    c.Change();
  }
}
