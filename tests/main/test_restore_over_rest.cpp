// A factory restore asked over the REST API's power control reaches the
// station's own procedure through the device identity's hook installed at
// start-up: the reply first, then the restore, which leaves the module file
// holding the identity alone and ends in the reboot stand-in.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../Modules/HTTPServer/RestClient.h"
#include "DeviceManager.h"
#include "GNSS_Module.h"
#include "LogCapture.h"
#include "SandboxRoot.h"
#include "Startup_Hooks.h"
#include "T820Pro_HTTPServer.h"
#include "TempConfigFile.h"
#include "VandraBridge.h"
#include "VandraBridge_C.h"
#include "VandraBridge_Pause.h"
#include "VandraBridge_Publish.h"
#include "Vandra_AsyncStream_Signal.h"
#include "Vandra_JSON.h"
#include "sharememory.h"

namespace {

using station_test::PutFile;
using station_test::ReadFileBytes;

void NoPause(double) {}

class RestoreOverRest : public station_test::SandboxRootTest {
 protected:
  void SetUp() override {
    SandboxRootTest::SetUp();
    if (HasFatalFailure()) return;
    Vandra::AsyncStream::Signal::Block();
    VandraBridge_Seams::SetSleep(NoPause);
    PutFile(At("/brimlab/test/ConfigSys.ini"), "[SystemInfo]\n______SerialNum=SN0042\n[NetConfig]\n______HttpPort=8080\n");
    PutFile(At("/brimlab/test/ConfigUsr.ini"), "[Record-1]\n......Enable=1\n");
    ASSERT_EQ(VandraBridge_InitShareMemory(), 0);
    PutFile(config.path(), "{\"DeviceManager\" : {\"SN\" : \"SN0042\"}, \"TCPTransmission-1\" : {\"Enable\" : true}, "
                           "\"HTTPServer\" : {\"AccessKey\" : \"" + rest_test::kKey + "\"}}\n");
    identity.SN = "SN0042";
    Startup::Install_DeviceHooks(identity);
    VandraBridge_SetToShareMemory(nullptr, {}, {}, nullptr, nullptr, nullptr, {}, nullptr, nullptr, &identity, nullptr,
                                  nullptr);
    api.Init(&gnss, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &identity);
    ASSERT_TRUE(api.server.isListening());
  }
  void TearDown() override {
    api.server.close();
    VandraBridge_Seams::SetSleep(nullptr);
    SandboxRootTest::TearDown();
  }

  station_test::TempConfigFile config;
  Vandra_Module::T820Pro_DeviceManager identity{"Mainline", "V4.0.2"};
  Vandra_Module::GNSS_Module gnss;
  Vandra_Module::T820Pro_HTTPServerModule api;
};

TEST_F(RestoreOverRest, LeavesTheIdentityAloneAndReboots) {
  ClearCalls();
  station_test::LogCapture log;
  rest_test::Client client;
  EXPECT_EQ(client.Ask(rest_test::Request("POST", "/T820ProAPI/PowerControl/Set", rest_test::kKey,
                                          "{\"Command\":\"Restore\"}"))
                .head,
            rest_test::Head("200 OK", 'o', 0));
  ASSERT_TRUE(rest_test::RunLoopUntil([&] { return Calls().find("reboot") != std::string::npos; }, 30)) << Calls();

  Vandra::JSON modules = Vandra::JSON::Parse(ReadFileBytes(config.path()));
  std::vector<std::string> sections;
  for (const auto& member : modules.Members()) sections.push_back(member.first);
  EXPECT_EQ(sections, std::vector<std::string>{"DeviceManager"}) << ReadFileBytes(config.path());
  EXPECT_NE(ReadFileBytes(config.path()).find("SN0042"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(At("/brimlab/test/ConfigUsr.ini")), "");
  EXPECT_NE(ReadFileBytes(At("/brimlab/test/ConfigSys.ini")).find("HttpPort=80\n"), std::string::npos);
  int restores = 0;
  for (const auto& line : log.Bodies()) restores += line == "[Warning] Restore!!! Web Restore\n";
  EXPECT_GE(restores, 1);
}

}  // namespace
