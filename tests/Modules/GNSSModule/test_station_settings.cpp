// Station, constellation and antenna settings: the exact board commands
// they queue, their sections of the configuration file, and the antenna
// table with its height relations. The link never ticks (the board is a
// silent pty), so every command waits in the queue for the test to read.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "GNSS_Module.h"
#include "GNSS_Module_GNSSIO.h"
#include "LogCapture.h"
#include "PtyPair.h"
#include "TempConfigFile.h"
#include "TestSupport.h"
#include "Vandra_JSON.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

const std::string kLeiar20Leim = "LEIAR20         LEIM";  // model and radome fields, blank-padded
const std::string kTestModel = "TEST-TEST-TEST  TEST";      // h0 0.1, L 0.2, h1 0.3

class StationSettings : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty.ok()); }

  // Builds and starts the module on a configuration file holding
  // `settings` (a JSON object, or nothing).
  void Start(const std::string& settings = "") {
    if (!settings.empty()) std::ofstream(config.path()) << settings;
    Vandra::Module_Config::Configs().erase(config.path());  // read the file again
    module.reset(new GNSS_Module);
    module->LinkTickSeconds = 1000;
    module->Init_Uart(pty.port, 2, 921600);
  }

  // The commands queued since the last call, without their line ends.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    for (const std::string& line : module->gnssIO->commandQueue) out.push_back(line.substr(0, line.size() - 2));
    module->gnssIO->commandQueue.clear();
    return out;
  }

  Vandra::JSON Section(const std::string& name) { return Vandra::JSON::Parse(ReadFileBytes(config.path()))[name]; }

  PtyPair pty;
  TempConfigFile config;
  std::unique_ptr<GNSS_Module> module;
};

const std::vector<std::string> kRover = {"set autotobase off", "fix none"};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

TEST_F(StationSettings, WithoutSettingsTheBoardIsARoverOnDefaultsAndTheDefaultsAreSaved) {
  Start();
  EXPECT_EQ(Take(), Join({{"unlockout gps", "unlockout bd2", "unlockout bd3", "unlockout glonass",
                           "unlockout galileo", "unlockout qzss", "ECUTOFF 0"},
                          {"baseantennamodel  20160201 0 0", "set antennaheight 0.0000"},
                          kRover}));
  const std::string file = ReadFileBytes(config.path());
  // Each section is written in its own key order.
  auto inOrder = [&file](const std::vector<std::string>& keys) {
    size_t at = 0;
    for (const std::string& k : keys) {
      const size_t next = file.find("\"" + k + "\"", at);
      if (next == std::string::npos) return false;
      at = next;
    }
    return true;
  };
  EXPECT_TRUE(inOrder({"Station", "mode", "latitude", "longitude", "altitude"}));
  EXPECT_TRUE(inOrder({"SatelliteSystemControl", "GPS_Enable", "BD2_Enable", "BD3_Enable", "Glonass_Enable",
                       "Galileo_Enable", "QZSS_Enable", "MaskAngle"}));
  EXPECT_TRUE(inOrder({"Antenna", "Name", "Bottom_Height_h0", "Circle_Length", "Bottom_Height_h1", "Real_Height",
                       "Tilt_Height", "Above_Ground_Height", "SN"}));
  EXPECT_EQ(Section("Station")["mode"].To<int>(), 1);
  EXPECT_EQ(Section("Station")["altitude"].To<double>(), 0.0);
  EXPECT_EQ(Section("SatelliteSystemControl")["QZSS_Enable"].To<bool>(), true);
  EXPECT_EQ(Section("Antenna")["SN"].To<std::string>(), "123456");
  EXPECT_EQ(module->antenna.CurrentAntennaType.Name, "");
}

