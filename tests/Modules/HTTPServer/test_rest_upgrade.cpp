// The upgrade upload and progress endpoints with curl on loopback: packages
// the tests build, sign and zip, sent as multipart uploads; what runs, what
// is refused with which status, what the package folder and the system root
// hold afterwards, and what the progress endpoint reports meanwhile.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "FileTree.h"
#include "LogCapture.h"
#include "LoopbackTools.h"
#include "ReferenceDecoders.h"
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
using Vandra_Module::UpgradeUpload::Room;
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

// Python that writes a zip archive record by record, as a hostile client
// crafts one: archive(path, entries, count) with entries (name, data, mode)
// or (name, data, mode, host, extra, flags, local): the Unix mode in the
// upper half of the external attributes, the system that made the entry (3
// Unix by default), the directory record's extra field, its general purpose
// flags and the local header's extra field; the end record counts `count`
// entries (the entries by default). asi(mode, target) is an "ASi Unix"
// extra field, unipath(name, path) a Unicode path field naming the entry
// `name` `path`.
const char* const kArchivePython = R"(
def archive(path, entries, count=None):
    local, central, at = [], [], 0
    for entry in entries:
        name, data, mode, host, extra, flags, lextra = tuple(entry) + (3, b'', 0, b'')[len(entry) - 3:]
        n = name if isinstance(name, bytes) else name.encode()
        crc = zlib.crc32(data)
        central.append(struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, host << 8 | 30, 10, flags, 0, 0, 0, crc,
                                   len(data), len(data), len(n), len(extra), 0, 0, 0, mode << 16, at) + n + extra)
        local.append(struct.pack('<IHHHHHIIIHH', 0x04034b50, 10, flags, 0, 0, 0, crc, len(data), len(data), len(n),
                                 len(lextra)) + n + lextra + data)
        at += len(local[-1])
    central = b''.join(central)
    count = len(entries) if count is None else count
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count, count, len(central), at, 0)
    open(path, 'wb').write(b''.join(local) + central + end)
def asi(mode, target):
    body = struct.pack('<HIHH', mode, len(target), 0, 0) + target
    return struct.pack('<HHI', 0x756e, 4 + len(body), zlib.crc32(body)) + body
