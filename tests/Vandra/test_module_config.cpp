// The configuration file as the modules load and save it: byte layout, keys
// nobody knows, the cache, damaged files, secrets in the log, and saves that
// fail or are cut short by a power loss.

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "FileTree.h"
#include "TestSupport.h"
#include "Vandra_AsyncStream_File.h"
#include "Vandra_Module_Config.h"

using Vandra::JSON;
using Vandra::Module_Config;

// ---- rename as the disk would do it ----
// 0: the real rename; 1: the disk refuses it; 2: the power goes (the process
// ends on the spot, before anything is renamed).
static std::atomic<int> g_rename_fault{0};

extern "C" int rename(const char* from, const char* to) {
  if (g_rename_fault == 1) {
    errno = EIO;
    return -1;
  }
  if (g_rename_fault == 2) _exit(0);
  using RenameFn = int (*)(const char*, const char*);
  static const RenameFn real = reinterpret_cast<RenameFn>(dlsym(RTLD_NEXT, "rename"));
  return real(from, to);
}

namespace {

// A module with one plain setting and one secret.
class Probe : public Module_Config {
 public:
  Probe(const std::string& word, int index) : Vandra::Module(word, index) {}
  void SaveJson(JSON& section) override {
    section["Rate"] = Rate;
    section["Password"] = Password;
  }
  void LoadJson(JSON& section) override {
    Rate = section["Rate"].Def(1);
    Password = section["Password"].Def(std::string());
  }
  int Rate = 1;
  std::string Password;
};

using station_test::Entries;
using station_test::FileExists;
using station_test::FileMode;
using station_test::WriteFileBytes;

bool MakeDirs(const std::string& dir) { return Vandra::AsyncStream::File::MakeDirs(dir); }

class ModuleConfig : public testing::Test {
 protected:
  void SetUp() override {
    file = dir.file("Config/Config.json");
    Module_Config::Dafault_Filename() = file;
  }
  // The configuration file as an earlier run left it.
  bool PutConfig(const std::string& text) { return MakeDirs(dir.file("Config")) && WriteFileBytes(file, text); }

  station_test::TempDir dir{"module-config"};
  std::string file;
};

const char* const kOldFile =
    "{\n"
    "  \"Unknown\" : {\n"
    "    \"x\" : [1, 2]\n"
    "  },\n"
    "  \"Probe\" : {\n"
    "    \"Extra\" : \"kept\",\n"
    "    \"Rate\" : 5\n"
    "  }\n"
    "}\n";

}  // namespace

TEST_F(ModuleConfig, SaveKeepsUnknownKeysAndOrderByteForByte) {
  ASSERT_TRUE(PutConfig(kOldFile));

  Probe probe("Probe", 0);
  Probe second("Probe", 2);
  EXPECT_EQ(probe.filename, file);
  probe.Load();
  EXPECT_EQ(probe.Rate, 5);
  probe.Rate = 7;
  ASSERT_EQ(probe.Save(), 0);
  ASSERT_EQ(second.Save(), 0);

  EXPECT_EQ(station_test::ReadFileBytes(file),
            "{\n"
            "  \"Unknown\" : {\n"
            "    \"x\" : [1, 2]\n"
            "  },\n"
            "  \"Probe\" : {\n"
            "    \"Extra\" : \"kept\",\n"
            "    \"Rate\" : 7,\n"
            "    \"Password\" : \"\"\n"
            "  },\n"
            "  \"Probe-2\" : {\n"
            "    \"Rate\" : 1,\n"
            "    \"Password\" : \"\"\n"
            "  }\n"
            "}\n");
}

TEST_F(ModuleConfig, FirstSaveCreatesAnOwnerOnlyFile) {
  Probe probe("Probe", 0);
  probe.Rate = 9;
  probe.Load();  // no file: the fallbacks
  EXPECT_EQ(probe.Rate, 1);
  probe.Rate = 3;
  ASSERT_EQ(probe.Save(), 0);
  EXPECT_EQ(FileMode(file), 0600);
  EXPECT_EQ(station_test::ReadFileBytes(file), "{\n  \"Probe\" : {\n    \"Rate\" : 3,\n    \"Password\" : \"\"\n  }\n}\n");

  // A file left readable by an older version is closed to others too.
  chmod(file.c_str(), 0644);
  ASSERT_EQ(probe.Save(), 0);
  EXPECT_EQ(FileMode(file), 0600);
}

