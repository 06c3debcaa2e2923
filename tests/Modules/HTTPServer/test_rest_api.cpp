#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DeviceManager.h"
#include "GNSS_Module.h"
#include "LogCapture.h"
#include "LogCount.h"
#include "LoopbackTools.h"
#include "RestClient.h"
#include "T820Pro_HTTPServer.h"
#include "TempConfigFile.h"
#include "Vandra_AsyncStream_Signal.h"
#include "Vandra_AsyncStream_Timer.h"
#include "Vandra_JSON.h"

using Vandra_Module::T820Pro_HTTPServerModule;
using station_test::RunLoopUntil;
using namespace rest_test;

namespace {

int64_t Uptime() {
  struct sysinfo info {};
  return sysinfo(&info) == 0 ? info.uptime : 0;
}

// What the power hooks were called with, and whether the client had the
// reply in its socket by then.
struct HookRecorder {
  struct Call {
    std::string hook;
    std::string reason;
    bool replied;
  };
  std::mutex lock;
  std::vector<Call> calls;
  std::atomic<int> client_fd{-1};
  std::atomic<bool> hold{false};
  std::atomic<bool> holding{false};

  Vandra_Module::DeviceManager::Hook Make(const std::string& name) {
    return [this, name](const std::string& reason) {
      char c;
      const bool replied = ::recv(client_fd.load(), &c, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
      holding = true;
      while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::lock_guard<std::mutex> g(lock);
      calls.push_back({name, reason, replied});
      holding = false;
    };
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> g(lock);
    return calls.size();
  }
};

class RestApi : public ::testing::Test {
 protected:
  RestApi() { std::ofstream(config.path()) << "{\"HTTPServer\": {\"AccessKey\": \"" << kKey << "\"}}\n"; }

  void SetUp() override {
    Vandra::AsyncStream::Signal::Block();
    identity.SN = "SN2417";
    identity.Platform = "AT91";
    identity.Product = "T820ProIII";
    identity.Hardware_Version = "V2.1";
    identity.Reboot = hooks.Make("Reboot");
    identity.Shutdown = hooks.Make("Shutdown");
    identity.Restore = hooks.Make("Restore");
    api.Init(&gnss, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &identity);
    ASSERT_TRUE(api.server.isListening());
  }
  void TearDown() override {
    hooks.hold = false;
    RunLoopUntil([&] { return !hooks.holding; }, 20);
    api.server.close();
  }