TEST_F(StationSettings, StoredSettingsGoOutInStartUpOrder) {
  Start(R"({"Station": {"mode": 2, "latitude": 30.5, "longitude": 114.25, "altitude": 20.0},
            "SatelliteSystemControl": {"GPS_Enable": false, "BD2_Enable": true, "BD3_Enable": false,
                                       "Glonass_Enable": true, "Galileo_Enable": false, "QZSS_Enable": false,
                                       "MaskAngle": 91},
            "Antenna": {"Name": "LEIAR20         LEIM", "Bottom_Height_h0": 0, "Circle_Length": 0.0323,
                        "Bottom_Height_h1": 0, "Real_Height": 1.5, "Tilt_Height": 1.5, "Above_Ground_Height": 1.5,
                        "SN": "A-7"}})");
  // The antenna's own call of the station's Change comes before the station
  // section is loaded and sends nothing; the station's Init then does.
  EXPECT_EQ(Take(), (std::vector<std::string>{"lockout gps", "unlockout bd2", "lockout bd3", "unlockout glonass",
                                              "lockout galileo", "lockout qzss",
                                              "baseantennamodel LEIAR20*********LEIM 20160201 0 0",
                                              "set antennaheight 1.5000", "undulation user 0",
                                              "fix position 30.50000000 114.25000000 21.5000"}));
  EXPECT_EQ(module->antenna.SN, "A-7");
}

TEST_F(StationSettings, BaseAndRover) {
  Start();
  Take();
  ASSERT_TRUE(module->antenna.SetAntennaType(kLeiar20Leim, 0, 0.0323, 0));
  ASSERT_TRUE(module->antenna.Set_Real_Height(1.5));
  Take();
  LogCapture log;
  EXPECT_TRUE(module->station.SetStation(30.5, 114.25, 20.0));
  EXPECT_EQ(Take(), (std::vector<std::string>{"undulation user 0", "fix position 30.50000000 114.25000000 21.5000"}));
  EXPECT_TRUE(log.Contains("[Station] 设置为基准站手动坐标 SetStation(30.50000000, 114.25000000, 20.0000 + 1.5000)"));
  EXPECT_EQ(Section("Station")["mode"].To<int>(), 2);
  EXPECT_EQ(Section("Station")["longitude"].To<double>(), 114.25);

  // A rover keeps the stored position: back to base, the same one goes out.
  module->station.SetRover();
  EXPECT_EQ(Take(), kRover);
  EXPECT_EQ(Section("Station")["mode"].To<int>(), 1);
  EXPECT_EQ(Section("Station")["latitude"].To<double>(), 30.5);
  module->station.mode = GNSS_Module::Station_Config::Base;
  module->station.Change();
  EXPECT_EQ(Take(), (std::vector<std::string>{"undulation user 0", "fix position 30.50000000 114.25000000 21.5000"}));

  // Any other mode sends nothing.
  module->station.mode = 0;
  module->station.Change();
  EXPECT_TRUE(Take().empty());

  // Not a number: it would reach the board as "nan" and make the whole
  // settings file unreadable.
  module->station.mode = GNSS_Module::Station_Config::Base;
  const std::string before = ReadFileBytes(config.path());
  EXPECT_FALSE(module->station.SetStation(std::nan(""), 114.25, 20.0));
  EXPECT_FALSE(module->station.SetStation(30.5, 114.25, std::numeric_limits<double>::infinity()));
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(ReadFileBytes(config.path()), before);
  EXPECT_EQ(module->station.latitude, 30.5);
}

