/*
 * Runs the station's control loop: one thread polls the shared records in a fixed order and turns
 * what it finds into board commands, host-file changes, reboots and answers for the web side.
 * Steps that apply a setting compare the record's value with a member holding the last one
 * handled, act on a difference and keep the new value. Steps that serve a request wait for the
 * value 1. Start must run before the first Cycle because it loads the clock and port members; with
 * those still at zero, the configured ports would look like changes and cause a reboot.
 */
#include "corsprocess.h"

#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "VandraBridge_C.h"
#include "Vandra_Logger.h"
#include "config_store.h"
#include "panel.h"
#include "shm_accessors.h"
#include "storage.h"
#include "tesrik_oem.h"
#include "uart.h"

// Read without a lock at each pause and after each cycle, so a change belongs before the loop's
// start.
CorsLoopSettings CorsLoop_Settings;
// The firmware upload also builds its "unlogall com" command from this number, so a change here
// reaches both.
int COMMUNICATE_COM_PORT_NUM = 2;

namespace {

// DataStreamTypeGroup bits of board serial port 1.
constexpr std::int32_t kGroupRawData = 0x01;
constexpr std::int32_t kGroupNmea = 0x04;
// The bits combine: a group of 0x45 asks for all three outputs at once.
constexpr std::int32_t kGroupWeather = 0x40;

// The carrier-smoothing windows sent when smoothing is switched on.
constexpr int kSmoothingFirst = 30;
constexpr int kSmoothingSecond = 15;

// Where the USB disk is mounted.
const char* const kUsbMountPoint = "/mnt/usb/sda";

void Pause(unsigned milliseconds) {
  // The product is widened to 64 bits before the division, so a long pause with a high percentage
  // can't overflow. Fractions are dropped: 1 ms at 50 percent gives 0 and no sleep.
  const auto scaled = static_cast<unsigned long long>(milliseconds) * CorsLoop_Settings.PausePercent / 100u;
  if (scaled > 0) std::this_thread::sleep_for(std::chrono::milliseconds(scaled));
}

// The board's model and version text, which may fill its field without a
// terminating zero.
std::string BoardVersion() {
  char text[24] = {};
  FirmwareReadCorsQBoardVersion(text);
  // The length search stops at the field's 24 bytes, so a text that fills the field is taken whole
  // and nothing behind it is read.
  return std::string(text, strnlen(text, sizeof text));
}

bool Names(const std::string& version, const char* model) { return version.find(model) != std::string::npos; }

// The meteorological sensor's date and time requests, written to the board
// UART directly rather than queued.
void WriteSensorRequests() {
  for (const char* line : {"LOG COM4 ZZ11ASETDATE\r\n", "LOG COM4 ZZ11ASETTIME\r\n"}) {
    // The lock is taken per line, not around the pair: a line goes out unbroken, but another
    // writer may get in between the two.
    pthread_mutex_lock(&mut_UartB);
    Write_Port_GnssUartB(line);
    pthread_mutex_unlock(&mut_UartB);
  }
}

// One step of the serial-output settings; in work mode 2 the board's
// receive-port mode is cancelled around it.
template <class Action>
void OutputStep(bool bracket, Action action) {
  // The action runs between the two mode commands, so several sends that belong together must be
  // passed as one action to share a bracket.
  if (bracket) Tesrik_CancelRecvTransPortModeCmd_Send(COMMUNICATE_COM_PORT_NUM);
  action();
  if (bracket) Tesrik_SetRecvTransPortModeCmd_Send(COMMUNICATE_COM_PORT_NUM);
}

void SetFormatAnswer(unsigned char device, int value) {
  if (device == 0)
    FirmwareSetCorsFormatIntState(value);
  else
    FirmwareSetCorsFormatExtState(value);
}

// Serves one format request: 2 and a reboot when the formatter succeeded,
// 3 otherwise. The panel, when it asked for the card's format, learns the
// outcome before the reboot.
void ServeFormat(unsigned char device) {
  // A result of 1 means success. On both paths the answer (2 or 3) replaces the request's 1, so
  // the next cycle doesn't format again.
  const int result = StorageDeviceFormat(device);
  const char* what = device == 0 ? "internal card" : "USB disk";
  if (result == 1) {
    Pause(2000);
    SetFormatAnswer(device, 2);
    if (device == 0) Tesrik_PanelMsg_FormatDone(result);
    Vandra_Bridge_Reboot(device == 0 ? "Web format int memory" : "Web format ext memory");
    return;
  }
  VLOG_ERROR("Format of the %s failed (%d); no reboot", what, result);
  SetFormatAnswer(device, 3);
  if (device == 0) Tesrik_PanelMsg_FormatDone(result);
}

// A server port the web side configured, handled once per new value: the
// port to move the server to (a port below `raisedTo` is raised to it), or -1
// when the value was seen already, the server is there already, or the
// value lies outside `lowest` to 65535 (refused with a log line).
int ChangedServerPort(const char* server, int configured, int& seen, int applied, int lowest, int raisedTo) {
  if (configured == seen) return -1;
  // Stored before the range check, so that a refused value is logged once and not on each cycle.
  seen = configured;
  if (configured < lowest || configured > PortHighest) {
    VLOG_WARNING("%s port %d refused (%d to %d); the server stays on port %d", server, configured, lowest,
                 PortHighest, applied);
    return -1;
  }
  // With HTTP's limits (lowest 0, raised to 80), a configured 70 becomes 80. If the server is on
  // 80 already the result is -1, which spares a needless rewrite and reboot.
  const int port = configured < raisedTo ? raisedTo : configured;
  return port == applied ? -1 : port;
}

}  // namespace

