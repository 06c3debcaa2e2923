// The upgrade upload and progress endpoints with curl on loopback: packages
// the tests build, sign and zip, sent as multipart uploads; what runs, what
// is refused with which status, what the package folder and the system root
// hold afterwards, and what the progress endpoint reports meanwhile.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "FileTree.h"
#include "LoopbackTools.h"
#include "T820Pro_HTTPServer.h"
#include "TempConfigFile.h"
#include "TestSupport.h"
#include "Upgrade.h"
#include "Vandra_AsyncStream_Signal.h"
#include "Vandra_Sysroot.h"
#include "Vandra_Utilities.h"

using station_test::ChildRun;
using station_test::PutFile;
using station_test::ReadFileBytes;
using station_test::RunLoopUntil;
using station_test::TempDir;
using Vandra_Module::T820Pro_HTTPServerModule;
using Vandra_Module::Upgrade;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

const std::string kKey = "0c9a7e41d2b84f63a5e17c28b90d3f16";
const std::string kUrl = "http://127.0.0.1:6060/T820ProAPI/Upgrade";
const char* const kPackageFolder = "/home/root/UpgradePacket";

struct Reply {
  int status = 0;
  std::string body;
};

// Every path under the folder with its content ("<link> target" for links),
// sorted: two calls compare two states of a tree.
Strings Tree(const std::string& folder) {
  Strings out;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string relative = it->path().lexically_relative(folder).generic_string();
    if (it->is_symlink()) out.push_back(relative + " <link> " + fs::read_symlink(it->path()).string());
    else if (it->is_regular_file()) out.push_back(relative + " " + ReadFileBytes(it->path().string()));
    else out.push_back(relative + "/");
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Bytes that don't compress.
std::string Noise(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

class UpgradeApi : public ::testing::Test {
 protected:
  UpgradeApi() { std::ofstream(config.path()) << "{\"HTTPServer\": {\"AccessKey\": \"" << kKey << "\"}}\n"; }

  void SetUp() override {
    Vandra::AsyncStream::Signal::Block();
    Vandra::Sysroot() = root.path();
    runner.Init();
    // As the start-up does: a run that ends reboots the station.
    runner.onProcessChange = [this] {
      const Upgrade::State state = runner.GetState();
      std::lock_guard<std::mutex> guard(lock);
      if (state == Upgrade::Finished) reboots.push_back("Upgrade Success");
      if (state == Upgrade::Failed) reboots.push_back("Upgrade Failed");
    };
    runner.Upgrade_Method_Register("mark", [this](Vandra::JSON arg) -> Upgrade::Result {
      std::lock_guard<std::mutex> guard(lock);
      ran.push_back(arg.dumpMinify());
      return Vandra::VandraResult::Ok<void>();
    });
    runner.Upgrade_Method_Register("hold", [this](Vandra::JSON) -> Upgrade::Result {
      holding = true;
      while (hold) usleep(1000);
      holding = false;
      return Vandra::VandraResult::Ok<void>();
    });
    runner.Upgrade_Method_Register("fail", [](Vandra::JSON arg) -> Upgrade::Result {
      return arg.To<std::string>().c_str();
    });
    api.Init(nullptr, nullptr, nullptr, nullptr, nullptr, &runner, nullptr, nullptr, nullptr);
    ASSERT_TRUE(api.server.isListening());
    // Something of the station's own that no refused package may change.
    PutFile(Vandra::SysPath("/etc/station.conf"), "kept\n");
  }
  void TearDown() override {
    hold = false;
    RunLoopUntil([&] { return runner.WaitForEnd(0); }, 30);
    api.server.close();
    Vandra::Sysroot().clear();
  }

  // A package folder of its own with the manifest's "process" steps and
  // the files, signed; returns the folder.
  std::string Package(const std::string& name, const std::string& steps, const std::vector<Strings>& files = {},
                      bool sign = true) {
    const std::string dir = work.file(name);
    PutFile(dir + "/upgrade_manifest.json", "{\"version\": \"1.0\", \"process\": " + steps + "}");
    for (const Strings& f : files) PutFile(dir + "/" + f[0], f[1]);
    if (sign)
      EXPECT_TRUE(Vandra::SystemCommand::Succeeded(
          Vandra::SystemCommand::Spawn({STATION_UPGRADE_SIGN_TOOL, STATION_UPGRADE_TEST_KEY, dir}, true)));
    return dir;
  }
  // The folder zipped (links kept as links); returns the archive.
  std::string Zip(const std::string& dir) {
    const std::string zip = dir + ".zip";
    EXPECT_TRUE(Vandra::SystemCommand::Succeeded(
        Vandra::SystemCommand::Spawn({"sh", "-c", "cd \"$1\" && zip -q -r -y \"$2\" .", "sh", dir, zip}, true)));
    return zip;
  }
  // Archives as a hostile client crafts them: python3 runs each script
  // ({name, script}) with the archive's path in `path`, after `prelude`.
  // One run makes them all, as python's start costs more than the archives.
  Strings CraftedZips(const std::vector<Strings>& scripts, const std::string& prelude = "") {
    std::string program = "import struct, sys, zipfile, zlib\n" + prelude + "\n";
    Strings zips;
    for (const Strings& s : scripts) {
      const std::string function = "craft" + std::to_string(zips.size());
      program += "def " + function + "(path):\n";
      std::istringstream lines(s[1]);
      for (std::string line; std::getline(lines, line);)
        if (!line.empty()) program += "    " + line + "\n";
      program += function + "(sys.argv[" + std::to_string(zips.size() + 1) + "])\n";
      zips.push_back(work.file(s[0]));
    }
    Strings argv = {"python3", "-c", program};
    argv.insert(argv.end(), zips.begin(), zips.end());
    EXPECT_TRUE(Vandra::SystemCommand::Succeeded(Vandra::SystemCommand::Spawn(argv, true)));
    return zips;
  }

  // curl with the key; the loop runs while it waits.
  Reply Curl(Strings arguments) {
    Strings argv = {"curl", "-s", "-o", "-", "-w", "\n%{http_code}", "-H", "Authorization: Bearer " + kKey};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildRun child(argv);
    EXPECT_TRUE(station_test::RunChild(child, 120));
    const std::string& out = child.Output();
    const std::size_t cut = out.rfind('\n');
    Reply reply;
    if (cut == std::string::npos) return reply;
    reply.body = out.substr(0, cut);
    reply.status = std::atoi(out.c_str() + cut + 1);
    return reply;
  }
  Reply Upload(const std::string& zip) { return Curl({"-F", "file=@" + zip + ";type=application/zip", kUrl}); }
  // A body sent as it stands, with the content type given.
  Reply Raw(const std::string& contentType, const std::string& body) {
    const std::string file = work.file("raw-" + std::to_string(++raws));
    PutFile(file, body);
    return Curl({"-H", "Content-Type: " + contentType, "--data-binary", "@" + file, kUrl});
  }
  Reply Progress() { return Curl({kUrl + "/GetProcess"}); }
  // Waits for the run to end, the loop running.
  void WaitForRun() {
    ASSERT_TRUE(RunLoopUntil([&] { return runner.GetState() >= Upgrade::Finished && runner.WaitForEnd(0); }, 60));
  }

  Strings Ran() {
    std::lock_guard<std::mutex> guard(lock);
    return ran;
  }
  Strings Reboots() {
    std::lock_guard<std::mutex> guard(lock);
    return reboots;
  }
  std::string Folder() const { return Vandra::SysPath(kPackageFolder); }

  station_test::TempConfigFile config;
  TempDir root{"upgrade-api-root"};
  TempDir work{"upgrade-api-work"};
  Upgrade runner;
  T820Pro_HTTPServerModule api;
  station_test::LoopTicker ticker;
  std::mutex lock;
  Strings ran;
  Strings reboots;
  std::atomic<bool> hold{false};
  std::atomic<bool> holding{false};
  int raws = 0;
};

TEST_F(UpgradeApi, GoodPackageRunsToTheEndAndReboots) {
  EXPECT_EQ(Progress().body, R"({"Process" : 0,"State" : 0})");
  const std::string dir = Package(
      "good",
      R"([{"method": "mark", "arg": "a"}, {"method": "mkdir", "arg": {"dir": "usr/bin"}},)"
      R"( {"method": "move", "arg": {"from": "bin/tool", "to": "usr/bin"}}])",
      {{"bin/tool", "new tool\n"}, {"data/noise", Noise(3 << 20)}});
  // Larger than the server keeps in memory: the body arrives in a file.
  const Reply reply = Upload(Zip(dir));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "null");
  WaitForRun();
  EXPECT_EQ(Progress().body, R"({"Process" : 1,"State" : 2})");
  EXPECT_EQ(Ran(), Strings{"\"a\""});
  EXPECT_EQ(ReadFileBytes(Vandra::SysPath("/usr/bin/tool")), "new tool\n");
  EXPECT_EQ(Reboots(), Strings{"Upgrade Success"});
  EXPECT_EQ(ReadFileBytes(Folder() + "/data/noise"), ReadFileBytes(dir + "/data/noise"));
  // Neither the stored archive nor the spooled body stays behind.
  EXPECT_FALSE(fs::exists(Folder() + "/1.zip"));
  EXPECT_EQ(station_test::Entries(Vandra::SysPath("/tmp")), Strings{});
}

TEST_F(UpgradeApi, FilesOfAnEarlierPackageAreGoneBeforeTheNextUnpacks) {
  // An unlisted file left behind would make the second package fail its check.
  Upload(Zip(Package("first", R"([{"method": "mark", "arg": 1}])", {{"old.bin", "old"}})));
  WaitForRun();
  const Reply reply = Upload(Zip(Package("second", R"([{"method": "mark", "arg": 2}])")));
  EXPECT_EQ(reply.status, 200) << reply.body;
  WaitForRun();
  EXPECT_EQ(Ran(), (Strings{"1", "2"}));
  EXPECT_FALSE(fs::exists(Folder() + "/old.bin"));
}

TEST_F(UpgradeApi, AFailedRunReportsItsStateAndReason) {
  EXPECT_EQ(Upload(Zip(Package("failing", R"([{"method": "fail", "arg": "no room"}])"))).body, "null");
  WaitForRun();
  EXPECT_EQ(Progress().body, R"({"Process" : 1,"State" : 3,"Reason" : "no room"})");
}

TEST_F(UpgradeApi, APartWithOneHeaderLineKeepsItsWholePackage) {
  const std::string zip = ReadFileBytes(Zip(Package("oneline", R"([{"method": "mark", "arg": "one"}])")));
  const Reply reply = Raw("multipart/form-data; boundary=XYZ",
                          "--XYZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"1.zip\"\r\n\r\n" + zip +
                              "\r\n--XYZ--\r\n");
  EXPECT_EQ(reply.status, 200) << reply.body;
  WaitForRun();
  EXPECT_EQ(Ran(), Strings{"\"one\""});
}

TEST_F(UpgradeApi, RefusedUploadsRunNothingAndChangeNothing) {
  const std::string good = ReadFileBytes(Zip(Package("plain", R"([{"method": "mark"}])")));
  const std::string changed = Package("changed", R"([{"method": "mark"}])", {{"bin/tool", "signed"}});
  PutFile(changed + "/bin/tool", "changed after signing");
  const std::string linked = Package("linked", R"([{"method": "mark"}])");
  fs::create_directory_symlink("/etc", linked + "/etc");
  const std::string hugeSpace = Zip(Package("huge", R"([{"method": "mark"}])", {{"big", std::string(4 << 20, 'z')}}));
  // Stored entries written record by record; the end record's count is
  // given apart from the records really there.
  const std::string records = R"(
def archive(path, entries, count):
    local, central, at = [], [], 0
    for name, data, mode in entries:
        n = name.encode()
        crc = zlib.crc32(data)
        central.append(struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x031e, 10, 0, 0, 0, 0, crc, len(data),
                                   len(data), len(n), 0, 0, 0, 0, mode << 16, at) + n)
        local.append(struct.pack('<IHHHHHIIIHH', 0x04034b50, 10, 0, 0, 0, 0, crc, len(data), len(data), len(n), 0) +
                     n + data)
        at += len(local[-1])
    central = b''.join(central)
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count, count, len(central), at, 0)
    open(path, 'wb').write(b''.join(local) + central + end)
)";
  // An entry of any name.
  auto raw = [](const std::string& entry) {
    return "with zipfile.ZipFile(path, 'w') as z: z.writestr('" + entry + "', 'x')";
  };
  const Strings crafted = CraftedZips(
      {{"dotdot.zip", raw("../x")},
       {"deep.zip", raw("a/../../x")},
       {"absolute.zip", raw("/etc/x")},
       // 64 MiB of zeros declared as one byte, in the local header and in
       // the directory: the archive is a few dozen kilobytes.
       {"lying-sizes.zip", R"(
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('upgrade_manifest.json', '{}')
    z.writestr('big', bytes(64 << 20))
b = bytearray(open(path, 'rb').read())
for signature, at in ((b'PK\x03\x04', 22), (b'PK\x01\x02', 24)):
    i = b.find(signature)
    while i >= 0:
        struct.pack_into('<I', b, i + at, 1)
        i = b.find(signature, i + 4)
open(path, 'wb').write(b)
)"},
       // 65,537 entries counted as 1 (right modulo 65536), a link last.
       {"lying-count-link.zip", R"(
entries = [('f%d' % i, b'x', 0o100644) for i in range(65536)] + [('etc', b'/etc', 0o120777)]
archive(path, entries, 1))"},
       {"lying-count.zip", R"(
archive(path, [('a', b'x', 0o100644), ('b', b'y', 0o100644), ('c', b'z', 0o100644)], 2))"}},
      records);
  ASSERT_EQ(crafted.size(), 6u);
  const std::string &dotdot = crafted[0], &deep = crafted[1], &absolute = crafted[2], &lyingSizes = crafted[3],
                    &lyingCountLink = crafted[4], &lyingCount = crafted[5];
  struct Case {
    const char* name;
    std::function<Reply()> send;
    std::uint64_t freeBytes;
    const char* reason;  // a part of the refusal's text
  };
  const std::uint64_t plenty = 1ull << 40;
  const std::vector<Case> cases = {
      {"unsigned", [&] { return Upload(Zip(Package("unsigned", R"([{"method": "mark"}])", {}, false))); }, plenty,
       "没有签名"},
      {"a changed file", [&] { return Upload(Zip(changed)); }, plenty, "被修改：bin/tool"},
      {"a link entry", [&] { return Upload(Zip(linked)); }, plenty, "a link or special file: etc"},
      {"../x", [&] { return Upload(dotdot); }, plenty, "outside the package folder: ../x"},
      {"a/../../x", [&] { return Upload(deep); }, plenty,
       "outside the package folder: a/../../x"},
      {"/etc/x", [&] { return Upload(absolute); }, plenty,
       "outside the package folder: /etc/x"},
      {"larger than the free space", [&] { return Upload(hugeSpace); }, 4u << 20, "more than the free space"},
      {"sizes that lie", [&] { return Upload(lyingSizes); }, 8u << 20,
       "), more than the free space allows"},
      {"a count that lies, a link last", [&] { return Upload(lyingCountLink); }, plenty,
       "a link or special file: etc"},
      {"a count that lies", [&] { return Upload(lyingCount); }, plenty,
       "records disagree: 3 entries, its end record counts 2"},
      {"not a zip", [&] { return Raw("multipart/form-data; boundary=B", "--B\r\nA: b\r\n\r\nhello\r\n--B--\r\n"); },
       plenty, "not a zip archive"},
      {"a quoted boundary",
       [&] { return Raw("multipart/form-data; boundary=\"B\"", "--B\r\nA: b\r\n\r\n" + good + "\r\n--B--\r\n"); },
       plenty, "no opening delimiter"},
      {"no closing delimiter",
       [&] { return Raw("multipart/form-data; boundary=B", "--B\r\nA: b\r\n\r\n" + good + "\r\n--B\r\n"); }, plenty,
       "no closing delimiter"},
      {"no boundary", [&] { return Raw("multipart/form-data", "--B\r\nA: b\r\n\r\n" + good + "\r\n--B--\r\n"); },
       plenty, "no boundary"},
  };
  const Strings before = Tree(root.path() + "/etc");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api.UpgradeFreeSpace = [&c](const std::string&) { return c.freeBytes; };
    const Reply reply = c.send();
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body.rfind(R"({"Result" : false,"Reason" : ")", 0), 0u) << reply.body;
    EXPECT_NE(reply.body.find(c.reason), std::string::npos) << reply.body;
    EXPECT_TRUE(RunLoopUntil([&] { return runner.WaitForEnd(0); }, 10));
    EXPECT_EQ(runner.GetState(), Upgrade::Idle);
    EXPECT_EQ(Tree(root.path() + "/etc"), before);
    // A refused package leaves nothing in the folder for a later run.
    EXPECT_EQ(Tree(Folder()), Strings{});
  }
  EXPECT_TRUE(Ran().empty());
  EXPECT_TRUE(Reboots().empty());
}

