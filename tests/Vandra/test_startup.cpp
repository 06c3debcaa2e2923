// Framework start-up under a temporary system root, and the UUID reader.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "TestSupport.h"
#include "Vandra.h"
#include "Vandra_AsyncStream_File.h"
#include "Vandra_Logger.h"
#include "Vandra_Module_Config.h"
#include "Vandra_Sysroot.h"

using Vandra::Module_Config;

namespace {

// Init's output is compared with these texts byte for byte, so wording, quotes and the closing
// \r\n must match exactly. The English text is a printf format whose %s takes the config file's
// path; the Chinese one is appended as it stands.
const char* const kNoticeEnglish =
    "Printer Disabled, If you need to enable it, run with \"-v\", or modify config file \"%s\" Configuration items: "
    "Logger->Printer->Enable to \"true\".\r\n";
const char* const kNoticeChinese = "打印信息被关闭，通过运行参数\"-v\"打开或者修改配置文件来启用。\r\n";

// The expected output of a start with printing off: English notice first, then the Chinese one.
// The buffer holds 511 characters, so a very long path would be cut and the comparison would fail.
std::string Notices(const std::string& configFile) {
  char english[512];
  std::snprintf(english, sizeof english, kNoticeEnglish, configFile.c_str());
  return std::string(english) + kNoticeChinese;
}

// With a null new set, pthread_sigmask changes nothing and only copies out the calling thread's
// mask. Comparing with 1 makes an invalid signal number, for which sigismember returns -1, count
// as not blocked.
bool Blocked(int signal) {
  sigset_t mask;
  sigemptyset(&mask);
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, signal) == 1;
}

}  // namespace

TEST(Startup, DefaultsLiveUnderTheSystemRoot) {
  station_test::TempDir root("startup-root");
  testing::internal::CaptureStdout();
  Vandra::Init(root.path(), "", 60);
  const std::string out = testing::internal::GetCapturedStdout();

  const std::string config = root.path() + "/home/root/Vandra/Config/Config.json";
  EXPECT_EQ(Vandra::Sysroot(), root.path());
  EXPECT_EQ(Module_Config::Dafault_Filename(), config);
  EXPECT_EQ(Vandra::Vandra_Logger::getInstance()->filename, config);
  EXPECT_EQ(Vandra::Vandra_Logger::getInstance()->logwriter.recorder.Folder, root.path() + "/home/root/Vandra/Log");
  // The logger's section reached the new file; printing is off by default,
  // so both notices were printed.
  EXPECT_NE(station_test::ReadFileBytes(config).find("\"FileWriter\" : {\n      \"Enable\" : true"), std::string::npos);
  // Equality, not a search: anything else printed to stdout during Init fails here.
  EXPECT_EQ(out, Notices(config));

  // From here on the main thread reads signals from the loop only.
  EXPECT_TRUE(Blocked(SIGCHLD));
  EXPECT_TRUE(Blocked(SIGHUP));
  // These two stay deliverable, so a request to stop the process need not wait for the loop.
  EXPECT_FALSE(Blocked(SIGINT));
  EXPECT_FALSE(Blocked(SIGTERM));

  VLOG_300("Startup", "first line");
  // No loop runs in this test, so the buffer is flushed by hand before the recorder's files are
  // counted.
  Vandra::Vandra_Logger::getInstance()->logwriter.recorder.BufferFlush();
  EXPECT_NE(Vandra::Vandra_Logger::getInstance()->logwriter.recorder.Files.size(), 0u);
}