  station_test::TempConfigFile config;
  HookRecorder hooks;
  Vandra_Module::DeviceManager identity{"CORS", "1.2.3"};
  Vandra_Module::GNSS_Module gnss;
  T820Pro_HTTPServerModule api;
  // Wakes the loop while a test waits for another thread.
  station_test::LoopTicker ticker;
};

struct RouteRow {
  const char* path;
  char set;    // m, o, w or - (none)
  const std::string& type;  // of the answer to a request without a body (JSON but where REST.md says)
  bool built;  // answered by this module now; the others answer 501 until their handlers land
  const char* status = "200 OK";  // of a built route asked without a body
};

// The route table as clients see it, written out apart from the module's.
const RouteRow kRoutes[] = {
    {"", 'm', kNone, true},
    {"/", 'm', kHtml, true},
    {"/T820ProAPI/GNSSModule/GetPosition", 'm', kJson, true},
    {"/T820ProAPI/GNSSModule/GetTimeInfo", 'm', kJson, true},
    {"/T820ProAPI/GNSSModule/GetSatelInfo", 'm', kJson, true},
    {"/T820ProAPI/NetworkInterface/Get", 'm', kJson, true},
    {"/T820ProAPI/NetworkInterface/Set", 'm', kJson, true},
    {"/T820ProAPI/Test", 'm', kJson, true},
    {"/T820ProAPI/TCPTransmission/Get", 'w', kJson, true},
    {"/T820ProAPI/TCPTransmission/Set", 'o', kJson, true},
    {"/T820ProAPI/GNSSModule/GetStation", 'm', kJson, true},
    {"/T820ProAPI/GNSSModule/SetStation", 'o', kJson, true},
    {"/T820ProAPI/GNSSModule/GetStationID", 'm', kJson, true},
    {"/T820ProAPI/GNSSModule/SetStationID", 'o', kJson, true},
    {"/T820ProAPI/GNSSModule/GetMaskAngle", 'm', kJson, true},
    {"/T820ProAPI/GNSSModule/SetMaskAngle", 'o', kJson, true},
    {"/T820ProAPI/GNSSModule/GetPsrposJson", 'm', kJson, true},
    {"/T820ProAPI/GNSSModule/GetAntennaList", 'm', kJson, true},
    {"/T820ProAPI/GNSSModule/GetAntennaConfig", 'm', kJson, true},
    {"/T820ProAPI/GNSSModule/SetAntennaConfig", 'o', kJson, true},
    {"/T820ProAPI/DataRecord/Get", 'm', kJson, true},
    {"/T820ProAPI/DataRecord/Set", 'o', kJson, true},
    {"/T820ProAPI/DataRecord/GetFileList", 'm', kJson, true},
    {"/T820ProAPI/DataRecord/GetFileContent", 'm', kJson, true},
    {"/T820ProAPI/Upgrade", 'm', kJson, true, "503 Service Unavailable"},  // the fixture has no upgrade runner
    {"/T820ProAPI/Upgrade/GetProcess", 'w', kJson, true},
    {"/T820ProAPI/NtripServer/Get", 'w', kJson, true},
    {"/T820ProAPI/NtripServer/Set", 'o', kJson, true},
    {"/T820ProAPI/NtripClient/Get", 'w', kJson, true},
    {"/T820ProAPI/NtripClient/Set", 'o', kJson, true},
    {"/T820ProAPI/DeviceInfo/Get", 'w', kJson, true},
    {"/T820ProAPI/PowerControl/Set", 'o', kJson, true},
    {"/T820ProAPI/app/v1/hello", 'm', kHtml, true},
    {"/T820ProAPI/app/v1/GNSSModule/GetPosition", 'm', kJson, true},
    {"/T820ProAPI/app/v1/DeviceInfo/Get", 'w', kJson, true},
    {"/T820ProAPI/app/v1/GNSSModule/GetGGA", '-', kText, true},
    {"/T820ProAPI/app/v1/GNSSModule/GetTimeInfo", 'm', kJson, true},
    {"/T820ProAPI/app/v1/GNSSModule/GetM925B", '-', kBytes, true},
    {"/T820ProAPI/app/v1/GNSSModule/GetStation", 'm', kJson, true},
    {"/T820ProAPI/app/v1/GNSSModule/SetStation", 'o', kJson, true},
    {"/T820ProAPI/app/v1/GNSSModule/GetStationID", 'm', kJson, true},
    {"/T820ProAPI/app/v1/GNSSModule/SetStationID", 'o', kJson, true},
    {"/T820ProAPI/app/v1/GNSSModule/GetMaskAngle", 'm', kJson, true},
    {"/T820ProAPI/app/v1/GNSSModule/SetMaskAngle", 'o', kJson, true},
    {"/T820ProAPI/app/v1/GNSSModule/GetAntennaList", 'm', kJson, true},
    {"/T820ProAPI/app/v1/GNSSModule/GetAntennaConfig", 'm', kJson, true},
    {"/T820ProAPI/app/v1/GNSSModule/SetAntennaConfig", 'o', kJson, true},
    {"/T820ProAPI/app/v1/DataRecord/Get", 'm', kJson, true},
    {"/T820ProAPI/app/v1/DataRecord/Set", 'o', kJson, true},
    {"/T820ProAPI/app/v1/DataRecord/GetFileList", 'm', kJson, true},
    {"/T820ProAPI/app/v1/DataRecord/GetFileContent", 'm', kJson, true},
    {"/T820ProAPI/app/v1/PowerControl/Set", 'o', kJson, true},
    {"/T820ProAPI/app/v1/test/test1", 'm', kBytes, true},
};

}  // namespace

// Every path, in registration order: with the key it answers with its
// header set (an alias with its target's) and an exact Content-Length;
// without the key, or with another one, it answers 401 and nothing else.
TEST_F(RestApi, EveryRouteAnswersWithItsHeaderSetAndOnlyWithTheKey) {
  const auto& routes = T820Pro_HTTPServerModule::Routes();
  ASSERT_EQ(routes.size(), std::size(kRoutes));
  EXPECT_EQ(api.server.apis.size(), std::size(kRoutes) + 1);  // and the server's own "/404"
  Client client;
  for (std::size_t i = 0; i < routes.size(); ++i) {
    const RouteRow& row = kRoutes[i];
    SCOPED_TRACE(std::to_string(i + 1) + " \"" + row.path + "\"");
    EXPECT_EQ(std::string(routes[i].path), row.path);
    const Answer a = client.Ask(Request("GET", row.path));
    // A route that reads a JSON body refuses an empty one.
    const std::string path = row.path;
    auto endsWith = [&path](const std::string& tail) {
      return path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
    };
    const bool needsNumbers = endsWith("/SetStation") || endsWith("/SetMaskAngle") || endsWith("/SetAntennaConfig") ||
                              endsWith("/TCPTransmission/Set") || endsWith("/NtripServer/Set") ||
                              endsWith("/NtripClient/Set") || endsWith("/DataRecord/Set") ||
                              endsWith("/GetFileList") || endsWith("/GetFileContent") ||
                              endsWith("/NetworkInterface/Set") || endsWith("/SetStationID") ||
                              endsWith("/PowerControl/Set");
    // This fixture builds no NTRIP client.
    const bool absent = endsWith("/NtripClient/Get");
    const char* status = !row.built        ? "501 Not Implemented"
                         : needsNumbers ? "400 Bad Request"
                         : absent       ? "503 Service Unavailable"
                                        : row.status;
    // A refusal is JSON; an empty body names no type.
    const std::string type = a.body.empty() ? kNone : needsNumbers ? kJson : row.type;
    EXPECT_EQ(a.head, Head(status, row.set, a.body.size(), type));
    EXPECT_EQ(client.Ask(Request("GET", row.path, "")).head, kUnauthorized);
    const Answer wrong = client.Ask(Request("POST", row.path, kKey + "0"));
    EXPECT_EQ(wrong.head, kUnauthorized);
    EXPECT_EQ(wrong.body, "");
  }
  for (const char* path : {"/404", "/nowhere"}) EXPECT_EQ(client.Ask(Request("GET", path, "")).head, kUnauthorized);
  // The scheme word is not case-sensitive; the key is, and another scheme
  // carries no key.
  struct AuthCase {
    std::string value;
    bool admitted;
  };
  std::string upper = kKey;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  const AuthCase auths[] = {
      {"bearer " + kKey, true},       {"BEARER   " + kKey + "  ", true}, {"Bearer " + upper, false},
      {"Basic " + kKey, false},       {"Bearer" + kKey, false},          {"Bearer " + kKey.substr(1), false},
      {"Bearer ", false},             {kKey, false},
  };
  for (const AuthCase& c : auths) {
    const Answer a = client.Ask("GET / HTTP/1.1\r\nAuthorization: " + c.value + "\r\n\r\n");
    EXPECT_EQ(a.head.compare(0, 15, "HTTP/1.1 200 OK") == 0, c.admitted) << c.value << "\n" << a.head;
  }
}

// The hello page echoes the request as it came, HTML-escaped, with the
// key masked; the alias shows its own path.
TEST_F(RestApi, HelloPageEchoesTheRequestEscapedWithTheKeyMasked) {
  struct Case {
    std::string request;
    std::string echoed;
  };
  const std::string rest =
      " HTTP/1.1\r\nHost: station\r\nAuthorization: Bearer " + kKey +
      "\r\nX-Note: <b>\"Tom & Jerry\"</b>\r\nContent-Length: 9\r\n\r\n<i>x</i>\n";
  const std::string shown =
      " HTTP/1.1\r\nHost: station\r\nAuthorization: ******\r\nX-Note: &lt;b&gt;&quot;Tom &amp; Jerry&quot;&lt;/b&gt;"
      "\r\nContent-Length: 9\r\n\r\n&lt;i&gt;x&lt;/i&gt;\n";
  const Case cases[] = {
      {"GET /" + rest, "GET /" + shown},
      {"POST /" + rest, "POST /" + shown},
      {"PUT /T820ProAPI/app/v1/hello" + rest, "PUT /T820ProAPI/app/v1/hello" + shown},
      {"GET / HTTP/1.1\r\nauthorization:   bearer " + kKey + "\r\n\r\n", "GET / HTTP/1.1\r\nauthorization: ******\r\n\r\n"},
  };
  Client client;
  for (const Case& c : cases) {
    const Answer a = client.Ask(c.request);
    const std::string body = "<html>Hello T820Pro!<br>" + c.echoed + "+</html>";
    EXPECT_EQ(a.head, Head("200 OK", 'm', body.size(), kHtml));
    EXPECT_EQ(a.body, body);
  }
}

// Paths match byte for byte: a trailing "/", a query or other case is
// unknown, and "/404" is the server's own page.
TEST_F(RestApi, UnknownPathsAnswerNotFound) {
  const std::string page = "<html>404 Not Found<hr>Power by Quillomerack</html>";
  Client client;
  for (const char* path : {"/T820ProAPI/GNSSModule/GetPosition/", "/T820ProAPI/GNSSModule/GetPosition?x=1",
                           "/t820proapi/GNSSModule/GetPosition", "/404", "/T820ProAPI/Test/", "HTTP/1.1"}) {
    const Answer a = client.Ask(Request("GET", path));
    EXPECT_EQ(a.head, Head("404 Not Found", '-', page.size(), kHtml)) << path;
    EXPECT_EQ(a.body, page) << path;
  }
}

// A preflight needs no key on any path and reaches no handler; the method
// of any other request is not looked at; a request line without a target
// reaches the empty path.
TEST_F(RestApi, PreflightsAndMethods) {
  Client client;
  const std::string preflight =
      "HTTP/1.1 200 OK\r\n"
      "Access-Control-Allow-Headers: *\r\nAccess-Control-Allow-Methods: *\r\nAccess-Control-Allow-Origin: *\r\n"
      "Content-Length: 0\r\n\r\n";
  for (const char* path : {"/T820ProAPI/PowerControl/Set", "/nowhere", "/T820ProAPI/GNSSModule/SetStation"}) {
    EXPECT_EQ(client.Ask(Request("OPTIONS", path, "", "{\"Command\":\"Reboot\"}")).head, preflight) << path;
  }
  EXPECT_EQ(client.Ask("OPTIONS /T820ProAPI/Test HTTP/1.1\r\nAuthorization: Bearer nope\r\n\r\n").head, preflight);
  EXPECT_EQ(hooks.Count(), 0u);

  const Answer empty = client.Ask("GET \r\nAuthorization: Bearer " + kKey + "\r\n\r\n");
  EXPECT_EQ(empty.head, Head("200 OK", 'm', 0));
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    const Answer a = client.Ask(Request(method, "", kKey, "{}"));
    EXPECT_EQ(a.head, empty.head) << method;
    const Answer info = client.Ask(Request(method, "/T820ProAPI/DeviceInfo/Get"));
    EXPECT_EQ(info.head, Head("200 OK", 'w', info.body.size(), kJson)) << method;
    EXPECT_EQ(info.body.substr(0, 16), "{\"SN\" : \"SN2417\"") << method;
  }
}

