// The one-second poll, tick by tick, in the sandbox: configuration, monitor
// and NMEA records of the test's own, real modules on a
// temporary settings file, the reboot stand-in, a real FTP server on port
// 21 of the sandbox's loopback and signed upgrade packages.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DataRecord.h"
#include "Datacall.h"
#include "DeviceManager.h"
#include "FileTree.h"
#include "FtpTestServer.h"
#include "GNSS_Filter_Preset.h"
#include "GNSS_Module.h"
#include "LogCapture.h"
#include "LoopbackTools.h"
#include "LoopTestSupport.h"
#include "MQTT_Platform_DidEvozazo.h"
#include "MosquittoBroker.h"
#include "NtripCaster.h"
#include "NtripClient.h"
#include "NtripServer.h"
#include "OwnRecords.h"
#include "ReceiverFrames.h"
#include "SandboxRoot.h"
#include "TCPTransmission.h"
#include "TempConfigFile.h"
#include "TestSupport.h"
#include "Upgrade.h"
#include "VandraBridge.h"
#include "VandraBridge_DataRecord.h"
#include "VandraBridge_Links.h"
#include "VandraBridge_Pause.h"
#include "VandraBridge_Poll.h"
#include "VandraBridge_PollCopies.h"
#include "Vandra_Sysroot.h"
#include "sharememory.h"
#include "shm_accessors.h"

using namespace Vandra_Module;
using station_test::PutFile;
using station_test::ReadFileBytes;

