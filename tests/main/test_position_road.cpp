// Positions from what the running station records and sends, computed as a
// user computes them: the board simulator replays a real capture at its own
// time of week (ten times as fast), the station records RINEX 3.04 on
// one channel and uploads RTCM 3 to its own caster; RTKLIB's rnx2rtkp
// with its default systems (GPS and GLONASS) solves the recorded files,
// str2str reads the caster and convbin converts the stream, and every
// position is RTKLIB's solution of the capture itself and lies within a few
// metres of where the capture was made (its receiver's own position logs,
// or the position derived for it beside the bundled capture).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "BoardSimulator.h"
#include "CapturePositions.h"
#include "DataRecord.h"
#include "FilterClock.h"
#include "FileTestSupport.h"
#include "FileTree.h"
#include "GNSSFrames.h"
#include "GNSS_Filter_Preset.h"
#include "GNSS_Module.h"
#include "LoopTestSupport.h"
#include "LoopbackTools.h"
#include "NetPeer.h"
#include "NtripCaster.h"
#include "NtripServer.h"
#include "PeerProgram.h"
#include "ReferenceDecoders.h"
#include "TempConfigFile.h"
#include "TestSupport.h"
#include "Vandra_Sysroot.h"
#include "Vandra_Utilities_Dir.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

std::string Bundled(const std::string& name) { return SourcePath("tools/board_simulator/data/" + name); }

// ECEF metres to WGS 84 latitude, longitude (degrees) and height above the
// ellipsoid.
std::vector<double> Geodetic(const std::vector<double>& xyz) {
  const double a = 6378137.0, e2 = 6.69437999014e-3;
  const double p = std::hypot(xyz[0], xyz[1]);
  double lat = std::atan2(xyz[2], p * (1 - e2)), h = 0;
  for (int i = 0; i < 10; ++i) {
    const double n = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
    h = p / std::cos(lat) - n;
    lat = std::atan2(xyz[2], p * (1 - e2 * n / (n + h)));
  }
  return {lat * 180 / M_PI, std::atan2(xyz[1], xyz[0]) * 180 / M_PI, h};
}

// The position written beside a capture (ECEF X Y Z).
std::vector<double> WrittenPosition(const std::string& capture) {
  std::ifstream in(capture + ".position");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<double> xyz(3);
    std::istringstream(line) >> xyz[0] >> xyz[1] >> xyz[2];
    return xyz;
  }
  return {};
}

class PositionRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"str2str", "convbin", "rnx2rtkp"})
      if (FindProgram(program).empty()) GTEST_SKIP() << program << " not installed (Debian package rtklib)";
    Vandra::AsyncStream::Signal::Block();
    Vandra::Sysroot() = dir.file("root");
    GNSS_Message_Type::Init();
  }
  void TearDown() override { Vandra::Sysroot().clear(); }

  LoopTicker ticker;
  TempDir dir{"position-road"};
  TempConfigFile config;
};

// The stream without its MSM epochs that lack one of the MSM the stream
// carries: the board's first epochs come out while the station is still
// turning its logs on one by one (a reader that joined that early gets an
// epoch of GPS alone), and a reader that falls behind loses whole messages.
// Such an epoch solves without GLONASS, some metres from the capture's own
// solution of it. `dropped` counts them.
std::string WholeMsmEpochs(const std::string& stream, std::size_t& dropped) {
  auto isMsm = [](int number) { return number >= 1071 && number <= 1137; };
  const std::vector<GNSS_RTCM3Message> frames = FrameAll<GNSS_RTCM3Message>(stream);
  std::set<int> carried;
  for (const GNSS_RTCM3Message& m : frames) {
    const int number = static_cast<int>(GNSS_RTCM3Message::getbitu(m.raw, 24, 12));
    if (isMsm(number)) carried.insert(number);
  }
  std::string whole, epoch;
  std::set<int> inEpoch;
  dropped = 0;
  for (const GNSS_RTCM3Message& m : frames) {
    const int number = static_cast<int>(GNSS_RTCM3Message::getbitu(m.raw, 24, 12));
    if (!isMsm(number)) {
      whole += m.raw;
      continue;
    }
    epoch += m.raw;
    inEpoch.insert(number);
    if (GNSS_RTCM3Message::getbitu(m.raw, 78, 1) != 0) continue;  // more of the epoch follows
    if (inEpoch == carried)
      whole += epoch;
    else
      ++dropped;
    epoch.clear();
    inEpoch.clear();
  }
  return whole;
}

}  // namespace