// The identity record, the board's version label once known and the
// uptime, on one line.
TEST_F(RestApi, DeviceInfoReportsTheIdentityOnOneLine) {
  Client client;
  for (const std::string& label : {std::string(), std::string("OEM-7.08.10")}) {
    gnss.VersionLabel = label;
    for (const char* path : {"/T820ProAPI/DeviceInfo/Get", "/T820ProAPI/app/v1/DeviceInfo/Get"}) {
      const int64_t before = Uptime();
      const Answer a = client.Ask(Request("GET", path));
      const int64_t after = Uptime();
      const std::string prefix =
          "{\"SN\" : \"SN2417\",\"Platform\" : \"AT91\",\"Product\" : \"T820ProIII\",\"Hardware_Version\" : "
          "\"V2.1\",\"Product_Branch\" : \"CORS\",\"Firmware_Version\" : \"1.2.3\",\"GNSSModule_Version\" : \"" +
          label + "\",\"Uptime\" : ";
      EXPECT_EQ(a.head, Head("200 OK", 'w', a.body.size(), kJson)) << path;
      ASSERT_EQ(a.body.substr(0, prefix.size()), prefix) << a.body;
      ASSERT_EQ(a.body.back(), '}');
      const int64_t uptime = std::stoll(a.body.substr(prefix.size()));
      EXPECT_GE(uptime, before);
      EXPECT_LE(uptime, after);
      EXPECT_GT(uptime, 0);
    }
  }
}

