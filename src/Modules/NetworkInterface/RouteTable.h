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
// - Any thread; commands run synchronously on the caller's thread.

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

  // Set_Net_RouteTable(destination, gateway, netmask, device), then
  // GetFromSystem(). Note the order: netmask before gateway here.
  void Add(const std::string& destination, const std::string& netmask, const std::string& gateway,
           const std::string& device);
  // "route del <target>", then "route add <target>[ gw G][ dev D]"; the
  // target is "default" (destination "" or "default"), "-net D" for a
  // destination with a prefix length, D alone without a netmask, otherwise
  // "-net D netmask M". The delete's failure (no such route) is ignored.
  void Set_Net_RouteTable(const std::string& destination, const std::string& gateway, const std::string& netmask,
                          const std::string& device);

  // One hexadecimal column of the kernel (least significant byte first) as
  // dotted IPv4: "0101A8C0" gives "192.168.1.1". No digit, or a value wider
  // than 32 bits, gives "0.0.0.0".
  static std::string Hex2IP(const std::string& text);

 private:
  RouteTable();
  void Fill(const std::string& text);
};

}  // namespace Vandra_Module