// Three passes of the binary capture (46 s each, a week apart) recorded in
// RINEX 3.04: each pass's observation file, solved by rnx2rtkp with its
// default systems (GPS and GLONASS) and the navigation files the channel
// wrote, gives RTKLIB's solution of the capture itself, epoch by epoch;
// the header's approximate position is the capture's own; the navigation
// files hold the capture's GLONASS satellites and nothing for the systems
// it lacks.
TEST_F(PositionRoad, TheStationsOwnRinexFilesGiveTheCapturesPosition) {
  const std::string capture = Bundled("oemv_200911218.gps");
  const std::vector<double> known = FirstBestposEcef(ReadFileBytes(capture));
  ASSERT_EQ(known.size(), 3u);
  const Positions original = NovatelPositions(capture, dir.path(), "original");
  ASSERT_EQ(original.size(), 46u);
  BoardSimulator board({"--capture", capture, "--capture-time", "--period-scale", "0.1"});
  ASSERT_TRUE(board.ok()) << board.error();
  const BoardPaceFor boardPace(0.1);
  GNSS_Module module;
  module.LinkTickSeconds = 0.2;
  module.Init_Uart(board.port(), 2, 921600);
  T820Pro_DataRecord channel(1, &module);
  ASSERT_EQ(channel.Init("", 0, 0, 0), 0);
  channel.fileType = DataRecord::RINEX;
  channel.rinexVersion = RinexConvert::RINEX_3_04;
  channel.filter = GNSSMessage_Filter::Prase(Vandra::JSON::Parse(
      "{\"list\":[{\"ID\":\"RANGECMP.B\",\"interval\":1},{\"ID\":\"RAWEPHEM.B\",\"interval\":10},"
      "{\"ID\":\"GLORAWEPHEM.B\",\"interval\":10},{\"ID\":\"GALEPHEMERIS.B\",\"interval\":10},"
      "{\"ID\":\"BD2RAWEPHEM.B\",\"interval\":10},{\"ID\":\"QZSSRAWEPHEM.B\",\"interval\":10},"
      "{\"ID\":\"BESTXYZ.B\",\"interval\":1}]}"));
  int closed = 0;
  channel.FilesClosed_Callback = [&](const std::vector<std::string>&, Vandra::TimePoint) { ++closed; };
  channel.FTPPut.Enable = true;  // the closed sets are told, not pushed
  channel.Enable = true;
  ASSERT_EQ(channel.Change(), 0);

  std::set<long long> weeks;
  module.MessagePublisher.Subscribe([&](GNSS_Message* m) {
    if (m->messageType.name == "RANGECMP") weeks.insert(m->time.Timestamp() / 604800);
  });
  const bool enough = RunLoopUntil([&] { return weeks.size() >= 4; }, 120);
  channel.Enable = false;
  channel.Change();
  ASSERT_TRUE(enough) << "passes seen: " << weeks.size();
  EXPECT_GE(closed, 3);

  std::vector<std::string> observations, navigation;
  for (const std::string& path : Vandra::Utilities_Dir::ListDirFile(channel.Path)) {
    const char kind = path.back();
    // No file for a system without an ephemeris, not an empty one per set.
    if (kind == 'L' || kind == 'C' || kind == 'J') ADD_FAILURE() << path << ": no such record was sent";
    if (FileSize(path) == 0) continue;
    if (kind == 'O') observations.push_back(path);
    if (kind == 'N' || kind == 'G') navigation.push_back(path);
    if (kind != 'G') continue;
    std::set<std::string> slots;
    for (const std::string& line : SplitLines(ReadFileBytes(path), "\n"))
      if (line.size() > 3 && line[0] == 'R') slots.insert(line.substr(0, 3));
    const std::set<std::string> captured = {"R13", "R14", "R15", "R17", "R23"};
    for (const std::string& slot : slots) EXPECT_EQ(captured.count(slot), 1u) << path << " " << slot;
  }
  ASSERT_GE(observations.size(), 3u);
  int solvedFiles = 0;
  for (const std::string& obs : observations) {
    SCOPED_TRACE(obs);
    const RinexObs read = RinexObs::Read(obs);
    if (read.epochs.size() < 10) continue;  // the first and the last pass may be cut
    const std::vector<double> approx = ApproxPosition(obs);
    ASSERT_EQ(approx.size(), 3u);
    EXPECT_LT(Distance(approx, known), 2.0) << "the capture's own position, not " << approx[0] << " " << approx[1]
                                            << " " << approx[2];
    const Positions positions = SinglePointPositions(obs, navigation, dir.path(), "station");
    EXPECT_GE(positions.size() + 2, read.epochs.size());
    size_t matched = 0;
    EXPECT_LT(LargestDifferenceWeeksApart(positions, original, matched), 10.0);
    EXPECT_EQ(matched, positions.size());
    for (const auto& p : positions) EXPECT_LT(Distance(p.second, known), 15.0) << p.first;
    solvedFiles += positions.empty() ? 0 : 1;
  }
  // On a busy machine the board skips the epochs whose moment it missed.
  EXPECT_GE(solvedFiles, 1);
}