def unipath(name, path):
    body = struct.pack('<BI', 1, zlib.crc32(name)) + path
    return struct.pack('<HH', 0x7075, len(body)) + body
)";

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
archive(path, [('a', b'x', 0o100644), ('b', b'y', 0o100644), ('c', b'z', 0o100644)], 2))"},
       // Without a terminal unzip skips it; with one it waits for a password.
       {"encrypted.zip", "archive(path, [('secret', b'x', 0o100644, 3, b'', 1)])"}},
      kArchivePython);
  ASSERT_EQ(crafted.size(), 7u);
  const std::string &dotdot = crafted[0], &deep = crafted[1], &absolute = crafted[2], &lyingSizes = crafted[3],
                    &lyingCountLink = crafted[4], &lyingCount = crafted[5], &encrypted = crafted[6];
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
      {"an encrypted entry", [&] { return Upload(encrypted); }, plenty, "archive entry is encrypted: secret"},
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
    api.UpgradeFreeSpace = [&c](const std::string&) { return Room{c.freeBytes}; };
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
  api.UpgradeFreeSpace = [&](const std::string&) -> Room {
    checking = true;
    while (!release) usleep(1000);
    return Room{1ull << 40};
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

TEST_F(UpgradeApi, LinksFromEverySystemUnzipHonoursAreRefusedAndTheRunnerStaysFree) {
  // What a manifest link could point at: a device without end, a 1 GiB
  // file (sparse: it takes no disk) and a pipe nobody writes to. Read
  // through the link they abort the station, take a gigabyte of its memory
  // or hold the upload's thread (and the runner) for ever.
  const std::string big = work.file("big");
  PutFile(big, "");
  ASSERT_EQ(truncate(big.c_str(), 1ll << 30), 0);
  const std::string pipe = work.file("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  struct Crafted {
    std::string name;
    bool link;  // what Debian's unzip makes of it
  };
  std::vector<Crafted> archives;
  std::vector<Strings> scripts;
  // unzip makes links of archives made on VMS (2), Unix (3), Atari (5),
  // BeOS (16) and AtheOS (30), from the mode in the attributes or, where
  // they hold none, from an "ASi Unix" extra field; of one made on FAT (0)
  // or NTFS (11) a file, which no package needs either.
  for (const int host : {2, 3, 5, 16, 30, 0, 11}) {
    const bool link = host != 0 && host != 11;
    for (const std::string& target : {std::string("/dev/zero"), big, pipe}) {
      const std::string name = "h" + std::to_string(host) + "-" + std::to_string(scripts.size());
      const std::string entry = "'upgrade_manifest.json', b'" + target + "'";
      const std::string system = std::to_string(host);
      scripts.push_back({name + "-mode.zip", "archive(path, [(" + entry + ", 0o120777, " + system + ")])"});
      archives.push_back({scripts.back()[0], link});
      scripts.push_back(
          {name + "-asi.zip", "archive(path, [(" + entry + ", 0, " + system + ", asi(0o120777, b'" + target + "'))])"});
      archives.push_back({scripts.back()[0], link});
    }
  }
  const Strings zips = CraftedZips(scripts, kArchivePython);
  ASSERT_EQ(zips.size(), archives.size());
  for (std::size_t i = 0; i < zips.size(); ++i) {
    SCOPED_TRACE(archives[i].name);
    // The threat is real: unzip makes a link of it (or a file).
    const std::string unpacked = work.file("unzip-" + std::to_string(i));
    ASSERT_TRUE(Vandra::SystemCommand::Succeeded(
        Vandra::SystemCommand::Spawn({"unzip", "-qq", "-o", zips[i], "-d", unpacked}, true)));
    struct stat st {};
    ASSERT_EQ(lstat((unpacked + "/upgrade_manifest.json").c_str(), &st), 0);
    EXPECT_EQ(S_ISLNK(st.st_mode), archives[i].link);

    const Reply reply = Upload(zips[i]);
    EXPECT_EQ(reply.status, 400);
    EXPECT_NE(reply.body.find("archive entry is a link or special file: upgrade_manifest.json"), std::string::npos)
        << reply.body;
    // Refused at once: the runner is free and idle, the folder empty.
    EXPECT_TRUE(runner.WaitForEnd(0));
    EXPECT_EQ(Progress().body, R"({"Process" : 0,"State" : 0})");
    EXPECT_EQ(Tree(Folder()), Strings{});
  }
  const Reply reply = Upload(Zip(Package("after", R"([{"method": "mark", "arg": "after"}])")));
  EXPECT_EQ(reply.status, 200) << reply.body;
  WaitForRun();
  EXPECT_EQ(Ran(), Strings{"\"after\""});
}

TEST_F(UpgradeApi, FilesAndFoldersAreCountedAndTooManyRefusedBeforeUnpacking) {
  const std::string nested = [] {
    std::string name;
    for (int i = 0; i <= 10000; ++i) name += "d/";
    return name + "f";
  }();
  const Strings crafted = CraftedZips(
      {// 60,000 empty folders: 0 bytes, but 235 MB of blocks and 60,000 inodes.
       {"folders.zip", "archive(path, [('d%05d/' % i, b'', 0o40755) for i in range(60000)])"},
       // One file whose name implies 10,001 folders.
       {"nested.zip", "archive(path, [('" + nested + "', b'x', 0o100644)])"},
       {"some-folders.zip", "archive(path, [('d%04d/' % i, b'', 0o40755) for i in range(2000)])"}},
      kArchivePython);
  ASSERT_EQ(crafted.size(), 3u);
  const std::uint64_t plenty = 1ull << 40;
  struct Case {
    const char* name;
    const std::string& zip;
    Room room;
    const char* reason;
  };
  const Case cases[] = {
      {"60,000 folders", crafted[0], Room{plenty}, "the package holds more than 10000 files and folders"},
      {"10,001 folders in one name", crafted[1], Room{plenty}, "the package holds more than 10000 files and folders"},
      // 2,000 folders of a 4 KiB block each: 8 MB, though they hold no byte.
      {"blocks beyond the free space", crafted[2], Room{8u << 20}, "more than the free space"},
      {"more than the free inodes", crafted[2], Room{plenty, 2000}, "the package makes 2000 files and folders"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api.UpgradeFreeSpace = [&](const std::string&) {
      // Nothing is written before the room is looked at.
      EXPECT_EQ(Tree(Folder()), Strings{});
      return c.room;
    };
    const Reply reply = Upload(c.zip);
    EXPECT_EQ(reply.status, 400);
    EXPECT_NE(reply.body.find(c.reason), std::string::npos) << reply.body;
    EXPECT_TRUE(runner.WaitForEnd(0));
    EXPECT_EQ(Tree(Folder()), Strings{});
  }

  // A package of many folders within the limit and the room unpacks and runs.
  api.UpgradeFreeSpace = [&](const std::string&) { return Room{plenty}; };
  const std::string many = Package("many", R"([{"method": "mark", "arg": "many"}])");
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(fs::create_directory(many + "/d" + std::to_string(i)));
  const Reply reply = Upload(Zip(many));
  EXPECT_EQ(reply.status, 200) << reply.body;
  WaitForRun();
  EXPECT_EQ(Ran(), Strings{"\"many\""});
}

TEST_F(UpgradeApi, EntriesThatUnzipWouldWriteUnderASecondNameAreRefusedBeforeAnythingIsWritten) {
  // The second name sits in the entry's Unicode path field: in both
  // headers, as a hostile client writes it, or in the directory record
  // alone, which is enough for unzip to use it.
  const Strings crafted = CraftedZips(
      {// 300 flat entries of 268 KB that unzip writes 100 folders deep:
       // 30,300 files and folders, 124 MB of blocks.
       {"deep.zip", R"(
entries = []
for i in range(300):
    name = b'f%03d' % i
    deep = unipath(name, ('p%03d/' % i + '/'.join('d%02d' % k for k in range(99)) + '/f').encode())
    entries.append((name, b'x', 0o100644, 3, deep, 0, deep))
archive(path, entries))"},
       {"renamed.zip", R"(
field = unipath(b'harmless.txt', b'upgrade_manifest.json')
archive(path, [('harmless.txt', b'{}', 0o100644, 3, field, 0, field)]))"},
       {"renamed-in-the-directory.zip", R"(
field = unipath(b'harmless.txt', b'upgrade_manifest.json')
archive(path, [('harmless.txt', b'{}', 0o100644, 3, field)]))"}},
      kArchivePython);
  ASSERT_EQ(crafted.size(), 3u);
  // The threat is real: the names unzip writes are the second ones.
  ChildRun listing({"unzip", "-Z1", crafted[0]});
  ASSERT_TRUE(station_test::RunChild(listing, 60));
  const Strings deep = station_test::SplitLines(listing.Output(), "\n");
  ASSERT_EQ(deep.size(), 300u) << listing.Output().substr(0, 1000);
  for (const std::string& name : deep) ASSERT_EQ(std::count(name.begin(), name.end(), '/'), 100) << name;
  for (const std::string& zip : {crafted[1], crafted[2]}) {
    const std::string unpacked = work.file(fs::path(zip).stem().string());
    Vandra::SystemCommand::Spawn({"unzip", "-qq", "-o", zip, "-d", unpacked}, true);
    EXPECT_EQ(station_test::Entries(unpacked), Strings{"upgrade_manifest.json"}) << zip;
  }

  struct Case {
    const char* name;
    const std::string& zip;
    const char* entry;
  };
  const Case cases[] = {
      {"300 entries 100 folders deep", crafted[0], "f000"},
      {"harmless.txt as the manifest", crafted[1], "harmless.txt"},
      {"the field in the directory record alone", crafted[2], "harmless.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool looked = false;
    api.UpgradeFreeSpace = [&](const std::string&) {
      looked = true;
      return Room{1ull << 40};
    };
    const Reply reply = Upload(c.zip);
    EXPECT_EQ(reply.status, 400);
    EXPECT_NE(reply.body.find(std::string("a second name (a Unicode path) that unzip would write: ") + c.entry),
              std::string::npos)
        << reply.body;
    // Refused before the folder's room was looked at: nothing was written.
    EXPECT_FALSE(looked);
    EXPECT_EQ(Tree(Folder()), Strings{});
    EXPECT_TRUE(runner.WaitForEnd(0));
    EXPECT_EQ(Progress().body, R"({"Process" : 0,"State" : 0})");
  }
  api.UpgradeFreeSpace = nullptr;
  const Reply reply = Upload(Zip(Package("after", R"([{"method": "mark", "arg": "after"}])")));
  EXPECT_EQ(reply.status, 200) << reply.body;
  WaitForRun();
  EXPECT_EQ(Ran(), Strings{"\"after\""});
}

TEST_F(UpgradeApi, TheStartRemovesWhatACutUpgradeLeftAndSaysSo) {
  // Half a package as a stop during unzip leaves it, with a link to the
  // station's own files: the link goes, never what it points at.
  PutFile(Folder() + "/1.zip", "PK");
  PutFile(Folder() + "/bin/tool", "half");
  PutFile(Folder() + "/lib/a/b/c", "");
  fs::create_directory_symlink(Vandra::SysPath("/etc"), Folder() + "/etc");
  // The body of an upload that was arriving, and what else the spool
  // folder holds (only the station's own names go: /tmp is everyone's).
  const std::string spool = Vandra::SysPath("/tmp");
  PutFile(spool + "/stationd-upload-Ab12Cd", std::string(4096, 'z'));
  PutFile(spool + "/other", "kept");
  PutFile(spool + "/upload-Ef34Gh", "another program's");
  station_test::LogCapture log;
  api.ClearUpgradeFolder();
  EXPECT_EQ(Tree(Folder()), Strings{});
  EXPECT_EQ(ReadFileBytes(Vandra::SysPath("/etc/station.conf")), "kept\n");
  EXPECT_TRUE(log.ContainsOneLine("Upgrade: removed 8 files and folders an earlier upgrade left in " + Folder()));
  EXPECT_TRUE(log.ContainsOneLine("Upgrade: removed 1 upload bodies an earlier run left"));
  EXPECT_FALSE(fs::exists(spool + "/stationd-upload-Ab12Cd"));
  EXPECT_EQ(ReadFileBytes(spool + "/other"), "kept");
  EXPECT_EQ(ReadFileBytes(spool + "/upload-Ef34Gh"), "another program's");
  // A folder with nothing in it (or none at all) is no news.
  api.ClearUpgradeFolder();
  fs::remove(Folder());
  api.ClearUpgradeFolder();
  EXPECT_EQ(log.Lines().size(), 2u);

  const Reply reply = Upload(Zip(Package("next", R"([{"method": "mark", "arg": "next"}])")));
  EXPECT_EQ(reply.status, 200) << reply.body;
  WaitForRun();
  EXPECT_EQ(Ran(), Strings{"\"next\""});
}

TEST_F(UpgradeApi, TheStopEndsTheUnzipOfAPackageBeingUnpacked) {
  // unzip stands in for a long unpack: it keeps writing until it is ended
  // (or, should the test fail, for a minute).
  // Its other form, the count of what the archive unpacks to, is the real one.
  const std::string unzip = station_test::FindProgram("unzip");
  ASSERT_FALSE(unzip.empty());
  const std::string pidFile = work.file("unzip.pid");
  PutFile(work.file("bin/unzip"), "#!/bin/sh\n"
                                  "[ \"$1\" = -o ] || exec " + unzip + " \"$@\"\n"
                                  "for folder; do :; done\n"
                                  "echo $$ > " + pidFile + "\n"
                                  "i=0\n"
                                  "while [ $i -lt 6000 ]; do mkdir -p \"$folder/half\"; echo x > \"$folder/half/$i\"; i=$((i + 1)); sleep 0.01; done\n"
                                  "exit 1\n");
  ASSERT_EQ(chmod(work.file("bin/unzip").c_str(), 0755), 0);
  const std::string path = std::getenv("PATH");
  setenv("PATH", (work.file("bin") + ":" + path).c_str(), 1);
  struct RestorePath {
    std::string path;
    ~RestorePath() { setenv("PATH", path.c_str(), 1); }
  } restore{path};

  const std::string zip = Zip(Package("long", R"([{"method": "mark", "arg": "long"}])"));
  ChildRun upload({"curl", "-s", "-o", "-", "-w", "\n%{http_code}", "-H", "Authorization: Bearer " + kKey, "-F",
                   "f=@" + zip, kUrl});
  ASSERT_TRUE(RunLoopUntil([&] { return fs::exists(Folder() + "/half/3"); }, 30));
  const pid_t pid = std::atoi(ReadFileBytes(pidFile).c_str());
  ASSERT_GT(pid, 0);
  station_test::LogCapture log;
  api.StopUnpacking();
  ASSERT_TRUE(station_test::RunChild(upload, 30));
  EXPECT_NE(upload.Output().find("unzip failed"), std::string::npos) << upload.Output();
  EXPECT_EQ(upload.Output().substr(upload.Output().size() - 3), "400");
  // Ended and reaped before the answer: nothing writes to the folder now.
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_TRUE(log.Contains("Upgrade: unpacking of an uploaded package cut off"));
  EXPECT_EQ(Tree(Folder()), Strings{});
  EXPECT_TRUE(runner.WaitForEnd(0));
  EXPECT_TRUE(Ran().empty());
  // With nothing being unpacked the stop has nothing to end.
  api.StopUnpacking();
  const Strings bodies = log.Bodies();
  EXPECT_EQ(std::count_if(bodies.begin(), bodies.end(),
                          [](const std::string& line) { return line.find("cut off") != std::string::npos; }),
            1);
}

TEST_F(UpgradeApi, EntryNamesReachTheReplyAndTheLogWithTheirControlBytesEscaped) {
  const std::string escaped = "\\x0a01-00:00:00.000 [ERROR!!] forged line";
  // In the reply's JSON the escape's backslash is itself escaped.
  const std::string inJson = "\\\\x0a01-00:00:00.000 [ERROR!!] forged line";
  const Strings crafted =
      CraftedZips({{"link.zip", "archive(path, [('x\\n01-00:00:00.000 [ERROR!!] forged line', b'/etc', 0o120777)])"}},
                  kArchivePython);
  ASSERT_EQ(crafted.size(), 1u);

  station_test::LogCapture log;
  const Reply link = Upload(crafted[0]);
  EXPECT_EQ(link.status, 400);
  EXPECT_NE(link.body.find("a link or special file: x" + inJson), std::string::npos) << link.body;
  EXPECT_TRUE(RunLoopUntil([&] { return runner.WaitForEnd(0); }, 10));

  EXPECT_TRUE(log.Contains("Upgrade upload refused: archive entry is a link or special file: x" + escaped));
  // No line holds a line break but its last byte.
  for (const station_test::LogCapture::Line& line : log.Lines())
    EXPECT_EQ(line.file.find('\n'), line.file.empty() ? std::string::npos : line.file.size() - 1) << line.file;
  EXPECT_TRUE(Ran().empty());
}

}  // namespace