// A position nobody set reads 0° N 0° E: the board is never fixed there,
// whether the section, a caller or an antenna change asks for it.
TEST_F(StationSettings, WithoutAPositionTheStationIsARover) {
  const std::string constellations = R"("SatelliteSystemControl": {"MaskAngle": 91})";
  const std::vector<std::string> antenna = {"baseantennamodel  20160201 0 0", "set antennaheight 0.0000"};
  std::vector<std::string> sixUnlocked;
  for (const char* system : {"gps", "bd2", "bd3", "glonass", "galileo", "qzss"})
    sixUnlocked.push_back(std::string("unlockout ") + system);
  struct Case {
    const char* what;
    std::string station;
    std::vector<std::string> commands;
    int mode;
  };
  const Case cases[] = {
      {"no keys", R"({})", kRover, 1},
      {"a base at 0, 0 (saved by an older station)", R"({"mode": 2, "latitude": 0, "longitude": 0, "altitude": 0})",
       kRover, 1},
      {"a base at 0, 0 with a height", R"({"mode": 2, "latitude": 0.0, "longitude": 0.0, "altitude": 35})", kRover,
       1},
      {"a base on the equator", R"({"mode": 2, "latitude": 0, "longitude": 9.5, "altitude": 1})",
       {"undulation user 0", "fix position 0.00000000 9.50000000 1.0000"}, 2},
  };
  for (const Case& c : cases) {
    LogCapture log;
    Start("{" + constellations + R"(, "Station": )" + c.station + "}");
    EXPECT_EQ(Take(), Join({sixUnlocked, antenna, c.commands})) << c.what;
    EXPECT_EQ(module->station.mode, c.mode) << c.what;
    EXPECT_EQ(Section("Station")["mode"].To<int>(), c.mode) << c.what;
    EXPECT_EQ(log.Contains("no base position set, working as a rover"), c.mode == 1 && c.station != "{}") << c.what;
  }

  // A caller's base at 0, 0 is refused: nothing stored or sent.
  Start("{}");
  Take();
  LogCapture log;
  EXPECT_FALSE(module->station.SetStation(0, 0, 12.5));
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(module->station.mode, GNSS_Module::Station_Config::Rover);
  EXPECT_EQ(Section("Station")["altitude"].To<double>(), 0.0);
  EXPECT_TRUE(log.Contains("SetStation(0.000000, 0.000000, 12.500000) refused: no position given"));

  // An antenna change of a rover sends the antenna alone.
  ASSERT_TRUE(module->antenna.SetAntennaType(kTestModel, 0.1, 0.2, 0.3));
  ASSERT_TRUE(module->antenna.Set_Real_Height(1.6));
  module->antenna.Change();
  EXPECT_EQ(Take(), (std::vector<std::string>{"baseantennamodel TEST-TEST-TEST**TEST 20160201 0 0",
                                              "set antennaheight 1.6000"}));
}

// A setting queued anew replaces its earlier value still waiting for the
// board, so that a burst of changes reaches it once, with the last value;
// what was already written stays written.
TEST_F(StationSettings, ANewerSettingReplacesOneStillWaiting) {
  Start();
  Take();
  module->SendCommand("ECUTOFF 5");
  module->station.SetStation(30.5, 114.25, 20.0);
  module->SendCommand("log COM2 GPGGA ontime 1.00");
  module->station.SetRover();
  EXPECT_EQ(Take(), Join({{"ECUTOFF 5", "log COM2 GPGGA ontime 1.00"}, kRover}));

  // The antenna's steps of one change (model, height, the call that saves
  // them), each followed by the base's position.
  module->station.SetStation(30.5, 114.25, 20.0);
  ASSERT_TRUE(module->antenna.SetAntennaType(kTestModel, 0.1, 0.2, 0.3));
  ASSERT_TRUE(module->antenna.Set_Real_Height(1.6));
  module->antenna.Change();
  EXPECT_EQ(Take(), (std::vector<std::string>{"baseantennamodel TEST-TEST-TEST**TEST 20160201 0 0",
                                              "set antennaheight 1.6000", "undulation user 0",
                                              "fix position 30.50000000 114.25000000 21.6000"}));

  // Once a line is written it is no longer waiting: the next value follows it.
  module->station.SetStation(30.5, 114.25, 21.0);
  module->gnssIO->recvPortStat = GNSS_Module::GNSSIO::PortCommand;
  module->gnssIO->TimerExpireEvent(1);
  module->gnssIO->TimerExpireEvent(1);
  module->station.SetStation(30.5, 114.25, 22.0);
  EXPECT_EQ(Take(), (std::vector<std::string>{"undulation user 0", "fix position 30.50000000 114.25000000 23.6000"}));
}

