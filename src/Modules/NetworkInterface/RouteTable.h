#pragma once
// The kernel's IPv4 routing table as the station sees it: the rows of
// "/proc/net/route" (read through the system root), the interface of the
// current default route, and the one way the station changes a route
// (delete, then add, with route).
//
// Contract:
// - A process-wide singleton, built on first use (which reads the table
//   once). NetworkInterface::TableLock() guards it: every operation takes
//   the lock, and a caller reading Items or DefaultInterfaceName holds it.
// - Values reach route only after validation, each as one quoted word; a
//   route whose values fail is neither deleted nor added, so a default route
//   is never removed without a valid replacement.
// - A route the table already holds as asked runs nothing. A route through
//   a device that is down (or, through a gateway, has no IPv4 address yet)
//   runs nothing either: the kernel would refuse it, and deleting first
//   would leave no route at all. It waits, and RetryWaiting sets it once
//   the link is up; a later request for the same target replaces it.
// - A link that has just come up may still be refused for a moment (the
//   kernel not yet reaching the gateway through it): a route refused with
//   its link up waits too and is tried again by RetryWaiting, up to
//   kAttempts tries in all; only a route still refused then is a warning.
// - Any thread; commands run synchronously on the caller's thread.

#include <map>
#include <string>
#include <vector>

namespace Vandra_Module {

class RouteTable {
 public:
  // One row of "/proc/net/route".
  struct RouteTableItem {
    std::string Iface;
    std::string Destination;  // dotted IPv4
    std::string Gateway;      // dotted IPv4
    std::string Flags;        // the kernel's hexadecimal digits ("0003")
    int RefCnt = 0;
    int Use = 0;
    int Metric = 0;
    std::string Mask;  // dotted IPv4
    int MTU = 0;
    int Window = 0;
    int IRTT = 0;
  };

  std::vector<RouteTableItem> Items;  // in file order, as of the last refresh
  std::string DefaultInterfaceName;   // Iface of the first 0.0.0.0/0.0.0.0 row; "" when none

  static RouteTable& GetInstance();

  // Re-reads "/proc/net/route"; an unreadable file reads as empty.
  void GetFromSystem();
  // Replaces Items and DefaultInterfaceName with the rows of a text in the
  // kernel's format: lines of exactly 11 tab-separated fields (the header,
  // which has 12, and anything else is skipped), spaces removed.
  void Parse(const std::string& text);

  // What became of a route asked for.
  enum class Outcome {
    Set,       // route replaced it as asked
    AsAsked,   // the table held it already: nothing ran
    Waiting,   // its device is not up yet (nothing ran), or route refused it
               // with the link up and it is tried again: RetryWaiting sets it
    Failed,    // route refused it kAttempts times with the link up (a warning)
    Refused,   // a value is not valid (logged): nothing ran
  };

  // Set_Net_RouteTable(destination, gateway, netmask, device), then
  // GetFromSystem(). Note the order: netmask before gateway here.
  Outcome Add(const std::string& destination, const std::string& netmask, const std::string& gateway,
              const std::string& device);
  // "route del <target>", then "route add <target>[ gw G][ dev D]"; the
  // target is "default" (destination "" or "default"), "-net D" for a
  // destination with a prefix length, D alone without a netmask, otherwise
  // "-net D netmask M". The delete's failure (no such route) is ignored.
  // Nothing runs when the table holds the route already, or while the
  // device is not up (see the contract).
  Outcome Set_Net_RouteTable(const std::string& destination, const std::string& gateway, const std::string& netmask,
                             const std::string& device);

  // The tries route gets for one route whose link is up, the first one
  // included (a second apart, as the network module retries).
  static constexpr int kAttempts = 10;

  // Sets the routes that wait for their links, those whose link is up now;
  // true while some route still waits.
  bool RetryWaiting();
  // Whether a route waits for its link.
  bool Waiting() const;

  // One hexadecimal column of the kernel (least significant byte first) as
  // dotted IPv4: "0101A8C0" gives "192.168.1.1". No digit, or a value wider
  // than 32 bits, gives "0.0.0.0".
  static std::string Hex2IP(const std::string& text);

 private:
  // A route as asked of Set_Net_RouteTable.
  struct Asked {
    std::string destination, gateway, netmask, device;
    bool operator==(const Asked& other) const {
      return destination == other.destination && gateway == other.gateway && netmask == other.netmask &&
             device == other.device;
    }
  };
  // A route that waits: as asked, and how often route refused it with its
  // link up.
  struct Waiter {
    Asked asked;
    int refusals = 0;
  };

  RouteTable();
  void Fill(const std::string& text);
  // Whether Items hold the route (the first default row, for the default
  // target); false for a bare destination, whose kind route decides.
  bool Holds(const Asked& asked, const std::string& target) const;

  // Routes waiting for their device, by target ("default", "-net ...").
  std::map<std::string, Waiter> waiting_;
};

}  // namespace Vandra_Module
