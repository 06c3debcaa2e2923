// How the station counts its peers: the address and network keys of IPv4,
// IPv6 and IPv4-mapped addresses, and what a server remembers of each
// address key (the rate of its requests, the budget of its lines), on a
// clock of the test's own.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Vandra_PeerKeys.h"
#include "Vandra_PeerRecords.h"

namespace {

TEST(PeerKeys, AnIPv4AddressIsItselfInItsSlash24AndAnIPv6OneItsSlash64InItsSlash48) {
  struct Case {
    const char* address;
    const char* key;
    const char* network;
  };
  const Case cases[] = {
      {"192.0.2.77", "192.0.2.77", "192.0.2.0/24"},
      {"::ffff:192.0.2.77", "192.0.2.77", "192.0.2.0/24"},
      {"2001:db8:0:47e::1", "2001:db8:0:47e::/64", "2001:db8::/48"},
      {"2001:db8:0:47e:ffff:ffff:ffff:ffff", "2001:db8:0:47e::/64", "2001:db8::/48"},
      {"2001:db8:aa:1ff::5", "2001:db8:aa:1ff::/64", "2001:db8:aa::/48"},
      {"::1", "::/64", "::/48"},
      {"", "", ""},
      {"not an address", "not an address", "not an address"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Vandra::PeerAddressKey(c.address), c.key) << c.address;
    EXPECT_EQ(Vandra::PeerNetworkKey(c.address), c.network) << c.address;
  }
}

class PeerRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    records.clock = [this] { return now; };
    records.lines = 10;
    records.rate = 2;
    records.burst = 5;
  }
  // How many of `count` requests, one every `every` seconds, come in time.
  int Requests(Vandra::PeerRecord& record, int count, double every) {
    int taken = 0;
    for (int n = 0; n < count; ++n, now += every) taken += records.TakeRequest(record);
    return taken;
  }

  double now = 100;
  Vandra::PeerRecords records;
};

// A burst at once, then the rate; what an address did not use comes back
// up to the burst, never beyond.
TEST_F(PeerRecords, AnAddressMakesItsBurstAtOnceThenItsRate) {
  std::shared_ptr<Vandra::PeerRecord> record = records.Of("192.0.2.1");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(Requests(*record, 100, 0), 5);
  EXPECT_EQ(Requests(*record, 21, 0.5), 20) << "ten seconds at two a second";
  now += 3600;
  EXPECT_EQ(Requests(*record, 100, 0), 5) << "an hour's rest gives back the burst alone";
  EXPECT_EQ(Requests(*records.Of("192.0.2.2"), 100, 0), 5) << "another address has its own";
}

// The table forgets an address nobody holds once it has nothing left to
// remember, reports each address's count of lines held back once an
// interval, and gives no record beyond its size.
TEST_F(PeerRecords, RecordsAreForgottenOnceSettledAndBoundedInNumber) {
  std::vector<std::pair<std::string, std::size_t>> reported;
  const auto report = [&](const std::string& key, std::size_t held) { reported.emplace_back(key, held); };
  {
    std::shared_ptr<Vandra::PeerRecord> record = records.Of("192.0.2.1");
    for (int n = 0; n < 25; ++n) record->lines.Take();
    EXPECT_EQ(Requests(*record, 5, 0), 5);
    records.Report(report);
    EXPECT_EQ(reported, (std::vector<std::pair<std::string, std::size_t>>{{"192.0.2.1", 15}}));
    EXPECT_EQ(records.size(), 1u) << "held by its connection";
  }
  records.Report(report);
  EXPECT_EQ(records.size(), 1u) << "its bucket is not full again";
  now += 3;
  records.Report(report);
  EXPECT_EQ(records.size(), 0u);
  EXPECT_EQ(reported.size(), 1u);

  records.max = 2;
  std::shared_ptr<Vandra::PeerRecord> a = records.Of("a"), b = records.Of("b");
  EXPECT_EQ(records.Of("c"), nullptr);
  EXPECT_EQ(records.Of("a"), a);
  records.lines = 0;
  records.rate = 0;
  EXPECT_EQ(records.Of("a"), nullptr) << "records off";
}

}  // namespace
