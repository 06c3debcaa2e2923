// A board that goes away from its port and comes back on it, as a
// USB-serial board re-enumerates after a reset or a cable is plugged back:
// the board simulator on the port's path (a link under the sandbox's system
// root, the station's "/dev/ttyS3") ends, its pty's other end closing under
// the station, and a new one starts on the same path. The whole data road
// runs on it: five data channels, five NTRIP uploads into the station's
// caster and their clients, the MQTT platform and five recording channels.
// Every one of them must carry the new board's observation epochs within
// seconds, the new board must be set up as at a start, and the log must say
// it once when the port went and once when a board answers again.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "BoardSimulator.h"
#include "DataRoad.h"
#include "FileTestSupport.h"
#include "GNSS_FrameDispatch.h"
#include "GNSS_Module_GNSSIO.h"
#include "LogCapture.h"
#include "LogCount.h"
#include "LoopbackTools.h"
#include "MosquittoBroker.h"
#include "NetPeer.h"
#include "ReferenceDecoders.h"
#include "SandboxRoot.h"
#include "TempConfigFile.h"
#include "Vandra_AsyncStream_Signal.h"
#include "Vandra_TimePoint.h"
#include "Vandra_Utilities_Calc.h"
#include "Vandra_Utilities_Dir.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

constexpr int64_t kWeekMs = 604800000;

// GPS time of week in ms of a binary log's time stamp (GPS time counted
// from 1970 without leap seconds, so its week starts 315964800 s in).
int64_t TowOf(const Vandra::TimePoint& t) { return ((t.Timestamp_MS() - 315964800000LL) % kWeekMs + kWeekMs) % kWeekMs; }

// Whether time of week `b` comes after `a`, within half a week.
bool After(int64_t b, int64_t a) {
  const int64_t d = ((b - a) % kWeekMs + kWeekMs) % kWeekMs;
  return d > 0 && d < kWeekMs / 2;
}

// One output as its reader gets it: the observation epoch (a GPS MSM or a
// compressed range log) it carried last, framed by the station's own
// framers, and when it first carried one of the new board's.
struct Output {
  explicit Output(std::string what) : name(std::move(what)) {}

  void Feed(const std::string& bytes) {
    if (bytes.empty()) return;
    struct Sink {
      std::optional<int64_t>& last;
      void operator()(GNSS_RTCM3Message& f) const {
        int32_t epoch = 0;
        bool more = false;
        const int number = (static_cast<unsigned char>(f.raw[3]) << 4) | (static_cast<unsigned char>(f.raw[4]) >> 4);
        if (number >= 1071 && number <= 1077 && GNSS_RTCM3Message::MsmHeader(f.raw, epoch, more)) last = epoch;
      }
      void operator()(GNSS_NovatelMessage& f) const {
        if (f.messageType.name == "RANGECMP") last = TowOf(f.time);
      }
      void operator()(GNSS_NMEAMessage&) const {}
      void operator()(GNSS_CMRMessage&) const {}
      void operator()(GNSS_VersionMessage&) const {}
      void operator()(GNSS_CommandAcceptedMessage&) const {}
    };
    frames.add(bytes.data(), bytes.size(), GNSS_FrameDispatch::AllData, Sink{last});
  }

  std::string name;
  GNSS_FrameDispatch frames;
  std::optional<int64_t> last;
  double newAfter = -1;  // seconds from the new board's start to its first epoch here
};

// The RTCM 3 bytes a type-3 platform point carries (one hex line of
// mosquitto_sub); "" for other points.
std::string CarriedFrame(const std::string& hex) {
  std::string payload;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) payload += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  if (payload.size() < 5 || payload[0] != 3) return "";
  const size_t n = static_cast<uint8_t>(payload[1]) * 256u + static_cast<uint8_t>(payload[2]);
  if (payload.size() < 5 + n) return "";
  return payload.substr(5 + n);
}

// The lines "log ..." a board was told, but the version request.
std::multiset<std::string> LogsTold(const std::vector<std::string>& commands) {
  std::multiset<std::string> out;
  for (const std::string& c : commands)
    if (c.rfind("log COM2 ", 0) == 0 && c != "log COM2 version") out.insert(c);
  return out;
}

class BoardBackOnPort : public SandboxRootTest {};

}  // namespace

