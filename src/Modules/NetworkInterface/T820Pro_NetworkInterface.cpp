#include "T820Pro_NetworkInterface.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "NetworkUtilities.h"
#include "NetworkValues.h"
#include "RouteTable.h"
#include "Vandra_AsyncStream_Timer.h"
#include "Vandra_Logger.h"
#include "Vandra_Module.h"

namespace Vandra_Module {

using Vandra::JSON;
using Vandra::V2::AsyncStream::Event;
namespace Values = NetworkValues;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// What a first start applies to a link without stored values.
struct LinkDefaults {
  const char* address;
  const char* gateway;
};
constexpr LinkDefaults kRJ45Defaults = {"192.168.66.177", "192.168.66.1"};
constexpr LinkDefaults kFiberDefaults = {"192.168.77.177", "192.168.77.1"};
const char* const kDefaultNetmask = "255.255.255.0";

// A present, non-null key keeps its value; an absent key or null takes the
// default.
void ApplyStored(const char* link_name, JSON& ipv4, NetworkInterface& link, const LinkDefaults& defaults) {
  const int method = ipv4["Method"].Def<int>(NetworkInterface::Manual);
  if (method != NetworkInterface::DHCP && method != NetworkInterface::Manual)
    VLOG_WARNING("NetworkInterface: the stored %s method %d is neither DHCP (2) nor manual (3); nothing applied",
                 link_name, method);
  link.SetIPv4(static_cast<NetworkInterface::MethodEnum>(method), ipv4["Address"].Def<std::string>(defaults.address),
               ipv4["Netmask"].Def<std::string>(kDefaultNetmask), ipv4["Gateway"].Def<std::string>(defaults.gateway),
               ipv4["DNSServer1"].Def<std::string>(PublicResolverAddress()));
}

void StoreLink(JSON& ipv4, const NetworkInterface& link) {
  ipv4["Method"] = static_cast<int>(link.IPv4.Method);
  ipv4["Address"] = link.IPv4.Address;
  ipv4["Netmask"] = link.IPv4.Netmask;
  ipv4["Gateway"] = link.IPv4.Gateway;
  ipv4["DNSServer1"] = link.IPv4.DNSServer1;
}

// What a pass pings, copied under the table lock so that the pings (seconds
// each) run without it.
struct Target {
  bool bound = false;
  std::string address;
  std::string interface;
};

}  // namespace

struct T820Pro_NetworkInterface::Monitor {
  std::mutex lock;
  std::condition_variable wake;
  bool started = false;
  bool stop = false;
  bool running = false;
  std::weak_ptr<char> alive;
};

T820Pro_NetworkInterface::LinkNames T820Pro_NetworkInterface::LinkNamesFor(Model model) {
  NetworkInterface::GetAllFromSystem();
  const bool eth1 = NetworkInterface::Present("eth1");
  switch (model) {
    case Model::T820ProII:
      return {"eth0", "", "ppp0"};
    case Model::T820ProIII:
    case Model::T860Pro:
      return eth1 ? LinkNames{"eth1", "eth0", "wwan0"} : LinkNames{"eth0", "", "wwan0"};
    case Model::Other:
      break;
  }
  // Names the system does not have: such a station runs without links.
  return {"test1", "test2", "test3"};
}

T820Pro_NetworkInterface::T820Pro_NetworkInterface()
    : Module("NetworkInterface", 0), monitor_(std::make_shared<Monitor>()), alive_(std::make_shared<char>()) {
  monitor_->alive = alive_;
}

T820Pro_NetworkInterface::~T820Pro_NetworkInterface() {
  alive_.reset();
  std::unique_lock<std::mutex> guard(monitor_->lock);
  monitor_->stop = true;
  monitor_->wake.notify_all();
  monitor_->wake.wait(guard, [this] { return !monitor_->running; });
}

