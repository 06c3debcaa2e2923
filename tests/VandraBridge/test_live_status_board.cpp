// The status writers after one tick of a real board link: the board
// simulator answers, the receiver module negotiates its logs and decodes
// what the simulator sends, and the writers' records are checked against
// the frames that came over the port.

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BoardSimulator.h"
#include "GNSS_Module.h"
#include "NetPeer.h"
#include "TempConfigFile.h"
#include "VandraBridge.h"
#include "VandraBridge_LiveStatus.h"
#include "sharememory.h"
#include "shm.h"
#include "shm_accessors.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

TEST(LiveStatusBoard, OneTickCopiesWhatTheBoardSent) {
  Vandra::AsyncStream::Signal::Block();
  GNSS_Message_Type::Init();
  TempConfigFile config;
  LoopTicker ticker;
  BoardSimulator board({"--period-scale", "0.05"});
  ASSERT_TRUE(board.ok()) << board.error();
  GNSS_Module gnss;
  gnss.LinkTickSeconds = 0.05;
  gnss.Init_Uart(board.port(), 2, 921600);
  GNSSMessage_Filter dop;
  dop.want(GNSS_Message_Type(GNSS_Message_Type::Novatel, 174, "psrdop", GNSS_Message_Type::ABBinary), 1.0);
  gnss.AddFilter(&dop);

  // The frames as they came over the port, the latest of each kind.
  std::string gga, psrdop, m925;
  gnss.MessagePublisher.Subscribe([&](GNSS_Message* m) {
    std::string name = m->messageType.name;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "gpgga") gga = m->raw;
    if (name == "psrdop") psrdop = m->raw;
    if (name == "m925") m925 = m->raw;
  });
  ASSERT_TRUE(RunLoopUntil([&] { return !gga.empty() && !psrdop.empty() && !m925.empty() && gnss.RANGECMP.valid; },
                           30.0))
      << "the simulator sent GGA, PSRDOP, 925 and RANGECMP";

  std::unique_ptr<NmeaInfo> nmea(new NmeaInfo());
  shared_nmea = nmea.get();
  glo_gnss = &gnss;
  VandraBridge_GPGGA();
  VandraBridge_PSRDOP();
  VandraBridge_M925(gnss.M925.raw);
  VandraBridge_ObsData();
  glo_gnss = nullptr;
  shared_nmea = nullptr;

  // GGA: latitude and hemisphere fields of the sentence.
  const std::string sentence = gnss.GGA.raw;
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (true) {
    const std::size_t comma = sentence.find_first_of(",*", at);
    fields.push_back(sentence.substr(at, comma - at));
    if (comma == std::string::npos || sentence[comma] == '*') break;
    at = comma + 1;
  }
  ASSERT_GE(fields.size(), 10u) << sentence;
  EXPECT_DOUBLE_EQ(nmea->Gga.Latitude, std::strtod(fields[2].c_str(), nullptr));
  EXPECT_EQ(nmea->Gga.Latdir, fields[3] == "S" ? 'S' : 'N');
  EXPECT_DOUBLE_EQ(nmea->Gga.Longitude, std::strtod(fields[4].c_str(), nullptr));
  EXPECT_EQ(nmea->Gga.FixSatellite, std::atoi(fields[7].c_str()));

  // PSRDOP: the floats of the body, VDOP derived.
  const std::string& dopFrame = gnss.PSRDOP.raw;
  float pdop = 0, hdop = 0;
  std::memcpy(&pdop, dopFrame.data() + 28 + 4, 4);
  std::memcpy(&hdop, dopFrame.data() + 28 + 8, 4);
  EXPECT_EQ(nmea->PSRDOP.Pdop, pdop);
  EXPECT_EQ(nmea->PSRDOP.Hdop, hdop);
  EXPECT_NEAR(nmea->PSRDOP.Vdop, std::sqrt(pdop * pdop - hdop * hdop), 1e-4);

  // Satellite block: count and entries of the 925 body.
  const std::string& sat = gnss.M925.raw;
  const std::size_t body = 28, headerLength = static_cast<uint8_t>(sat[body]);
  const int count = static_cast<uint8_t>(sat[body + 1]);
  ASSERT_GT(count, 0);
  EXPECT_EQ(nmea->M925.Header.UsedSatNum, count > 64 ? 64 : count);
  const std::size_t entry = 4 + 8;  // two band groups
  for (int i = 0; i < count && i < 64; ++i) {
    const char* e = sat.data() + body + headerLength + entry * static_cast<std::size_t>(i);
    EXPECT_EQ(nmea->M925.Sat[i].Prn, static_cast<uint8_t>(e[0])) << i;
    EXPECT_EQ(nmea->M925.Sat[i].Sig1[1], static_cast<uint8_t>(e[5])) << i;
    const auto found = gnss.RANGECMP.Satellites.find(nmea->M925.Sat[i].Prn);
    const bool valid = found != gnss.RANGECMP.Satellites.end() && found->second.Channels[0].Valid;
    EXPECT_EQ(nmea->ObsData.Pseudorange[i], valid ? found->second.Channels[0].Pseudorange : 0.0) << i;
  }
  gnss.deleteFilter(&dop);
}

}  // namespace
