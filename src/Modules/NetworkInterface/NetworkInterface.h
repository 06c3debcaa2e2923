#pragma once
// The station's view of its own Linux interfaces: one process-wide table
// with a record per interface name, filled from the system, whose setters
// change the host with ifconfig, route, pkill and udhcpc and by rewriting
// "/etc/resolv.conf" and the udhcpc event script.
//
// Contract:
// - The table (all()) is created on first use and lives until the process
//   ends. Looking a name up adds a fresh record with an empty Name, so an
//   interface is present when its record's Name is not empty. Entries are
//   never removed and records never move: callers may keep pointers.
// - One lock, TableLock(), guards the table, every record and the route
//   table (RouteTable.h). Every operation here takes it; a caller that
//   reads or writes fields directly, or looks names up in all(), holds it
//   too. It is re-entrant, so a caller may hold it across several calls.
//   Setters run their commands synchronously and hold the lock meanwhile.
// - Callers: the event loop (configuration bridge, REST API, the DHCP exit
//   handler, failover), the network monitor thread (GetAllFromSystem) and
//   the older code base's threads (front panel, dial-up watchdog).
// - Every value that reaches a command or a file is validated first
//   (NetworkValues.h) and quoted as one shell word; a refused value changes
//   nothing, runs nothing and is logged. A value is recorded only once the
//   commands that apply it exited with status 0; a failure is logged and
//   the record keeps its old value, so the same call can be retried (an
//   IPv4 address excepted: after a failed ifconfig the record holds what
//   the interface has, which may be no address at all).
// - The DHCP client runs under a pseudo-terminal owned by the event loop:
//   SetDHCP() started on another thread hands the start to the loop. The
//   lease is recorded on the loop thread when the client's foreground
//   process exits, unless SetDHCP()/SetManual() was called again meanwhile.

#include <mutex>
#include <map>
#include <string>

namespace Vandra_Module {

// The public DNS resolver (dotted IPv4; built-in default 9.9.9.9): the second
// "nameserver" line of "/etc/resolv.conf", the default DNS server of the
// network links and the first ping target over the mobile link. Set it
// before the modules start (tests point it at a namespace of their own).
std::string& PublicResolverAddress();

class NetworkInterface {
 public:
  enum MethodEnum : int {
    DHCP = 2,    // the address comes from the DHCP client (IPv4) or autoconfiguration (IPv6)
    Manual = 3,  // static address
  };

  struct IPv4Config {
    MethodEnum Method = static_cast<MethodEnum>(0);  // 0: no method applied yet
    std::string Address;
    std::string Netmask;
    std::string Gateway;     // used when this interface carries the default route
    std::string DNSServer1;  // written into /etc/resolv.conf
    std::string DNSServer2;  // kept for the configuration bridge; nothing applies it
  };

  struct IPv6Config {
    MethodEnum Method = static_cast<MethodEnum>(0);  // kept for the bridge; not acted on
    std::string Address;
    int PrefixLength = 0;
    std::string Gateway;  // kept for the bridge; not applied
    std::string DNSServer1;
    std::string DNSServer2;
  };

  std::string Name;  // Linux interface name; "" while the system has not reported it
  IPv4Config IPv4;
  IPv6Config IPv6;
  std::string SecondaryDNS;  // kept for the configuration bridge
  int MTU = 0;               // the MTU last applied through SetMTU
  bool Reachable = false;    // the network module's last reachability result

  // The interface table, created on first use.
  static std::map<std::string, NetworkInterface>& all();
  // The one lock of the interface table and the route table.
  static std::recursive_mutex& TableLock();
  // The record of a name (a fresh one when the system has not reported it),
  // looked up under the lock.
  static NetworkInterface& Get(const std::string& name);
  // Whether the system has reported the interface (its record has a name);
  // looks without adding a record.
  static bool Present(const std::string& name);

  // Refreshes names and addresses from getifaddrs; nothing else changes.
  static void GetAllFromSystem();

  // The IPv4 setters answer true when the record and the interface hold
  // the value (applied now or already there), false when it was refused or
  // its command failed. An address the link can't have ("0.0.0.0") or a
  // netmask that is not ones then zeros is refused; "0.0.0.0" as a netmask
  // stands for "255.255.255.0". SetIPv4 with method Manual checks address
  // and netmask before it stops the DHCP client; any method but DHCP and
  // Manual does nothing and answers true.
  bool SetIPv4Address(const std::string& address);
  bool SetIPv4Address(const std::string& address, const std::string& netmask);
  bool SetIPv4Gateway(const std::string& gateway, const std::string& netmask);
  bool SetIPv4DNS(const std::string& dns);
  bool SetIPv4(MethodEnum method, const std::string& address, const std::string& netmask,
               const std::string& gateway, const std::string& dns);
  // The same for the IPv6 address: an address the link can't have ("::",
  // "::1", multicast) or a prefix length of 0 is refused.
  bool SetIPv6Address(const std::string& address, int prefixLength);
  void SetMTU(int mtu);
  void SetDHCP(bool enable);
  void SetDHCP();
  void SetManual();
  // The default route through this interface, without a gateway or
  // through IPv4.Gateway. Nothing runs when it is so already; while the
  // interface is down it waits for it (RouteTable.h).
  void SetDefaultInterface();
  void SetDefaultInterfaceGateway();

  static void Write_udhcpc_Script();

  // The lease in what the DHCP client printed ("\r\n" line ends): the text
  // after the first "Sending discover..." (or "broadcasting discover", the
  // newer client's wording), then the value after each marker up to its
  // line end. A value that is not dotted IPv4 text reads as "".
  struct Lease {
    std::string Interface, Address, Netmask, Gateway, DNSServer;
  };
  static Lease ParseLease(const std::string& output);

 private:
  // Runs ifconfig with a checked address and netmask; records both once it
  // succeeded, else what the interface has after the failure. Under the
  // lock.
  bool ApplyIPv4Address(const std::string& address, const std::string& netmask);
  // Records the interface's IPv4 address and netmask as the system has
  // them: `tried` when the interface has it, else the recorded one while it
  // is still there, else the first, else "".
  void RecordIPv4FromSystem(const std::string& tried);
  // The DHCP client's foreground process has ended (loop thread); `run`
  // tells whether a later SetDHCP()/SetManual() superseded it.
  void DhcpExited(const std::string& output, unsigned long run);
  // Stops this interface's DHCP client; false when pkill itself failed.
  bool StopDhcpClient();
};

}  // namespace Vandra_Module
