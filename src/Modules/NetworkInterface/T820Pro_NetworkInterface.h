#pragma once
// The station's one module for its wired and cellular links (module and
// configuration section "NetworkInterface"). It binds the RJ45, Fiber and
// Mobile links to records of the interface table, applies and saves the
// IPv4 settings of RJ45 and Fiber, pings every link from its monitor thread
// and moves the default route to the first reachable link when the current
// one is missing or runs over a failed link.
//
// Contract:
// - One instance for the life of the process, built by the start-up, which
//   calls Init once on its own thread before the event loop runs. The link
//   pointers point into the interface table; the module does not own them.
// - Threads: the monitor thread (a pass every MonitorPeriod: refresh the
//   table, ping, store the flags) hands each failover step to the event
//   loop as a deferred event; ForceTo runs on its caller's thread (the older
//   code base's); Change on the event loop or the front panel's thread.
//   While a default route waits for its link to come up, or was refused a
//   moment after it came up (RouteTable.h), the monitor thread tries it
//   again every RouteRetryPeriod, between passes and before the event loop
//   runs, whichever thread asked for it, so the route is there as soon as
//   the link takes it.
//   Record fields and PingIp are touched under NetworkInterface::TableLock();
//   the failover step, ForceTo and Change take it for their whole run. The
//   three flags are atomic and may be read from any thread at any time.
// - Destroying the module stops its monitor (tests do; the station never
//   does); failover steps still queued for it then do nothing.

#include <atomic>
#include <memory>
#include <string>

#include "NetworkInterface.h"
#include "Vandra_JSON.h"
#include "Vandra_Module_Config.h"

namespace Vandra_Module {

class T820Pro_NetworkInterface : public Vandra::Module_Config {
 public:
  // The models whose interface names the start-up takes from the device
  // identity's model checks (each also in its "BD-" form).
  enum class Model { T820ProII, T820ProIII, T860Pro, Other };
  struct LinkNames {
    std::string RJ45, Fiber, Mobile;  // "" for a link the model lacks
  };
  // The names to pass to Init for a model. On the two newer models an "eth1"
  // in the interface table (refreshed here) means that eth1 is copper and
  // eth0 fibre. Any other model gets names of no real interface.
  static LinkNames LinkNamesFor(Model model);

  T820Pro_NetworkInterface();
  ~T820Pro_NetworkInterface() override;
  T820Pro_NetworkInterface(const T820Pro_NetworkInterface&) = delete;
  T820Pro_NetworkInterface& operator=(const T820Pro_NetworkInterface&) = delete;

  // Binds the named links ("" leaves one unbound), applies the stored
  // settings, sets the default route through RJ45, starts the monitor and
  // saves the section. Returns once the route is set; the first monitor
  // pass comes one MonitorPeriod later.
  void Init(const std::string& rj45Name, const std::string& fiberName, const std::string& mobileName);

  // What the records hold ("Fiber" only while bound); a link whose
  // interface the system has not reported keeps its stored values.
  void SaveJson(Vandra::JSON& section) override;
  // Applies the stored values, defaults for absent or null keys.
  void LoadJson(Vandra::JSON& section) override;

  // Saves what the records hold now; applies nothing. The way to save this
  // module: it takes the table lock before the configuration's.
  void Change();

  // The failover step (event-loop thread).
  void CheckDefaultRoute();

  // The default route through "RJ45", "Fiber" or "Mobile" (exact words; a
  // link that is not bound, or any other text, does nothing). Any thread.
  void ForceTo(const std::string& link);

  // One monitor pass: refresh the table, ping each bound link, store the
  // flags, hand the failover step to the event loop. The monitor thread
  // runs it; tests call it directly.
  void MonitorPass();

  // PingIp under the table lock; anything but dotted IPv4 text or "" is
  // refused (logged) and the old value stays.
  void SetPingIp(const std::string& address);

  NetworkInterface* RJ45 = nullptr;
  NetworkInterface* Fiber = nullptr;
  NetworkInterface* Mobile = nullptr;
  // Second ping target over the Mobile link; not stored in the section.
  // Read and written under NetworkInterface::TableLock() (or SetPingIp).
  std::string PingIp;
  std::atomic<bool> RJ45_Reachable{false};
  std::atomic<bool> Fiber_Reachable{false};
  std::atomic<bool> Mobile_Reachable{false};

  // Seconds between monitor passes and seconds each ping waits. Set before
  // Init; tests shorten them.
  double MonitorPeriod = 10.0;
  double PingTimeout = 5.0;
  // Seconds between two tries of a route that waits for its link.
  double RouteRetryPeriod = 1.0;

 private:
  struct Monitor;
  void RunMonitor();
  bool PingThrough(const std::string& address, const std::string& interface) const;

  std::shared_ptr<Monitor> monitor_;
  // Queued failover steps hold a weak reference: once the module is gone
  // they do nothing.
  std::shared_ptr<char> alive_;
};

}  // namespace Vandra_Module
