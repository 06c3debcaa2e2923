// The queue of peers' command lines for the board on its own: the bounds
// per address, per network and in all, what a newcomer displaces when a
// bound is reached, and the turns in which the lines go out.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "GNSS_PeerLines.h"

using Vandra_Module::GNSS_PeerLines;

namespace {

// Pushes `count` lines from `address` ("<address> <n>"); how many were taken.
int Push(GNSS_PeerLines& q, const std::string& address, int count, int* displaced = nullptr) {
  int taken = 0;
  for (int n = 0; n < count; ++n) {
    GNSS_PeerLines::Line out;
    bool any = false;
    taken += q.Push(address, address + " " + std::to_string(n), out, any) != nullptr;
    if (any && displaced != nullptr) ++*displaced;
  }
  return taken;
}

std::vector<std::string> PopAll(GNSS_PeerLines& q) {
  std::vector<std::string> out;
  GNSS_PeerLines::Line line;
  while (q.Pop(line)) out.push_back(line.text);
  return out;
}

}  // namespace

// Addresses and networks as the station counts them everywhere: the hosts
// of one IPv6 /64 share one address's bound, the /64s of one /48 one
// network's, and an IPv4-mapped address is its IPv4 address.
TEST(PeerLines, AnIPv6Slash64IsOneAddressAndASlash48OneNetwork) {
  GNSS_PeerLines q;
  EXPECT_EQ(Push(q, "2001:db8:0:1::1", 40), 40);
  EXPECT_EQ(Push(q, "2001:db8:0:1:ffff::2", 40), 24) << "another host of the same /64";
  EXPECT_EQ(q.WaitingFrom("2001:db8:0:1::99"), 64u);
  EXPECT_EQ(Push(q, "2001:db8:0:2::1", 100), 64) << "another /64 of the same /48";
  int displaced = 0;
  EXPECT_EQ(Push(q, "2001:db8:0:3::1", 1, &displaced), 1);
  EXPECT_EQ(displaced, 1) << "the /48 is full: a line of a fuller /64 gave way";
  EXPECT_EQ(q.WaitingFromNetwork("2001:db8::/48"), 128u);
  EXPECT_EQ(Push(q, "2001:db8:1::1", 1), 1) << "another /48";

  EXPECT_EQ(Push(q, "10.0.0.1", 60), 60);
  EXPECT_EQ(Push(q, "::ffff:10.0.0.1", 10), 4) << "the same IPv4 address, mapped";
  EXPECT_EQ(q.WaitingFromNetwork("10.0.0.0/24"), 64u);
}

TEST(PeerLines, OneAddressHoldsAtMostItsShareAndOthersStillGetIn) {
  GNSS_PeerLines q;
  EXPECT_EQ(Push(q, "10.0.0.1", 500), 64);
  EXPECT_EQ(Push(q, "10.0.0.2", 1), 1) << "another address of the same network";
  EXPECT_EQ(Push(q, "10.9.0.1", 1), 1) << "another network";
  EXPECT_EQ(q.size(), 66u);
  EXPECT_EQ(q.WaitingFrom("10.0.0.1"), 64u);
  EXPECT_EQ(q.WaitingFromNetwork("10.0.0.0/24"), 65u);
}

// A full network, or a full queue, lets a newcomer with fewer lines take
// the place of the newest line of the biggest flood, until the shares are
// level; a newcomer as big as the biggest is refused.
TEST(PeerLines, AFullNetworkOrQueueLevelsItsFloodsByDisplacingTheNewestLines) {
  struct Case {
    const char* name;
    std::vector<std::string> floods;  // each pushes 64 lines first
    std::string newcomer;             // then pushes 200
    std::string shared;               // the bound the newcomer meets: "" none
  };
  const Case cases[] = {
      {"a third address of a full network", {"10.0.0.1", "10.0.0.2"}, "10.0.0.3", "10.0.0.0/24"},
      {"a fifth network when four fill the queue", {"10.1.0.1", "10.2.0.1", "10.3.0.1", "10.4.0.1"}, "10.5.0.1", ""},
      {"IPv6: a third /64 of a full /48", {"2001:db8:0:1::1", "2001:db8:0:2::1"}, "2001:db8:0:3::1", "2001:db8::/48"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GNSS_PeerLines q;
    for (const std::string& flood : c.floods) ASSERT_EQ(Push(q, flood, 64), 64);
    int displaced = 0;
    const int taken = Push(q, c.newcomer, 200, &displaced);
    EXPECT_EQ(taken, displaced) << "every line it got in took another's place";
    std::vector<std::size_t> shares;
    for (const std::string& flood : c.floods) shares.push_back(q.WaitingFrom(flood));
    shares.push_back(q.WaitingFrom(c.newcomer));
    const auto [least, most] = std::minmax_element(shares.begin(), shares.end());
    EXPECT_LE(*most - *least, 1u) << "the shares end level";
    EXPECT_EQ(q.size(), c.shared.empty() ? q.totalMax : c.floods.size() * 64);
    if (!c.shared.empty()) EXPECT_EQ(q.WaitingFromNetwork(c.shared), q.networkMax);

    // Each flood lost its newest lines: what is left of it is its first.
    const std::vector<std::string> left = PopAll(q);
    for (const std::string& flood : c.floods) {
      std::vector<std::string> mine;
      for (const std::string& line : left)
        if (line.rfind(flood + " ", 0) == 0) mine.push_back(line);
      for (std::size_t n = 0; n < mine.size(); ++n) EXPECT_EQ(mine[n], flood + " " + std::to_string(n));
    }
  }
}

TEST(PeerLines, ANewcomerTakesThePlaceOfSingleLinesOfACrowdAndTheCrowdLeavesNoTrace) {
  GNSS_PeerLines q;
  for (const char* network : {"10.1.0.", "10.2.0."})
    for (int host = 1; host <= 128; ++host) ASSERT_EQ(Push(q, network + std::to_string(host), 1), 1);
  ASSERT_EQ(q.size(), q.totalMax);
  int displaced = 0;
  EXPECT_EQ(Push(q, "10.3.0.1", 100, &displaced), 64) << "up to its address's bound";
  EXPECT_EQ(displaced, 64);
  EXPECT_EQ(q.WaitingFromNetwork("10.1.0.0/24"), 96u);
  EXPECT_EQ(q.WaitingFromNetwork("10.2.0.0/24"), 96u);
  EXPECT_EQ(PopAll(q).size(), q.totalMax);
  EXPECT_TRUE(q.empty());
}

TEST(PeerLines, NetworksTakeTurnsThenTheirAddressesEachInTheOrderTyped) {
  GNSS_PeerLines q;
  Push(q, "10.0.0.1", 3);
  Push(q, "10.0.0.2", 2);
  Push(q, "10.7.0.1", 3);
  EXPECT_EQ(PopAll(q), (std::vector<std::string>{"10.0.0.1 0", "10.7.0.1 0", "10.0.0.2 0", "10.7.0.1 1", "10.0.0.1 1",
                                                 "10.7.0.1 2", "10.0.0.2 1", "10.0.0.1 2"}));
  EXPECT_TRUE(q.empty());
  // Emptied, it keeps no trace of who was there.
  EXPECT_EQ(q.WaitingFromNetwork("10.0.0.0/24"), 0u);
  EXPECT_EQ(Push(q, "10.0.0.1", 64), 64);
}
