// The package signing tool: the digests it lists are those sha256sum
// computes, the signature verifies with the key the station is built with
// and with no other, and a folder holding a link is refused.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "PackageRoot.h"
#include "UpgradePackage.h"
#include "Vandra_JSON.h"

namespace Package = Vandra_Module::UpgradePackage;
using station_test::ReadFileBytes;

namespace {

class SignTool : public station_test::PackageRoot {};

// The digest of a file as sha256sum prints it.
std::string Sha256sum(const std::string& path) {
  std::FILE* pipe = popen(("sha256sum " + Vandra::SystemCommand::Quote(path)).c_str(), "r");
  if (pipe == nullptr) return "";
  char digest[65] = {};
  const size_t n = std::fread(digest, 1, 64, pipe);
  pclose(pipe);
  return std::string(digest, n);
}

TEST_F(SignTool, ListsEveryFileWithItsDigestAndSignsTheBytesWritten) {
  Process(R"([{"method": "mark"}])");
  Put("a.bin", std::string("\0\1\2 binary", 10));
  Put("deep/er/b c.txt", "blank in the name\n");
  Put("empty", "");
  ASSERT_TRUE(Sign());

  const std::string text = ReadFileBytes(pkg + "/upgrade_manifest.json");
  Vandra::JSON files = Vandra::JSON::Parse(text)["files"];
  ASSERT_EQ(files.Members().size(), 3u);
  for (const char* name : {"a.bin", "deep/er/b c.txt", "empty"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(files[name].To<std::string>(), Sha256sum(pkg + "/" + name));
  }
  const std::string signature = ReadFileBytes(pkg + "/upgrade_manifest.sig");
  EXPECT_EQ(signature.size(), 64u);
  EXPECT_TRUE(Package::SignatureValid(text, signature, Package::BuiltInPublicKey()));
  EXPECT_FALSE(Package::SignatureValid(text + " ", signature, Package::BuiltInPublicKey()));
  EXPECT_TRUE(Package::Verify(pkg, text).isOk());

  // Signing again after a change lists the new digest.
  Put("empty", "now with content");
  ASSERT_TRUE(Sign());
  EXPECT_EQ(Vandra::JSON::Parse(ReadFileBytes(pkg + "/upgrade_manifest.json"))["files"]["empty"].To<std::string>(),
            Sha256sum(pkg + "/empty"));
}

TEST_F(SignTool, RefusesWhatTheStationWouldRefuse) {
  Process(R"([{"method": "mark"}])");
  ASSERT_EQ(symlink("/etc/passwd", (pkg + "/passwd").c_str()), 0);
  EXPECT_FALSE(Sign());
  EXPECT_FALSE(station_test::FileExists(pkg + "/upgrade_manifest.sig"));

  std::remove((pkg + "/passwd").c_str());
  Put("upgrade_manifest.json", R"({"version": "1.0", "process": [)");
  EXPECT_FALSE(Sign());
}

// A folder without its manifest: the tool says what the manifest holds,
// with an example that, written into the folder, signs.
TEST_F(SignTool, AFolderWithoutAManifestGetsAnExampleOfOne) {
  Put("bin/stationd", "new program");
  std::string said;
  std::FILE* pipe = popen((Vandra::SystemCommand::Quote(STATION_UPGRADE_SIGN_TOOL) + " " +
                           Vandra::SystemCommand::Quote(STATION_UPGRADE_TEST_KEY) + " " +
                           Vandra::SystemCommand::Quote(pkg) + " 2>&1")
                              .c_str(),
                          "r");
  ASSERT_NE(pipe, nullptr);
  char chunk[512];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) said.append(chunk, n);
  EXPECT_NE(pclose(pipe), 0);
  EXPECT_FALSE(station_test::FileExists(pkg + "/upgrade_manifest.json"));
  EXPECT_FALSE(station_test::FileExists(pkg + "/upgrade_manifest.sig"));
  for (const char* words : {"upgrade_manifest.json", "\"version\": \"1.0\"", "\"process\"", "README.md"})
    EXPECT_NE(said.find(words), std::string::npos) << words << "\n" << said;

  const std::size_t from = said.find('{');
  const std::size_t to = said.rfind('}');
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos && to > from) << said;
  const std::string example = said.substr(from, to + 1 - from);
  ASSERT_TRUE(Vandra::JSON::WellFormed(example)) << example;
  Put("upgrade_manifest.json", example);
  ASSERT_TRUE(Sign());
  Vandra::JSON manifest = Vandra::JSON::Parse(ReadFileBytes(pkg + "/upgrade_manifest.json"));
  EXPECT_EQ(manifest["version"].To<std::string>(), "1.0");
  EXPECT_EQ(manifest["files"]["bin/stationd"].To<std::string>(), Sha256sum(pkg + "/bin/stationd"));
}

}  // namespace