// Three new values from 0 to 0.99 in hundredths on every request,
// indented, each written as its hundredths (0.56, 0.9, 0): asked until
// every one of the hundred values has shown, since a few of them (0.07,
// 0.56, 0.69, 0.81, 0.94) have no sixteen-digit text of two decimals.
TEST_F(RestApi, TestDrawsThreeHundredths) {
  Client client;
  std::vector<std::string> bodies;
  std::set<long> seen;
  for (int i = 0; i < 3000 && seen.size() < 100; ++i) {
    const Answer a = client.Ask(Request("GET", "/T820ProAPI/Test"));
    EXPECT_EQ(a.head, Head("200 OK", 'm', a.body.size(), kJson));
    EXPECT_EQ(a.body.substr(0, 12), "{\n  \"AccX\" :") << a.body;
    const Vandra::JSON v = Vandra::JSON::Parse(a.body);
    ASSERT_EQ(v.Members().size(), 3u) << a.body;
    const char* keys[] = {"AccX", "AccY", "AccZ"};
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(v.Members()[k].first, keys[k]);
      const double x = v.Members()[k].second.To<double>() * 100;
      const long hundredths = static_cast<long>(x + 0.5);
      ASSERT_GE(hundredths, 0) << a.body;
      ASSERT_LE(hundredths, 99) << a.body;
      EXPECT_NEAR(x, static_cast<double>(hundredths), 1e-6) << a.body;
      char text[24] = "0";  // room for any long, not only the 0..99 asserted
      if (hundredths % 10 != 0)
        std::snprintf(text, sizeof text, "0.%02ld", hundredths);
      else if (hundredths != 0)
        std::snprintf(text, sizeof text, "0.%ld", hundredths / 10);
      const std::string member = "\"" + std::string(keys[k]) + "\" : " + text + (k < 2 ? ",\n" : "\n}");
      ASSERT_NE(a.body.find(member), std::string::npos) << a.body;
      seen.insert(hundredths);
    }
    if (bodies.size() < 20) bodies.push_back(a.body);
  }
  EXPECT_EQ(seen.size(), 100u);
  std::sort(bodies.begin(), bodies.end());
  EXPECT_GT(std::unique(bodies.begin(), bodies.end()) - bodies.begin(), 1);
}