void T820Pro_NetworkInterface::Init(const std::string& rj45Name, const std::string& fiberName,
                                    const std::string& mobileName) {
  NetworkInterface::GetAllFromSystem();
  {
    Lock guard(NetworkInterface::TableLock());
    if (!rj45Name.empty()) RJ45 = &NetworkInterface::Get(rj45Name);
    if (!fiberName.empty()) Fiber = &NetworkInterface::Get(fiberName);
    if (!mobileName.empty()) Mobile = &NetworkInterface::Get(mobileName);
  }
  Load();
  // Every start begins on the copper link, whatever was stored or reachable.
  if (RJ45 != nullptr) RJ45->SetDefaultInterfaceGateway();
  {
    std::lock_guard<std::mutex> guard(monitor_->lock);
    if (!monitor_->started) {
      monitor_->started = true;
      monitor_->running = true;
      std::shared_ptr<Monitor> monitor = monitor_;
      Vandra::Thread::Creat([this, monitor] {
        RunMonitor();
        std::lock_guard<std::mutex> done(monitor->lock);
        monitor->running = false;
        monitor->wake.notify_all();
      });
    }
  }
  Change();
}

void T820Pro_NetworkInterface::LoadJson(JSON& section) {
  if (RJ45 != nullptr) ApplyStored("RJ45", section["RJ45"]["IPv4"], *RJ45, kRJ45Defaults);
  if (Fiber != nullptr) ApplyStored("Fiber", section["Fiber"]["IPv4"], *Fiber, kFiberDefaults);
}

void T820Pro_NetworkInterface::SaveJson(JSON& section) {
  Lock guard(NetworkInterface::TableLock());
  // A link whose interface the system has not reported (eth0 missing at
  // boot) had nothing applied: its record holds no settings, and writing
  // them would replace the stored ones with blanks that no later start
  // could apply. Its stored values stay as they are.
  if (RJ45 != nullptr && !RJ45->Name.empty()) StoreLink(section["RJ45"]["IPv4"], *RJ45);
  if (Fiber != nullptr && !Fiber->Name.empty()) StoreLink(section["Fiber"]["IPv4"], *Fiber);
}

void T820Pro_NetworkInterface::Change() {
  // The table lock before the configuration's, as everywhere in this module.
  Lock guard(NetworkInterface::TableLock());
  Save();
}

void T820Pro_NetworkInterface::RunMonitor() {
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(MonitorPeriod));
  const auto retry = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(RouteRetryPeriod));
  auto next_pass = Clock::now() + period;
  for (;;) {
    // A route may start waiting on any thread (the loop's failover step, an
    // MTU set from the web side): the monitor looks every retry period.
    const auto wake = std::min(next_pass, Clock::now() + retry);
    {
      std::unique_lock<std::mutex> guard(monitor_->lock);
      if (monitor_->wake.wait_until(guard, wake, [this] { return monitor_->stop; })) return;
    }
    if (RouteTable::GetInstance().Waiting()) RouteTable::GetInstance().RetryWaiting();
    if (Clock::now() < next_pass) continue;
    MonitorPass();
    next_pass = Clock::now() + period;
  }
}

bool T820Pro_NetworkInterface::PingThrough(const std::string& address, const std::string& interface) const {
  // No gateway, no target or no interface yet: failed, without a socket.
  if (!Values::IsIPv4(address) || interface.empty()) return false;
  const auto timeout = std::chrono::milliseconds(static_cast<long long>(PingTimeout * 1000.0));
  return NetworkUtilities::Ping_Sync_Within(address.c_str(), interface.c_str(), timeout);
}

