// The station control loop against real shared records in the sandbox's
// private IPC namespace. Requests and settings are posted as the web side
// posts them: by another process (shmdump --set) under the record's
// semaphore. Board commands, reboots, shutdowns and restores are recorded by
// stand-ins of the start-up, the board UART's direct writes go into a pipe,
// the formatter is the sandbox's mkfs.vfat stand-in (or one that fails), and
// the host files live under the sandbox's system root. Most cases drive the
// loop one cycle at a time; the last one runs it on its own thread with the
// panel simulator on the panel's line.

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BoardCommandRecorder.h"
#include "ConfigTestSupport.h"
#include "FileTestSupport.h"
#include "FileTree.h"
#include "LogCapture.h"
#include "PanelBridgeRecorder.h"
#include "PanelSimulator.h"
#include "PowerBridgeRecorder.h"
#include "SandboxRoot.h"
#include "StdoutPipe.h"
#include "TestSupport.h"
#include "Vandra_Sysroot.h"
#include "corsprocess.h"
#include "panel.h"
#include "sharememory.h"
#include "shm_accessors.h"
#include "shmdump_catalogue.h"
#include "sim_panel.h"
#include "storage.h"
#include "uart.h"

// Drives the control loop through its shared records and checks what comes out. A test usually
// calls Restart for zeroed records and a fresh loop, posts fields from a child process, runs Cycle
// and then compares the answer fields, the recorded board and power commands and the bytes in the
// UART pipe. The recorders are emptied by each look, so a check sees only what happened since the
// one before. The records, loop settings and port descriptors are global, which is why SetUp and
// Restart put them into a known state. The variable declared here hands this process's environment
// to the child.
extern char** environ;