// Two minutes of the RTCM 3 capture through an upload to the station's own
// caster, the station set up as a base where the capture was made:
// str2str's copy of the mount point, converted by convbin, gives the
// capture's position, its reference station message the same, and every
// message carries the capture's one station id.
TEST_F(PositionRoad, TheCastersRtcmStreamGivesTheCapturesPosition) {
  const std::string capture = Bundled("GMSD7_20121014.rtcm3");
  const std::vector<double> known = WrittenPosition(capture);
  ASSERT_EQ(known.size(), 3u);
  BoardSimulator board({"--capture", capture, "--capture-time", "--period-scale", "0.1"});
  ASSERT_TRUE(board.ok()) << board.error();
  const BoardPaceFor boardPace(0.1);
  GNSS_Module module;
  module.LinkTickSeconds = 0.2;
  module.Init_Uart(board.port(), 2, 921600);
  // As an installer sets it up: the board fixed on the antenna's mark, so
  // that it sends a reference station message.
  const std::vector<double> mark = Geodetic(known);
  module.station.SetStation(mark[0], mark[1], mark[2]);
  const int casterPort = FreePort();
  NtripCaster caster;
  caster.Init();
  caster.Enable = true;
  caster.Port = casterPort;
  caster.Username = "station";
  caster.Password = "pw";
  caster.Change();
  NtripServer upload(1, &module);
  upload.Init();
  upload.Enable = true;
  upload.Host = "127.0.0.1";
  upload.Port = casterPort;
  upload.ntripVersion = NtripVersion_2;
  upload.MountPoint = "POSITION";
  upload.Username = "station";
  upload.Password = "pw";
  upload.filter = GNSS_Filter_Preset::RTCM3(4, 1.0, 5.0, 5.0);
  upload.Change();

  int epochs = 0;
  std::string lastEpoch;  // the last GPS MSM frame the board sent
  module.MessagePublisher.Subscribe([&](GNSS_Message* m) {
    if (m->messageType.name != "RTCM1074") return;
    ++epochs;
    lastEpoch = m->raw;
  });
  const std::string copy = dir.file("caster.rtcm3");
  std::unique_ptr<PeerProgram> reader;
  int epochsBeforeReader = 0;
  // Two hundred epochs after the reader started: on a busy machine it joins
  // late, the board skips the epochs whose moment it missed, and a reader
  // that falls behind loses parts of epochs.
  const bool enough = RunLoopUntil(
      [&] {
        if (!reader && upload.client.logined) {
          reader.reset(new PeerProgram({FindProgram("str2str"), "-in",
                                        "ntrip://station:pw@127.0.0.1:" + std::to_string(casterPort) + "/POSITION",
                                        "-out", "file://" + copy}));
          epochsBeforeReader = epochs;
        }
        return reader && epochs - epochsBeforeReader >= 200;
      },
      120);
  // What is on its way arrives: the last frame sent reaches the copy, or
  // a second passes (a reader that fell behind may have lost it).
  const std::string last = lastEpoch;
  RunLoopUntil([&] { return !last.empty() && ReadFileBytes(copy).find(last) != std::string::npos; }, 1.0);
  upload.Enable = false;
  upload.Change();
  caster.Enable = false;
  caster.Change();
  if (reader) reader->Stop();
  ASSERT_TRUE(enough) << "epochs: " << epochs;

  std::size_t partial = 0;
  const std::string stream = WholeMsmEpochs(ReadFileBytes(copy), partial);
  std::printf("caster copy: %zu epochs that lost part of their MSM left out\n", partial);
  std::set<int> ids;
  for (const GNSS_RTCM3Message& m : FrameAll<GNSS_RTCM3Message>(stream)) {
    const int number = static_cast<int>(GNSS_RTCM3Message::getbitu(m.raw, 24, 12));
    if (number != 1019 && number != 1020) ids.insert(static_cast<int>(GNSS_RTCM3Message::getbitu(m.raw, 36, 12)));
  }
  EXPECT_EQ(ids, std::set<int>{611});

  // MSM carry the time of week only; the board's clock is within the week
  // before now, so half a week before now tells convbin the week.
  const auto positions = RtcmPositions(stream, static_cast<double>(std::time(nullptr)) - 302400, dir.path(), "caster");
  // Four GPS and two GLONASS satellites (rnx2rtkp's default systems):
  // single epochs scatter by tens of metres, so each is compared with the
  // capture's own solution of the same epoch (whole weeks earlier), which
  // MSM4's rounding of the ranges and the GLONASS orbits moved on by the
  // leap seconds since the capture move little.
  const auto original = RtcmPositions(GpsPartOfRtcm(ReadFileBytes(capture), true), 1350172800.0, dir.path(), "original");
  size_t matched = 0;
  EXPECT_LT(LargestDifferenceWeeksApart(positions, original, matched), 1.0);
  EXPECT_GE(matched, 30u) << positions.size() << " positions, " << original.size() << " of the capture; ours from "
                           << (positions.empty() ? "" : positions.begin()->first + " to " + positions.rbegin()->first);
  const std::string obs = dir.file("caster.obs");

  // convbin puts the reference station message's position in its header.
  const std::vector<double> approx = ApproxPosition(obs);
  ASSERT_EQ(approx.size(), 3u);
  EXPECT_LT(Distance(approx, known), 0.01);
}
