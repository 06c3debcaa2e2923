// The copper link's IPv4 endpoints over real HTTP, on a veth link of the
// sandbox as eth0: what `ip -j` reports after a Set, the command lines the
// wrappers over ifconfig and pkill recorded, and the requests that must run
// none.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "NetworkInterface.h"
#include "RestClient.h"
#include "T820Pro_HTTPServer.h"
#include "T820Pro_NetworkInterface.h"
#include "TempConfigFile.h"
#include "TestNetwork.h"
#include "TestSupport.h"
#include "Vandra_AsyncStream_Signal.h"
#include "Vandra_Sysroot.h"

using namespace Vandra_Module;
using namespace rest_test;
using namespace station_test;

namespace {

class NetworkApi : public ::testing::Test {
 protected:
  // The stream is a temporary, so the file is flushed and closed when the statement ends, before
  // SetUp calls api.Init.
  NetworkApi() { std::ofstream(config.path()) << "{\"HTTPServer\": {\"AccessKey\": \"" << kKey << "\"}}\n"; }

  void SetUp() override {
    if (!TestNetwork::Available()) GTEST_SKIP() << "runs inside tests/sandbox/run-in-sandbox";
    Vandra::AsyncStream::Signal::Block();
    // Set before the interfaces are read and the server starts, so that both already work below
    // the test root.
    Vandra::Sysroot() = TestNetwork::Root();
    // The link target is absolute and leads out of the test root, so readers of proc/net there see
    // the live tables of this process's own network namespace.
    ASSERT_EQ(symlink("/proc/self/net", (TestNetwork::Root() + "/proc/net").c_str()), 0);
    ASSERT_TRUE(net.Add("eth0", "lan", "10.45.0.2/24", "10.45.0.1/24"));
    ASSERT_TRUE(TestNetwork::Record("ifconfig", {"busybox", "ifconfig"}));
    ASSERT_TRUE(TestNetwork::Record("route", {"busybox", "route"}));
    ASSERT_TRUE(TestNetwork::Record("pkill", {"/usr/bin/pkill"}));
    // The link has to exist by now, because the reference to eth0 taken below is looked up after
    // this reading.
    NetworkInterface::GetAllFromSystem();
    // Drops whatever the setup itself ran, as RequestsThatChangeNothing expects an empty record.
    TestNetwork::ClearCalls();
    // The module's copper link, without starting the module itself.
    nif.RJ45 = &NetworkInterface::Get("eth0");
    api.Init(nullptr, &nif, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(api.server.isListening());
  }
  void TearDown() override { api.server.close(); }

  Answer Ask(const std::string& request) {
    // Created at the first request, when the server is already listening, and reused for the later
    // ones of the test.
    if (!client) client = std::make_unique<Client>();
    return client->Ask(request);
  }

  TempConfigFile config;
  TestNetwork net;
  T820Pro_NetworkInterface nif;
  T820Pro_HTTPServerModule api;
  std::unique_ptr<Client> client;
};

const char kGet[] = "/T820ProAPI/NetworkInterface/Get";
const char kSet[] = "/T820ProAPI/NetworkInterface/Set";

// The arguments are pasted in as JSON text, not as values: 3 gives a number, while "3" with its
// own quotes gives a string. That lets a test send a member of the wrong kind.
std::string Settings(const std::string& method, const std::string& address,
                     const std::string& netmask = "\"255.255.255.0\"") {
  return R"({"RJ45": {"IPv4": {"Method": )" + method + R"(, "Address": )" + address + R"(, "Netmask": )" + netmask +
         R"(, "Gateway": "192.168.1.1", "DNSServer1": "192.168.1.1"}}})";
}

TEST_F(NetworkApi, ManualAddressOnTheLinkOnly) {
  const std::string file = ReadFileBytes(config.path());
  const Answer set = Ask(Request("POST", kSet, kKey, Settings("3", "\"192.168.1.20\"")));
  EXPECT_EQ(set.head, Head("200 OK", 'm', 0));
  EXPECT_EQ(TestNetwork::IPv4Addresses("eth0"), (std::vector<std::string>{"192.168.1.20/24"}));
  const Answer get = Ask(Request("GET", kGet));
  EXPECT_EQ(get.head, Head("200 OK", 'm', get.body.size(), JsonType(get)));
  // Compared byte for byte, so member order, indentation and the spaces around the colons are part
  // of what is checked.
  EXPECT_EQ(get.body,
            "{\n  \"RJ45\" : {\n    \"IPv4\" : {\n      \"Method\" : 3,\n      \"Address\" : \"192.168.1.20\",\n"
            "      \"Netmask\" : \"255.255.255.0\",\n      \"Gateway\" : \"192.168.1.1\",\n"
            "      \"DNSServer1\" : \"192.168.1.1\"\n    }\n  }\n}");
  // The module's section is not saved.
  EXPECT_EQ(ReadFileBytes(config.path()), file);
}

TEST_F(NetworkApi, RequestsThatChangeNothing) {
  const std::string before = Ask(Request("GET", kGet)).body;
  struct Case {
    std::string body;
    const char* status;
  };
  const Case cases[] = {
      {"", "400 Bad Request"},
      {R"({"RJ45": {"IPv4": {"Method": 3)", "400 Bad Request"},
      {R"({"RJ45": {}})", "200 OK"},
      {Settings("1", "\"192.168.1.20\""), "200 OK"},
      {Settings("3", "\"192.168.1.20; reboot\""), "400 Bad Request"},
      {Settings("3", "\"1.2.3\""), "400 Bad Request"},
      {Settings("\"3\"", "\"192.168.1.20\""), "400 Bad Request"},
      {Settings("3", "192"), "400 Bad Request"},
      // The web side's record never set: ifconfig would take every address.
      {R"({"RJ45": {"IPv4": {"Method": 3, "Address": "0.0.0.0", "Netmask": "0.0.0.0", "Gateway": "0.0.0.0",
                              "DNSServer1": "0.0.0.0"}}})",
       "400 Bad Request"},
      {Settings("3", "\"0.0.0.0\""), "400 Bad Request"},
      {Settings("3", "\"192.168.1.20\"", "\"255.0.255.0\""), "400 Bad Request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Answer a = Ask(Request("POST", kSet, kKey, c.body));
    EXPECT_EQ(a.head, Head(c.status, 'm', a.body.size(), JsonType(a)));
    // Checked after each request, so a command that did run is reported with the body that caused
    // it.
    EXPECT_TRUE(TestNetwork::Calls().empty());
  }
  EXPECT_EQ(TestNetwork::IPv4Addresses("eth0"), (std::vector<std::string>{"10.45.0.2/24"}));
  EXPECT_EQ(Ask(Request("GET", kGet)).body, before);
}

