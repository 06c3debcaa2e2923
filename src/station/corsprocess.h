#pragma once
// The station control loop of the older code base and its host-file helpers.
//
// CorsMainProcessThread runs on a thread of its own, started once by the
// start-up after the older code base's one-shot initialisation, and never
// returns. Every cycle (100 ms) it hands the front panel's frames to the
// panel protocol, serves the requests the web side posts as bytes in the
// monitor record (save, clean ephemeris, factory restore, restart,
// shutdown, format, current position, station state), applies the few
// settings of the configuration record that the configuration bridge leaves
// to it (board serial port 1 outputs, event input, external clock, web and
// FTP server ports, carrier smoothing, SBAS) and keeps the USB disk's state
// and space in the monitor record. Its state belongs to that thread; it
// reaches the shared records only through their accessors, the board
// through the GNSS module's command queue (and mut_UartB for its direct
// UART writes), and reboot, shutdown and restore through the start-up's
// bridge functions.
//
// SetHttpPort, SetFtpPort and SetCorsWorkMode rewrite host files (behind the
// system root) whole: a temporary file renamed over the old one, its mode
// kept. Only integers enter them. The loop and the factory restore call
// them; they keep no state and may be called from any thread, but not at
// the same time on the same file.

#include <atomic>
#include <cstdint>
#include <string>

#include "shm.h"

// TCP output 1's data type that carries the board's raw output: while it is
// set, the INI files are not rewritten on a save request.
constexpr int ETHDATA_OEMBOARD = 10;

// The board port the serial-output commands are bracketed for in work mode 2.
extern int COMMUNICATE_COM_PORT_NUM;

// Timing of the loop. The board runs with the defaults; tests shorten them
// before the loop starts.
struct CorsLoopSettings {
  unsigned CycleMilliseconds = 100;
  // The USB disk is checked when the cycle counter exceeds this, so on every
  // (UsbCheckCycles + 1)-th cycle.
  unsigned UsbCheckCycles = 1000;
  // Every pause around an action (before a reboot, between the writes to the
  // meteorological sensor) lasts this percentage of its time.
  unsigned PausePercent = 100;
};
extern CorsLoopSettings CorsLoop_Settings;

// The loop: start, then one cycle every CorsLoop_Settings.CycleMilliseconds,
// forever.
[[noreturn]] void CorsMainProcessThread();

// The same loop for tests: returns once *stop reads true after a cycle.
void CorsMainProcessRun(const std::atomic<bool>& stop);

// The loop's state and its two steps. CorsMainProcessThread owns one; tests
// drive one cycle at a time. One thread uses an instance.
class CorsMainProcess {
 public:
  // Remembers the external clock enable and the HTTP and FTP ports, writes
  // the initial monitor values, ignores SIGPIPE, switches the clock input of
  // a Q314 board on when the external clock is enabled, and sends the front
  // panel its sync frame.
  void Start();
  // One cycle, without the pause that follows it.
  void Cycle();

 private:
  void ServeSave();
  void ServePortOne();
  void ServePortTwo();
  void ServeEventInput();
  void ServeExternalClock();
  void ServeHttpPort();
  void ServeFtpPort();
  void ServeRequests();
  void ServeSmoothing();
  void ServeStationState();
  void ServeCurrentPosition();
  void ServeUsbDisk();
  void ServeSbas();

  tag_SerialPortConfig portOne_{};
  tag_SerialPortConfig portTwo_{};
  bool eventInput_ = false;
  std::uint8_t externalClock_ = 0;
  // The HTTP and FTP ports the host files hold, and the configured values
  // last seen: a refused or raised value is handled once, not every cycle.
  int httpPort_ = 0;
  int httpSeen_ = 0;
  int ftpPort_ = 0;
  int ftpSeen_ = 0;
  std::uint8_t smoothing_ = 0;
  std::uint8_t sbasType_ = 0;
  unsigned cycles_ = 0;
  // A save that waits for a firmware update to end (logged once).
  bool saveDeferred_ = false;
};

// Applies board serial port 1's block when its Baudrate, DataStreamTypeGroup
// or Available differ from the previous block: cancels the previous group's
// output (one of them: meteorological sensor, raw data, NMEA, in this order)
// when the group changed, then starts every output of the current group.
// In work mode 2 each step that sends something is bracketed by the
// receive-port mode commands. 0 when either pointer is null or nothing
// relevant changed, 1 when the block was applied.
int JudgeWetherCOMConfigChange(const tag_SerialPortConfig* previous, const tag_SerialPortConfig* current);

// Web and FTP server ports the host files accept.
constexpr int HttpPortLowest = 80;  // a lower configured port is served on 80
constexpr int PortHighest = 65535;

// The web application's stop key in its start script (a setting of the
// installation; letters and digits only). Set it before the loop starts.
std::string& WebStopKey();

// Rewrites "/etc/init.d/web" with the three lines that start the web
// application on `port`. 0; -1 (logged) for a port outside 1 to 65535, a
// stop key that is not letters and digits, or a file that can't be written
// (the old script then stays whole).
int SetHttpPort(int port);

// On every line of "/etc/vsftpd.conf", replaces the first
// "listen_port=<oldPort>" whose number ends there by
// "listen_port=<newPort>". 0; -1 (logged, the file unchanged) for a new port
// outside 1 to 65535 or a file that can't be read or written.
int SetFtpPort(int oldPort, int newPort);

// Replaces line 14 of "/brimlab/test/DefaultFile.txt" by "WorkMode:<mode>\r".
// 0; -1 (logged, the file unchanged) when the file has fewer than 14 lines or
// can't be read or written.
int SetCorsWorkMode(unsigned char mode);
