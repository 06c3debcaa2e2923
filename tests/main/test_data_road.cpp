// The whole data road at once, fed by the board simulator on a pty: five
// data channels, five NTRIP uploads (four to the station's own caster, one
// to an outside caster), clients of the caster, the MQTT platform and five
// recording channels pushing to an FTP server. Each consumer must receive
// whole frames of what the board sent, in order, exactly those its filter
// wants; independent decoders (gpsd's gpsdecode, RTKLIB's convbin and
// str2str) read them back, and the observation epochs in each stream are as
// far apart as that consumer asked (counted in the stream's own time, not
// the wall clock's).

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BoardSimulator.h"
#include "DataRoad.h"
#include "FileTestSupport.h"
#include "FileTree.h"
#include "FtpTestServer.h"
#include "LoopTestSupport.h"
#include "LoopbackTools.h"
#include "MosquittoBroker.h"
#include "NetPeer.h"
#include "PeerProgram.h"
#include "ReferenceDecoders.h"
#include "ScriptPeer.h"
#include "TempConfigFile.h"
#include "TestSupport.h"
#include "Vandra_Sysroot.h"
#include "Vandra_Utilities_Calc.h"
#include "Vandra_Utilities_Dir.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

int RtcmNumber(const std::string& frame) {
  return (static_cast<unsigned char>(frame[3]) << 4) | (static_cast<unsigned char>(frame[4]) >> 4);
}

bool IsRtcm(const std::string& frame) { return !frame.empty() && static_cast<unsigned char>(frame[0]) == 0xD3; }

// A frame that marks an observation epoch: a GPS MSM (the other systems
// count their time otherwise) or the compressed range log.
bool Observation(const GNSS_Message& m) {
  if (IsRtcm(m.raw)) {
    const int n = RtcmNumber(m.raw);
    return n >= 1071 && n <= 1077;
  }
  return m.messageType.name == "RANGECMP";
}

// What one consumer must get: the frames its own filter passes, mirrored
// on a copy of that filter from the module's messages.
struct Mirror {
  GNSSMessage_Filter filter;
  std::vector<std::string> frames;
  std::vector<bool> marks;  // frames[i] marks an observation epoch
  std::set<Vandra::TimePoint> epochs;
  std::string joined;

  void Take(const GNSS_Message& m) {
    if (!filter.check(m)) return;
    frames.push_back(m.raw);
    marks.push_back(Observation(m));
    if (marks.back()) epochs.insert(m.time);
    joined += m.raw;
  }
};

// The frames of `mirror` that `got` holds whole, when `got` is one piece of
// the mirrored stream; `found` false otherwise.
std::vector<std::string> Covered(const Mirror& mirror, const std::string& got, bool& found) {
  std::vector<std::string> out;
  const size_t at = mirror.joined.find(got);
  found = !got.empty() && at != std::string::npos;
  if (!found) return out;
  size_t pos = 0;
  for (const std::string& f : mirror.frames) {
    if (pos >= at && pos + f.size() <= at + got.size()) out.push_back(f);
    pos += f.size();
  }
  return out;
}

// How many whole observation epochs `got` holds, when it is one piece of the
// mirrored stream; 0 otherwise. An epoch is whole once the next one has
// begun: until then its last messages (the one that tells a decoder the
// epoch is complete) may still be on their way, and convbin drops it.
size_t EpochsHeld(const Mirror& mirror, const std::string& got) {
  const size_t at = got.empty() ? std::string::npos : mirror.joined.find(got);
  if (at == std::string::npos) return 0;
  size_t pos = 0, held = 0;
  for (size_t i = 0; i < mirror.frames.size(); ++i) {
    if (mirror.marks[i] && pos >= at && pos + mirror.frames[i].size() <= at + got.size()) ++held;
    pos += mirror.frames[i].size();
  }
  return held > 0 ? held - 1 : 0;
}