void CorsMainProcess::Start() {
  externalClock_ = static_cast<std::uint8_t>(FirmwareReadCorsExtClkConfig());
  // Applied and seen ports both start from the configured value, so the first cycle finds no
  // change. The serial port blocks stay zeroed instead, which makes the first cycle start the
  // outputs configured for port 1.
  httpPort_ = httpSeen_ = FirmwareReadCorsHttpPort();
  ftpPort_ = ftpSeen_ = FirmwareReadCorsFtpPort();

  // Fixed starting figures, not measurements.
  FirmwareSetCorsBatteryPower(55);
  FirmwareSetCorsTemperature(25);
  FirmwareSetCorsBatteryVoltage(12.0f);
  FirmwareSetCorsPowerSupply(1);

  // Writing to a connection the other end has closed then fails with EPIPE instead of ending the
  // whole process.
  std::signal(SIGPIPE, SIG_IGN);

  if (Names(BoardVersion(), "Q314") && externalClock_ == 1) VandraBridge_gnssModule_SendCommand("set atom on");
  SendSynCommand();
}

void CorsMainProcess::Cycle() {
  // During a panel upload the update thread reads the panel's replies from the receive buffer
  // itself, so the panel protocol must leave them alone until the state is no longer 1.
  if (FirmwareReadCorsUpdatePanelState() != 1) Tesrik_PanelMsg_Handle();
  // Saving comes before the steps that can reboot, so a save posted together with a restart is
  // tried first.
  ServeSave();
  ServePortOne();
  ServePortTwo();
  ServeEventInput();
  ServeExternalClock();
  ServeHttpPort();
  ServeFtpPort();
  ServeRequests();
  ServeSmoothing();
  ServeStationState();
  ServeCurrentPosition();
  ServeUsbDisk();
  ServeSbas();
}

void CorsMainProcess::ServeSave() {
  EthUsr output{};
  FirmwareReadCorsEthUsr(&output, 1);
  if (FirmwareReadCorsConfigIsSave() != 1) return;

  if (output.tcpTransCfg.dataType == ETHDATA_OEMBOARD) {
    // The board's raw stream on TCP output 1: the settings files are left as
    // they are and the request is answered.
    std::printf("Config save skipped: TCP output 1 carries the board's raw output\r\n");
    // Clearing the request is what answers it; left at 1, it would come back on the next cycle.
    FirmwareSetCorsConfigSave(0);
    return;
  }
  if (FirmwareReadCorsUpdateOEMState() == 1 || FirmwareReadCorsUpdateState() == 1) {
    // The request stays raised and is served once the update has ended.
    if (!saveDeferred_) VLOG_300("", "Config save waits for the firmware update to end");
    // Keeps the log to one line per wait, although the request is looked at again on each cycle.
    saveDeferred_ = true;
    return;
  }
  saveDeferred_ = false;
  const int result = config_Write();
  if (result != 0) VLOG_ERROR("Config save failed (%d): settings that could not be written keep their old values", result);
  else std::printf("Config saved\r\n");
  // Cleared after a failed write too, so a failure is logged once and a new attempt needs a new
  // request.
  FirmwareSetCorsConfigSave(0);
}

void CorsMainProcess::ServePortOne() {
  tag_SerialPortConfig current{};
  FirmwareReadCorsCOM(&current, 1);
  JudgeWetherCOMConfigChange(&portOne_, &current);
  // The whole block is remembered whatever the call returned; changes outside the three compared
  // fields are taken over without a board command.
  portOne_ = current;
}

void CorsMainProcess::ServePortTwo() {
  tag_SerialPortConfig current{};
  FirmwareReadCorsCOM(&current, 2);
  // Port 2 is only tracked here: a change is printed and remembered, and no board command follows.
  if (std::memcmp(&current, &portTwo_, sizeof current) == 0) return;
  std::printf("11112\r");
  portTwo_ = current;
}

