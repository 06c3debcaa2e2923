// stationd's command line, run as the program itself in the sandbox: every
// one-shot option ends with status 0 before anything of the station exists
// (no shared-memory segment, no module section), the console switches act
// in the order of the words, and the provisioning commands store the
// identity, reboot through the stand-in or run the factory setup program.

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "FileTree.h"
#include "ReferenceDecoders.h"
#include "SandboxRoot.h"
#include "TestSupport.h"
#include "Vandra_JSON.h"

namespace {

using station_test::ReadFileBytes;

std::string Stationd() { return std::string(std::getenv("STATION_BINARY_DIR")) + "/src/main/stationd"; }

class CommandLineTest : public station_test::SandboxRootTest {
 protected:
  // Runs stationd with `words`; its standard output in `output`.
  int Run(std::vector<std::string> words, std::string& output) {
    words.insert(words.begin(), Stationd());
    const std::string path = At("/var/stationd.out");
    const int status = station_test::RunProgram(words, "", path);
    output = ReadFileBytes(path);
    return status;
  }

  std::string ModuleFile() const { return ReadFileBytes(At("/home/root/Vandra/Config/Config.json")); }
  Vandra::JSON Identity() const { return Vandra::JSON::Parse(ModuleFile())["DeviceManager"]; }

  // Nothing of the station was built: no shared record, no module section
  // beyond the logger's and the identity's.
  void ExpectNothingBuilt() const {
    EXPECT_EQ(shmget(3456, 0, 0), -1) << "the configuration segment exists";
    EXPECT_EQ(shmget(4567, 0, 0), -1) << "the monitor segment exists";
    Vandra::JSON document = Vandra::JSON::Parse(ModuleFile());
    for (const char* name : {"NetworkInterface", "GNSS_Module", "TCPTransmission-1", "DataRecord-1"})
      EXPECT_TRUE(document[name].IsNull()) << name << " was built";
  }
};

TEST_F(CommandLineTest, EveryOneShotOptionEndsWithStatusZeroBeforeAnythingIsBuilt) {
  const std::vector<std::vector<std::string>> cases = {
      {"-s", "A1"},        {"--setsn", "A1"},          {"-h"},
      {"--help"},          {"-d"},                     {"--debug"},
      {"-f", "log x"},     {"--cmdfwd", "log x"},      {"--commandforward", "log x"},
      {"-c", "set tool"},  {"--cmd", "set  tool A B"}, {"--bogus", "-h"},
      {"loose", "--help"},
  };
  for (const auto& words : cases) {
    std::string out;
    EXPECT_EQ(Run(words, out), 0) << words[0];
  }
  ExpectNothingBuilt();
  EXPECT_EQ(Calls(), "") << "nothing was run";
}

// A value left out or given empty is a command line stationd can't take:
// a line on standard error says which option, the status is 2, and nothing
// is done or built (no command run, no identity stored, no station).
TEST_F(CommandLineTest, AnOptionWithoutItsValueOrWithAnEmptyOneEndsWithStatusTwo) {
  struct Case {
    std::vector<std::string> words;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"--command", ""}, "stationd: option --command takes a value, not an empty one"},
      {{"-c", ""}, "stationd: option -c takes a value, not an empty one"},
      {{"-s", ""}, "stationd: option -s takes a value, not an empty one"},
      {{"-v", "--setsn", ""}, "stationd: option --setsn takes a value, not an empty one"},
      {{"--cmdfwd", ""}, "stationd: option --cmdfwd takes a value, not an empty one"},
      {{"-q", "--commandforward"}, "stationd: option --commandforward takes a value\n"},
      {{"--command"}, "stationd: option --command takes a value\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "\"$0\" \"$@\" 2>&1", Stationd()};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    const std::string path = At("/var/stationd.out");
    SCOPED_TRACE(c.says);
    EXPECT_EQ(station_test::RunProgram(argv, "", path), 2);
    const std::string said = ReadFileBytes(path);
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(said.find("Set SN"), std::string::npos) << said;
  }
  ExpectNothingBuilt();
  EXPECT_TRUE(Identity().IsNull()) << ModuleFile();
  EXPECT_EQ(Calls(), "") << "nothing was run";
}