// Each command word calls its hook with its reason, after the reply is in
// the client's socket; any other word, or none, calls nothing, and a body
// that is not JSON is refused. The alias behaves the same.
TEST_F(RestApi, PowerControlCallsTheHookAfterReplying) {
  struct Case {
    const char* path;
    std::string body;
    const char* hook;  // nullptr: none
    const char* reason;
    const char* status = "200 OK";
  };
  const std::string set = "/T820ProAPI/PowerControl/Set";
  const std::string alias = "/T820ProAPI/app/v1/PowerControl/Set";
  const Case cases[] = {
      {set.c_str(), "{\"Command\":\"reboot\"}", nullptr, nullptr},
      {set.c_str(), "{\"Command\":\"Reboot\"}", "Reboot", "Web Reboot"},
      {set.c_str(), "{\"Command\":\"REBOOT\"}", nullptr, nullptr},
      {set.c_str(), "{\"Command\":\"Reboot \"}", nullptr, nullptr},
      {set.c_str(), "{\"Command\":1}", nullptr, nullptr},
      {set.c_str(), "{}", nullptr, nullptr},
      {set.c_str(), "Command=Reboot", nullptr, nullptr, "400 Bad Request"},
      {set.c_str(), "", nullptr, nullptr, "400 Bad Request"},
      {set.c_str(), "{\"Command\":\"Reboot\"", nullptr, nullptr, "400 Bad Request"},
      {alias.c_str(), "{\"Command\":\"Shutdown\"}", "Shutdown", "Web Shutdown"},
      {set.c_str(), "{\"Command\":\"Restore\",\"Password\":\"x\"}", "Restore", "Web Restore"},
      {alias.c_str(), "{\"Command\":\"Reboot\"}", "Reboot", "Web Reboot"},
  };
  std::vector<HookRecorder::Call> want;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body);
    Client client;
    hooks.client_fd = client.fd;
    client.Send(Request("POST", c.path, kKey, c.body));
    if (c.hook != nullptr) {
      want.push_back({c.hook, c.reason, true});
      // The reply is left unread until the hook has looked for it.
      ASSERT_TRUE(RunLoopUntil([&] { return hooks.Count() == want.size(); }, 20));
    }
    const Answer a = client.Read();
    EXPECT_EQ(a.head, Head(c.status, 'o', a.body.size(), a.body.empty() ? kNone : kJson));
  }
  std::lock_guard<std::mutex> g(hooks.lock);
  ASSERT_EQ(hooks.calls.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(hooks.calls[i].hook, want[i].hook);
    EXPECT_EQ(hooks.calls[i].reason, want[i].reason);
    EXPECT_TRUE(hooks.calls[i].replied) << "the hook ran before the reply was sent: " << want[i].hook;
  }
}