// The observation epochs (UTC seconds of their GPST key) convbin finds in
// an RTCM 3 or binary-log stream.
std::vector<time_t> ConvbinEpochs(const std::string& path, const std::string& format) {
  std::vector<std::string> argv = {FindProgram("convbin"), "-r", format};
  if (format == "rtcm3") {
    const time_t now = std::time(nullptr);
    char date[16], clock[16];
    std::strftime(date, sizeof date, "%Y/%m/%d", std::gmtime(&now));
    std::strftime(clock, sizeof clock, "%H:%M:%S", std::gmtime(&now));
    argv.insert(argv.end(), {"-tr", date, clock});
  }
  argv.insert(argv.end(), {"-v", "3.04", "-o", path + ".obs", path});
  std::vector<time_t> epochs;
  if (RunProgram(argv) != 0) return epochs;
  for (const auto& e : RinexObs::Read(path + ".obs").epochs) {
    std::tm t{};
    if (sscanf(e.first.c_str(), "%d %d %d %d %d %d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
               &t.tm_sec) != 6)
      continue;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    epochs.push_back(timegm(&t));
  }
  return epochs;
}

// The board's observation epochs (convbin's keys, as ConvbinEpochs).
using Epochs = std::set<time_t>;

// Consecutive epochs of a consumer asking for one every `interval` seconds
// are that far apart, unless the board itself sent none on that grid in
// between: the simulator's replay pauses between its passes over the
// capture, and a stream that spans the pause holds a longer step.
void ExpectSteps(const std::vector<time_t>& epochs, time_t interval, const Epochs& board) {
  for (size_t i = 1; i < epochs.size(); ++i) {
    const time_t from = epochs[i - 1], to = epochs[i];
    EXPECT_GE(to - from, interval) << "epoch " << i;
    if (to - from == interval) continue;
    for (auto t = board.upper_bound(from); t != board.end() && *t < to; ++t)
      EXPECT_NE((*t - from) % interval, 0) << "epoch " << i << ": the board's epoch " << *t << " was left out";
  }
}

// One consumer's stream checked against its mirror: whole frames of the
// board's stream in order, gpsdecode reading the same RTCM 3 messages, and
// at least `minEpochs` observation epochs `interval` seconds apart.
void CheckStream(const std::string& name, const std::string& got, const Mirror& mirror, double interval,
                 const std::string& folder, const Epochs& board, size_t minEpochs = 3) {
  SCOPED_TRACE(name);
  bool found = false;
  const std::vector<std::string> covered = Covered(mirror, got, found);
  ASSERT_TRUE(found) << got.size() << " bytes received are not one piece of the " << mirror.joined.size()
                     << " bytes its filter passed";
  const std::string path = folder + "/" + name + ".bin";
  WriteFileBytes(path, got);
  const bool rtcm = IsRtcm(covered.front());
  if (rtcm) {
    std::vector<int> want;
    for (const std::string& f : covered) want.push_back(RtcmNumber(f));
    EXPECT_EQ(GpsdecodeRtcm3Types(path), want);
  }
  const std::vector<time_t> epochs = ConvbinEpochs(path, rtcm ? "rtcm3" : "nov");
  ASSERT_GE(epochs.size(), minEpochs);
  ExpectSteps(epochs, static_cast<time_t>(interval), board);
}

// A caster client of our own: the request, then the stream.
int CasterClient(int port, const std::string& mount) {
  const int fd = ConnectLoopback(port);
  const std::string request = "GET /" + mount + " HTTP/1.0\r\nAuthorization: Basic " +
                              Vandra::Utilities_Calc::Base64_Encode("station:pw") + "\r\n\r\n";
  WriteSome(fd, request);
  return fd;
}

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The RTCM 3 bytes a type-3 platform point carries; "" for other points.
std::string CarriedFrame(const std::string& payload) {
  if (payload.size() < 5 || payload[0] != 3) return "";
  const size_t n = static_cast<uint8_t>(payload[1]) * 256u + static_cast<uint8_t>(payload[2]);
  if (payload.size() < 5 + n) return "";
  return payload.substr(5 + n);
}

}  // namespace

