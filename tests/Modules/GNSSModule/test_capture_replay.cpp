// Real captures played through the board simulator, as they stand, into
// the module on its pty: every checked frame of a capture comes out as one
// published message of its type, and the store holds the capture's last
// values. Runs in the sandbox: the captures' ZDA sentences are years old,
// and the clock rule must meet only the stand-in of "date".

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BoardSimulator.h"
#include "CaptureCounts.h"
#include "GNSS_Module.h"
#include "GNSS_Module_GNSSIO.h"
#include "LogCapture.h"
#include "TempConfigFile.h"
#include "TestSupport.h"
#include "Vandra_AsyncStream_IO.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

using Counts = std::map<std::string, int>;

// The capture from STATION_TESTDATA, or the copy bundled with the simulator.
std::string CapturePath(const std::string& relative) {
  std::string path = TestDataPath(relative);
  if (!path.empty()) return path;
  const char* top = std::getenv("STATION_SOURCE_DIR");
  const std::string bundled =
      std::string(top ? top : ".") + "/tools/board_simulator/data/" + relative.substr(relative.rfind('/') + 1);
  return ReadFileBytes(bundled).empty() ? "" : bundled;
}

const CaptureCount& Measured(const std::vector<CaptureCount>& table, const std::string& file) {
  for (const CaptureCount& c : table)
    if (file == c.file) return c;
  ADD_FAILURE() << "no measured counts for " << file;
  return table.front();
}

class CaptureReplay : public ::testing::Test {
 protected:
  // Starts the board with its scheduled logs held back, so that only the
  // played captures reach the module, and waits until the module has
  // negotiated and the board has answered every command.
  void Start() {
    board.reset(new BoardSimulator());
    ASSERT_TRUE(board->ok()) << board->error();
    board->Control("logs off");
    module.OwnFilter.want(GNSS_Message_Type(GNSS_Message_Type::Novatel, 174, "psrdop", GNSS_Message_Type::ABBinary),
                          1.0);
    module.MessagePublisher.Subscribe([this](GNSS_Message* m) { ++seen[m->messageType.toString()]; });
    module.Init_Uart(board->port(), 2, 921600);
    ASSERT_TRUE(Vandra::AsyncStream::RunUntil(
        [&] {
          if (!module.GNSS_Init_Done || module.gnssIO->GetRecvPortStat() != GNSSIO::PortCommand) return false;
          if (!module.gnssIO->commandQueue.empty()) return false;
          int replies = 0;
          for (const std::string& line : log.Bodies()) replies += line.find("Recv Respond") != std::string::npos;
          return replies == static_cast<int>(board->Commands().size()) - board->Count("log COM2 version");
        },
        20));
  }

  // Plays one capture and runs until `total` more messages were published
  // and the board has nothing of it left to send; returns the messages of
  // this capture by type.
  Counts Play(const std::string& path, int total) {
    const Counts before = seen;
    auto published = [&] {
      int n = 0;
      for (const auto& s : seen) n += s.second - (before.count(s.first) ? before.at(s.first) : 0);
      return n;
    };
    board->Control("play " + path);
    Vandra::AsyncStream::RunUntil([&] { return published() >= total; }, 60);
    EXPECT_EQ(board->Status().find("playing"), std::string::npos);
    Vandra::AsyncStream::RunUntil([] { return false; }, 0.2);  // anything beyond what is counted
    Counts out;
    for (const auto& s : seen) {
      const int n = s.second - (before.count(s.first) ? before.at(s.first) : 0);
      if (n != 0) out[s.first] = n;
    }
    return out;
  }

  using GNSSIO = GNSS_Module::GNSSIO;
  LogCapture log;
  std::unique_ptr<BoardSimulator> board;
  TempConfigFile config;
  GNSS_Module module;
  Counts seen;
};

}  // namespace