// A hook that takes its time (the power hooks pause before "reboot") leaves
// the loop serving: the flush it hands to the loop can run first.
TEST_F(RestApi, PowerHookDoesNotHoldTheLoop) {
  hooks.hold = true;
  Client client;
  hooks.client_fd = client.fd;
  EXPECT_EQ(client.Ask(Request("POST", "/T820ProAPI/PowerControl/Set", kKey, "{\"Command\":\"Shutdown\"}")).head,
            Head("200 OK", 'o', 0));
  ASSERT_TRUE(RunLoopUntil([&] { return hooks.holding.load(); }, 20));
  bool flushed = false;
  Vandra::V2::AsyncStream::Event::Creat([&] { flushed = true; });
  EXPECT_TRUE(RunLoopUntil([&] { return flushed; }, 20));
  EXPECT_EQ(client.Ask(Request("GET", "")).head, Head("200 OK", 'm', 0));
  EXPECT_TRUE(hooks.holding);
  hooks.hold = false;
  ASSERT_TRUE(RunLoopUntil([&] { return hooks.Count() == 1; }, 20));
}

// The logged body leaves out passwords at any depth; a refusal is logged
// with address and path, never with the token.
TEST_F(RestApi, LogLinesShowNoSecret) {
  station_test::LogCapture log;
  Client client;
  client.Ask(Request("POST", "/T820ProAPI/PowerControl/Set", kKey,
                     "{\"Command\":\"none\",\"Password\":\"hunter2\",\"Peers\":[{\"Host\":\"h1\",\"Password\":\"p2\"}]}"));
  client.Ask(Request("GET", "/T820ProAPI/DeviceInfo/Get", "guess-77f0"));
  std::string all;
  for (const auto& line : log.Lines()) all += line.file;
  EXPECT_NE(all.find("root: "), std::string::npos) << all;
  EXPECT_NE(all.find("\"h1\""), std::string::npos) << all;
  EXPECT_NE(all.find("127.0.0.1 /T820ProAPI/DeviceInfo/Get refused"), std::string::npos) << all;
  for (const std::string& secret : {std::string("hunter2"), std::string("p2"), std::string("guess-77f0"), kKey})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << "\n" << all;
  EXPECT_EQ(all.find("Password"), std::string::npos) << all;
}