TEST_F(CommandLineTest, ConsoleSwitchesActInTheOrderOfTheWords) {
  struct Case {
    std::vector<std::string> words;
    std::string shown;  // expected on the console, "" for nothing of the run's lines
  };
  const std::vector<Case> cases = {
      {{"-v", "--setsn", "SN42"}, "Set SN SN42"},
      {{"--setsn", "SN42", "-v"}, ""},  // the walk ends at --setsn
      {{"-v", "-q", "-s", "SN42"}, ""},
      {{"-q", "--verbose", "-s", "SN42"}, "Set SN SN42"},
      {{"-v", "--help"}, "unsupport"},
      {{"-v", "--debug"}, "unsupport"},
      {{"-v", "-f", "word"}, "转发固件命令：word"},
      {{"-v", "--command", "set tool"}, "未知指令"},
      {{"-v", "--command", "log os sn x"}, "未知指令"},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_EQ(Run(c.words, out), 0);
    if (c.shown.empty()) {
      EXPECT_EQ(out.find("Set SN"), std::string::npos) << c.words[0] << ": " << out;
    } else {
      EXPECT_NE(out.find(c.shown), std::string::npos) << c.words[0] << " " << c.words[1] << ": " << out;
    }
  }
  std::string out;
  ASSERT_EQ(Run({"-v", "-f", "word"}, out), 0);
  EXPECT_LT(out.find("转发固件命令：word"), out.find("unsupport")) << out;
}

TEST_F(CommandLineTest, ProvisioningStoresTheIdentityAndRebootsThroughTheStandIn) {
  std::string out;
  ASSERT_EQ(Run({"--command", "set tool SN20240001 R03"}, out), 0);
  Vandra::JSON identity = Identity();
  EXPECT_EQ(identity["SN"].Def(std::string()), "SN20240001");
  EXPECT_EQ(identity["Product"].Def(std::string()), "T820ProIII");
  EXPECT_EQ(identity["Parameters"]["BranchID"].Def(std::string()), "R03");
  EXPECT_NE(out.find("RECEIVER R03 SN20240001 END"), std::string::npos) << out;
  EXPECT_EQ(Calls(), "reboot\n");
  ExpectNothingBuilt();

  // The query reads back what was stored, unchanged.
  const std::string stored = ModuleFile();
  ASSERT_EQ(Run({"-c", "log os sn"}, out), 0);
  EXPECT_NE(out.find("\nSN:SN20240001*HWV:R03\n"), std::string::npos) << out;
  EXPECT_EQ(Identity()["SN"].Def(std::string()), "SN20240001");
  EXPECT_EQ(Calls(), "reboot\n") << "the query reboots nothing";
}

TEST_F(CommandLineTest, FiveWordsRunTheSetupProgramWithThirdAndSerialNumberAndDoNotReboot) {
  // The factory setup program: records its arguments.
  station_test::PutFile(At("/home/root/config"),
                        "#!/bin/sh\nexec \"$STATIOND_SYSROOT/bin/.record-call\" /home/root/config \"$@\"\n");
  ASSERT_EQ(chmod(At("/home/root/config").c_str(), 0755), 0);
  std::string out;
  ASSERT_EQ(Run({"--cmd", "set tool SN77 R04 00:11:22:33:44:55"}, out), 0);
  EXPECT_LT(out.find("\nwrite Mac\n"), out.find("RECEIVER R04 SN77 END")) << out;
  EXPECT_EQ(Calls(), "/home/root/config 00:11:22:33:44:55 SN77\n");
  EXPECT_EQ(Identity()["SN"].Def(std::string()), "SN77");
  EXPECT_EQ(Identity()["Product"].Def(std::string()), "T860Pro");
}

TEST_F(CommandLineTest, CommandWordsSplitAtEveryBlank) {
  EXPECT_EQ(Startup::Command_Words(""), std::vector<std::string>{""});
  EXPECT_EQ(Startup::Command_Words("set  tool"), (std::vector<std::string>{"set", "", "tool"}));
  EXPECT_EQ(Startup::Command_Words("log os sn "), (std::vector<std::string>{"log", "os", "sn", ""}));
}

}  // namespace