TEST_F(BoardBackOnPort, EveryOutputCarriesTheNewBoardsEpochsWithinSeconds) {
  ASSERT_NO_FATAL_FAILURE(SandboxRootTest::SetUp());
  for (const char* program : {"mosquitto", "mosquitto_sub"})
    if (FindProgram(program).empty()) GTEST_SKIP() << program << " not installed";
  Vandra::AsyncStream::Signal::Block();
  LoopTicker ticker;
  TempConfigFile config;
  GNSS_Message_Type::Init();
  LogCapture log;

  // The board's own sky from one capture, at the present: both boards'
  // epochs are the wall clock's, so the new one's come after the old one's.
  const std::string port = At("/dev/ttyS3");
  const std::string capture = SourcePath("tools/board_simulator/data/oemv_200911218.gps");
  const std::vector<std::string> boardArgs = {"--link", port, "--capture", capture, "--period-scale", "1"};
  auto board = std::make_unique<BoardSimulator>(boardArgs);
  ASSERT_TRUE(board->ok()) << board->error();

  MosquittoBroker broker;
  ASSERT_TRUE(broker.ok()) << broker.Log();
  DataRoadPeers peers;
  for (int& p : peers.channelPorts) p = FreePort();
  TestListener tcpClientPeer;  // channel 2 connects here
  ASSERT_TRUE(tcpClientPeer.ok());
  peers.channelPorts[1] = tcpClientPeer.port();
  int udpClientPeer = 0, udpServerPeer = 0;
  const int udpClientFd = UdpSocket(udpClientPeer);  // channel 4 sends here
  const int udpServerFd = UdpSocket(udpServerPeer);  // and this one asks channel 3
  peers.channelPorts[3] = udpClientPeer;
  peers.casterPort = FreePort();
  peers.mqttPort = broker.port();
  peers.mqttUser = broker.user();
  peers.mqttPassword = broker.password();
  DataRoad road(peers, port);

  // The module's last observation epoch: the old board's, once it is gone.
  std::optional<int64_t> seen;
  road.module.MessagePublisher.Subscribe([&](GNSS_Message* m) {
    if (m->messageType.type == GNSS_Message_Type::Novatel && m->messageType.name == "RANGECMP") seen = TowOf(m->time);
  });

  // The readers.
  std::vector<std::unique_ptr<Output>> outputs;
  auto make = [&](const std::string& name) {
    outputs.emplace_back(new Output(name));
    return outputs.back().get();
  };
  Output* channel[5];
  for (int i = 0; i < 5; ++i) channel[i] = make("channel " + std::to_string(i + 1));
  Output* caster[5];
  for (int i = 0; i < 5; ++i) caster[i] = make("caster mount " + RoadUploads()[i].mount);
  Output* record[5];
  for (int i = 0; i < 5; ++i) record[i] = make("recording channel " + std::to_string(i + 1));
  Output* platform = make("MQTT platform");
  int channelFd[5] = {-1, -1, -1, -1, -1};
  int casterFd[5] = {-1, -1, -1, -1, -1};
  std::map<std::string, size_t> recordRead;  // bytes of each recorded file fed so far
  double lastRecordScan = 0;
  bool udpHeard = false;
  sockaddr_storage udpServerAddr{};
  const socklen_t udpServerLen = MakeAddress("127.0.0.1", peers.channelPorts[2], udpServerAddr);
  auto readAll = [&] {
    for (int i : {0, 4}) {
      if (channelFd[i] < 0) channelFd[i] = ConnectLoopback(peers.channelPorts[i]);
      if (channelFd[i] >= 0) channel[i]->Feed(ReadAll(channelFd[i]));
    }
    if (channelFd[1] < 0) channelFd[1] = tcpClientPeer.TryAccept();
    if (channelFd[1] >= 0) channel[1]->Feed(ReadAll(channelFd[1]));
    // The UDP server sends to whoever spoke last: speak until it answers.
    const std::string datagrams = RecvDatagrams(udpServerFd);
    udpHeard = udpHeard || !datagrams.empty();
    if (!udpHeard) sendto(udpServerFd, "hello\n", 6, 0, reinterpret_cast<sockaddr*>(&udpServerAddr), udpServerLen);
    channel[2]->Feed(datagrams);
    channel[3]->Feed(RecvDatagrams(udpClientFd));
    for (int i = 0; i < 5; ++i) {
      if (casterFd[i] < 0 && road.uploads[i]->client.logined) {
        casterFd[i] = ConnectLoopback(peers.casterPort);
        WriteSome(casterFd[i], "GET /" + RoadUploads()[i].mount + " HTTP/1.0\r\nAuthorization: Basic " +
                                   Vandra::Utilities_Calc::Base64_Encode("station:pw") + "\r\n\r\n");
      }
      if (casterFd[i] >= 0) caster[i]->Feed(ReadAll(casterFd[i]));
    }
    if (Vandra::SteadySeconds() - lastRecordScan < 0.5) return;
    lastRecordScan = Vandra::SteadySeconds();
    for (int i = 0; i < 5; ++i) {
      std::vector<std::string> files = Vandra::Utilities_Dir::ListDirFile(road.records[i]->Path);
      std::sort(files.begin(), files.end());
      for (const std::string& f : files) {
        const std::string bytes = ReadFileBytes(f);
        size_t& done = recordRead[f];
        if (bytes.size() > done) record[i]->Feed(bytes.substr(done));
        done = std::max(done, bytes.size());
      }
    }
  };

  // The old board serves every output.
  auto missing = [&](const std::function<bool(const Output&)>& has) {
    std::string names;
    for (const auto& o : outputs)
      if (o.get() != platform && !has(*o)) names += " " + o->name;
    return names;
  };
  const bool served = RunLoopUntil(
      [&] {
        readAll();
        return missing([](const Output& o) { return o.last.has_value(); }).empty();
      },
      120);
  ASSERT_TRUE(served) << "no epoch of the first board on:" << missing([](const Output& o) { return o.last.has_value(); });
  const std::multiset<std::string> firstLogs = LogsTold(board->Commands());
  ASSERT_FALSE(firstLogs.empty());

  // The board goes: its end of the pty closes and its link goes with it.
  board.reset();
  ASSERT_TRUE(RunLoopUntil([&] { return log.Contains("Board port " + port + " hung up or failed"); }, 10)) << [&] {
    std::string lines;
    for (const std::string& b : log.Bodies())
      if (b.find("[GNSS") == 0 || b.find("[Warning]") == 0) lines += b;
    return lines.size() > 6000 ? lines.substr(lines.size() - 6000) : lines;
  }();
  ASSERT_TRUE(seen.has_value());
  const int64_t cutoff = *seen;
  RunLoopUntil([] { return false; }, 1.0);  // away for a moment, as a board re-enumerating

  // A new one on the same path.
  board = std::make_unique<BoardSimulator>(boardArgs);
  ASSERT_TRUE(board->ok()) << board->error();
  const double start = Vandra::SteadySeconds();
  auto platformSub = broker.Subscribe("$dp", 20);
  ASSERT_NE(platformSub, nullptr) << broker.Log();
  auto isNew = [cutoff](const Output& o) { return o.last && After(*o.last, cutoff); };
  const bool back = RunLoopUntil(
      [&] {
        readAll();
        const double now = Vandra::SteadySeconds() - start;
        if (platform->newAfter < 0 && platformSub->Finished()) {
          std::string out = platformSub->Output();
          for (size_t lf = out.find('\n'); lf != std::string::npos; lf = out.find('\n')) {
            platform->Feed(CarriedFrame(out.substr(0, lf)));
            out.erase(0, lf + 1);
          }
          // What the platform had queued of the old board's may fill a
          // busy machine's first batch: listen again until a new one comes.
          if (isNew(*platform))
            platform->newAfter = now;
          else
            platformSub = broker.Subscribe("$dp", 20);
          if (platformSub == nullptr) return true;
        }
        for (auto& o : outputs)
          if (o.get() != platform && o->newAfter < 0 && isNew(*o)) o->newAfter = now;
        return missing(isNew).empty() && platform->newAfter >= 0;
      },
      60);
  ASSERT_TRUE(back) << "no epoch of the new board on:" << missing(isNew)
                    << (platform->newAfter < 0 ? " MQTT platform" : "");
  for (const auto& o : outputs) {
    std::cout << "new board's epochs on " << o->name << " after " << o->newAfter << " s\n";
    EXPECT_TRUE(isNew(*o)) << o->name;
    // Safety net for a busy machine; the road takes a few seconds.
    EXPECT_LT(o->newAfter, 30) << o->name;
  }

  // Set up as at a start: every log of the first board's, once.
  ASSERT_TRUE(RunLoopUntil([&] { return road.module.gnssIO->commandQueue.empty(); }, 30));
  EXPECT_EQ(LogsTold(board->Commands()), firstLogs);
  EXPECT_GE(board->Count("unlogall COM2"), 1);
  EXPECT_EQ(board->Count("unlockout gps"), 1);
  // Said once each way.
  EXPECT_EQ(CountLines(log, "Board port " + port + " hung up or failed"), 1);
  EXPECT_EQ(CountLines(log, "Board port " + port + " back: a board answers after "), 1);
  EXPECT_EQ(CountLines(log, "串口状态 == 初始化"), 1);  // the first board's start alone

  ASSERT_TRUE(road.Stop());
  for (int fd : {udpClientFd, udpServerFd}) ::close(fd);
  for (int fd : channelFd)
    if (fd >= 0) ::close(fd);
  for (int fd : casterFd)
    if (fd >= 0) ::close(fd);
}