// The console line of each request says how it was answered: a refusal
// is not shown as a success.
TEST_F(RestApi, TheConsoleLineOfARequestCarriesItsStatus) {
  Client client;
  testing::internal::CaptureStdout();
  EXPECT_EQ(client.Ask(Request("GET", "/T820ProAPI/Test", "guess")).head, kUnauthorized);
  EXPECT_EQ(client.Ask(Request("POST", "/T820ProAPI/GNSSModule/SetMaskAngle", kKey, "{\"MaskAngle\": \"x\"}"))
                .head.substr(0, 24),
            "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(client.Ask(Request("GET", "/T820ProAPI/GNSSModule/GetMaskAngle")).head.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(client.Ask(Request("GET", "/nowhere")).head.substr(0, 22), "HTTP/1.1 404 Not Found");
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(console,
            "Get A Success Request: GET /T820ProAPI/Test -> 401 Unauthorized\n"
            "Get A Success Request: POST /T820ProAPI/GNSSModule/SetMaskAngle -> 400 Bad Request\n"
            "Get A Success Request: GET /T820ProAPI/GNSSModule/GetMaskAngle -> 200 OK\n"
            "Get A Success Request: GET /nowhere -> 404 Not Found\n");
}

// A monitor asking every 2 s makes thirty requests a minute. With the key,
// over one connection kept or a connection each (as curl asks), they write
// no line at the normal level (the log files); their connections, bytes and
// closes stay at the console's level for -v. Without the key, a minute of
// them writes the one refusal line of that minute.
TEST_F(RestApi, AMinuteOfMonitorRequestsWritesAtMostALineEach) {
  const char* const paths[] = {"/T820ProAPI/GNSSModule/GetStation", "/T820ProAPI/Test", "/T820ProAPI/DeviceInfo/Get"};
  {
    station_test::LogCapture log;
    Client kept;
    for (int i = 0; i < 30; ++i) {
      const std::string request = Request("GET", paths[i % 3]);
      EXPECT_EQ(kept.Ask(request).head.substr(0, 15), "HTTP/1.1 200 OK");
      EXPECT_EQ(AskOnce(request).head.substr(0, 15), "HTTP/1.1 200 OK");
    }
    // Each connection a request had ends with its client's close.
    EXPECT_TRUE(RunLoopUntil([&] { return api.server.connections.size() == 1; }, 20));
    for (const auto& line : log.Lines()) EXPECT_LT(line.level, 300) << line.file;
    EXPECT_EQ(station_test::CountLines(log, "TCPConnection::connect()"), 31);
    EXPECT_EQ(station_test::CountLines(log, "HTTPServer_Connection Recv"), 60);
  }
  station_test::LogCapture strangers;
  api.AuthClock = [] { return 5000.0; };
  for (int i = 0; i < 30; ++i) EXPECT_EQ(AskOnce(Request("GET", paths[i % 3], "")).head, kUnauthorized);
  EXPECT_TRUE(RunLoopUntil([&] { return api.server.connections.empty(); }, 20));
  EXPECT_EQ(station_test::FileLines(strangers), 1);
  EXPECT_EQ(station_test::FileLines(strangers, "refused: no valid access key"), 1);
}

// Wrong keys from one address (a stranger behind the operator's NAT, or a
// forwarder every client shares) never hold back the right key from that
// address; the refusals are logged once per interval of the clock, with
// the count of those the line leaves out.
TEST_F(RestApi, WrongKeysNeverLockOutTheRightKey) {
  double now = 1000;
  api.AuthClock = [&] { return now; };
  api.AuthLogInterval = 60;
  station_test::LogCapture log;
  auto refusalLines = [&] {
    int n = 0;
    for (const auto& line : log.Lines()) n += line.file.find("refused: no valid access key") != std::string::npos;
    return n;
  };
  Client client;
  for (int i = 0; i < 40; ++i) EXPECT_EQ(client.Ask(Request("GET", "/T820ProAPI/Test", "guess")).head, kUnauthorized);
  EXPECT_EQ(client.Ask(Request("GET", "")).head, Head("200 OK", 'm', 0)) << "the right key is answered at once";
  EXPECT_EQ(refusalLines(), 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(client.Ask(Request("GET", "/T820ProAPI/Test", "guess")).head, kUnauthorized);
  EXPECT_EQ(refusalLines(), 1) << "a right key in between does not open a new interval";
  now += 59;
  EXPECT_EQ(client.Ask(Request("GET", "/T820ProAPI/Test", "")).head, kUnauthorized) << "no key at all";
  EXPECT_EQ(refusalLines(), 1);
  now += 1;
  EXPECT_EQ(client.Ask(Request("GET", "/T820ProAPI/Test", "guess")).head, kUnauthorized);
  EXPECT_EQ(refusalLines(), 2);
  EXPECT_TRUE(log.Contains("(45 more of this address since the last line)"));
  EXPECT_EQ(client.Ask(Request("GET", "")).head, Head("200 OK", 'm', 0));
}

// An upload is judged by its head: without the key it is refused before
// any of its body reaches the disk; with it the body is taken.
TEST_F(RestApi, UploadWithoutTheKeyIsRefusedBeforeItsBody) {
  station_test::TempDir uploads("rest-uploads");
  api.server.upload_dir = uploads.path();
  api.server.upload_limits["/T820ProAPI/Upgrade"] = 30000000;
  const std::string body(3000000, 'u');
  const std::string head = "POST /T820ProAPI/Upgrade HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  {
    Client stranger;
    stranger.Send(head + "Authorization: Bearer guess\r\n\r\n" + body.substr(0, 1000));
    EXPECT_EQ(stranger.Read().head,
              "HTTP/1.1 401 Unauthorized\r\nConnection: close\r\nContent-Length: 0\r\nWWW-Authenticate: Bearer\r\n\r\n");
    EXPECT_TRUE(std::filesystem::is_empty(uploads.path()));
  }
  Client client;
  const std::string request = head + "Authorization: Bearer " + kKey + "\r\n\r\n" + body;
  std::size_t at = 0;
  ASSERT_TRUE(RunLoopUntil([&] {
    at += station_test::WriteSome(client.fd, request.substr(at, 1 << 20));
    return at == request.size();
  }));
  const Answer taken = client.Read();
  EXPECT_EQ(taken.head, Head("503 Service Unavailable", 'm', taken.body.size(), kJson));  // no upgrade runner here
}

// The test body: 5,000,000 bytes of 01, whole, twice on one connection
// (more than a connection's usual send cap), through http.client; and the
// aliases through it.
TEST_F(RestApi, RealClients) {
  for (const char* mode : {"test1", "alias"}) {
    station_test::ChildRun child(
        {"/usr/bin/python3", station_test::SourcePath("tests/Modules/HTTPServer/rest_client_check.py"), mode, "6060", kKey});
    ASSERT_TRUE(station_test::RunChild(child, 120));
    EXPECT_EQ(child.ExitCode(), 0) << child.Output();
  }
  station_test::ChildRun curl({"curl", "-s", "-i", "--noproxy", "*", "--max-time", "30", "-H",
                               "Authorization: Bearer " + kKey, "-H", "X-Note: <script>x</script>",
                               "http://127.0.0.1:6060/"});
  ASSERT_TRUE(station_test::RunChild(curl));
  const std::string out = curl.Output();
  EXPECT_EQ(out.compare(0, 15, "HTTP/1.1 200 OK"), 0) << out;
  EXPECT_NE(out.find("X-Note: &lt;script&gt;x&lt;/script&gt;"), std::string::npos) << out;
  EXPECT_NE(out.find("Authorization: ******"), std::string::npos) << out;
  EXPECT_EQ(out.find(kKey), std::string::npos) << out;
  EXPECT_NE(out.find("\r\nContent-Type: text/html\r\n"), std::string::npos) << out;

  // A client that picks its parser by the type reads JSON as JSON.
  station_test::ChildRun json({"curl", "-s", "-i", "--noproxy", "*", "--max-time", "30", "-H",
                               "Authorization: Bearer " + kKey, "http://127.0.0.1:6060/T820ProAPI/GNSSModule/GetStation"});
  ASSERT_TRUE(station_test::RunChild(json));
  EXPECT_NE(json.Output().find("\r\nContent-Type: application/json\r\n"), std::string::npos) << json.Output();
}

// At first start the module makes a random key of its own, stores it in
// its section of the owner-only configuration file and takes it.
TEST(RestApiKey, FirstStartMakesAndStoresAKey) {
  Vandra::AsyncStream::Signal::Block();
  station_test::TempConfigFile config;
  station_test::LogCapture log;
  std::string key;
  {
    T820Pro_HTTPServerModule api;
    api.Init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    key = Vandra::JSON::Parse(station_test::ReadFileBytes(config.path()))["HTTPServer"]["AccessKey"].Def<std::string>("");
    ASSERT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    EXPECT_EQ(key, api.AccessKey);
    struct stat st {};
    ASSERT_EQ(::stat(config.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(AskOnce(Request("GET", "", key)).head, Head("200 OK", 'm', 0));
    EXPECT_EQ(AskOnce(Request("GET", "")).head, kUnauthorized);
    api.server.close();
  }
  for (const auto& line : log.Lines()) EXPECT_EQ(line.file.find(key), std::string::npos) << line.file;
  // Another device (another file) gets another key.
  station_test::TempConfigFile other;
  T820Pro_HTTPServerModule second;
  second.Init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(second.AccessKey.size(), 64u);
  EXPECT_NE(second.AccessKey, key);
  second.server.close();
}