TEST_F(ModuleConfig, FileIsReadOnceAndTheCacheWinsOverLaterEdits) {
  ASSERT_TRUE(PutConfig(kOldFile));
  Probe probe("Probe", 0);
  probe.Load();

  ASSERT_TRUE(WriteFileBytes(file, "{\n  \"Probe\" : {\n    \"Rate\" : 99\n  }\n}\n"));
  probe.Load();
  EXPECT_EQ(probe.Rate, 5);

  Probe other("Other", 0);
  ASSERT_EQ(other.Save(), 0);
  const std::string text = station_test::ReadFileBytes(file);
  EXPECT_EQ(text.find("99"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Unknown\""), std::string::npos) << text;

  // Emptying the cache reads the file afresh.
  Module_Config::Configs().clear();
  probe.Load();
  EXPECT_EQ(probe.Rate, 5);
}

TEST_F(ModuleConfig, DamagedFileIsKeptAsideAndDefaultsLoad) {
  struct Case {
    const char* name;
    std::string text;
    bool damaged;
  };
  const Case cases[] = {
      {"cut short", "{\n  \"Probe\" : {\n    \"Rate\" : 5", true},
      {"missing value", "{\"Probe\" : {\"Rate\" : }}", true},
      {"trailing text", "{\"Probe\" : {\"Rate\" : 5}} x", true},
      {"not an object", "[1, 2]", true},
      {"not JSON", "Rate=5\n", true},
      {"zeros of a lost write", std::string(3, '\0'), true},
      {"empty", "", false},
      {"blanks", " \n\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Module_Config::Configs().clear();
    std::remove((file + ".bad").c_str());
    const std::string& text = c.text;
    ASSERT_TRUE(PutConfig(text));

    station_test::LogCapture log;
    Probe probe("Probe", 0);
    probe.Rate = 42;
    probe.Load();
    EXPECT_EQ(probe.Rate, 1);
    if (c.damaged) {
      EXPECT_EQ(station_test::ReadFileBytes(file + ".bad"), text);
      EXPECT_FALSE(FileExists(file));
      EXPECT_TRUE(log.Contains("is not a JSON object; kept as " + file + ".bad"));
      EXPECT_NE(probe.LoadFault.find(file), std::string::npos);
    } else {
      EXPECT_FALSE(FileExists(file + ".bad"));
      EXPECT_TRUE(probe.LoadFault.empty());
    }
    ASSERT_EQ(probe.Save(), 0);
    EXPECT_EQ(station_test::ReadFileBytes(file),
              "{\n  \"Probe\" : {\n    \"Rate\" : 1,\n    \"Password\" : \"\"\n  }\n}\n");
  }
}

// A file that is there but can't be read (a failing card; a folder in its
// place stands in for the read error) is not an empty file: the first save
// would replace every module's settings with one section.
TEST_F(ModuleConfig, UnreadableFileIsKeptAsideNotOverwritten) {
  ASSERT_TRUE(MakeDirs(file));
  ASSERT_TRUE(WriteFileBytes(file + "/Config.json", kOldFile));

  station_test::LogCapture log;
  Probe probe("Probe", 0);
  probe.Load();
  EXPECT_EQ(probe.Rate, 1);
  EXPECT_TRUE(log.Contains("Config file " + file + " can't be read ("));
  EXPECT_TRUE(log.Contains("kept as " + file + ".bad, using defaults"));
  EXPECT_EQ(station_test::ReadFileBytes(file + ".bad/Config.json"), kOldFile);

  ASSERT_EQ(probe.Save(), 0);
  EXPECT_EQ(station_test::ReadFileBytes(file + ".bad/Config.json"), kOldFile);
  EXPECT_EQ(station_test::ReadFileBytes(file),
            "{\n  \"Probe\" : {\n    \"Rate\" : 1,\n    \"Password\" : \"\"\n  }\n}\n");
}

// Whatever a setting holds, the file that Save wrote is read back at the next
// start: the printer leaves control bytes other than its five escapes as they
// are (a board's reply, a web form field), and they must not make the
// station's own file count as damaged.
TEST_F(ModuleConfig, EverySavedValueIsReadBackAtTheNextStart) {
  Probe probe("Probe", 0);
  std::string every_byte;
  for (int b = 1; b < 256; ++b) every_byte += static_cast<char>(b);
  probe.Password = "\x1b[0m" + every_byte + "\\u12\"";
  probe.Rate = 6;
  ASSERT_EQ(probe.Save(), 0);

  Module_Config::Configs().clear();  // a restart
  Probe again("Probe", 0);
  again.Load();
  EXPECT_TRUE(again.LoadFault.empty()) << again.LoadFault;
  EXPECT_FALSE(FileExists(file + ".bad"));
  EXPECT_EQ(again.Rate, 6);
  EXPECT_TRUE(again.Password == probe.Password);
}

// A module whose section is full of things that must not reach a log.
class Secrets : public Module_Config {
 public:
  Secrets() : Vandra::Module("NtripServer", 1) {}
  void SaveJson(JSON& s) override {
    s["Host"] = "caster.example";
    s["Port"] = 2101;
    s["Password"] = "s3cret-1";
    s["APN_Password"] = "s3cret-2";
    s["Passphrase"] = "s3cret-3";
    s["FtpPwd"] = "s3cret-4";
    s["ClientSecret"] = "s3cret-5";
    s["ApiKey"] = "s3cret-6";
    s["key"] = 12345678;
    s["Note"] = "text with \"Password\" : inside";
    s["Login"]["User"] = "surveyor";
    s["Login"]["password"] = "s3cret-7";
    s["SecretList"].append("s3cret-8");
    s["KeyTable"]["a"] = "s3cret-9";
  }
  void LoadJson(JSON&) override {}
};

TEST_F(ModuleConfig, LogLinesMaskEverySecretButTheFileKeepsThem) {
  Secrets module;
  station_test::LogCapture log;
  ASSERT_EQ(module.Save(), 0);
  module.Load();

  const std::vector<station_test::LogCapture::Line> lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    for (const std::string& copy : {line.console, line.file}) {
      EXPECT_EQ(copy.find("s3cret"), std::string::npos) << copy;
      EXPECT_EQ(copy.find("12345678"), std::string::npos) << copy;
      EXPECT_NE(copy.find("\"Host\" : \"caster.example\""), std::string::npos) << copy;
      EXPECT_NE(copy.find("\"User\" : \"surveyor\""), std::string::npos) << copy;
      EXPECT_NE(copy.find("\"Note\" : \"text with \\\"Password\\\" : inside\""), std::string::npos) << copy;
      EXPECT_NE(copy.find("\"Password\" : \"******\""), std::string::npos) << copy;
      EXPECT_NE(copy.find("\"KeyTable\" : \"******\""), std::string::npos) << copy;
    }
  }
  EXPECT_EQ(log.Bodies()[0].rfind("[NtripServer-1] SaveConfig {", 0), 0u) << log.Bodies()[0];
  EXPECT_EQ(log.Bodies()[1].rfind("[NtripServer-1] LoadConfig {", 0), 0u) << log.Bodies()[1];
  EXPECT_NE(log.Bodies()[1].find("} " + file + "\n"), std::string::npos) << log.Bodies()[1];

  // The masked text is still JSON; the stored file holds the real values.
  EXPECT_TRUE(JSON::Parse(Vandra::MaskSecretValues(JSON::Parse(station_test::ReadFileBytes(file)).dumpMinify()))
                  ["NtripServer-1"]["Login"]["password"]
                      .To<std::string>() == "******");
  EXPECT_NE(station_test::ReadFileBytes(file).find("s3cret-9"), std::string::npos);
}