TEST(DataRoad, EveryConsumerGetsWholeFramesOfTheBoardAtTheRateItAskedFor) {
  for (const char* program : {"str2str", "convbin", "gpsdecode", "mosquitto", "mosquitto_sub"})
    if (FindProgram(program).empty()) GTEST_SKIP() << program << " not installed (rtklib, gpsd-clients, mosquitto)";
  Vandra::AsyncStream::Signal::Block();
  LoopTicker ticker;
  TempDir dir("data-road");
  TempConfigFile config;
  Vandra::Sysroot() = dir.file("root");
  GNSS_Message_Type::Init();

  // The peers.
  FtpTestServer ftp;
  ASSERT_TRUE(ftp.ok()) << ftp.Diagnostics();
  MosquittoBroker broker;
  ASSERT_TRUE(broker.ok()) << broker.Log();
  auto platformSub = broker.Subscribe("$dp", 40);
  ASSERT_NE(platformSub, nullptr) << broker.Log();
  ScriptPeer outsideCaster({"/usr/bin/python3", SourcePath("tests/support/peers/ntrip_caster_peer.py"),
                            dir.file("outside.bin"), dir.file("outside-request.txt")},
                           dir.file("outside-errors.txt"));
  ASSERT_NE(outsideCaster.port(), 0) << ReadFileBytes(dir.file("outside-errors.txt"));

  int udpClientPeer = 0, udpServerPeer = 0;
  const int udpClientFd = UdpSocket(udpClientPeer);  // channel 4 sends here
  const int udpServerFd = UdpSocket(udpServerPeer);  // and this one asks channel 3
  DataRoadPeers peers = DataRoadPeers::Free(udpClientPeer, broker, ftp);
  peers.lastUploadPort = outsideCaster.port();
  PeerProgram tcpClientPeer({FindProgram("str2str"), "-in", "tcpsvr://:" + std::to_string(peers.channelPorts[1]),
                             "-out", "file://" + dir.file("channel2.str2str")});

  BoardSimulator board({"--period-scale", "1"});
  ASSERT_TRUE(board.ok()) << board.error();
  DataRoad road(peers, board.port());

  // The mirrors, fed before any consumer sees a message.
  std::vector<Mirror> channelWant(5), uploadWant(5);
  Mirror rtcm;  // everything RTCM 3: what the platform carries
  rtcm.filter.enable = false;
  const auto channelTable = RoadChannels();
  const auto uploadTable = RoadUploads();
  for (int i = 0; i < 5; ++i) {
    channelWant[i].filter = channelTable[i].filter;
    uploadWant[i].filter = uploadTable[i].filter;
  }
  std::string raw;
  road.module.RawPublisher.Subscribe([&](const std::string& chunk) { raw += chunk; });
  road.module.MessagePublisher.Subscribe([&](GNSS_Message* m) {
    for (Mirror& w : channelWant) w.Take(*m);
    for (Mirror& w : uploadWant) w.Take(*m);
    if (m->messageType.type == GNSS_Message_Type::RTCM3) rtcm.Take(*m);
  });

  // Readers of the servers and the caster: str2str on channel 1 and on two
  // mount points, our own sockets on the others.
  PeerProgram rawReader({FindProgram("str2str"), "-in",
                         "tcpcli://127.0.0.1:" + std::to_string(peers.channelPorts[0]), "-out",
                         "file://" + dir.file("channel1.str2str")});
  // A caster client asks once its mount point is online (before, it would
  // read the source table and ask again only 10 s later).
  ASSERT_TRUE(Vandra::AsyncStream::RunUntil(
      [&] { return road.uploads[0]->client.logined && road.uploads[1]->client.logined; }, 30));
  std::vector<std::unique_ptr<PeerProgram>> casterReaders;
  for (int i : {0, 1})
    casterReaders.emplace_back(new PeerProgram(
        {FindProgram("str2str"), "-in",
         "ntrip://station:pw@127.0.0.1:" + std::to_string(peers.casterPort) + "/" + uploadTable[i].mount, "-out",
         "file://" + dir.file("caster" + std::to_string(i + 1) + ".str2str")}));
  int channel5 = -1;
  int casterClient[5] = {-1, -1, -1, -1, -1};
  std::string got5, gotUdp3, gotUdp4, gotCaster[5];
  sockaddr_storage udpServerAddr{};
  const socklen_t udpServerLen = MakeAddress("127.0.0.1", peers.channelPorts[2], udpServerAddr);
  auto readOurs = [&] {
    if (channel5 < 0) channel5 = ConnectLoopback(peers.channelPorts[4]);
    if (channel5 >= 0) got5 += ReadAll(channel5);
    // The UDP server sends to whoever spoke last; speak until it answers.
    if (gotUdp3.empty())
      sendto(udpServerFd, "hello\n", 6, 0, reinterpret_cast<sockaddr*>(&udpServerAddr), udpServerLen);
    gotUdp3 += RecvDatagrams(udpServerFd);
    gotUdp4 += RecvDatagrams(udpClientFd);
    for (int i : {2, 3}) {
      if (casterClient[i] < 0 && road.uploads[i]->client.logined)
        casterClient[i] = CasterClient(peers.casterPort, uploadTable[i].mount);
      if (casterClient[i] >= 0) gotCaster[i] += ReadAll(casterClient[i]);
    }
  };

  // Enough epochs at the slowest rate asked for everywhere, three files
  // closed per recording channel, and the platform's points read. The
  // files go to the FTP server once nothing more can be added to them: the
  // stop of the road below pushes the last ones.
  size_t fewest = 0;
  const bool enough = RunLoopUntil(
      [&] {
        readOurs();
        platformSub->Finished();
        fewest = SIZE_MAX;
        for (const Mirror& w : channelWant) fewest = std::min(fewest, w.epochs.size());
        for (const Mirror& w : uploadWant) fewest = std::min(fewest, w.epochs.size());
        bool done = fewest >= 5 && platformSub->Finished();
        for (int i = 0; i < 5; ++i) done = done && road.closes[i] >= 3;
        return done;
      },
      300);
  // Every reader holds the epochs its check looks for (the readers lag
  // behind the road on a busy machine); then they close their files whole.
  const auto caster = [&](int i) {
    return i < 2 ? ReadFileBytes(dir.file("caster" + std::to_string(i + 1) + ".str2str"))
                 : gotCaster[i].size() > 12 ? gotCaster[i].substr(12) : std::string();
  };
  std::string lagging;
  const bool caughtUp = enough && RunLoopUntil(
      [&] {
        readOurs();
        const std::pair<std::string, size_t> held[] = {
            {"channel1", FileSize(dir.file("channel1.str2str")) > 1000 ? 3 : 0},
            {"channel2", EpochsHeld(channelWant[1], ReadFileBytes(dir.file("channel2.str2str")))},
            {"channel3", EpochsHeld(channelWant[2], gotUdp3)},
            {"channel4", EpochsHeld(channelWant[3], gotUdp4)},
            {"channel5", EpochsHeld(channelWant[4], got5)},
            {"caster1", EpochsHeld(uploadWant[0], caster(0))},
            {"caster2", EpochsHeld(uploadWant[1], caster(1))},
            {"caster3", EpochsHeld(uploadWant[2], caster(2))},
            {"caster4", EpochsHeld(uploadWant[3], caster(3))},
            {"outside", EpochsHeld(uploadWant[4], ReadFileBytes(dir.file("outside.bin")))},
        };
        lagging.clear();
        for (const auto& h : held)
          if (h.second < 3) lagging += " " + h.first + ":" + std::to_string(h.second);
        return lagging.empty();
      },
      300);
  ASSERT_TRUE(road.Stop());
  rawReader.Stop();
  tcpClientPeer.Stop();
  for (auto& r : casterReaders) r->Stop();
  std::string state = "frames/epochs per filter:";
  for (const auto* mirrors : {&channelWant, &uploadWant})
    for (const Mirror& w : *mirrors) state += " " + std::to_string(w.frames.size()) + "/" + std::to_string(w.epochs.size());
  state += "; platform read " + std::to_string(platformSub->Finished()) + "; closes:";
  for (int i = 0; i < 5; ++i) state += " " + std::to_string(road.closes[i]);
  ASSERT_TRUE(enough) << state;
  ASSERT_TRUE(caughtUp) << "readers with fewer than 3 epochs:" << lagging;

  // The raw channel: the board's bytes unchanged, from the moment str2str joined.
  const std::string rawGot = ReadFileBytes(dir.file("channel1.str2str"));
  ASSERT_GT(rawGot.size(), 1000u);
  EXPECT_NE(raw.find(rawGot), std::string::npos) << rawGot.size() << " bytes not found in the board stream";
  const std::vector<time_t> rawEpochs = ConvbinEpochs(dir.file("channel1.str2str"), "nov");
  EXPECT_GE(rawEpochs.size(), 3u);
  WriteFileBytes(dir.file("board.bin"), raw);
  const std::vector<time_t> sent = ConvbinEpochs(dir.file("board.bin"), "nov");
  const Epochs boardEpochs(sent.begin(), sent.end());

  // The decoded channels.
  CheckStream("channel2", ReadFileBytes(dir.file("channel2.str2str")), channelWant[1], channelTable[1].epochInterval,
              dir.path(), boardEpochs);
  CheckStream("channel3", gotUdp3, channelWant[2], channelTable[2].epochInterval, dir.path(), boardEpochs);
  CheckStream("channel4", gotUdp4, channelWant[3], channelTable[3].epochInterval, dir.path(), boardEpochs);
  CheckStream("channel5", got5, channelWant[4], channelTable[4].epochInterval, dir.path(), boardEpochs);

  // The uploads, through the station's caster and the outside one. Our own
  // clients' streams begin with the caster's answer.
  for (int i : {0, 1})
    CheckStream("caster" + std::to_string(i + 1),
                ReadFileBytes(dir.file("caster" + std::to_string(i + 1) + ".str2str")), uploadWant[i],
                uploadTable[i].epochInterval, dir.path(), boardEpochs);
  for (int i : {2, 3}) {
    ASSERT_EQ(gotCaster[i].rfind("ICY 200 OK\r\n", 0), 0u) << gotCaster[i].substr(0, 40);
    CheckStream("caster" + std::to_string(i + 1), gotCaster[i].substr(12), uploadWant[i], uploadTable[i].epochInterval,
                dir.path(), boardEpochs);
  }
  EXPECT_EQ(ReadFileBytes(dir.file("outside-request.txt")).find("BROKEN"), std::string::npos);
  CheckStream("outside", ReadFileBytes(dir.file("outside.bin")), uploadWant[4], uploadTable[4].epochInterval,
              dir.path(), boardEpochs);

  // The platform: each type-3 point carries the next RTCM 3 frame.
  ASSERT_EQ(platformSub->ExitCode(), 0) << platformSub->Output();
  std::string carried;
  std::vector<int> carriedTypes;
  std::string out = platformSub->Output();
  for (size_t lf = out.find('\n'); lf != std::string::npos; lf = out.find('\n')) {
    const std::string frame = CarriedFrame(FromHex(out.substr(0, lf)));
    out.erase(0, lf + 1);
    if (frame.empty()) continue;
    carried += frame;
    carriedTypes.push_back(RtcmNumber(frame));
  }
  ASSERT_GT(carriedTypes.size(), 20u);
  EXPECT_NE(rtcm.joined.find(carried), std::string::npos);
  WriteFileBytes(dir.file("platform.rtcm3"), carried);
  EXPECT_EQ(GpsdecodeRtcm3Types(dir.file("platform.rtcm3")), carriedTypes);

  // The recording channels: the server holds every file recorded, whole,
  // at one epoch a second.
  EXPECT_EQ(road.pushAlerts.load(), 0);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE("recording channel " + std::to_string(i + 1));
    std::map<std::string, std::string> local;
    for (const std::string& p : Vandra::Utilities_Dir::ListDirFile(road.records[i]->Path))
      local[p.substr(p.find_last_of('/') + 1)] = p;
    std::map<std::string, std::string> remote;
    for (const std::string& r : Vandra::Utilities_Dir::ListDirFile(ftp.file("rec" + std::to_string(i + 1))))
      remote[r.substr(r.find_last_of('/') + 1)] = r;
    ASSERT_EQ(remote.size(), local.size());
    for (const auto& r : remote) {
      ASSERT_EQ(local.count(r.first), 1u) << r.second;
      EXPECT_EQ(ReadFileBytes(r.second), ReadFileBytes(local[r.first])) << r.second;
    }
    std::string recorded;
    for (const auto& f : local) recorded += ReadFileBytes(f.second);
    WriteFileBytes(dir.file("recorded.rtcm3"), recorded);
    EXPECT_FALSE(GpsdecodeRtcm3Types(dir.file("recorded.rtcm3")).empty());
    const std::vector<time_t> epochs = ConvbinEpochs(dir.file("recorded.rtcm3"), "rtcm3");
    ASSERT_GE(epochs.size(), 3u);
    ExpectSteps(epochs, 1, boardEpochs);
  }
  for (int fd : {channel5, udpClientFd, udpServerFd, casterClient[2], casterClient[3]})
    if (fd >= 0) ::close(fd);
  Vandra::Sysroot().clear();
}