void CorsMainProcess::ServeEventInput() {
  const int enable = FirmwareReadCorsEventConfig();
  // Acts on the change, not on the level. The member starts as false, so an input enabled before
  // start-up is switched on in the first cycle, while a disabled one sends nothing.
  if (!eventInput_ && enable == 1) {
    Tesrik_SetRtkObsModeCmd_Send(0);
    Pause(1);
    Tesrik_SetEventInputEnableCmd_Send(1);
    eventInput_ = true;
  } else if (eventInput_ && enable == 0) {
    Tesrik_SetEventInputDisableCmd_Send(1);
    eventInput_ = false;
  }
}

void CorsMainProcess::ServeExternalClock() {
  const int enable = FirmwareReadCorsExtClkConfig();
  const bool on = externalClock_ == 0 && enable == 1;
  const bool off = externalClock_ == 1 && enable == 0;
  if (!on && !off) return;
  const std::string version = BoardVersion();
  if (Names(version, "Q314"))
    VandraBridge_gnssModule_SendCommand(on ? "set atom on" : "set atom off");
  else if (Names(version, "Q592"))
    VandraBridge_gnssModule_SendCommand(on ? "set atomswitch on" : "set atomswitch off");
  else
    VLOG_WARNING("External clock input unchanged: board \"%s\" is neither Q314 nor Q592", version.c_str());
  // The new state is kept for an unknown board model as well, so that one change is handled once.
  externalClock_ = on ? 1 : 0;
  Vandra_Bridge_Reboot(on ? "Extern Clock Enable!" : "Extern Clock Disable!");
}

void CorsMainProcess::ServeHttpPort() {
  // The lowest accepted value is 0 because small ports are raised to 80, not refused.
  const int port = ChangedServerPort("HTTP", FirmwareReadCorsHttpPort(), httpSeen_, httpPort_, 0, HttpPortLowest);
  if (port < 0) return;
  httpPort_ = port;
  SetHttpPort(port);
  Pause(1000);
  Vandra_Bridge_Reboot("HTTP Port modify");
}

void CorsMainProcess::ServeFtpPort() {
  // Both limits are 1, so nothing is raised: 0 is refused and 21 is used as it stands.
  const int port = ChangedServerPort("FTP", FirmwareReadCorsFtpPort(), ftpSeen_, ftpPort_, 1, 1);
  if (port < 0) return;
  // The old port must still be in the member here, since the rewrite searches the file for that
  // number.
  SetFtpPort(ftpPort_, port);
  ftpPort_ = port;
  Pause(1000);
  Vandra_Bridge_Reboot("FTP Port modify");
}

void CorsMainProcess::ServeRequests() {
  if (FirmwareReadCorsCleanEphState() == 1) {
    VandraBridge_gnssModule_SendCommand("freset");
    // The answer is written before the pause and the reboot, which gives the web side a second to
    // read it.
    FirmwareSetCorsCleanEphState(2);
    Pause(1000);
    Vandra_Bridge_Reboot("Web Reset QBoard");
  }
  if (FirmwareReadCorsResumeState() == 1) VandraBridge_Restore("Web Restore");
  if (FirmwareReadCorsFormatIntState() == 1) ServeFormat(0);
  if (FirmwareReadCorsFormatExtState() == 1) ServeFormat(1);
  if (FirmwareReadCorsRestartConfig() == 1) {
    Pause(1000);
    Vandra_Bridge_Reboot("Web Tap Restart Button");
  }
  if (FirmwareReadCorsShutdownConfig() == 1) {
    Pause(2000);
    // The request is withdrawn before the shutdown starts, so it is no longer standing afterwards.
    FirmwareSetCorsShutdownConfig(0);
    Vandra_Bridge_Shutdown("Web Tap Shutdown button");
  }
}

void CorsMainProcess::ServeSmoothing() {
  const auto flag = static_cast<std::uint8_t>(FirmwareReadCorsMoothFunFlag());
  // The member starts at 0, so a flag of 0 at start-up sends nothing. Any other flag value goes to
  // the board as 1.
  if (flag == smoothing_) return;
  smoothing_ = flag;
  SetCpsMoothprCommand(kSmoothingFirst, kSmoothingSecond, flag != 0 ? 1 : 0);
}

void CorsMainProcess::ServeStationState() {
  // Fills in the state from the mode's low byte only while it is 0; a state set elsewhere is left
  // alone.
  if (FirmwareReadCorsStationState() == 0) FirmwareSetCorsStationState(FirmwareReadCorsStationMode() & 0xFF);
}