namespace {

using Lines = std::vector<std::string>;
using station_test::PutFile;
using station_test::ReadFileBytes;
using station_test::SourceFileBytes;

// The raw-data, NMEA and meteorological-sensor outputs on the board's COM4.
const Lines kLogRaw = {"COM COM4 115200", "LOG COM4 RANGECMPB ONTIME 1", "LOG COM4 rawephemb ONTIME 1",
                       "LOG COM4 bd2rawephemb ONTIME 1", "LOG COM4 glorawephemb ONTIME 1"};
// Cancelling names the four logs of kLogRaw but leaves the port speed alone.
const Lines kUnlogRaw = {"UNLOG COM4 RANGECMPB", "UNLOG COM4 rawephemb", "UNLOG COM4 bd2rawephemb",
                         "UNLOG COM4 glorawephemb"};
const Lines kLogNmea = {"COM COM4 115200", "LOG COM4 GPGGA ONTIME 1", "LOG COM4 GPZDA ONTIME 1"};
const Lines kUnlogWeather = {"interfacemode com4 compass compass on", "UNLOG COM4 ZZ11ASETDATE",
                             "UNLOG COM4 ZZ11ASETTIME", "UNLOG COM4 ZZ11ASETID", "UNLOG COM4 ZZ11ASETAUTOSEND"};
// The speed comes first because the sensor's port runs at 9600, not at the 115200 of the other
// outputs.
const Lines kLogWeather = {"COM COM4 9600",           "interfacemode com4 zz11a zz11a on",
                           "LOG COM4 ZZ11ASETDATE ONTIME 3600", "LOG COM4 ZZ11ASETTIME ONTIME 3600",
                           "LOG COM4 ZZ11ASETID",     "LOG COM4 ZZ11ASETAUTOSEND",
                           "LOG METEODATAP ONTIME 10"};
// These requests are expected as raw bytes in the UART pipe, line endings included, and not among
// the recorded board commands.
const char kSensorRequests[] = "LOG COM4 ZZ11ASETDATE\r\nLOG COM4 ZZ11ASETTIME\r\n";

// Keeps the order of the parts, since command lists are compared in order.
Lines Join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::string Shmdump() {
  // getenv returns null when the variable is unset; the path then starts at the working directory.
  const char* bin = std::getenv("STATION_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/tools/shmdump/shmdump";
}

class ControlLoop : public station_test::SandboxRootTest {
 protected:
  void SetUp() override {
    SandboxRootTest::SetUp();
    ASSERT_EQ(FirmwareCreatConfigShareMemory(), 0);
    ASSERT_EQ(FirmwareCreatMonitorShareMemory(), 0);
    ASSERT_EQ(FirmwareCreatNmeaInfoShareMemory(), 0);
    // Tests change these global settings, such as UsbCheckCycles and CycleMilliseconds; starting
    // from the defaults keeps such changes out of the next test.
    CorsLoop_Settings = CorsLoopSettings{};
    CorsLoop_Settings.PausePercent = 0;
    StorageFormat_SettleSeconds = 0;
    // The read end must not block: Uart() reads until nothing is left, and as the write end stays
    // open, a blocking read would wait forever instead of ending. Close-on-exec keeps both ends
    // out of the spawned shmdump.
    ASSERT_EQ(pipe2(uart_, O_CLOEXEC | O_NONBLOCK), 0);
    fd_GnssPortB = uart_[1];
    // These two calls throw away whatever was recorded before the test.
    Commands();
    Power();
  }
  void TearDown() override {
    // Reset before the pipe is closed, so that the global never holds a descriptor number the
    // system may hand out again.
    fd_GnssPortB = -1;
    close(uart_[0]);
    close(uart_[1]);
    SandboxRootTest::TearDown();
  }

  // The web side's write of named fields of one record.
  void Post(const std::string& record, const Lines& fields) {
    std::vector<std::string> args = {Shmdump(), "--set", record};
    args.insert(args.end(), fields.begin(), fields.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must be complete by now and stay unchanged
    // until the spawn.
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, and 0 on success. It searches no PATH, so
    // argv[0] has to be a usable path.
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    // Waiting for the child guarantees that the fields are in the record before the caller runs
    // the next cycle.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A failed assertion leaves only this helper; the test goes on, but is marked as failed.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "shmdump --set " << record << " failed";
  }
  void PostMonitor(const Lines& fields) { Post("monitor", fields); }
  // Settings the station found at start (loaded before the web side was
  // there), written in this process.
  static void Preset(const Lines& fields) {
    for (const std::string& f : fields) {
      // Takes the same "name=value" text as Post, so one notation serves both the start values and
      // the steps of a table.
      const ShmFieldWrite w = ShmSetField(ShmConfigRecord(), reinterpret_cast<unsigned char*>(shared_config), f);
      ASSERT_TRUE(w.Ok) << w.Error;
    }
  }
  void PostConfig(const Lines& fields) { Post("config", fields); }

  static Lines Commands() { return station_test::BoardCommands::Take(); }
  static Lines Power() { return station_test::PowerBridge::Take(); }
  // What the loop wrote to the board UART directly.
  std::string Uart() {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(uart_[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }

  // Zeroes the three records and starts a fresh loop (its start-up commands
  // are taken away).
  void Restart(const std::function<void()>& before = nullptr) {
    // The order matters: `before` has to run after the zeroing, which would wipe its values, and
    // ahead of Start, which remembers some settings as already applied.
    std::memset(shared_config, 0, sizeof *shared_config);
    std::memset(shared_monitor, 0, sizeof *shared_monitor);
    std::memset(shared_nmea, 0, sizeof *shared_nmea);
    if (before) before();
    // A new object forgets the settings the previous loop had seen; otherwise the zeroed record
    // could look like a change.
    loop_ = CorsMainProcess{};
    loop_.Start();
    // Only board commands are dropped here. Power calls and UART bytes remain for the test to
    // take.
    Commands();
  }

  // Index 0 is the read end and 1 the write end. With -1 as the start value, TearDown's close
  // calls do no harm if SetUp stopped before the pipe was made.
  int uart_[2] = {-1, -1};
  CorsMainProcess loop_;
};

TEST_F(ControlLoop, StartWritesTheMonitorValuesAndSwitchesAQ314ClockOn) {
  struct Case {
    const char* board;
    int clock;
    Lines commands;
  };
  const Case cases[] = {
      {"Q314 V1.2", 1, {"set atom on"}},
      {"Q314 V1.2", 0, {}},
      {"Q592 V2.0", 1, {}},  // only the Q314 is switched at start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.board + std::string(" clock ") + std::to_string(c.clock));
    std::memset(shared_monitor, 0, sizeof *shared_monitor);
    FirmwareSetCorsQBoardVersion(c.board);
    // Board and clock must be in place before Start, which decides from them whether to send the
    // command.
    shared_config->ExtClkEnable = static_cast<uint8_t>(c.clock);
    CorsMainProcess loop;
    loop.Start();
    EXPECT_EQ(Commands(), c.commands);
    EXPECT_EQ(FirmwareReadCorsTemperature(), 25);
    EXPECT_EQ(FirmwareReadCorsBatteryVoltage(), 12.0f);
    EXPECT_EQ(FirmwareReadCorsBatteryPower(), 55);
    EXPECT_EQ(FirmwareReadCorsPowerSupply(), 1);
    // The external clock remembered at start is not switched again.
    loop.Cycle();
    // A changed clock setting causes a reboot. If Start did not remember the value, a station with
    // its clock switched on would reboot again after each start.
    EXPECT_EQ(Power(), Lines{});
  }
}

// The web side's save request, answered 0 once the settings files are
// written; the INI files are left alone while TCP output 1 carries the
// board's raw output, and a save during a firmware update waits for its end.
TEST_F(ControlLoop, SaveRequests) {
  const std::string ini = At("/brimlab/test/ConfigSys.ini");
  struct Case {
    const char* what;
    Lines config;
    Lines monitor;
    int answer;
    bool written;
  };
  // The answer and the file are checked separately. With dataType 10 the request is answered 0
  // although the INI file is not written; during an update the request stays at 1 and the file is
  // untouched.
  const Case cases[] = {
      {"plain", {}, {}, 0, true},
      {"TCP output 1 carries the board's raw output", {"EthUsr[0].tcpTransCfg.dataType=10"}, {}, 0, false},
      {"TCP output 1 carries raw data and ephemerides", {"EthUsr[0].tcpTransCfg.dataType=6"}, {}, 0, true},
      {"OEM board update running", {}, {"UpdateOEM=1"}, 1, false},
      {"firmware update running", {}, {"UpdateFirmware=1"}, 1, false},
      {"OEM board update ended", {}, {"UpdateOEM=2"}, 0, true},
  };
  // Each case saves another HTTP port: the file shows whether it was written.
  int port = 8000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Restart();
    // The INI file survives from case to case, so each case needs a port of its own, 8001 for the
    // first, to tell a new write from an older one.
    ++port;
    PostConfig(Join({{"HttpPort=" + std::to_string(port)}, c.config}));
    PostMonitor(Join({c.monitor, {"ConfigIsSave=1"}}));
    loop_.Cycle();
    EXPECT_EQ(FirmwareReadCorsConfigIsSave(), c.answer);
    // The line feed in the search text keeps a port from matching the start of a longer number.
    const bool written = ReadFileBytes(ini).find("______HttpPort=" + std::to_string(port) + "\n") != std::string::npos;
    EXPECT_EQ(written, c.written);
  }

  // The waiting save is served as soon as the update has ended.
  Restart([] { shared_config->HttpPort = 8100; });
  PostMonitor({"UpdateOEM=1", "ConfigIsSave=1"});
  loop_.Cycle();
  // A second cycle during the update shows that the request keeps waiting and isn't dropped after
  // one look.
  loop_.Cycle();
  EXPECT_EQ(ReadFileBytes(ini).find("______HttpPort=8100\n"), std::string::npos);
  // 3 ends the wait just as 2 does in the table. ConfigIsSave is not posted again, so the save
  // that follows serves the old request.
  PostMonitor({"UpdateOEM=3"});
  loop_.Cycle();
  EXPECT_EQ(FirmwareReadCorsConfigIsSave(), 0);
  EXPECT_NE(ReadFileBytes(ini).find("______HttpPort=8100\n"), std::string::npos);
}

TEST_F(ControlLoop, AFailedSaveIsLogged) {
  Restart();
  // A plain file in place of the directory makes every write below it fail, even for root, whom
  // permission bits would not stop.
  ASSERT_EQ(system(("rm -rf " + At("/brimlab/test") + " && touch " + At("/brimlab/test")).c_str()), 0);
  station_test::LogCapture log;
  PostMonitor({"ConfigIsSave=1"});
  loop_.Cycle();
  // A failed save is answered 0 like a good one, so only the log tells them apart.
  EXPECT_EQ(FirmwareReadCorsConfigIsSave(), 0);
  EXPECT_TRUE(log.Contains("Config save failed")) << "the settings did not reach the files";
}

// Requests of the monitor record and their answers.
TEST_F(ControlLoop, RequestsAndAnswers) {
  const std::string card = "mkfs.vfat -F 32 -I " + At("/dev/mmcblk0") + "\n";
  const std::string disk = "mkfs.vfat -F 32 -I " + At("/dev/sda1") + "\n";
  // The device and mount point are written as the kernel would, without the sandbox prefix, while
  // the formatter is expected to get the path under the sandbox root.
  const char* const usbMounted = "/dev/sda1 /mnt/usb/sda vfat rw 0 0\n";
  struct Case {
    const char* what;
    Lines request;
    // Reads back the field whose answer the case checks.
    int (*answer)();
    int expected;
    Lines power;
    Lines commands = {};
    std::string formatter = "";
    bool failing = false;
    const char* mounts = "";
  };
  // The answers differ by request: cleaning ends at 2, restore and restart stay at 1, and shutdown
  // returns to 0. A format ends at 2 with a reboot, or at 3 without one. With no USB disk mounted
  // the formatter isn't even called. In the last case only the value 1 counts as a request, so
  // nothing runs and Shutdown keeps its 2.
  const Case cases[] = {
      {"clean ephemeris", {"CleanEphState=1"}, FirmwareReadCorsCleanEphState, 2, {"reboot Web Reset QBoard"}, {"freset"}},
      {"factory restore", {"ResumeState=1"}, FirmwareReadCorsResumeState, 1, {"restore Web Restore"}},
      {"restart", {"Restart=1"}, FirmwareReadCorsRestartConfig, 1, {"reboot Web Tap Restart Button"}},
      {"shutdown", {"Shutdown=1"}, FirmwareReadCorsShutdownConfig, 0, {"shutdown Web Tap Shutdown button"}},
      {"format the card", {"FormatIntState=1"}, FirmwareReadCorsFormatIntState, 2, {"reboot Web format int memory"},
       {}, card},
      {"format the card, formatter fails", {"FormatIntState=1"}, FirmwareReadCorsFormatIntState, 3, {}, {}, card, true},
      {"format the USB disk", {"FormatExtState=1"}, FirmwareReadCorsFormatExtState, 2,
       {"reboot Web format ext memory"}, {}, disk, false, usbMounted},
      {"format the USB disk, formatter fails", {"FormatExtState=1"}, FirmwareReadCorsFormatExtState, 3, {}, {}, disk,
       true, usbMounted},
      {"format the USB disk, none mounted", {"FormatExtState=1"}, FirmwareReadCorsFormatExtState, 3, {}},
      {"request bytes other than 1", {"CleanEphState=2", "Restart=3", "Shutdown=2", "FormatIntState=3"},
       FirmwareReadCorsShutdownConfig, 2, {}},
  };
  const std::string formatter = ReadFileBytes(At("/bin/mkfs.vfat"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Restart();
    PutFile(At("/bin/mkfs.vfat"), formatter);
    if (c.failing) FailingFormatter();
    // Written for every case, mostly empty, so that a USB mount from one case is gone in the next.
    PutFile(At("/proc/mounts"), c.mounts);
    ClearCalls();
    PostMonitor(c.request);
    loop_.Cycle();
    EXPECT_EQ(c.answer(), c.expected);
    EXPECT_EQ(Power(), c.power);
    EXPECT_EQ(Commands(), c.commands);
    EXPECT_EQ(Calls(), c.formatter);
  }
}

TEST_F(ControlLoop, CurrentPositionIsAvailableOnlyWithAFix) {
  for (const int fix : {0, 1, 4}) {
    SCOPED_TRACE("fix status " + std::to_string(fix));
    Restart();
    // 78 and 69 are the character codes of N and E. The latitude is in NMEA form, 31 degrees and
    // 14.5 minutes, and is expected in the answer unconverted.
    Post("nmea", {"Gga.Latitude=3114.5", "Gga.Latdir=78", "Gga.Longitude=12128.25", "Gga.Londir=69",
                  "Gga.Altitude=12.5", "Gga.FixStatus=" + std::to_string(fix)});
    // Fills the answer with a pattern so that the byte-wise comparison below notices any byte the
    // loop leaves unwritten.
    std::memset(&shared_monitor->CurPosition, 0xEE, sizeof shared_monitor->CurPosition);
    PostMonitor({"GetCurPositionState=1"});
    loop_.Cycle();
    EXPECT_EQ(FirmwareReadCorsGetCurPositionConfig(), 0);
    StationCoordinates expected{};
    expected.Latitude = 3114.5;
    expected.LatDirection = 'N';
    expected.Longitude = 12128.25;
    expected.LonDirection = 'E';
    expected.Elevation = 12.5;
    // Without a fix the coordinates are still copied; only this flag tells the reader not to use
    // them.
    expected.Available = fix > 0 ? 1 : 0;
    EXPECT_EQ(std::memcmp(&shared_monitor->CurPosition, &expected, sizeof expected), 0)
        << "Available " << int(shared_monitor->CurPosition.Available);
  }
}

TEST_F(ControlLoop, StationStateTakesTheStationModeWhileItReadsZero) {
  Restart();
  // 259 is 256 + 3, so its low byte is 3.
  PostConfig({"StationMode=259"});
  loop_.Cycle();
  EXPECT_EQ(FirmwareReadCorsStationState(), 3) << "the mode's low byte";
  PostConfig({"StationMode=2"});
  loop_.Cycle();
  EXPECT_EQ(FirmwareReadCorsStationState(), 3) << "kept once set";
  // Zeroing the state makes the loop take the mode again, this time the 2 posted earlier.
  PostMonitor({"StationState=0"});
  loop_.Cycle();
  EXPECT_EQ(FirmwareReadCorsStationState(), 2);
}

// While the panel firmware is uploaded, the panel's frames wait in the ring
// for the upload; the loop handles them again once it has ended.
TEST_F(ControlLoop, PanelFramesAreLeftAloneDuringThePanelUpdate) {
  Restart();
  const std::string frame = panel_sim::Frame(PanelMsg_Restart, std::string(1, '\x01'));
  // The panel's ring is filled under its mutex, and the frame is put there as if it had come in
  // over the line.
  pthread_mutex_lock(&mut_panelMsg);
  MessageToUartBuffer(reinterpret_cast<const unsigned char*>(frame.data()), static_cast<std::uint32_t>(frame.size()),
                      &Tesrik_UartInfo_Panel);
  pthread_mutex_unlock(&mut_panelMsg);

  PostMonitor({"UpdatePanel=1"});
  loop_.Cycle();
  EXPECT_EQ(Power(), Lines{});
  EXPECT_EQ(FirmwareReadCorsRestartConfig(), 0);
  // The frame isn't sent again, so the reboot below proves that it stayed in the ring. Getting it
  // within one cycle also means that panel frames are handled before the restart request is
  // served.
  PostMonitor({"UpdatePanel=2"});
  loop_.Cycle();
  EXPECT_EQ(Power(), Lines{"reboot Web Tap Restart Button"}) << "the panel's restart, served in the same cycle";
}

// Settings the loop applies on change: each case starts a fresh loop over
// `atStart`, then posts each step's settings and runs one cycle.
TEST_F(ControlLoop, WatchedSettings) {
  // Power and uart default to empty, so a step that doesn't name them also checks that no reboot
  // and no direct write took place.
  struct Step {
    Lines config;
    Lines commands;
    Lines power = {};
    std::string uart = "";
  };
  struct Case {
    const char* what;
    Lines atStart;
    std::vector<Step> steps;
    const char* board = "";
  };
  // The sensor case expects the pair of requests twice within one cycle.
  const std::string sensor = std::string(kSensorRequests) + kSensorRequests;
  // The port's group is a sum of bits: 1 is raw data, 4 is NMEA and 64 the sensor, so 65 asks for
  // sensor and raw data. Port 1 and SBAS are applied on the first cycle even without a change,
  // whereas the event input, clock and smoothing act only when their value changes. Leaving a
  // group first cancels its logs, but from 65 only the sensor's are cancelled. SbasType 0 sends
  // nothing at all.
  const Case cases[] = {
      {"port 1 applied once after start",
       {"COM[0].Baudrate=115200", "COM[0].DataStreamTypeGroup=1"},
       {{{}, kLogRaw}, {{}, {}}}},
      {"port 1 group raw data to NMEA: the raw data is cancelled",
       {"COM[0].Baudrate=115200", "COM[0].DataStreamTypeGroup=1"},
       {{{}, kLogRaw}, {{"COM[0].DataStreamTypeGroup=4"}, Join({kUnlogRaw, kLogNmea})}}},
      {"port 1 group sensor and raw data to NMEA: only the sensor is cancelled",
       {"COM[0].Baudrate=9600", "COM[0].DataStreamTypeGroup=65"},
       {{{}, Join({kLogWeather, {"COM COM4 9600", "LOG COM4 RANGECMPB ONTIME 1", "LOG COM4 rawephemb ONTIME 1",
                                 "LOG COM4 bd2rawephemb ONTIME 1", "LOG COM4 glorawephemb ONTIME 1"}}),
         {}, sensor},
        {{"COM[0].Baudrate=115200", "COM[0].DataStreamTypeGroup=4"}, Join({kUnlogWeather, kLogNmea})}}},
      {"port 1 Available alone changes: re-applied without a cancel",
       {"COM[0].Baudrate=115200", "COM[0].DataStreamTypeGroup=4"},
       {{{}, kLogNmea}, {{"COM[0].Available=1"}, kLogNmea}, {{"COM[0].RawDataInterval=1 1"}, {}}}},
      {"port 1 in work mode 2",
       {"WorkMode=2", "COM[0].Baudrate=115200", "COM[0].DataStreamTypeGroup=1"},
       {{{}, kLogRaw}, {{"COM[0].DataStreamTypeGroup=4"}, Join({kUnlogRaw, kLogNmea})}}},
      {"port 1 emptied", {"COM[0].Baudrate=115200", "COM[0].DataStreamTypeGroup=4"},
       {{{}, kLogNmea}, {{"COM[0].DataStreamTypeGroup=0"}, {"UNLOG COM4 GPGGA", "UNLOG COM4 GPZDA"}}}},
      {"port 2 changes send nothing", {"COM[1].Baudrate=9600"}, {{{}, {}}, {{"COM[1].DataStreamTypeGroup=1"}, {}}}},
      {"event input on twice, then off",
       {},
       {{{"EventEnable=1"},
         {"rtkobsmode 0", "markcontrol mark2 enable positive 0 0", "log com1 markposa onnew", "log com1 marktimea onnew"}},
        {{"EventEnable=1"}, {}},
        {{"EventEnable=0"}, {"markcontrol mark2 disable positive 0 0"}},
        {{"EventEnable=0"}, {}}}},
      {"external clock on a Q314",
       {},
       {{{"ExtClkEnable=1"}, {"set atom on"}, {"reboot Extern Clock Enable!"}},
        {{}, {}},
        {{"ExtClkEnable=0"}, {"set atom off"}, {"reboot Extern Clock Disable!"}}},
       "Q314 V1.2"},
      {"external clock on a Q592",
       {},
       {{{"ExtClkEnable=1"}, {"set atomswitch on"}, {"reboot Extern Clock Enable!"}},
        {{"ExtClkEnable=0"}, {"set atomswitch off"}, {"reboot Extern Clock Disable!"}}},
       "Q592 V2.0"},
      {"external clock on another board: the reboot only",
       {},
       {{{"ExtClkEnable=1"}, {}, {"reboot Extern Clock Enable!"}}},
       "X100"},
      {"carrier smoothing",
       {},
       {{{"MoothFunFlag=1"}, {"set cpsmoothpr on 30 15\r\n"}},
        {{}, {}},
        {{"MoothFunFlag=0"}, {"set cpsmoothpr off\r\n"}}}},
      {"SBAS on the first cycle, then on change",
       {"SbasType=3"},
       {{{}, {"sbascontrol enable egnos", "SET PVTOBSMODE SBAS", "SET SBASSYS egnos"}},
        {{}, {}},
        {{"SbasType=1"}, {"sbascontrol enable waas", "SET PVTOBSMODE SBAS", "SET SBASSYS waas"}},
        {{"SbasType=0"}, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The start values are set inside Restart, between the zeroing and Start, so the loop sees
    // them as found and not as changed.
    Restart([&] {
      FirmwareSetCorsQBoardVersion(c.board);
      Preset(c.atStart);
    });
    // Drops bytes written so far, which Restart leaves in the pipe.
    Uart();
    int n = 0;
    for (const Step& s : c.steps) {
      SCOPED_TRACE("step " + std::to_string(++n));
      // A step without settings runs a plain cycle, which shows that nothing is sent twice.
      if (!s.config.empty()) PostConfig(s.config);
      loop_.Cycle();
      EXPECT_EQ(Commands(), s.commands);
      EXPECT_EQ(Power(), s.power);
      EXPECT_EQ(Uart(), s.uart);
    }
  }
}

TEST_F(ControlLoop, APortTwoChangeIsOnlyPrinted) {
  Restart();
  station_test::StdoutPipe out;
  // The first cycle runs before the change, so the change is seen against settings the loop
  // already knows.
  loop_.Cycle();
  PostConfig({"COM[1].Baudrate=9600"});
  loop_.Cycle();
  loop_.Cycle();
  const std::string printed = out.Text();
  // The first and last match being the same means that the text was printed at most once; the next
  // check rules out that it is missing.
  EXPECT_EQ(printed.find("11112\r"), printed.rfind("11112\r")) << printed;
  EXPECT_NE(printed.find("11112\r"), std::string::npos) << printed;
  EXPECT_EQ(Commands(), Lines{});
}

// The web and FTP server ports: the host file is rewritten and the host
// rebooted; a port out of range is refused without either.
TEST_F(ControlLoop, WebAndFtpPorts) {
  const std::string script = At("/etc/init.d/web");
  const std::string ftp = At("/etc/vsftpd.conf");
  const std::string webAt8080 = SourceFileBytes("tests/station/data/web.8080");
  // Without the data file, webAt would find no "8080" and its replace would throw, so the test
  // stops here instead.
  ASSERT_FALSE(webAt8080.empty());
  const auto webAt = [&](int port) {
    std::string text = webAt8080;
    const std::size_t at = text.find("8080");
    return text.replace(at, 4, std::to_string(port));
  };
  const std::string ftpAt21 = SourceFileBytes("tests/station/data/vsftpd.conf");
  const std::string ftpAt2121 = SourceFileBytes("tests/station/data/vsftpd.2121.conf");

  struct Step {
    Lines config;
    std::string web;  // the script afterwards
    std::string ftp;  // the FTP configuration afterwards
    Lines power;
    bool warned = false;
  };
  // Differs from any script the loop writes, so a rewrite at start would show.
  const std::string original = "#!/bin/sh\n# as installed\n";
  // The steps build on each other: each row gives both files as they stand after all rows before
  // it. HttpPort 8 and 0 both end up as port 80, and the 0 then causes no reboot because 80 is
  // already in force. FtpPort has no such fallback, so its 0 is refused.
  const std::vector<Step> steps = {
      {{"HttpPort=8"}, webAt(80), ftpAt21, {"reboot HTTP Port modify"}},
      {{"HttpPort=0"}, webAt(80), ftpAt21, {}},  // 80 already
      {{"HttpPort=-1"}, webAt(80), ftpAt21, {}, true},
      {{"HttpPort=65536"}, webAt(80), ftpAt21, {}, true},
      {{"HttpPort=8080"}, webAt(8080), ftpAt21, {"reboot HTTP Port modify"}},
      {{"HttpPort=80"}, webAt(80), ftpAt21, {"reboot HTTP Port modify"}},
      {{"FtpPort=2121"}, webAt(80), ftpAt2121, {"reboot FTP Port modify"}},
      {{"FtpPort=0"}, webAt(80), ftpAt2121, {}, true},
      {{"FtpPort=65536"}, webAt(80), ftpAt2121, {}, true},
      {{"FtpPort=-21"}, webAt(80), ftpAt2121, {}, true},
      {{"FtpPort=21"}, webAt(80), ftpAt21, {"reboot FTP Port modify"}},
  };
  Restart([] { Preset({"HttpPort=8080", "FtpPort=21"}); });
  PutFile(script, original);
  // The two modes differ from each other so that the last checks can tell whether rewriting a file
  // kept its own mode.
  chmod(script.c_str(), 0755);
  PutFile(ftp, ftpAt21);
  chmod(ftp.c_str(), 0600);
  loop_.Cycle();
  EXPECT_EQ(ReadFileBytes(script), original) << "the ports at start are taken as applied";
  EXPECT_EQ(Power(), Lines{});

  for (const Step& s : steps) {
    SCOPED_TRACE(s.config.front());
    // A new capture for each step keeps an earlier refusal from counting for this one.
    station_test::LogCapture log;
    PostConfig(s.config);
    loop_.Cycle();
    EXPECT_EQ(ReadFileBytes(script), s.web);
    EXPECT_EQ(ReadFileBytes(ftp), s.ftp);
    EXPECT_EQ(Power(), s.power);
    EXPECT_EQ(log.Contains("refused"), s.warned);
    // The record still holds the same port, even a refused one; a second cycle must not act on it
    // again.
    loop_.Cycle();
    EXPECT_EQ(Power(), Lines{}) << "handled once";
  }
  // The mask drops the file type bits and keeps only the permissions.
  EXPECT_EQ(station_test::FileMode(script) & 07777, 0755);
  EXPECT_EQ(station_test::FileMode(ftp) & 07777, 0600);
}

TEST_F(ControlLoop, UsbDiskStateEveryConfiguredCycle) {
  // With 2, two cycles pass unchecked and the third one checks.
  CorsLoop_Settings.UsbCheckCycles = 2;
  Restart();
  // A stale size, set after Restart has zeroed the record, shows that a check without a disk
  // clears it.
  shared_monitor->ExtAllSpace = 99.0f;
  loop_.Cycle();
  loop_.Cycle();
  EXPECT_EQ(FirmwareReadCorsUSBMassState(), 0) << "not checked before the third cycle";
  loop_.Cycle();
  // 3 stands for no disk and 2 for a mounted one.
  EXPECT_EQ(FirmwareReadCorsUSBMassState(), 3);
  EXPECT_EQ(FirmwareReadCorsExtAllSpace(), 0.0f);

  // A disk appears: listed by the kernel and mounted (an 8 MiB tmpfs here).
  PutFile(At("/proc/scsi/usb-storage/1"), "Host scsi1: usb-storage\n");
  // Creates the directory to mount on; the mount then hides this file.
  PutFile(At("/mnt/usb/sda/.keep"), "");
  ASSERT_EQ(mount("tmpfs", At("/mnt/usb/sda").c_str(), "tmpfs", 0, "size=8388608"), 0);
  // Written after the mount so that it takes space on the tmpfs: 8 MiB less 3 leaves about 5,
  // hence the limits of 4 and 6 below.
  PutFile(At("/mnt/usb/sda/rec.dat"), std::string(3u << 20, 'r'));
  // Counting starts anew after each check, so the disk goes unnoticed for two more cycles.
  for (int i = 0; i < 2; ++i) loop_.Cycle();
  EXPECT_EQ(FirmwareReadCorsUSBMassState(), 3);
  loop_.Cycle();
  EXPECT_EQ(FirmwareReadCorsUSBMassState(), 2);
  EXPECT_EQ(FirmwareReadCorsExtAllSpace(), 8.0f);
  EXPECT_LT(FirmwareReadCorsExtFreeSpace(), 6.0f);
  EXPECT_GE(FirmwareReadCorsExtFreeSpace(), 4.0f);
  // The checks since the mount are all EXPECT, which carry on after a failure, so this line is
  // reached and the mount does not outlive the test.
  umount(At("/mnt/usb/sda").c_str());
}

// The loop on its own thread, with the panel simulator on the panel's line
// and the web side's requests from another process.
TEST_F(ControlLoop, RunsOnItsThreadWithThePanelAndTheWebSide) {
  // The simulator has to be on the line before the port is opened below.
  station_test::PanelSimulator panel(At("/dev/ttyS2"));
  ASSERT_TRUE(panel.ok()) << panel.error();
  fd_GnssPortC = open_port(fd_GnssPortC, 3);
  ASSERT_GE(fd_GnssPortC, 0);
  ASSERT_EQ(set_port(fd_GnssPortC, 115200, 8, 'N', 1), 0);
  pthread_t receiver;
  ASSERT_EQ(pthread_create(&receiver, nullptr, GnssUartRecv_thread, nullptr), 0);
  pthread_detach(receiver);  // runs on to the end of the test program

  // Generous limits: the first save writes every key of the settings files,
  // which takes long on a busy machine.
  const auto waitFor = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Asks once more after the deadline, so a condition met during the last sleep still counts.
    return done();
  };
  // Set before the thread starts, because nothing guards these settings once the loop is running.
  CorsLoop_Settings.CycleMilliseconds = 5;
  std::atomic<bool> stop{false};
  // Use only EXPECT in this test body until the join. A failed ASSERT would return while the
  // thread is still joinable, and its destructor would then end the whole program.
  std::thread loop([&stop] { CorsMainProcessRun(stop); });

  EXPECT_TRUE(waitFor([&] { return panel.Checks() == Lines{"unsolicited sync"}; })) << "the sync frame at start";

  PostMonitor({"ConfigIsSave=1"});
  EXPECT_TRUE(waitFor([] { return FirmwareReadCorsConfigIsSave() == 0; }));
  EXPECT_TRUE(station_test::FileExists(At("/brimlab/test/ConfigSys.ini")));

  // The panel asks for the card's format: formatted, answered, rebooted.
  panel.Control("send 9 01");
  // Two frames received: the sync at start and the answer to this request.
  EXPECT_EQ(panel.Settle(30), "sent 1 received 2 ok 1 fail 0 unsolicited 1 pending 0");
  // The list grows from the start of the test, so the sync is still its first entry. An ack of 1
  // reports success and 0 failure.
  EXPECT_EQ(panel.Checks(), (Lines{"unsolicited sync", "ok ack 1 to 9"}));
  EXPECT_EQ(FirmwareReadCorsFormatIntState(), 2);
  EXPECT_EQ(Calls(), "mkfs.vfat -F 32 -I " + At("/dev/mmcblk0") + "\n");

  // The same with a formatter that fails: the panel learns it, no reboot.
  FailingFormatter();
  panel.Control("send 9 01");
  EXPECT_EQ(panel.Settle(30), "sent 2 received 3 ok 2 fail 0 unsolicited 1 pending 0");
  EXPECT_EQ(panel.Checks().back(), "ok ack 0 to 9");
  EXPECT_EQ(FirmwareReadCorsFormatIntState(), 3);

  Post("nmea", {"Gga.Latitude=3114.5", "Gga.FixStatus=1"});
  PostMonitor({"GetCurPositionState=1"});
  // The request going back to 0 is the sign that the position may be read, so the wait must come
  // before the two checks.
  EXPECT_TRUE(waitFor([] { return FirmwareReadCorsGetCurPositionConfig() == 0; }));
  EXPECT_EQ(shared_monitor->CurPosition.Latitude, 3114.5);
  EXPECT_EQ(shared_monitor->CurPosition.Available, 1);

  stop = true;
  // Joining first makes sure that no cycle is still running when the power calls are read. The
  // single entry covers the whole run: the save and the failed format added no reboot.
  loop.join();
  EXPECT_EQ(Power(), Lines{"reboot Web format int memory"});
}

}  // namespace