TEST_F(ModuleConfig, RefusedWriteIsReportedAndTheCacheKeepsTheDisk) {
  ASSERT_TRUE(PutConfig(kOldFile));
  Probe probe("Probe", 0);
  probe.Load();

  station_test::LogCapture log;
  probe.Rate = 8;
  g_rename_fault = 1;
  EXPECT_EQ(probe.Save(), -1);
  g_rename_fault = 0;

  EXPECT_EQ(station_test::ReadFileBytes(file), kOldFile);
  EXPECT_EQ(Entries(dir.file("Config")), std::vector<std::string>{"Config.json"});
  EXPECT_TRUE(log.Contains("[ERROR!!] SaveConfig " + file + " failed"));
  probe.Rate = 0;
  probe.Load();
  EXPECT_EQ(probe.Rate, 5);
}

TEST_F(ModuleConfig, PowerLossBetweenWriteAndRenameLeavesTheOldFileWhole) {
  ASSERT_TRUE(PutConfig(kOldFile));

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Probe probe("Probe", 0);
    probe.Load();
    probe.Rate = 8;
    g_rename_fault = 2;
    probe.Save();
    _exit(3);  // the save never reached its rename
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  EXPECT_EQ(station_test::ReadFileBytes(file), kOldFile);
  // The new text was complete on disk beside it, under a temporary name.
  std::vector<std::string> names = Entries(dir.file("Config"));
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "Config.json");
  EXPECT_EQ(names[1].rfind("Config.json.tmp-", 0), 0u);
  EXPECT_NE(station_test::ReadFileBytes(dir.file("Config/" + names[1])).find("\"Rate\" : 8"), std::string::npos);

  // The next start reads the old settings.
  Probe probe("Probe", 0);
  probe.Load();
  EXPECT_EQ(probe.Rate, 5);
}
