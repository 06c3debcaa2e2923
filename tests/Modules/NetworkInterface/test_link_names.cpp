// The interface names the start-up passes to the network module, by model:
// on the two newer models an "eth1" makes eth1 the copper link and eth0 the
// fibre link; a model the station does not know gets names of no interface.

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "NetworkSandbox.h"
#include "T820Pro_NetworkInterface.h"

using station_test::NetworkSandboxTest;
using Vandra_Module::NetworkInterface;
using Vandra_Module::T820Pro_NetworkInterface;
using Model = T820Pro_NetworkInterface::Model;

namespace {

std::string Names(Model model) {
  const T820Pro_NetworkInterface::LinkNames n = T820Pro_NetworkInterface::LinkNamesFor(model);
  return n.RJ45 + "|" + n.Fiber + "|" + n.Mobile;
}

}  // namespace

using ModelLinks = NetworkSandboxTest;

TEST_F(ModelLinks, FollowTheModelAndWhetherEth1IsThere) {
  const struct {
    Model model;
    const char* without_eth1;
    const char* with_eth1;
  } cases[] = {
      {Model::T820ProII, "eth0||ppp0", "eth0||ppp0"},
      {Model::T820ProIII, "eth0||wwan0", "eth1|eth0|wwan0"},
      {Model::T860Pro, "eth0||wwan0", "eth1|eth0|wwan0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Names(c.model), c.without_eth1);
  ASSERT_TRUE(net.Add("eth1", "lan"));
  for (const auto& c : cases) EXPECT_EQ(Names(c.model), c.with_eth1);

  // An unknown model: three distinct names, none of them an interface.
  const T820Pro_NetworkInterface::LinkNames other = T820Pro_NetworkInterface::LinkNamesFor(Model::Other);
  EXPECT_NE(other.RJ45, other.Fiber);
  EXPECT_NE(other.Fiber, other.Mobile);
  EXPECT_NE(other.RJ45, other.Mobile);
  std::lock_guard<std::recursive_mutex> guard(NetworkInterface::TableLock());
  for (const std::string& name : {other.RJ45, other.Fiber, other.Mobile}) {
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(NetworkInterface::all().count(name), 0u) << name;
  }
}
