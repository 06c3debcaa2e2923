// Setting bodies in the REST API's log: the "root" line shows a body as the
// JSON printer writes it, without its passwords, and of a body of any size
// only the first bytes, so that logging it never holds the loop.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "GNSS_Module.h"
#include "LogCapture.h"
#include "RestClient.h"
#include "T820Pro_HTTPServer.h"
#include "TCPTransmission.h"
#include "TempConfigFile.h"
#include "Vandra_AsyncStream_Signal.h"
#include "Vandra_JSON.h"

using namespace Vandra_Module;
using namespace rest_test;
using namespace station_test;

namespace {

// The reference: the value with every member named "Password" left out, at
// any depth, built the plain way.
Vandra::JSON WithoutPasswords(const Vandra::JSON& value) {
  if (value.Kind() == Vandra::JSON::Object) {
    Vandra::JSON out(Vandra::JSON::Object);
    for (const auto& member : value.Members())
      if (member.first != "Password") out[member.first] = WithoutPasswords(member.second);
    return out;
  }
  if (value.Kind() == Vandra::JSON::Array) {
    Vandra::JSON out(Vandra::JSON::Array);
    for (const Vandra::JSON& element : value) out.append(WithoutPasswords(element));
    return out;
  }
  return value;
}

class BodyLog : public ::testing::Test {
 protected:
  BodyLog() { std::ofstream(config.path()) << "{\"HTTPServer\" : {\"AccessKey\" : \"" << kKey << "\"}}\n"; }
  void SetUp() override {
    Vandra::AsyncStream::Signal::Block();
    GNSS_Message_Type::Init();
    api.Init(&gnss, nullptr, &none, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(api.server.isListening());
  }
  void TearDown() override { api.server.close(); }

  TempConfigFile config;
  GNSS_Module gnss;
  std::vector<TCPTransmission*> none;
  T820Pro_HTTPServerModule api;
};

}  // namespace

// A setting body of sixty thousand keys is logged as its first bytes, with
// its passwords left out as for any body.
TEST_F(BodyLog, AHugeSettingBodyIsLoggedAsABoundedPrefix) {
  std::string body = "{\"Password\": \"secret-one\", \"Index\": 1";
  for (int n = 0; n < 60000; ++n) body += ", \"k" + std::to_string(n) + "\": " + std::to_string(n);
  body += ", \"Password\": \"secret-two\"}";
  LogCapture log;
  Client client;
  client.Ask(Request("POST", "/T820ProAPI/TCPTransmission/Set", kKey, body));
  std::string root;
  for (const auto& line : log.Lines())
    if (line.console.find("root: ") != std::string::npos) root = line.console;
  ASSERT_FALSE(root.empty());
  EXPECT_LT(root.size(), T820Pro_HTTPServerModule::kLoggedBodyMax + 200);
  EXPECT_NE(root.find("root: {\n  \"Index\" : 1,\n  \"k0\" : 0,\n"), std::string::npos) << root.substr(0, 200);
  EXPECT_NE(root.find("... (cut at 4096 bytes; the body has " + std::to_string(body.size()) + ")"), std::string::npos);
  EXPECT_EQ(root.find("secret"), std::string::npos);
}

// Control bytes a body brings stay out of the console: the printer writes
// line ends inside texts as backslash escapes, and every other control byte
// (here ESC, in a value and in a key) is escaped; the printer's own line
// breaks stay.
TEST_F(BodyLog, ControlBytesOfABodyAreEscapedInTheRootLine) {
  const std::string body =
      "{\"Index\": 1, \"Host\": \"a\r\n01-00:00:00.000 [X] forged\x1b[2J\", \"k\x1b[31m\": 2, \"Password\": \"p\"}";
  LogCapture log;
  Client client;
  client.Ask(Request("POST", "/T820ProAPI/TCPTransmission/Set", kKey, body));
  std::string root;
  for (const auto& line : log.Lines()) {
    const std::size_t at = line.console.find("root: ");
    if (at != std::string::npos) root = line.console.substr(at);
  }
  ASSERT_FALSE(root.empty());
  EXPECT_EQ(root, "root: {\n  \"Index\" : 1,\n  \"Host\" : \"a\\r\\n01-00:00:00.000 [X] forged\\x1b[2J\",\n"
                  "  \"k\\x1b[31m\" : 2\n}\n");
}

// The logged text of a body that fits is the whole body as the JSON printer
// writes it, without its passwords at any depth.
TEST(BodyLogText, ABodyThatFitsIsShownWholeWithoutPasswords) {
  const char* const bodies[] = {
      R"({"Index": 2, "Password": "x", "Host": "a\"b", "List": [1, {"Password": "y", "Port": 5}], "Deep": {"Password": "z", "On": true}})",
      R"([{"Password": "p"}, 2.5, null, "t"])",
      R"("only text")",
      R"({})",
  };
  for (const char* text : bodies) {
    const Vandra::JSON value = Vandra::JSON::Parse(text);
    bool cut = true;
    EXPECT_EQ(T820Pro_HTTPServerModule::BodyLogText(value, 4096, &cut),
              WithoutPasswords(value).dump(1, "  ", "\n"))
        << text;
    EXPECT_FALSE(cut);
  }
  const Vandra::JSON big = Vandra::JSON::Parse(bodies[0]);
  bool cut = false;
  EXPECT_EQ(T820Pro_HTTPServerModule::BodyLogText(big, 20, &cut),
            WithoutPasswords(big).dump(1, "  ", "\n").substr(0, 20));
  EXPECT_TRUE(cut);
}
