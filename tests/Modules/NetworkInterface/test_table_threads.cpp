// The interface table and the route table used from several threads at
// once, as the event loop, the network monitor and the older code base's
// threads use them. Nothing here runs a command: the threads refresh the
// table from the system (a read), look names up, record gateways, and read
// and refill the route table. Also built under ThreadSanitizer, which
// reports any access made outside the one lock.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NetworkInterface.h"
#include "RouteTable.h"

using Vandra_Module::NetworkInterface;
using Vandra_Module::RouteTable;

TEST(InterfaceTable, ThreadsShareTheTablesUnderOneLock) {
  constexpr int kRounds = 200;
  const std::string routes =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t00000000\t0142A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
  std::vector<std::thread> threads;
  threads.emplace_back([] {  // the network monitor
    for (int i = 0; i < kRounds; ++i) NetworkInterface::GetAllFromSystem();
  });
  threads.emplace_back([] {  // settings arriving from the web side and the front panel
    for (int i = 0; i < kRounds; ++i)
      NetworkInterface::Get("link" + std::to_string(i % 8)).SetIPv4Gateway("10.0.0." + std::to_string(i % 8 + 1),
                                                                            "255.255.255.0");
  });
  threads.emplace_back([&] {  // the failover step refreshing the route table
    for (int i = 0; i < kRounds; ++i) RouteTable::GetInstance().Parse(routes);
  });
  threads.emplace_back([] {  // readers such as the REST API and the front-panel status
    for (int i = 0; i < kRounds; ++i) {
      std::lock_guard<std::recursive_mutex> guard(NetworkInterface::TableLock());
      std::string seen;
      for (const auto& entry : NetworkInterface::all()) seen += entry.second.Name + entry.second.IPv4.Gateway;
      for (const RouteTable::RouteTableItem& item : RouteTable::GetInstance().Items) seen += item.Gateway;
      seen += RouteTable::GetInstance().DefaultInterfaceName;
      EXPECT_FALSE(seen.empty());
    }
  });
  for (std::thread& t : threads) t.join();

  for (int i = 0; i < 8; ++i) {
    const NetworkInterface& record = NetworkInterface::Get("link" + std::to_string(i));
    EXPECT_EQ(record.IPv4.Gateway, "10.0.0." + std::to_string(i + 1));
    EXPECT_EQ(record.Name, "") << "a name the system never reported";
  }
  EXPECT_EQ(NetworkInterface::Get("lo").Name, "lo");
  EXPECT_EQ(RouteTable::GetInstance().DefaultInterfaceName, "eth0");
}