void CorsMainProcess::ServeCurrentPosition() {
  if (FirmwareReadCorsGetCurPositionConfig() != 1) return;
  StationCoordinates position{};
  position.Longitude = FirmwareReadNmeaGgaLongitude();
  position.LonDirection = static_cast<std::uint8_t>(FirmwareReadNmeaGgaLondir());
  position.Latitude = FirmwareReadNmeaGgaLatitude();
  position.LatDirection = static_cast<std::uint8_t>(FirmwareReadNmeaGgaLatdir());
  position.Elevation = FirmwareReadNmeaGgaAltitude();
  // Without a fix the figures are stale or empty: the web side must not take
  // them for a position.
  position.Available = FirmwareReadNmeaGgaFixStatus() > 0 ? 1 : 0;
  FirmwareSetCorsCurPosition(&position);
  // The request is dropped after the position is stored, so whoever waits for the drop finds the
  // new figures.
  FirmwareSetCorsGetCurPositionConfig(0);
}

void CorsMainProcess::ServeUsbDisk() {
  // With the default of 1000, the check falls on cycle 1001, about 100 seconds after the start at
  // 100 ms a cycle.
  if (++cycles_ <= CorsLoop_Settings.UsbCheckCycles) return;
  cycles_ = 0;
  if (DetectUSBMassStorageState() == 0) {
    FirmwareSetCorsUSBMassState(2);
    FirmwareSetCorsExtAllSpace(GetMMCCapacity(kUsbMountPoint));
    FirmwareSetCorsExtFreeSpace(GetMMCFreeSpace(kUsbMountPoint));
  } else {
    FirmwareSetCorsUSBMassState(3);
    // Zeros replace the sizes of a disk that has been removed.
    FirmwareSetCorsExtAllSpace(0.0f);
    FirmwareSetCorsExtFreeSpace(0.0f);
  }
}

void CorsMainProcess::ServeSbas() {
  const auto type = static_cast<std::uint8_t>(FirmwareReadCorsSbasType());
  // As the member starts at 0, type 0 at start-up sends no command.
  if (type == sbasType_) return;
  sbasType_ = type;
  SetSbasContrlEnable(type);
}

int JudgeWetherCOMConfigChange(const tag_SerialPortConfig* previous, const tag_SerialPortConfig* current) {
  if (previous == nullptr || current == nullptr) return 0;
  if (previous->Baudrate == current->Baudrate && previous->DataStreamTypeGroup == current->DataStreamTypeGroup &&
      previous->Available == current->Available)
    return 0;

  // Read once for the whole call, so a mode change halfway can't leave a step with half of its
  // bracket.
  const bool bracket = FirmwareReadCorsWorkMode() == 2;
  const std::int32_t before = previous->DataStreamTypeGroup;
  const std::int32_t group = current->DataStreamTypeGroup;
  const int baud = current->Baudrate;

  // A new baud rate alone cancels nothing; the current outputs are just started again at the new
  // rate. For a change from 0x05 to 0x04, raw data is cancelled and NMEA is then started.
  if (before != group) {
    if (before & kGroupWeather)
      OutputStep(bracket, Tesrik_CancelWeatherInstrument);
    else if (before & kGroupRawData)
      OutputStep(bracket, Tesrik_CancelLemoRawDataCmd_Send);
    else if (before & kGroupNmea)
      OutputStep(bracket, Tesrik_CancelLemoNmeaDataCmd_Send);
  }
  if (group & kGroupWeather) {
    // The sensor set-up and both rounds of requests share one bracket. The two pauses hold up the
    // whole loop for a second.
    OutputStep(bracket, [baud] {
      Tesrik_SetWeatherInstrument(baud);
      Pause(500);
      WriteSensorRequests();
      Pause(500);
      WriteSensorRequests();
    });
  }
  if (group & kGroupRawData) OutputStep(bracket, [baud] { Tesrik_LogLemoRawDataCmd_Send(baud); });
  if (group & kGroupNmea) OutputStep(bracket, [baud] { Tesrik_LogLemoNmeaDataCmd_Send(baud); });
  return 1;
}

void CorsMainProcessRun(const std::atomic<bool>& stop) {
  CorsMainProcess loop;
  loop.Start();
  // The flag is tested before each cycle, so a flag that is already set still lets Start run but
  // no cycle. The sleep is added to the cycle's own time.
  while (!stop.load()) {
    loop.Cycle();
    std::this_thread::sleep_for(std::chrono::milliseconds(CorsLoop_Settings.CycleMilliseconds));
  }
}

// The function is declared [[noreturn]], and returning from it would be undefined behaviour; the
// abort keeps that promise.
void CorsMainProcessThread() {
  static const std::atomic<bool> never{false};
  CorsMainProcessRun(never);
  std::abort();  // the loop only ends when asked to, and nothing asks
}