TEST_F(UpgradeApi, UploadsDuringARunAreRefusedAndLeaveItsFiles) {
  hold = true;
  const std::string first = Zip(Package("first", R"([{"method": "hold"}, {"method": "mark", "arg": 1}])",
                                        {{"data/a", "first package"}}));
  EXPECT_EQ(Upload(first).status, 200);
  ASSERT_TRUE(RunLoopUntil([&] { return holding.load(); }, 30));
  const Strings files = Tree(Folder());
  const Reply busy = Upload(Zip(Package("second", R"([{"method": "mark", "arg": 2}])", {{"data/a", "second"}})));
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.body, R"({"Result" : false,"Reason" : "an upgrade is in progress"})");
  EXPECT_EQ(Tree(Folder()), files);
  const std::string progress = Progress().body;
  EXPECT_NE(progress.find("\"State\" : 1"), std::string::npos) << progress;
  hold = false;
  WaitForRun();
  EXPECT_EQ(Ran(), Strings{"1"});
}

TEST_F(UpgradeApi, OfTwoUploadsAtOnceOneRuns) {
  hold = true;
  const std::string a = Zip(Package("a", R"([{"method": "hold"}, {"method": "mark", "arg": "a"}])"));
  const std::string b = Zip(Package("b", R"([{"method": "hold"}, {"method": "mark", "arg": "b"}])"));
  Strings argv = {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}\n", "-H", "Authorization: Bearer " + kKey};
  ChildRun one([&] { Strings v = argv; v.insert(v.end(), {"-F", "f=@" + a, kUrl}); return v; }());
  ChildRun two([&] { Strings v = argv; v.insert(v.end(), {"-F", "f=@" + b, kUrl}); return v; }());
  // The accepted one holds its run until both have their answers.
  ASSERT_TRUE(RunLoopUntil([&] { return one.Finished() && two.Finished(); }, 60));
  Strings statuses = {one.Output(), two.Output()};
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (Strings{"200\n", "409\n"}));
  hold = false;
  WaitForRun();
  EXPECT_EQ(Ran().size(), 1u);
}

TEST_F(UpgradeApi, ProgressIsAnsweredWhileAnUploadIsChecked) {
  // The check of the upload's room waits here, on the upload's thread,
  // while the loop goes on answering.
  std::atomic<bool> checking{false};
  std::atomic<bool> release{false};
  api.UpgradeFreeSpace = [&](const std::string&) -> std::uint64_t {
    checking = true;
    while (!release) usleep(1000);
    return 1ull << 40;
  };
  const std::string zip = Zip(Package("slow", R"([{"method": "mark", "arg": "slow"}])"));
  Strings argv = {"curl", "-s", "-o", "-", "-H", "Authorization: Bearer " + kKey, "-F", "f=@" + zip, kUrl};
  ChildRun upload(argv);
  ASSERT_TRUE(RunLoopUntil([&] { return checking.load(); }, 30));
  EXPECT_EQ(Progress().body, R"({"Process" : 0,"State" : 0})");
  release = true;
  ASSERT_TRUE(station_test::RunChild(upload, 60));
  EXPECT_EQ(upload.Output(), "null");
  WaitForRun();
  EXPECT_EQ(Ran(), Strings{"\"slow\""});
}

}  // namespace
