#pragma once
// The older model's (T820ProII) PPP data call: the modem on "/dev/ttyS5",
// the two pppd peer files written from the PPP dial block of the
// configuration record, pppd started and stopped by that block, and the
// once-a-second watchdog that publishes the call's state into the modem
// status block, redials after a minute without link and, when asked,
// reboots the station after twelve minutes.
//
// Contract:
// - One instance, `datacall`, for the process. The older code base's
//   network thread calls the plain functions below (the rewrite at start,
//   the baud-rate switch and signal query, then once a second the settings
//   check and the watchdog tick); each settings change switches on a
//   detached thread of its own. The instance's fields are shared by those
//   threads under its lock; the modem exchanges and the long waits run
//   without it.
// - pppd is the station's own child, in a session of its own, reaped when
//   it ends: redials leave no zombie. A start that fails is printed with the
//   step that failed (fork, setsid, exec), logged and tried again at the
//   next tick.
// - The APN, user name and password are checked (printable, no double quote
//   or backslash) before any file is touched; each peer file is written
//   whole (temporary file and rename), the one holding the password 0600.
//   The password is never printed or logged.
// - Stopping removes only the modem line's lock file and pppd's own pid
//   file. Every path goes through the system root.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Vandra_ProgramChild.h"

struct Datacall_State {
  int csq = 0;
  bool sim_ready = false;
  std::string ip = "0.0.0.0";
  bool running = false;
  uint8_t link = 0;  // 0 off, 1 started without link, 2 connected
};

struct Datacall_Config {
  std::string apn;
  std::string user;
  std::string password;
  int enable = 0;
  int auto_reboot = 0;
};

// The waits of the dial-up, in seconds; tests shorten them.
struct Datacall_Timing {
  double exchange = 0.2;  // after writing a command and after reading its answer
  double dial = 20.0;     // after the modem script, before pppd starts
  double afterStart = 1.0;
  double stopStep = 2.0;  // between the kills of a stop
  double powerOff = 5.0;  // after the modem's power line goes low
  double stopEnd = 1.0;
  double redial = 10.0;  // between the stop and the start of a redial
  double csqRetry = 15.0;
  double tick = 1.0;  // the watchdog's period (the network thread's pause)
};

// Writer of one text file, appending ("ab+"), creating missing folders.
class Tesrik_File {
 public:
  Tesrik_File(const std::string& name, const std::string& path);
  ~Tesrik_File();
  Tesrik_File(const Tesrik_File&) = delete;
  Tesrik_File& operator=(const Tesrik_File&) = delete;

  void open();
  // 1 when the whole text was written, else 0.
  int write(const std::string& text);
  bool isOpened() const { return file != nullptr; }
  void close();

  std::string path;
  std::string mode = "ab+";
  FILE* file = nullptr;
};

class Datacall {
 public:
  // Checks the three values, then writes both peer files whole.
  void RewritePPPDialConfigFile();
  void _Start();
  void _Stop();
  void TelecomCheak();
  // The signal quality; 0 without a ready SIM, -1 on a port or answer failure.
  int ReadCSQ();
  void _Switch();
  void Switch();
  // Starts pppd ("pppd call quectel-pppd"); false (logged) when it could
  // not be started.
  bool StartPPPd();

  Datacall_State state;
  Datacall_Config config;
  // Ticks of the started call without a reachable mobile link, from the
  // second such tick on, since the link was last seen up.
  int PingStateErrorTimeCount = 0;
  // Guards state, config and the count.
  std::recursive_mutex lock;
  Vandra::ProgramChild pppd;
  bool pppdStartFailed = false;
};

extern Datacall datacall;
extern Datacall_Timing Datacall_Waits;
// How pppd is started (in a session of its own); false with errno set and
// `failed` naming the step that failed. Tests replace it to make the start
// fail.
extern bool (*Datacall_StartProgram)(Vandra::ProgramChild& child, const std::vector<std::string>& arguments,
                                     Vandra::ProgramChild::StartStep& failed);

void Datacall_ConfigChange();
void Datacall_State_Refresh_Timer_ExpireEvent();
void Datacall_RewritePPPDialConfigFile();
int Datacall_ReadCSQ();
int Datacall_ChangeBaut460800To115200();
int Datacall_ChangeBaut115200To460800();
void Datacall_Sharememory2Modules();
void Datacall_Modules2Sharememory();
void Datacall_Start();
void Datacall_Stop();
void SetDefaultRouter();
void SetPPPDefaultRouter();
void ShutDownPPPModule();
void Call_Fork_PPPd();