TEST_F(StationSettings, ConstellationsAndElevationMask) {
  Start();
  Take();
  auto& s = module->satelliteSystem;
  struct Case {
    bool gps, bd2, bd3, glonass, galileo, qzss;
    int mask;
    std::vector<std::string> commands;
  };
  const std::vector<Case> cases = {
      {false, false, false, false, false, false, 90,
       {"lockout gps", "lockout bd2", "lockout bd3", "lockout glonass", "lockout galileo", "lockout qzss",
        "ECUTOFF 90"}},
      {true, false, true, false, true, false, 91,
       {"unlockout gps", "lockout bd2", "unlockout bd3", "lockout glonass", "unlockout galileo", "lockout qzss"}},
      {true, true, true, true, true, true, -5,
       {"unlockout gps", "unlockout bd2", "unlockout bd3", "unlockout glonass", "unlockout galileo",
        "unlockout qzss", "ECUTOFF -5"}},
  };
  for (const Case& c : cases) {
    s.GPS_Enable = c.gps, s.BD2_Enable = c.bd2, s.BD3_Enable = c.bd3;
    s.Glonass_Enable = c.glonass, s.Galileo_Enable = c.galileo, s.QZSS_Enable = c.qzss;
    s.MaskAngle = c.mask;
    s.Change();
    EXPECT_EQ(Take(), c.commands) << c.mask;
    EXPECT_EQ(Section("SatelliteSystemControl")["MaskAngle"].To<int>(), c.mask);
    EXPECT_EQ(Section("SatelliteSystemControl")["BD2_Enable"].To<bool>(), c.bd2);
  }
}

TEST_F(StationSettings, TheAntennaTable) {
  Start();
  const std::vector<AntennaType>& table = module->antenna.AntennaTypeList;
  ASSERT_EQ(table.size(), 697u);  // one entry per line, duplicates included
  for (const AntennaType& t : table) EXPECT_EQ(t.Name.size(), 20u) << t.Name;
  EXPECT_EQ(table.front().Name, kTestModel);
  EXPECT_EQ(table.front().Bottom_Height_h0, 0.1);
  EXPECT_EQ(table.front().Circle_Length, 0.2);
  EXPECT_EQ(table.front().Bottom_Height_h1, 0.3);
  EXPECT_EQ(table.back().Name, "WIEGPOT206-003  NONE");

  // One model, several radomes, each with its own dimensions.
  struct Case {
    std::string name;
    double h0, L, h1;
  };
  for (const Case& c : {Case{"LEIAR25.R3      NONE", 0, 0.1675, 0.0320}, Case{"LEIAR25.R3      LEIT", 0, 0, 0},
                        Case{"LEIAR25.R3      LEIM", 0, 0.1675, 0.0320}, Case{"LEIAR25.R3      SCIS", 0, 0, 0},
                        Case{"TRM59800.80     SCIS", 0.0350, 0.1905, 0.0865},
                        Case{"TRM41249.00     NONE", 0.0443, 0.0169, 0.0559},
                        Case{"STHG1S82D_T970A NONE", 0, 1.4545, 0.0205}}) {
    const AntennaType* t = module->antenna.Find(c.name);
    ASSERT_NE(t, nullptr) << c.name;
    EXPECT_EQ(t->Bottom_Height_h0, c.h0) << c.name;
    EXPECT_EQ(t->Circle_Length, c.L) << c.name;
    EXPECT_EQ(t->Bottom_Height_h1, c.h1) << c.name;
  }
  int trmr2 = 0;
  for (const AntennaType& t : table) trmr2 += t.Name == "TRMR2           NONE";
  EXPECT_EQ(trmr2, 2);
  EXPECT_EQ(module->antenna.Find("LEIAR25.R3"), nullptr);  // the name is the whole padded code
}