TEST_F(CaptureReplay, EveryFrameOfRealCapturesIsPublishedAsItsType) {
  Start();
  if (HasFatalFailure()) return;

  // Binary logs: the two typed kinds, the known ones published as framed,
  // and logs the station has no name for.
  const std::string oemv = CapturePath("rtklib/oemv_200911218.gps");
  ASSERT_FALSE(oemv.empty());
  const CaptureCount& oemvCount = Measured(NovatelCaptureCounts(), "rtklib/oemv_200911218.gps");
  const Counts oemvWant = {{"RANGECMP.B", oemvCount.perKind.at(140)}, {"RAWEPHEM.B", oemvCount.perKind.at(41)},
                           {"GLOEPHEMERIS.B", oemvCount.perKind.at(723)}, {"BESTPOS.B", oemvCount.perKind.at(42)},
                           {"", oemvCount.perKind.at(48) + oemvCount.perKind.at(83) + oemvCount.perKind.at(287)}};
  EXPECT_EQ(Play(oemv, static_cast<int>(oemvCount.frames)), oemvWant);
  // Measured apart from the station's framers: the satellites of its 25
  // ephemerides and the time of its last range log (23:07:45 GPST).
  std::vector<int> prns;
  for (const auto& e : module.RAWEPHEM_Map) prns.push_back(e.first);
  EXPECT_EQ(prns, (std::vector<int>{3, 6, 7, 8, 11, 13, 16, 19, 22}));
  EXPECT_EQ(module.RANGECMP.week, 1562);
  EXPECT_EQ(module.RANGECMP.milliseconds, 515265000);

  // RTCM 3: observations, ephemerides and station messages.
  const std::string gmsd = CapturePath("rtklib/GMSD7_20121014.rtcm3");
  ASSERT_FALSE(gmsd.empty());
  const CaptureCount& gmsdCount = Measured(Rtcm3CaptureCounts(), "rtklib/GMSD7_20121014.rtcm3");
  Counts gmsdWant;
  for (int n : {1077, 1087, 1117, 1127, 1019, 1020, 1033, 1007, 1008})
    gmsdWant["RTCM" + std::to_string(n) + ".B"] = gmsdCount.perKind.at(n);
  EXPECT_EQ(Play(gmsd, static_cast<int>(gmsdCount.frames)), gmsdWant);
  // Its 15 GPS and 16 GLONASS ephemerides, one per satellite.
  std::vector<int> gps, glonass;
  for (const auto& e : module.RTCM1019_Map) gps.push_back(e.first);
  for (const auto& e : module.RTCM1020_Map) glonass.push_back(e.first);
  EXPECT_EQ(gps, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 28, 29, 30, 31, 32}));
  EXPECT_EQ(glonass, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));

  // A noisy capture: typed command echoes, ASCII replies, a frame with a
  // bad CRC, a terminal escape sequence.
  const std::string noisy = TestDataPath("gavlab-novatel/test2_rcvr1.dat");
  if (!noisy.empty()) {
    const CaptureCount& count = Measured(NovatelCaptureCounts(), "gavlab-novatel/test2_rcvr1.dat");
    const Counts want = {{"RANGECMP.B", count.perKind.at(140)}, {"BESTXYZ.B", count.perKind.at(241)},
                         {"", count.perKind.at(7)}};
    EXPECT_EQ(Play(noisy, static_cast<int>(count.frames)), want);
    // The last BESTXYZA record of the maker's own conversion of this file.
    EXPECT_NEAR(module.BESTXYZ.X, 423322.0058, 1e-4);
    EXPECT_NEAR(module.BESTXYZ.Y, -5361647.3012, 1e-4);
    EXPECT_NEAR(module.BESTXYZ.Z, 3417282.2910, 1e-4);
  }

  // NMEA of four constellations, talker GN: GGA, ZDA, RMC, GSA and GSV are
  // typed whatever the talker; GLL, VTG, GST and GBS are published as framed.
  const std::string nmea = TestDataPath("gpsd/ublox-zed-f9p-nmea.log");
  if (!nmea.empty()) {
    const Counts want = {{"GPGGA", 29}, {"GPZDA", 29}, {"GPRMC", 29}, {"GPGSA", 116}, {"GPGSV", 4 * 174},
                         {"", 4 * 29}};
    EXPECT_EQ(Play(nmea, 29 * 7 + 116 + 4 * 174), want);
    const std::string text = ReadFileBytes(nmea);
    const size_t last = text.rfind("$GNGGA");
    EXPECT_EQ(module.GGA.raw, text.substr(last, text.find('\n', last) + 1 - last));
    // Its dates are of 2019: kept, but never taken for the present.
    EXPECT_EQ(module.ZDA.Year, 2019);
    EXPECT_FALSE(log.Contains("dt1 - dt2"));
  }
}