void T820Pro_NetworkInterface::MonitorPass() {
  VLOG_200("", "网络检测 循环 START");
  NetworkInterface::GetAllFromSystem();
  Target rj45, fiber, mobile;
  std::string ping_ip;
  {
    Lock guard(NetworkInterface::TableLock());
    if (RJ45 != nullptr) rj45 = {true, RJ45->IPv4.Gateway, RJ45->Name};
    if (Fiber != nullptr) fiber = {true, Fiber->IPv4.Gateway, Fiber->Name};
    if (Mobile != nullptr) mobile = {true, "", Mobile->Name};
    ping_ip = PingIp;
  }

  if (rj45.bound) {
    const bool reachable = PingThrough(rj45.address, rj45.interface);
    RJ45_Reachable = reachable;
    Lock guard(NetworkInterface::TableLock());
    RJ45->Reachable = reachable;
  }
  if (fiber.bound) {
    const bool reachable = PingThrough(fiber.address, fiber.interface);
    Fiber_Reachable = reachable;
    Lock guard(NetworkInterface::TableLock());
    Fiber->Reachable = reachable;
  }
  if (mobile.bound)
    Mobile_Reachable = PingThrough(PublicResolverAddress(), mobile.interface) || PingThrough(ping_ip, mobile.interface);
  VLOG_200("", "MobileMonitor ping %s", Values::Printable(ping_ip).c_str());

  // The route table belongs to the event loop's side of the work.
  std::weak_ptr<char> alive = monitor_->alive;
  Event::Creat([this, alive] {
    if (alive.lock()) CheckDefaultRoute();
  });
  VLOG_200("", "网络检测 循环 END %d %d", RJ45_Reachable ? 1 : 0, Mobile_Reachable ? 1 : 0);
}

void T820Pro_NetworkInterface::CheckDefaultRoute() {
  VLOG_200("", "CheckDefaultRoute()");
  Lock guard(NetworkInterface::TableLock());
  RouteTable& routes = RouteTable::GetInstance();
  routes.GetFromSystem();
  const std::string current = routes.DefaultInterfaceName;
  VLOG_200("", "DefaultInterfaceName: %s", current.c_str());

  const bool rj45 = RJ45_Reachable;
  const bool fiber = Fiber != nullptr && Fiber_Reachable;
  const bool mobile = Mobile != nullptr && Mobile_Reachable;
  const bool move = current.empty() || (RJ45 != nullptr && current == RJ45->Name && !rj45) ||
                    (Fiber != nullptr && current == Fiber->Name && !fiber) ||
                    (Mobile != nullptr && current == Mobile->Name && !mobile);
  // A route over a reachable link stays, even when copper is back; a route
  // over anything else (Wi-Fi) is not this module's.
  if (!move) return;

  VLOG_200("", "公网不通，正在自动切换默认网卡");
  if (RJ45 != nullptr && rj45) {
    VLOG_200("", "默认网卡切换至RJ45");
    RJ45->SetDefaultInterfaceGateway();
  } else if (fiber) {
    VLOG_200("", "默认网卡切换至光纤");
    Fiber->SetDefaultInterfaceGateway();
  } else if (mobile) {
    VLOG_200("", "默认网卡切换至蜂窝网络");
    Mobile->SetDefaultInterface();
  }
  // Nothing reachable: the route stays until a later pass finds a link.
}

void T820Pro_NetworkInterface::ForceTo(const std::string& link) {
  std::printf("ForceTo %s\r\n", Values::Printable(link).c_str());
  std::fflush(stdout);
  Lock guard(NetworkInterface::TableLock());
  if (link == "RJ45") {
    if (RJ45 != nullptr) RJ45->SetDefaultInterfaceGateway();
  } else if (link == "Fiber") {
    if (Fiber != nullptr) Fiber->SetDefaultInterfaceGateway();
  } else if (link == "Mobile") {
    if (Mobile != nullptr) {
      VLOG_200("", "Mobile IF Name %s", Mobile->Name.c_str());
      Mobile->SetDefaultInterface();
    }
  }
}

void T820Pro_NetworkInterface::SetPingIp(const std::string& address) {
  if (!Values::IsIPv4OrEmpty(address)) {
    VLOG_WARNING("NetworkInterface: ping address \"%s\" refused: not dotted IPv4",
                 Values::Printable(address).c_str());
    return;
  }
  Lock guard(NetworkInterface::TableLock());
  PingIp = address;
}

}  // namespace Vandra_Module