namespace {

// Waits on the test's thread, with the loop running, until `done`.
bool WaitFor(const std::function<bool()>& done, double seconds = 20) {
  return station_test::RunLoopUntil(done, seconds);
}

void MakeDirs(const std::string& path) {
  for (std::size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

bool IsDir(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int Count(station_test::LogCapture& log, const std::string& text) {
  int n = 0;
  for (const std::string& body : log.Bodies())
    if (body.find(text) != std::string::npos) ++n;
  return n;
}

class Poll : public station_test::SandboxRootTest {
 protected:
  void SetUp() override {
    SandboxRootTest::SetUp();
    if (HasFatalFailure()) return;
    Vandra::AsyncStream::Signal::Block();
    GNSS_Message_Type::Init();
    VandraBridge_PollSeams::Reset();
    VandraBridge_Seams::SetSleep([](double) {});
    VandraBridge_Seams::SetFlushWait(0.2);
    // Base running already: the station-mode step stays out of the way
    // unless a test asks for it.
    config_->WorkMode = 1;
    monitor_->StationState = 2;

    for (int i = 0; i < 5; ++i) {
      tcp_.emplace_back(new TCPTransmission(i + 1, &gnss));
      tcp_.back()->Init();
      uploads_.emplace_back(new NtripServer(i + 1, &gnss));
      uploads_.back()->Init();
      records_.emplace_back(new T820Pro_DataRecord(i + 1, &gnss));
      ASSERT_EQ(records_.back()->Init(At("/mnt/mmc/mmcblk0"), 0, 0, 0), 0);
    }
    client_.reset(new NtripClient(&gnss));
    client_->Init();
    caster_.reset(new NtripCaster());
    caster_->Init();
    std::vector<T820Pro_DataRecord*> records;
    for (auto& r : records_) records.push_back(r.get());
    glo_dataRecords = records;
    glo_upgrade = &runner;
  }
  void TearDown() override {
    EXPECT_TRUE(runner.WaitForEnd(30));
    glo_dataRecords.clear();
    glo_upgrade = nullptr;
    glo_gnss = nullptr;
    VandraBridge_Seams::SetSleep(nullptr);
    SandboxRootTest::TearDown();
  }

  void Tick(T820Pro_NetworkInterface* network = nullptr, Datacall* datacall = nullptr) {
    std::vector<TCPTransmission*> tcp;
    std::vector<NtripServer*> uploads;
    for (auto& t : tcp_) tcp.push_back(t.get());
    for (auto& u : uploads_) uploads.push_back(u.get());
    VandraBridge_CheckShareMemoryChange(&mqtt, tcp, uploads, client_.get(), caster_.get(), &gnss, glo_dataRecords,
                                        network, nullptr, &deviceManager, datacall, &runner);
  }

  // The web side's record of the station's own caster, taking one user.
  void OwnCasterRecord(int port, const char* user, const char* password) {
    NtripCasterUsr& caster = config_->NtripCasterUsr[0];
    caster.ClientEnable = 1;
    caster.CasterPort = port;
    ShmSetText(caster.UserName, user);
    ShmSetText(caster.UserPwd, password);
  }
  // The web side's record of the client, pointed at a caster on loopback.
  NtripClientUsr& ClientRecord(int port, const char* user, const char* password, const char* mount) {
    NtripClientUsr& client = config_->NtripClientUsr;
    client.ClientEnable = 1;
    ShmSetText(client.CasterAddr, "127.0.0.1");
    client.ServerPort = port;
    ShmSetText(client.UserName, user);
    ShmSetText(client.UserPwd, password);
    ShmSetText(client.MountPoint, mount);
    return client;
  }

  station_test::OwnRecords shared_;
  const std::unique_ptr<CorsConfigPara>& config_ = shared_.config;
  const std::unique_ptr<CorsMonitorPara>& monitor_ = shared_.monitor;
  station_test::TempConfigFile configFile;
  GNSS_Module gnss;
  MQTT_Platform_DidEvozazo mqtt;
  T820Pro_DeviceManager deviceManager{"", ""};
  Upgrade runner;
  std::vector<std::unique_ptr<TCPTransmission>> tcp_;
  std::vector<std::unique_ptr<NtripServer>> uploads_;
  std::vector<std::unique_ptr<T820Pro_DataRecord>> records_;
  std::unique_ptr<NtripClient> client_;
  std::unique_ptr<NtripCaster> caster_;
  station_test::LoopTicker ticker_;
};

// ---------------------------------------------------------------------------
// First tick, later edits, the transmitting flag
// ---------------------------------------------------------------------------

TEST_F(Poll, FirstTickKeepsModuleSettingsByEnableByteAndLaterEditsApply) {
  NtripServer& jsonOnly = *uploads_[0];  // enabled in its section, disabled in shared memory
  NtripServer& both = *uploads_[1];      // enabled on both sides
  jsonOnly.Enable = true;
  jsonOnly.Host = "127.0.0.2";
  both.Enable = true;
  both.Host = "127.0.0.3";
  NtripServerUsr& u0 = config_->NtripServerUsr[0];
  ShmSetText(u0.CasterAddr, "127.0.0.12");
  NtripServerUsr& u1 = config_->NtripServerUsr[1];
  u1.ServerEnable = 1;
  ShmSetText(u1.CasterAddr, "127.0.0.13");

  client_->MountPoint = "FROMJSON";
  NtripClientUsr& c = config_->NtripClientUsr;
  ShmSetText(c.CasterAddr, "127.0.0.4");
  c.ServerPort = 2101;
  ShmSetText(c.MountPoint, "FROMSHM");

  NtripCasterUsr& caster = config_->NtripCasterUsr[0];
  caster.ClientEnable = 1;
  caster.CasterPort = 2110;

  Tick();
  EXPECT_TRUE(jsonOnly.Enable);
  EXPECT_EQ(jsonOnly.Host, "127.0.0.2");
  EXPECT_EQ(both.Host, "127.0.0.3");
  EXPECT_EQ(client_->MountPoint, "FROMJSON");
  EXPECT_TRUE(caster_->Enable);
  EXPECT_EQ(caster_->Port, 2110);
  EXPECT_EQ(TransStaus, 1);

  // Edits of blocks whose enable byte stays as it was.
  ShmSetText(u1.CasterAddr, "127.0.0.23");
  caster.CasterPort = 2111;
  Tick();
  EXPECT_EQ(both.Host, "127.0.0.23");
  EXPECT_TRUE(both.Enable);
  EXPECT_EQ(caster_->Port, 2111);
  EXPECT_TRUE(jsonOnly.Enable) << "an untouched block is not applied";

  c.ClientEnable = 1;
  Tick();
  EXPECT_TRUE(client_->Enable);
  EXPECT_EQ(client_->MountPoint, "FROMSHM");
  ShmSetText(c.MountPoint, "EDITED");
  Tick();
  EXPECT_EQ(client_->MountPoint, "EDITED");

  // Nothing enabled any more: the flag goes back to 0.
  u1.ServerEnable = 0;
  c.ClientEnable = 0;
  caster.ClientEnable = 0;
  Tick();
  EXPECT_EQ(TransStaus, 0);
  EXPECT_FALSE(both.Enable);
  EXPECT_FALSE(client_->Enable);
  EXPECT_FALSE(caster_->Enable);
  config_->EthUsr[3].Available = 1;
  Tick();
  EXPECT_EQ(TransStaus, 1) << "an enabled data channel transmits too";
}

// A channel changed over the REST API holds its settings in its JSON section
// only: the first tick after a restart must not hand it back the web side's
// older block, unless that block enables a channel the section leaves off.
TEST_F(Poll, FirstTickKeepsAChannelEnabledInItsSectionAndLaterEditsApply) {
  struct Case {
    bool section;       // enabled in its JSON section
    uint8_t available;  // the block's enable byte
    bool enabled;       // after the first tick
    int port;
  };
  const Case cases[] = {
      {true, 1, true, 2201},    // enabled on both sides: the section's settings
      {true, 0, true, 2202},    // enabled in the section only: stays so
      {false, 1, true, 2213},   // enabled in the block only: the block's
      {false, 0, false, 2204},  // off on both sides: nothing applied
  };
  for (int i = 0; i < 4; ++i) {
    TCPTransmission& channel = *tcp_[i];
    channel.Enable = cases[i].section;
    channel.connectionType = TCPTransmission::TCP_Server;
    channel.Port = 2201 + i;
    EthUsr& block = config_->EthUsr[i];
    block.Available = cases[i].available;
    block.WorkMode = 1;
    block.LocalPort = 2211 + i;
  }
  Tick();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(tcp_[i]->Enable, cases[i].enabled) << "channel " << i + 1;
    EXPECT_EQ(tcp_[i]->Port, cases[i].port) << "channel " << i + 1;
  }

  // Afterwards any edit of a block is applied whole.
  config_->EthUsr[0].LocalPort = 2221;
  config_->EthUsr[1].LocalPort = 2222;
  Tick();
  EXPECT_EQ(tcp_[0]->Port, 2221);
  EXPECT_TRUE(tcp_[0]->Enable);
  EXPECT_EQ(tcp_[1]->Port, 2222);
  EXPECT_FALSE(tcp_[1]->Enable) << "the web side's disabled block now counts";
}

TEST_F(Poll, TheClientReadsTheStationsOwnCasterFedByAnUpload) {
  OwnCasterRecord(2130, "rover", "casterpw");
  Tick();
  ASSERT_TRUE(caster_->Enable);

  NtripServerUsr& upload = config_->NtripServerUsr[0];
  upload.ServerEnable = 1;
  ShmSetText(upload.CasterAddr, "127.0.0.1");
  upload.CasterPort = 2130;
  ShmSetText(upload.UserPwd, "casterpw");
  ShmSetText(upload.MountPoint, "OWN");
  ClientRecord(2130, "rover", "casterpw", "OWN");
  Tick();
  EXPECT_TRUE(WaitFor([this] { return client_->client.logined && uploads_[0]->Enable; }));
}

// The web side's record changes the live client at once: a new mount point
// and then a password alone each end the logged-in connection and open one
// with the new request (the caster refuses the wrong password), and a
// change after the refusals logs in at once, with no wait they earned.
TEST_F(Poll, TheLiveClientTakesTheRecordsNewSettingsAtOnce) {
  OwnCasterRecord(2131, "station", "station");
  Tick();
  ASSERT_TRUE(caster_->Enable);
  // Sources of both mount points: the caster serves only mount points online.
  std::vector<int> sources;
  for (const std::string mount : {"RTCM3", "RTCM32"}) {
    sources.push_back(station_test::ConnectLoopback(2131));
    ASSERT_GE(sources.back(), 0);
    station_test::WriteSome(sources.back(), "SOURCE station /" + mount + "\r\n\r\n");
    ASSERT_TRUE(WaitFor([&] { return caster_->sock.sourceTable.Contains(MountPointInfo(mount)); }, 10));
  }
  NtripClientUsr& client = ClientRecord(2131, "station", "station", "RTCM3");
  Tick();
  ASSERT_TRUE(WaitFor([this] { return client_->client.logined; }, 10));
  // A refusal would hold the next attempt for a minute.
  client_->client.reconnect_interval = 60;
  // The client's end of its connection: a new connection has a new port.
  auto localPort = [this] {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (client_->client.fd <= 0 || getsockname(client_->client.fd, reinterpret_cast<sockaddr*>(&local), &len) != 0)
      return 0;
    return static_cast<int>(ntohs(local.sin_port));
  };

  struct Step {
    const char* mount;
    const char* password;
    bool accepted;
  };
  for (const Step& step : {Step{"RTCM32", "station", true}, Step{"RTCM32", "wr0ng", false},
                           Step{"RTCM32", "station", true}}) {
    SCOPED_TRACE(std::string(step.mount) + " " + step.password);
    const int before = localPort();
    ShmSetText(client.MountPoint, step.mount);
    ShmSetText(client.UserPwd, step.password);
    Tick();
    EXPECT_EQ(client_->MountPoint, step.mount);
    EXPECT_NE(client_->LoginRequest(false).find("GET /" + std::string(step.mount) + " "), std::string::npos);
    if (step.accepted)
      EXPECT_TRUE(WaitFor([&] { return client_->client.logined && localPort() != before; }, 10));
    else
      EXPECT_TRUE(WaitFor([&] { return !client_->client.logined && localPort() != before; }, 10))
          << "the logged-in connection ended; the caster takes no other";
  }
  for (int fd : sources) ::close(fd);
}

TEST_F(Poll, RecordingChannelEditsApplyButTheStationsOwnMirrorIsNotAppliedBack) {
  RecUsrConfig& b = config_->RecUsr[1];
  b.index = 2;
  b.Available = 1;
  ShmSetText(b.RecName, "2-Base");
  b.FileRecInterval = 1.0f;
  b.RecMaxSpace = 1000;
  ShmSetText(b.rinexInfo.ObserverName, "first");
  T820Pro_DataRecord& ch = *records_[1];
  Tick();
  EXPECT_EQ(ch.Observer_Name, "first");

  // Only the observer name: not the enable, push block or station id.
  ShmSetText(b.rinexInfo.ObserverName, "second");
  Tick();
  EXPECT_EQ(ch.Observer_Name, "second");

  // The REST side changes the channel and mirrors it; a later local value
  // of the channel must not be overwritten by the mirrored block.
  ch.Observer_Name = "rest";
  VandraBridge_SetShareMemory_DataRecord_ConfigChange(&ch);
  EXPECT_STREQ(b.rinexInfo.ObserverName, "rest");
  ch.Observer_Name = "kept";
  Tick();
  EXPECT_EQ(ch.Observer_Name, "kept");

  // A new station id re-applies all five channels.
  station_test::LogCapture log;
  ShmSetText(config_->StationID, "ABCD");
  Tick();
  EXPECT_EQ(Count(log, "ShareMemory StationID Changed"), 5);
  EXPECT_EQ(ch.Observer_Name, "rest");
  Tick();
  EXPECT_EQ(Count(log, "ShareMemory StationID Changed"), 5);
}

// A channel set over REST and mirrored into its block, recording: the web
// side's save of a new push block alone reaches the push and leaves the
// recording as it runs (its open file, its clock, the REST filter that the
// block can't say again exactly). A save of the push with another field of
// the block applies the whole block, the recording set up anew.
TEST_F(Poll, APushBlockAloneLeavesTheRecordingRunning) {
  T820Pro_DataRecord& ch = *records_[1];
  Tick();
  ch.fileType = DataRecord::RTCM3;
  ch.filter = GNSS_Filter_Preset::RTCM3(4, 1.0, 5.0, 60.0);
  ch.Enable = true;
  ch.MaxSize = 100000000;
  ASSERT_EQ(ch.Change(), 0);
  VandraBridge_SetShareMemory_DataRecord_ConfigChange(&ch);
  ASSERT_EQ(config_->RecUsr[1].Available, 1) << "the mirror was stored";
  const std::string filter = ch.filter.toJSON().dumpMinify();
  for (char c : station_test::NovatelFrame(241, 2438, 8 * 3600 * 1000,
                                           station_test::BestXyzBody(-2267749.0, 5009154.0, 3221290.5)))
    gnss.Decode_Optimized(static_cast<unsigned char>(c));
  const Vandra::TimePoint clock = ch.recordTime;
  ASSERT_NE(clock, Vandra::TimePoint());

  station_test::LogCapture log;
  RecUsrFtpConfig& push = config_->RecUsr[1].RecPushConfig;
  ShmSetText(push.FtpServerAddr, "127.0.0.9");
  push.FtpServerPort = 2121;
  ShmSetText(push.UsrName, "station");
  ShmSetText(push.RemotePath, "data");
  Tick();
  EXPECT_EQ(Count(log, "VandraBridge_ShareMemoryChange_Record[1]_FTP_ConfigChange"), 1);
  EXPECT_EQ(ch.FTPPut.Host, "127.0.0.9");
  EXPECT_EQ(ch.FTPPut.Port, 2121);
  EXPECT_EQ(ch.FTPPut.RemotePath, "data");
  EXPECT_FALSE(log.Contains("FileRecorder Open"));
  EXPECT_EQ(ch.recordTime, clock);
  EXPECT_EQ(ch.filter.toJSON().dumpMinify(), filter);
  EXPECT_NE(ReadFileBytes(configFile.path()).find("\"127.0.0.9\""), std::string::npos);

  ShmSetText(push.RemotePath, "other");
  ShmSetText(config_->RecUsr[1].RecName, "2-Moved");
  Tick();
  EXPECT_EQ(ch.FTPPut.RemotePath, "other");
  EXPECT_EQ(ch.RecordName, "Moved");
  EXPECT_TRUE(log.Contains("FileRecorder Open"));
}

// ---------------------------------------------------------------------------
// Station mode and satellite systems
// ---------------------------------------------------------------------------

TEST_F(Poll, StationModeTable) {
  struct Row {
    int workMode, stateBefore, roverBefore;
    int stateAfter, roverAfter, modeAfter, saveAfter;
  };
  const int kUnset = 7;  // the StationMode the row starts with
  const Row rows[] = {
      {1, 0, 1, 2, 0, 1, 1},           {1, 1, 0, 2, 0, 1, 1},           {1, 2, 1, 2, 0, kUnset, 0},
      {1, 4, 0, 4, 0, kUnset, 0},      {1, 3, 1, 4, 0, 3, 1},           {2, 2, 0, 0, 1, kUnset, 0},
      {2, 3, 1, 3, 1, kUnset, 0},      {5, 1, 0, 1, 0, kUnset, 0},
  };
  glo_gnss = &gnss;
  config_->StationPosition.Longitude = 13823.4;
  config_->StationPosition.LonDirection = 'E';
  config_->StationPosition.Latitude = 3552.38;
  config_->StationPosition.LatDirection = 'N';
  for (const Row& r : rows) {
    SCOPED_TRACE("WorkMode " + std::to_string(r.workMode) + " StationState " + std::to_string(r.stateBefore) +
                 " RoverState " + std::to_string(r.roverBefore));
    config_->WorkMode = r.workMode;
    config_->StationMode = kUnset;
    monitor_->StationState = static_cast<uint8_t>(r.stateBefore);
    monitor_->RoverState = static_cast<uint8_t>(r.roverBefore);
    monitor_->ConfigIsSave = 0;
    Tick();
    EXPECT_EQ(monitor_->StationState, r.stateAfter);
    EXPECT_EQ(monitor_->RoverState, r.roverAfter);
    EXPECT_EQ(config_->StationMode, r.modeAfter);
    EXPECT_EQ(monitor_->ConfigIsSave, r.saveAfter);
  }
}

// A base start without a configured position (the record's 0° N 0° E)
// starts no base: the station stays a rover, the record says the base is
// stopped, and the board is told nothing twice. A base the module holds at
// a position set elsewhere stays and is mirrored into the record.
TEST_F(Poll, ABaseStartWithoutAPositionLeavesARover) {
  glo_gnss = &gnss;
  station_test::LogCapture settings;  // the module logs each setting it sends
  for (int state : {0, 1}) {
    SCOPED_TRACE(state);
    gnss.station.mode = Vandra_Module::GNSS_Module::Station_Config::Rover;
    config_->WorkMode = 1;
    config_->StationMode = 1;
    config_->StationPosition = StationCoordinates{};
    monitor_->StationState = static_cast<uint8_t>(state);
    monitor_->ConfigIsSave = 0;
    station_test::LogCapture log;
    Tick();
    EXPECT_EQ(monitor_->StationState, 4);
    EXPECT_EQ(config_->StationMode, 3);
    EXPECT_EQ(monitor_->ConfigIsSave, 1);
    EXPECT_TRUE(gnss.station.IsRover());
    EXPECT_TRUE(log.Contains("no base position configured: the station works as a rover"));
    // The next round: a stop request finds a rover and sends nothing.
    monitor_->StationState = 3;
    Tick();
    EXPECT_EQ(monitor_->StationState, 4);
  }
  EXPECT_FALSE(settings.Contains("SetRover"));
  EXPECT_FALSE(settings.Contains("SetStation("));

  // A base set through the module (its section, the REST API) stays.
  ASSERT_TRUE(gnss.station.SetStation(35.873, 138.39, 100));
  monitor_->StationState = 0;
  Tick();
  EXPECT_EQ(monitor_->StationState, 2);
  EXPECT_EQ(config_->StationMode, 1);
  EXPECT_NEAR(config_->StationPosition.Latitude, 3552.38, 1e-9);
  EXPECT_EQ(config_->StationPosition.LonDirection, 'E');
  EXPECT_TRUE(gnss.station.IsBaseAt(35.873, 138.39, 100));
}

TEST_F(Poll, SatelliteMaskWithAndWithoutBeiDouOnly) {
  struct Row {
    int mask;
    bool beiDouOnly;
    bool gps, bds, glonass, galileo, qzss;
  };
  const Row rows[] = {
      {0x1f, false, true, true, true, true, true},     {0x02, false, false, true, false, false, false},
      {0x0d, false, true, false, true, true, false},   {0x1f, true, false, true, false, false, false},
      {0x1d, true, false, false, false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("mask " + std::to_string(r.mask) + (r.beiDouOnly ? " BeiDou only" : ""));
    VandraBridge_PollSeams::Reset();
    {
      std::lock_guard<std::recursive_mutex> guard(deviceManager.Lock);
      deviceManager.Parameters = Vandra::JSON::Parse(r.beiDouOnly ? "{\"BeiDouOnly\":true}" : "{}");
    }
    config_->satCtrlEnable = static_cast<uint8_t>(r.mask);
    config_->MaskAngle = 12;
    Tick();
    const auto& s = gnss.satelliteSystem;
    EXPECT_EQ(s.GPS_Enable, r.gps);
    EXPECT_EQ(s.BD2_Enable, r.bds);
    EXPECT_EQ(s.BD3_Enable, r.bds);
    EXPECT_EQ(s.Glonass_Enable, r.glonass);
    EXPECT_EQ(s.Galileo_Enable, r.galileo);
    EXPECT_EQ(s.QZSS_Enable, r.qzss);
    EXPECT_EQ(s.MaskAngle, 12);
  }
}

// ---------------------------------------------------------------------------
// Upgrade
// ---------------------------------------------------------------------------

class PollUpgrade : public Poll {
 protected:
  void SetUp() override {
    Poll::SetUp();
    if (HasFatalFailure()) return;
    runner.Init();
    runner.onProcessChange = VandraBridge_SetUpgradeProcess;
    // A step that holds the run until the test lets it go, reporting
    // progress within the step first.
    runner.Upgrade_Method_Register("hold", [this](Vandra::JSON) -> Upgrade::Result {
      runner.SetSubProcess(0.5f);
      std::unique_lock<std::mutex> lock(holdLock_);
      held_ = true;
      holdCv_.notify_all();
      holdCv_.wait(lock, [this] { return released_; });
      return Vandra::VandraResult::Ok<void>();
    });
    pkg_ = At("/brimlab/test/tmp");
    MakeDirs(pkg_);
  }
  void Release() {
    std::lock_guard<std::mutex> guard(holdLock_);
    released_ = true;
    holdCv_.notify_all();
  }
  bool Held() {
    std::lock_guard<std::mutex> guard(holdLock_);
    return held_;
  }
  bool Sign() {
    return Vandra::SystemCommand::Succeeded(
        Vandra::SystemCommand::Spawn({STATION_UPGRADE_SIGN_TOOL, STATION_UPGRADE_TEST_KEY, pkg_}, true));
  }

  std::string pkg_;
  std::mutex holdLock_;
  std::condition_variable holdCv_;
  bool held_ = false;
  bool released_ = false;
};

TEST_F(PollUpgrade, RunsBesideThePollAndRebootsOnSuccess) {
  PutFile(pkg_ + "/upgrade_manifest.json",
          "{\"version\": \"1.0\", \"process\": [{\"method\": \"hold\", \"progressWeight\": 1},"
          " {\"method\": \"mkdir\", \"arg\": {\"dir\": \"brimlab/test/done\"}, \"progressWeight\": 1}]}");
  ASSERT_TRUE(Sign());
  ClearCalls();
  station_test::LogCapture log;
  monitor_->UpdateFirmware = 1;
  monitor_->CBUProgress = 77;
  Tick();  // returns while the package runs
  ASSERT_TRUE(WaitFor([this] { return Held(); }));
  EXPECT_TRUE(WaitFor([this] { return monitor_->CBUProgress == 25; })) << int(monitor_->CBUProgress);

  // The loop goes on meanwhile, and a second request starts nothing.
  monitor_->RunTime = 0;
  Tick();
  EXPECT_GT(monitor_->RunTime, 0);
  EXPECT_EQ(Count(log, "VandraBridge 升级标记 1"), 1);

  Release();
  ASSERT_TRUE(runner.WaitForEnd(20));
  EXPECT_TRUE(IsDir(At("/brimlab/test/done")));
  EXPECT_EQ(monitor_->CBUProgress, 100);
  EXPECT_EQ(monitor_->UpdateFirmware, 2);
  EXPECT_TRUE(WaitFor([this] { return Calls().find("reboot") != std::string::npos; })) << Calls();
  EXPECT_TRUE(log.Contains("Upgrade Success"));
}

TEST_F(PollUpgrade, APackageWithoutManifestFailsAndReboots) {
  ClearCalls();
  station_test::LogCapture log;
  monitor_->UpdateFirmware = 1;
  Tick();
  ASSERT_TRUE(WaitFor([this] { return runner.GetState() == Upgrade::Failed && runner.WaitForEnd(0); }));
  EXPECT_EQ(monitor_->CBUProgress, 255);
  EXPECT_EQ(monitor_->UpdateFirmware, 3);
  EXPECT_TRUE(WaitFor([this] { return Calls().find("reboot") != std::string::npos; })) << Calls();
  EXPECT_TRUE(log.Contains("Upgrade Failed"));
}

TEST_F(PollUpgrade, AnUnsignedPackageNeverRuns) {
  PutFile(pkg_ + "/upgrade_manifest.json",
          "{\"version\": \"1.0\", \"process\": [{\"method\": \"mkdir\", \"arg\": {\"dir\": \"brimlab/test/done\"}}]}");
  monitor_->UpdateFirmware = 1;
  Tick();
  ASSERT_TRUE(WaitFor([this] { return runner.GetState() == Upgrade::Failed && runner.WaitForEnd(0); }));
  EXPECT_FALSE(IsDir(At("/brimlab/test/done")));
  EXPECT_EQ(monitor_->UpdateFirmware, 3);
}

// ---------------------------------------------------------------------------
// FTP test and FTP login mode
// ---------------------------------------------------------------------------

TEST_F(Poll, FtpTestSendsAFreshFileAndIgnoresAPlantedLink) {
  station_test::FtpTestServer::Options options;
  options.port = 21;
  station_test::FtpTestServer server(options);
  ASSERT_TRUE(server.ok()) << server.Diagnostics();
  MakeDirs(At("/tmp"));
  PutFile(At("/var/victim"), "precious");
  ASSERT_EQ(symlink(At("/var/victim").c_str(), At("/tmp/Test.txt").c_str()), 0);

  station_test::LogCapture log;
  monitor_->FTPTestFlag = 1;
  ShmSetText(monitor_->FTPTestHost, "127.0.0.1");
  monitor_->FTPTestPort = 21;
  ShmSetText(monitor_->FTPTestUsername, "station");
  ShmSetText(monitor_->FTPTestPassword, "secret");
  Tick();
  EXPECT_EQ(monitor_->FTPTestFlag, 0);
  ASSERT_TRUE(WaitFor([&] { return ReadFileBytes(server.file("Test.txt")) == "Test\n"; }));
  EXPECT_EQ(ReadFileBytes(At("/var/victim")), "precious");
  // The sent file is removed once the upload has ended.
  EXPECT_TRUE(WaitFor([&] { return station_test::Entries(At("/tmp")) == std::vector<std::string>{"Test.txt"}; }));
  EXPECT_FALSE(log.Contains("secret"));
}

TEST_F(Poll, FtpLoginModeNeverMakesTheTreeWorldWritable) {
  const std::string tree = At("/brimlab/test/pub");
  MakeDirs(tree + "/data");
  PutFile(tree + "/data/f.dat", "x");
  auto mode = [](const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
  };
  config_->FtpLoginMode = 0;
  Tick();  // 0 on the first tick is no change
  config_->FtpLoginMode = 1;
  Tick();
  EXPECT_EQ(mode(tree + "/data"), 0755u);
  config_->FtpLoginMode = 0;
  Tick();
  EXPECT_EQ(mode(tree + "/data"), 0775u);
  EXPECT_EQ(mode(tree + "/data/f.dat") & 0002u, 0u);
}

// ---------------------------------------------------------------------------
// Monitoring platform and data call
// ---------------------------------------------------------------------------

TEST_F(Poll, PlatformPasswordAloneReconnectsOnce) {
  station_test::MosquittoBroker broker;
  ASSERT_TRUE(broker.ok()) << broker.Log();
  config_->MQTTEnable = 1;
  ShmSetText(config_->MQTTHost, "127.0.0.1");
  config_->MQTTPort = broker.port();
  ShmSetText(config_->MQTTClientID, "did-7");
  ShmSetText(config_->MQTTUsername, broker.user().c_str());
  ShmSetText(config_->MQTTPassword, "wrong-pw");
  station_test::LogCapture log;
  Tick();
  EXPECT_EQ(mqtt.Password, "wrong-pw");
  WaitFor([] { return false; }, 0.5);
  const auto connects = [&] {
    int n = 0;
    for (const std::string& line : station_test::SplitLines(broker.Log(), "\n"))
      n += line.find("New client connected") != std::string::npos && line.find("did-7") != std::string::npos;
    return n;
  };
  EXPECT_EQ(connects(), 0);

  ShmSetText(config_->MQTTPassword, broker.password().c_str());
  Tick();
  ASSERT_TRUE(WaitFor([&] { return connects() == 1; })) << broker.Log();
  for (int i = 0; i < 3; ++i) Tick();
  WaitFor([] { return false; }, 0.5);
  EXPECT_EQ(connects(), 1);
  EXPECT_EQ(Count(log, "VandraBridge geomqtt Config Change!"), 2);
  EXPECT_FALSE(log.Contains(broker.password()));
}

TEST_F(Poll, DataCallStateTable) {
  struct Row {
    bool enable, busy, linked;
    int dialBefore, dialAfter;
  };
  const Row rows[] = {
      {false, true, true, 2, 0}, {true, true, false, 0, 1}, {true, false, true, 0, 2}, {true, false, false, 1, 1},
  };
  static Datacall call;  // its switch thread may outlive the test body
  call.APN_Name = std::string(40, 'a');
  call.APN_Username = "user";
  call.APN_Password = "pass";
  call.CSQ = 0x117;
  call.SIM_OK = true;
  PPPDialConfig& dial = config_->PPPDial;
  dial.Enable = 1;
  ShmSetText(dial.APN, "cmnet");
  station_test::LogCapture log;
  Tick(nullptr, &call);
  EXPECT_EQ(call.APN_Name, "cmnet") << "the web side's settings apply first";
  // The switch the new settings asked for has run (this model cannot start
  // a call) before the table sets the busy flag itself.
  ASSERT_TRUE(WaitFor([&] { return log.Contains("Start Not Support") && !call.Switching; }));

  // A change made to the module itself (as the REST API makes it) shows in
  // the block and is not applied back: no second switch.
  call.APN_Name = "rest-apn";
  Tick(nullptr, &call);
  Tick(nullptr, &call);
  EXPECT_EQ(std::string(dial.APN), "rest-apn");
  WaitFor([] { return false; }, 0.3);
  EXPECT_EQ(Count(log, "Start Not Support"), 1);
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.enable) + std::to_string(r.busy) + std::to_string(r.linked));
    call.Enable = r.enable;
    call.Switching = r.busy;
    call.Connected = r.linked;
    call.APN_Name = std::string(40, 'a');
    monitor_->EC20Status.EC20dialStatus = static_cast<uint8_t>(r.dialBefore);
    monitor_->EC20Status.EC20IpAddr[0] = 9;
    VandraBridge_SetToShareMemoryChange_Datacall(&call);
    EXPECT_EQ(monitor_->EC20Status.EC20dialStatus, r.dialAfter);
    EXPECT_EQ(monitor_->EC20Status.EC20sqValue, 0x17);
    EXPECT_EQ(monitor_->EC20Status.EC20simStatus, 1);
    EXPECT_EQ(monitor_->EC20Status.EC20IpAddr[0], 0) << "no interface: 0.0.0.0";
    EXPECT_EQ(std::string(dial.APN), std::string(31, 'a'));
    EXPECT_EQ(dial.Enable, 1) << "the enable byte is the web side's";
  }
}

// ---------------------------------------------------------------------------
// Address texts
// ---------------------------------------------------------------------------

TEST(PollAddresses, ParseAndFormat) {
  struct Row {
    const char* text;
    bool ok;
  };
  const Row rows[] = {{"192.168.1.20", true}, {"0.0.0.0", true},  {"256.1.1.1", false}, {"1.2.3", false},
                      {"1.2.3.4x", false},    {"", false},        {"-1.2.3.4", false},  {"1.2.3.4 ", false}};
  for (const Row& r : rows) {
    int octets[4] = {7, 7, 7, 7};
    EXPECT_EQ(VandraBridge_Links::ParseIPv4(r.text, octets), r.ok) << r.text;
    if (r.ok) EXPECT_EQ(VandraBridge_Links::IPv4Text(octets), r.text);
  }
  const unsigned short groups[8] = {0x2001, 0x0db8, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(VandraBridge_Links::IPv6Text(groups), "2001:0DB8:0000:0000:0000:0000:0000:0001");
}

}  // namespace