// A setting the link takes only half of is answered as failed, and Get
// shows the address the link has, never one it lost.
TEST_F(NetworkApi, AFailedChangeIsToldAndGetShowsWhatTheLinkHas) {
  const std::string standIn = TestNetwork::Root() + "/bin/ifconfig";
  std::ofstream(standIn, std::ios::trunc) << "#!/bin/sh\n/usr/sbin/ip -4 addr flush dev \"$1\"\nexit 1\n";
  // A file created through a stream has no execute bit, and the script must be runnable in place
  // of ifconfig.
  ASSERT_EQ(chmod(standIn.c_str(), 0755), 0);
  const Answer set = Ask(Request("POST", kSet, kKey, Settings("3", "\"192.168.1.20\"")));
  EXPECT_EQ(set.head, Head("500 Internal Server Error", 'm', set.body.size(), JsonType(set)));
  // The kind is checked as well as the value, so a number or a string in Result fails the test.
  EXPECT_EQ(Vandra::JSON::Parse(set.body)["Result"].Kind(), Vandra::JSON::Boolean);
  EXPECT_FALSE(Vandra::JSON::Parse(set.body)["Result"].To<bool>());
  EXPECT_TRUE(TestNetwork::IPv4Addresses("eth0").empty());
  Vandra::JSON get = Vandra::JSON::Parse(Ask(Request("GET", kGet)).body);
  EXPECT_EQ(get["RJ45"]["IPv4"]["Address"].To<std::string>(), "");

  // With the recorder back in place the very same setting is sent again and must reach the link,
  // so the failed attempt may not count as already applied.
  ASSERT_TRUE(TestNetwork::Record("ifconfig", {"busybox", "ifconfig"}));
  EXPECT_EQ(Ask(Request("POST", kSet, kKey, Settings("3", "\"192.168.1.20\""))).head, Head("200 OK", 'm', 0));
  EXPECT_EQ(TestNetwork::IPv4Addresses("eth0"), (std::vector<std::string>{"192.168.1.20/24"}));
  get = Vandra::JSON::Parse(Ask(Request("GET", kGet)).body);
  EXPECT_EQ(get["RJ45"]["IPv4"]["Address"].To<std::string>(), "192.168.1.20");
}

}  // namespace