TEST_F(StationSettings, HeightRelations) {
  Start();
  GNSS_Antenna& a = module->antenna;
  ASSERT_TRUE(a.SetAntennaType(kTestModel, 0.1, 0.2, 0.3));
  struct Case {
    const char* set;
    double value;
    double real, tilt, above;
  };
  const double slant = std::sqrt(1.9 * 1.9 + 0.2 * 0.2);  // 1.9104973
  const std::vector<Case> cases = {
      {"real", 2.0, 2.0, slant, 1.6},
      {"above", 1.6, 2.0, slant, 1.6},
      {"tilt", slant, 2.0, slant, 1.6},
      {"tilt", 0.2, 0.1, 0.2, -0.3},  // the slant equals the radius: no vertical distance
      {"real", 0.1, 0.1, 0.2, -0.3},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.set) + " " + std::to_string(c.value);
    const bool ok = c.set == std::string("real")    ? a.Set_Real_Height(c.value)
                    : c.set == std::string("tilt") ? a.Set_Tilt_Height(c.value)
                                                    : a.Set_Above_Ground_Height(c.value);
    ASSERT_TRUE(ok) << what;
    EXPECT_NEAR(a.Real_Height, c.real, 1e-9) << what;
    EXPECT_NEAR(a.Tilt_Height, c.tilt, 1e-9) << what;
    EXPECT_NEAR(a.Above_Ground_Height, c.above, 1e-9) << what;
    EXPECT_NEAR(Section("Antenna")["Tilt_Height"].To<double>(), c.tilt, 1e-9) << what;
  }
  Take();
  // A slant shorter than the radius has no vertical distance; a value that
  // is not a number would reach the file as text no reader takes.
  LogCapture log;
  const std::string before = ReadFileBytes(config.path());
  EXPECT_FALSE(a.Set_Tilt_Height(0.19));
  EXPECT_FALSE(a.Set_Tilt_Height(-2.0));
  EXPECT_FALSE(a.Set_Real_Height(std::nan("")));
  EXPECT_FALSE(a.Set_Above_Ground_Height(std::numeric_limits<double>::infinity()));
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(ReadFileBytes(config.path()), before);
  EXPECT_NEAR(a.Real_Height, 0.1, 1e-9);

  // Changing the model does not recompute the heights.
  ASSERT_TRUE(a.SetAntennaType(kLeiar20Leim, 0, 0.0323, 0));
  EXPECT_NEAR(a.Above_Ground_Height, -0.3, 1e-9);
}

TEST_F(StationSettings, AntennaCommandsNameOnlyModelsOfTheTable) {
  Start();
  Take();
  GNSS_Antenna& a = module->antenna;
  ASSERT_TRUE(a.SetAntennaType(kLeiar20Leim, 0, 0.0323, 0));
  ASSERT_TRUE(a.Set_Real_Height(1.5));
  // The height queued with the model still waits: the new one replaces it;
  // a rover has no position to send again.
  EXPECT_EQ(Take(), (std::vector<std::string>{"baseantennamodel LEIAR20*********LEIM 20160201 0 0",
                                              "set antennaheight 1.5000"}));
  EXPECT_EQ(Section("Antenna")["Name"].To<std::string>(), kLeiar20Leim);
  EXPECT_EQ(Section("Antenna")["Real_Height"].To<double>(), 1.5);

  // A base's position follows every antenna change.
  module->station.SetStation(30.5, 114.25, 20.0);
  Take();
  ASSERT_TRUE(a.Set_Above_Ground_Height(2.0));
  EXPECT_EQ(Take(), (std::vector<std::string>{"baseantennamodel LEIAR20*********LEIM 20160201 0 0",
                                              "set antennaheight 2.0000", "undulation user 0",
                                              "fix position 30.50000000 114.25000000 22.0000"}));

  // A name the table lacks never reaches a board command.
  LogCapture log;
  for (const std::string& name : {std::string("LEIAR20 LEIM"), std::string("MY OWN ANTENNA"),
                                  kLeiar20Leim + "\r\nfreset"}) {
    EXPECT_FALSE(a.SetAntennaType(name, 0, 0, 0)) << name;
    AntennaType t;
    t.Name = name;
    EXPECT_FALSE(a.SetAntennaType(t)) << name;
  }
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(a.CurrentAntennaType.Name, kLeiar20Leim);
  EXPECT_TRUE(log.Contains("is not in the antenna table: refused"));
  // None at all is a choice.
  EXPECT_TRUE(a.SetAntennaType("", 0, 0, 0));
  EXPECT_EQ(Take().front(), "baseantennamodel  20160201 0 0");
}

TEST_F(StationSettings, AnUnknownModelFromTheFileIsKeptButNotSent) {
  LogCapture log;
  Start(R"({"Antenna": {"Name": "OWNMAKE X1      NONE", "Real_Height": 1.25}})");
  EXPECT_EQ(Take(), Join({{"unlockout gps", "unlockout bd2", "unlockout bd3", "unlockout glonass",
                           "unlockout galileo", "unlockout qzss", "ECUTOFF 0", "set antennaheight 1.2500"},
                          kRover}));
  EXPECT_TRUE(log.Contains("\"OWNMAKE X1      NONE\" is not in the antenna table: not sent to the board"));
  EXPECT_EQ(Section("Antenna")["Name"].To<std::string>(), "OWNMAKE X1      NONE");
}
