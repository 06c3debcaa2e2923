/*
 * Keeps a cellular data call in the state the settings ask for and watches its link. A settings
 * change is saved and handed to a worker thread, which takes SwitchMutex and calls the virtual
 * Start or Stop. The modem bring-up owns that mutex first, so no switch touches the connection
 * manager before the modem has been probed. A separate loop thread works without the mutex and
 * shares its findings with readers through atomics.
 */
#include "Datacall.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "AtChannel.h"
#include "ModemQueries.h"
#include "NetworkInterface.h"
#include "T820Pro_NetworkInterface.h"
#include "VandraBridge_C.h"
#include "Vandra_Logger.h"
#include "Vandra_Module.h"
#include "Vandra_Sysroot.h"
#include "Vandra_Utilities.h"

namespace Vandra_Module {

using Vandra::JSON;

namespace {

const char kModemScript[] = "/etc/ppp/peers/gprs.sh";
const char kConnectionManager[] = "/lib/firmware/quectel-CM";
const char kModemPort[] = "/dev/ttyUSB2";
const char* const kProbeCommands[] = {"AT+QGMR",   "AT+CFUN?",  "AT+CPIN?",
                                      "AT+CIMI",   "AT+CGREG?", "AT+QENG=\"SERVINGCELL\""};
// The count must exceed this, so the 401st failed tick asks for the reboot; at the default
// LoopPeriod of 5 seconds that is at least 2005 seconds, about 33 minutes.
constexpr int kRebootAfterTicks = 400;

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

}  // namespace

Datacall::Datacall() : Vandra::Module("Datacall", 0) {}

void Datacall::SaveJson(JSON& section) {
  section["Enable"] = static_cast<bool>(Enable);
  section["APN_Name"] = APN_Name;
  section["APN_Username"] = APN_Username;
  section["APN_Password"] = APN_Password;
  section["AutoReboot"] = static_cast<bool>(AutoReboot);
}

void Datacall::LoadJson(JSON& section) {
  Enable = section["Enable"].Def<bool>(false);
  APN_Name = section["APN_Name"].Def<std::string>("");
  APN_Username = section["APN_Username"].Def<std::string>("");
  APN_Password = section["APN_Password"].Def<std::string>("");
  AutoReboot = section["AutoReboot"].Def<bool>(false);
}

void Datacall::Start() { VLOG_300(name, "Start Not Support"); }
void Datacall::Stop() { VLOG_300(name, "Stop Not Support"); }

void Datacall::Change() {
  Save();
  Switch();
}

void Datacall::Switch() {
  // One waiting switch is enough: it reads Enable only once it holds the
  // mutex, so it applies whatever was asked last.
  if (switchWaiting_.exchange(true)) return;
  Vandra::Thread::Creat([this] { _Switch(); });
}

void Datacall::_Switch() {
  std::lock_guard<std::mutex> guard(SwitchMutex);
  // Cleared before Enable is read: a request that arrives from here on queues a new switch.
  // Cleared after the read, a late change of Enable could be dropped.
  switchWaiting_ = false;
  Switching = true;
  if (Enable)
    Start();
  else
    Stop();
  Switching = false;
}

std::string Datacall::GetIP() {
  if (!Connected || !Enable) return "0.0.0.0";
  std::lock_guard<std::recursive_mutex> table(NetworkInterface::TableLock());
  // The returned string is built before the table lock is released.
  return NetworkInterface::Get(Interface).IPv4.Address;
}

T860_Datacall::T860_Datacall(T820Pro_NetworkInterface* networkModule)
    : Vandra::Module("Datacall", 0), NetworkModule(networkModule) {}

void T860_Datacall::Init() {
  VLOG_200("", "T860Datacall::Init() START");
  Interface = "wwan0";
  // The bring-up holds the switch mutex before Init returns: a switch asked
  // for meanwhile (the first poll's Change) then waits until the SIM is
  // known, however the threads happen to be scheduled.
  auto holding = std::make_shared<std::promise<void>>();
  // The promise is shared because Init may return and drop its copy while the thread is still
  // inside set_value.
  std::future<void> held = holding->get_future();
  Vandra::Thread::Creat([this, holding] {
    std::lock_guard<std::mutex> guard(SwitchMutex);
    holding->set_value();
    BringUp();
  });
  held.wait();
  Vandra::Thread::Creat([this] {
    for (;;) {
      Sleep(LoopPeriod);
      Loop();
    }
  });
}

void T860_Datacall::BringUp() {
  Switching = true;
  VLOG_200("", "PPP_Init() THREAD START");
  Vandra::SystemCommand::ExecNowait("%s", Vandra::SystemCommand::Quote(Vandra::SysPath(kModemScript)).c_str());
  for (int count = BringUpCountdown; count >= 0; --count) {
    VLOG_200("", "PPP Initing in %d sec", count);
    Sleep(1);
  }
  // Does not return until the port opens, so without a modem the bring-up keeps SwitchMutex and a
  // requested switch goes on waiting.
  serial_open(kModemPort);
  for (const char* command : kProbeCommands) {
    VLOG_200("", "Send %s", command);
    at_send_command(command, nullptr);
  }
  SIM_OK = getSimState() == 1;
  VLOG_200("", "SIM_OK : %d", SIM_OK ? 1 : 0);
  Switching = false;
}

void T860_Datacall::Start() {
  VLOG_200("", "T860_Datacall::Start()");
  // A manager that still runs is replaced, never doubled.
  manager_.Stop();
  if (!manager_.Start({Vandra::SysPath(kConnectionManager)}))
    VLOG_ERROR("T860_Datacall: the connection manager could not be started: %s", std::strerror(errno));
  // Runs with SwitchMutex still held when called from _Switch, so the next switch cannot begin
  // before the pause ends, even after a failed start.
  Sleep(StartPause);
}

void T860_Datacall::Stop() {
  VLOG_200("", "T860_Datacall::Stop()");
  manager_.Stop();
  // Also a manager this process did not start (one left from before).
  Vandra::SystemCommand::Exec("killall quectel-CM");
}

void T860_Datacall::Loop() {
  Connected = NetworkModule != nullptr && NetworkModule->Mobile_Reachable;
  // Connected is refreshed even while the call is disabled, but the outage count then stays as it
  // was.
  if (!Enable) return;
  // Holds -1 after a failed query, for instance when another thread's command was pending.
  CSQ = getSignalStrength();
  VLOG_200("", "CSQ == %d", CSQ.load());
  if (Connected) {
    PingStateErrorTimeCount = 0;
  } else {
    VLOG_200("", "PingStateErrorTimeCount %d", PingStateErrorTimeCount.load());
    ++PingStateErrorTimeCount;
  }
  // The count also grows while AutoReboot is off, so turning it on in the middle of a long outage
  // can reboot at the next tick.
  if (AutoReboot && PingStateErrorTimeCount > kRebootAfterTicks) {
    VLOG_200("", "PingStateErrorTimeCount %d", PingStateErrorTimeCount.load());
    Vandra_Bridge_Reboot("4G Error reboot!");
  }
}

}  // namespace Vandra_Module
