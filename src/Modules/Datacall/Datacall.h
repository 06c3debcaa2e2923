#pragma once
// The cellular data call of the newer models (module and configuration
// section "Datacall"). At start it runs the modem's start script, waits for
// the modem, probes it over the AT channel and notes whether the SIM is
// ready; afterwards each Change starts or stops the modem maker's
// connection manager on a worker thread, and a loop thread copies the
// mobile link's reachability from the network module, reads the signal
// quality and, when asked, reboots the station after a long outage.
//
// Contract:
// - One T860_Datacall for the life of the process, built by the start-up
//   with the network module; Init is called once (T820ProIII and T860Pro).
//   The configuration bridge sets Enable, the APN texts and AutoReboot, then
//   calls Change (event-loop thread); it and the front panel read the
//   members directly. The APN texts and Interface are written only by the
//   bridge's thread and by Init.
// - Threads: the bring-up (once), the loop (forever), and at most two switch
//   threads: the running one and one waiting switch that applies the
//   settings in force when it runs, so requests made while the modem is
//   missing never pile up. SwitchMutex serialises the bring-up and the
//   switches; Switching is set while it is held.
// - The connection manager is the module's own child: a start while one
//   runs replaces it, so exactly one runs.
// - APN_Password is never logged (the saved section's log line masks it).

#include <atomic>
#include <mutex>
#include <string>

#include "Vandra_JSON.h"
#include "Vandra_Module_Config.h"
#include "Vandra_ProgramChild.h"

namespace Vandra_Module {

class T820Pro_NetworkInterface;

class Datacall : public Vandra::Module_Config {
 public:
  Datacall();

  void SaveJson(Vandra::JSON& section) override;
  void LoadJson(Vandra::JSON& section) override;
  // The base logs "Start Not Support" / "Stop Not Support".
  virtual void Start();
  virtual void Stop();
  // Hands a switch to a worker thread and returns at once; while one switch
  // already waits for SwitchMutex, that one serves this request too.
  virtual void Switch();

  // Saves the section, then switches.
  void Change();
  // Under SwitchMutex with Switching set: Start when Enable, else Stop.
  void _Switch();
  // The IPv4 address of Interface while Connected and Enable, else "0.0.0.0".
  std::string GetIP();

  std::atomic<int> CSQ{0};
  std::atomic<bool> SIM_OK{false};
  std::atomic<bool> Connected{false};
  std::mutex SwitchMutex;
  std::atomic<bool> Switching{false};
  std::string Interface;
  std::atomic<bool> Enable{false};
  std::string APN_Name;
  std::string APN_Username;
  std::string APN_Password;
  std::atomic<bool> AutoReboot{false};

 private:
  std::atomic<bool> switchWaiting_{false};
};

class T860_Datacall : public Datacall {
 public:
  explicit T860_Datacall(T820Pro_NetworkInterface* networkModule);

  // Interface "wwan0", then the bring-up thread and the loop thread.
  void Init();
  // Starts the connection manager (replacing one that runs), then waits
  // StartPause seconds.
  void Start() override;
  // Ends the connection manager.
  void Stop() override;
  // One watchdog tick (the loop thread runs it every LoopPeriod seconds).
  void Loop();
  // The modem bring-up (the bring-up thread runs it once, holding
  // SwitchMutex).
  void BringUp();

  T820Pro_NetworkInterface* const NetworkModule;
  // Ticks with the call enabled and the mobile link unreachable since the
  // link was last seen reachable.
  std::atomic<int> PingStateErrorTimeCount{0};

  // Timing; set before Init. Tests shorten them.
  int BringUpCountdown = 30;  // the bring-up waits this many seconds plus one
  double LoopPeriod = 5.0;
  double StartPause = 5.0;

 private:
  Vandra::ProgramChild manager_;
};

}  // namespace Vandra_Module