TEST(Startup, ProgramsChoiceOfConfigFileStaysAndBoardPathsMoveUnderTheRoot) {
  station_test::TempDir root("startup-root");
  station_test::TempDir elsewhere("startup-config");
  const std::string config = elsewhere.file("Mine.json");
  // The temporary stream closes at the end of this statement, so the file is complete before Init
  // reads it.
  std::ofstream(config) << "{\"Logger\" : {\"Printer\" : {\"Enable\" : true, \"ThreadMode\" : false}}}";
  // Must be set before Init, which otherwise settles on the path under the root, as the previous
  // test shows.
  Module_Config::Dafault_Filename() = config;

  testing::internal::CaptureStdout();
  Vandra::Init(root.path(), "/mnt/mmc/mmcblk0/Log_Vandra", 60);
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(Module_Config::Dafault_Filename(), config);
  // The root is put in front even of an absolute folder, while the config path chosen above stays
  // outside it.
  EXPECT_EQ(Vandra::Vandra_Logger::getInstance()->logwriter.recorder.Folder,
            root.path() + "/mnt/mmc/mmcblk0/Log_Vandra");
  EXPECT_EQ(out.find("Printer Disabled"), std::string::npos) << out;
  // This test's config switched printing on; off again, later log lines stay out of the test
  // output.
  Vandra::Vandra_Logger::getInstance()->printer.Enable = false;
}

TEST(Startup, DamagedConfigurationStillStartsAndIsLogged) {
  station_test::TempDir root("startup-root");
  const std::string config = root.path() + "/home/root/Vandra/Config/Config.json";
  // An ofstream creates no directories, so without this the damaged file would never be written.
  ASSERT_TRUE(Vandra::AsyncStream::File::MakeDirs(root.path() + "/home/root/Vandra/Config"));
  // The text breaks off inside the word true, as after an interrupted write.
  std::ofstream(config) << "{\"Logger\" : {\"Printer\" : {\"Enable\" : tr";

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Vandra::Init(root.path(), "", 60);
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();

  // The damaged bytes are kept unchanged beside the config, and a new file takes the original
  // name.
  EXPECT_EQ(station_test::ReadFileBytes(config + ".bad"), "{\"Logger\" : {\"Printer\" : {\"Enable\" : tr");
  EXPECT_NE(station_test::ReadFileBytes(config).find("\"Logger\""), std::string::npos);
  EXPECT_NE(err.find("is not a JSON object"), std::string::npos) << err;
  // Once the outputs run, the fault is logged again, into the log file.
  Vandra::Vandra_Logger::getInstance()->logwriter.recorder.BufferFlush();
  const auto& files = Vandra::Vandra_Logger::getInstance()->logwriter.recorder.Files;
  // ASSERT rather than EXPECT, because back() on an empty list is undefined.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(station_test::ReadFileBytes(files.back().path).find("[ERROR!!] Config file " + config), std::string::npos);
}

TEST(Uuid, KernelTextWithoutItsNewlineAndNewEachCall) {
  // Lower-case hex in groups of 8-4-4-4-12, 36 characters with the dashes; a trailing newline
  // would not match.
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
  station_test::TempDir root("uuid-root");
  struct Case {
    const char* name;
    const char* kernelFile;  // under the root; null: none there
  };
  const Case cases[] = {{"the board's kernel file", "/proc/sys/kernel/random/uuid"}, {"no kernel file", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In the second case the root is the still empty temporary directory, so the id has to come
    // from somewhere other than that file and still keep the form.
    Vandra::Sysroot() = c.kernelFile ? "" : root.path();
    std::set<std::string> seen;
    for (int i = 0; i < 3; ++i) {
      const std::string id = Vandra::UUID::Get();
      EXPECT_TRUE(std::regex_match(id, form)) << id;
      seen.insert(id);
    }
    // A set drops duplicates: one repeated id among the three would leave 2.
    EXPECT_EQ(seen.size(), 3u);
  }

  // A root that provides the file is read through it.
  ASSERT_TRUE(Vandra::AsyncStream::File::MakeDirs(root.path() + "/proc/sys/kernel/random"));
  // Written only after the loop, whose second case needs a root without this file. The 36
  // characters must come back without the newline that follows them here.
  std::ofstream(root.path() + "/proc/sys/kernel/random/uuid") << "0b5e7c4a-1f2d-4e3b-9a8c-7d6e5f4a3b2c\n";
  Vandra::Sysroot() = root.path();
  EXPECT_EQ(Vandra::UUID::Get(), "0b5e7c4a-1f2d-4e3b-9a8c-7d6e5f4a3b2c");
}
