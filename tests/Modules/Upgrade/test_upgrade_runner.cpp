// The upgrade runner on packages the tests build and sign: what runs, the
// state, the weighted progress and the failure record for each kind of
// manifest; packages refused before any step; the built-in steps against
// the system root; and the claims that keep runs apart.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "PackageRoot.h"
#include "StdoutPipe.h"
#include "Vandra_AsyncStream_IO.h"
#include "Vandra_AsyncStream_Timer.h"

using station_test::PackageRoot;
using station_test::PutFile;
using station_test::ReadFileBytes;
using Vandra_Module::Upgrade;
using Strings = std::vector<std::string>;

namespace {

// Adds nothing to the fixture and only gives these tests a suite name of their own.
class Runner : public PackageRoot {};

TEST_F(Runner, WeightedProgressOfEveryReport) {
  // The second step names no weight and counts as 1, so the total is 3 and the first step ends at
  // 2/3.
  Process(R"([{"method": "mark", "arg": 1, "progressWeight": 2}, {"method": "mark", "arg": 2}])");
  ASSERT_TRUE(Sign());
  EXPECT_EQ(runner.GetProcess(), 0);
  EXPECT_TRUE(runner.Exec("/pkg", "process"));
  EXPECT_EQ(Ran(), (Strings{"1", "2"}));
  // Two reports at 0 come before any step is done, one follows each step, and the change to
  // Finished is reported once more at 1. The pairs are compared exactly, doubles included, so the
  // runner has to arrive at the same value as 2.0 / 3.
  const std::vector<std::pair<int, double>> expected = {
      {Upgrade::Running, 0}, {Upgrade::Running, 0}, {Upgrade::Running, 2.0 / 3}, {Upgrade::Running, 1},
      {Upgrade::Finished, 1}};
  EXPECT_EQ(Reports(), expected);
  EXPECT_EQ(runner.GetProcess(), 1);
}

TEST_F(Runner, SectionsWhoseWeightsAddUpToZeroReportZeroUntilTheEnd) {
  // With a total of 0 a plain division would give 0/0, which is not a number and equals nothing,
  // not even itself. The reports must stay at 0 after both steps and reach 1 only with Finished.
  Process(R"([{"method": "mark", "progressWeight": 0}, {"method": "mark", "progressWeight": 0}])");
  ASSERT_TRUE(Sign());
  EXPECT_TRUE(runner.Exec("/pkg", "process"));
  const std::vector<std::pair<int, double>> expected = {
      {Upgrade::Running, 0}, {Upgrade::Running, 0}, {Upgrade::Running, 0}, {Upgrade::Running, 0},
      {Upgrade::Finished, 1}};
  EXPECT_EQ(Reports(), expected);
}

TEST_F(Runner, ManifestCases) {
  struct Case {
    const char* name;
    std::string manifest;
    Upgrade::State state;
    Strings ran;
    std::string failedStep;
    std::string reason;
    std::string logged;  // a text some log line holds
  };
  // Leaves the object open: each case adds its array of steps and the closing brace.
  const std::string v1 = R"({"version": "1.0", "process": )";
  // A "mark" without an argument records "null", so {"null"} means that such a step ran. An empty
  // failedStep beside a reason means that the manifest was refused as a whole, before any step.
  // The negative weight shows this: the "mark" in front of it does not run either. The version has
  // to be the string "1.0", as the number 1.0 is refused like an unknown version. An empty section
  // is no error and finishes at once.
  const Case cases[] = {
      {"unknown method, skippable", v1 + R"([{"method": "nosuch", "skippable": true}, {"method": "mark"}]})",
       Upgrade::Finished, {"null"}, "", "", "不存在的升级步骤 nosuch 跳过继续"},
      {"unknown method", v1 + R"([{"method": "nosuch"}, {"method": "mark"}]})", Upgrade::Failed, {}, "nosuch",
       "不存在的升级步骤 nosuch", "不存在的升级步骤 nosuch 终止升级"},
      {"failing step", v1 + R"([{"method": "mark", "arg": 1}, {"method": "fail", "arg": "bad"}, {"method": "mark"}]})",
       Upgrade::Failed, {"1"}, "fail", "bad", "升级步骤 fail 时报错：bad，终止升级"},
      {"failing step, skippable",
       v1 + R"([{"method": "fail", "arg": "bad", "skippable": true}, {"method": "mark", "arg": 3}]})",
       Upgrade::Finished, {"3"}, "", "", "升级步骤 fail 时报错：bad，跳过继续"},
      {"version 1.1", R"({"version": "1.1", "process": [{"method": "mark"}]})", Upgrade::Failed, {}, "",
       "不存在的升级流程文件版本号", "不存在的升级流程文件版本号"},
      {"version as a number", R"({"version": 1.0, "process": [{"method": "mark"}]})", Upgrade::Failed, {}, "",
       "不存在的升级流程文件版本号", ""},
      {"section missing", R"({"version": "1.0", "other": [{"method": "mark"}]})", Upgrade::Failed, {}, "",
       "不存在的升级流程 process", ""},
      {"section not an array", R"({"version": "1.0", "process": {"method": "mark"}})", Upgrade::Failed, {}, "",
       "不存在的升级流程 process", ""},
      {"empty section", v1 + "[]}", Upgrade::Finished, {}, "", "", "升级：总进度：0"},
      {"negative weight", v1 + R"([{"method": "mark", "arg": 1}, {"method": "mark", "progressWeight": -1}]})",
       Upgrade::Failed, {}, "", "升级步骤的进度权重为负数", ""},
      {"failing command", v1 + R"([{"method": "command", "arg": {"command_line": "exit 3"}}, {"method": "mark"}]})",
       Upgrade::Failed, {}, "command", "命令执行失败(3)", ""},
      {"failing command, skippable",
       v1 + R"([{"method": "command", "arg": {"command_line": "exit 3"}, "skippable": true}, {"method": "mark"}]})",
       Upgrade::Finished, {"null"}, "", "", ""},
      {"check refuses", v1 + R"([{"method": "check", "arg": {"DeviceModel": "T860Pro"}}, {"method": "mark"}]})",
       Upgrade::Failed, {}, "check", "型号不匹配", ""},
      {"check passes", v1 + R"([{"method": "check", "arg": {"DeviceModel": "T820Pro"}}, {"method": "mark"}]})",
       Upgrade::Finished, {"null"}, "", "", ""},
      // A line break in the package's text neither forges a log line nor
      // reaches the status raw.
      {"method with a line break", v1 + R"([{"method": "no\n01-00:00:00.000 [ERROR!!] forged"}]})", Upgrade::Failed,
       {}, "no\\x0a01-00:00:00.000 [ERROR!!] forged", "不存在的升级步骤 no\\x0a01-00:00:00.000 [ERROR!!] forged",
       "不存在的升级步骤 no\\x0a01-00:00:00.000 [ERROR!!] forged 终止升级"},
      {"error with a line break", v1 + R"([{"method": "fail", "arg": "bad\nforged"}]})", Upgrade::Failed, {}, "fail",
       "bad\\x0aforged", "升级步骤 fail 时报错：bad\\x0aforged，终止升级"},
  };
  // The start-up's check is its own; this one only shows that the step
  // hands its argument over and fails with the check's reason.
  runner.Check = [](Vandra::JSON arg) -> Upgrade::Result {
    // Returning a text makes the result a failure with that text as its reason, and Ok makes it a
    // success.
    if (arg["DeviceModel"] != Vandra::JSON("T820Pro")) return "型号不匹配";
    return Vandra::VandraResult::Ok<void>();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The runner and its recorder are shared by all cases, so the steps of the last case have to
    // go first. No run is on at this point, because Exec returns only after its run.
    ran.clear();
    Put("upgrade_manifest.json", c.manifest);
    // The signature covers the manifest's bytes, so every new manifest needs a new one. Without it
    // each case would end at the signature check and never reach what it is about.
    ASSERT_TRUE(Sign());
    station_test::LogCapture log;
    EXPECT_EQ(runner.Exec("/pkg", "process"), c.state == Upgrade::Finished);
    EXPECT_EQ(runner.GetState(), c.state);
    EXPECT_EQ(Ran(), c.ran);
    const Upgrade::Status status = runner.GetStatus();
    EXPECT_EQ(status.state, c.state);
    // The progress ends at 1 after a failure as well, so it cannot tell success from failure. Only
    // the state does.
    EXPECT_EQ(status.process, 1);
    EXPECT_EQ(status.failedStep, c.failedStep);
    EXPECT_EQ(status.reason, c.reason);
    // An empty text means that the case makes no claim about the log.
    if (!c.logged.empty()) EXPECT_TRUE(log.Contains(c.logged)) << c.logged;
    // A line may hold a line break only as its last character: in "ab\n" it has to be found at
    // index 2. A break taken raw from the manifest would be found earlier and show a forged second
    // line.
    for (const station_test::LogCapture::Line& line : log.Lines())
      EXPECT_EQ(line.file.find('\n'), line.file.empty() ? std::string::npos : line.file.size() - 1) << line.file;
  }
}

TEST_F(Runner, RefusedPackagesRunNothing) {
  // Kept beside the package and not in it, where it would be refused as an unlisted file before
  // its signature mattered.
  const std::string otherKey = root_.file("other.pem");
  ASSERT_EQ(Vandra::SystemCommand::Spawn({"openssl", "genpkey", "-algorithm", "ed25519", "-out", otherKey}, true), 0);
  const std::string outside = Vandra::SysPath("/outside");
  PutFile(outside, "the station's own file\n");

  struct Case {
    const char* name;
    // Runs after the package was built and signed, so each case starts from a valid package and
    // differs from it in one point.
    std::function<void()> tamper;
    std::string reason;
  };
  const std::string manifest = pkg + "/upgrade_manifest.json";
  const std::string signature = pkg + "/upgrade_manifest.sig";
  // What a package's link could point at: a device without end, a 1 GiB
  // file (sparse: it takes no disk) and a pipe nobody writes to.
  const std::string big = root_.file("big");
  PutFile(big, "");
  ASSERT_EQ(truncate(big.c_str(), 1ll << 30), 0);
  const std::string pipe = root_.file("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // Puts a link to the target, or a pipe, in the place of a file.
  const auto replace = [](const std::string& path, const std::string& target) {
    // symlink and mkfifo both fail on a path that exists, so the old file is removed first. An
    // empty target asks for a pipe.
    std::remove(path.c_str());
    ASSERT_EQ(target.empty() ? mkfifo(path.c_str(), 0600) : symlink(target.c_str(), path.c_str()), 0);
  };
  // Lengthens the file with zero bytes that take no disk space. For the manifest 5 << 20 is 5 MiB,
  // just over the limit of 4. The size is what gets reported, though the signature no longer fits
  // either.
  const auto grow = [](const std::string& path, off_t size) { ASSERT_EQ(truncate(path.c_str(), size), 0); };
  const Case cases[] = {
      {"no signature", [&] { std::remove(signature.c_str()); }, "升级包没有签名"},
      {"signature cut short",
       [&] { ASSERT_EQ(truncate(signature.c_str(), 63), 0); }, "升级包签名无效"},
      {"signed with another key", [&] { ASSERT_TRUE(SignBytes(otherKey)); }, "升级包签名无效"},
      {"manifest changed after signing",
       [&] {
         // Both paths have 8 characters, so the manifest keeps its length and stays valid JSON.
         // Only the signature can give the change away.
         std::string text = ReadFileBytes(manifest);
         text.replace(text.find("/opt/app"), 8, "/etc/xxx");
         PutFile(manifest, text);
       },
       "升级包签名无效"},
      {"file changed", [&] { Put("app/bin", "#!/bin/sh\nrm -rf /\n"); }, "升级包文件被修改：app/bin"},
      {"file missing", [&] { std::remove((pkg + "/app/lib/x.so").c_str()); }, "升级包缺少文件：app/lib/x.so"},
      {"file not listed", [&] { Put("app/extra", "x"); }, "升级包含未列出的文件：app/extra"},
      // unzip strips control bytes from names; a package folder filled
      // otherwise may still hold them.
      {"file not listed, a line break in its name", [&] { Put("app/x\n01-00:00:00.000 [ERROR!!] forged", "x"); },
       "升级包含未列出的文件：app/x\\x0a01-00:00:00.000 [ERROR!!] forged"},
      {"link out of the package",
       [&] { ASSERT_EQ(symlink(outside.c_str(), (pkg + "/app/link").c_str()), 0); },
       "升级包含不允许的文件类型：app/link"},
      {"manifest that does not parse whole, signed",
       [&] {
         // The text breaks off inside the second step, yet is signed with the right key. The
         // signature holds, so the refusal has to come from the parser, and the complete first
         // step must not run.
         PutFile(manifest, R"({"version": "1.0", "process": [{"method": "mark", "arg": 1}, {"method": )");
         ASSERT_TRUE(SignBytes(STATION_UPGRADE_TEST_KEY));
       },
       "升级配置格式错误"},
      {"no manifest", [&] { std::remove(manifest.c_str()); }, "升级配置不存在"},
      // Each would make the runner read without end, hold a gigabyte or
      // wait for ever.
      {"manifest a link to /dev/zero", [&] { replace(manifest, "/dev/zero"); }, "升级配置不是普通文件"},
      {"manifest a link to a 1 GiB file", [&] { replace(manifest, big); }, "升级配置不是普通文件"},
      {"manifest a link to a pipe", [&] { replace(manifest, pipe); }, "升级配置不是普通文件"},
      {"manifest a pipe", [&] { replace(manifest, ""); }, "升级配置不是普通文件"},
      {"manifest larger than 4 MB", [&] { grow(manifest, 5 << 20); }, "升级配置大于 4.00 MB"},
      {"signature a link to /dev/zero", [&] { replace(signature, "/dev/zero"); },
       "升级包含不允许的文件类型：upgrade_manifest.sig"},
      {"signature a pipe", [&] { replace(signature, ""); }, "升级包含不允许的文件类型：upgrade_manifest.sig"},
      {"signature of 1 GiB", [&] { grow(signature, 1ll << 30); }, "升级包签名大于 64 Bytes"},
      {"listed file a pipe", [&] { replace(pkg + "/app/bin", ""); }, "升级包含不允许的文件类型：app/bin"},
      {"listed file a link to a pipe", [&] { replace(pkg + "/app/bin", pipe); },
       "升级包含不允许的文件类型：app/bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ran.clear();
    // The folder is built anew because a case may leave a link or a pipe in it. Writing the next
    // package over those would change the link's target or block on the pipe.
    ASSERT_EQ(system(("rm -rf " + Vandra::SystemCommand::Quote(pkg)).c_str()), 0);
    // Both steps leave a trace, an entry in Ran() or the folder /opt/app, so a step that ran in
    // spite of the refusal would be seen below.
    Process(R"([{"method": "mark", "arg": 1}, {"method": "move", "arg": {"from": "app", "to": "/opt/app"}}])");
    Put("app/bin", "#!/bin/sh\necho new\n");
    // The literal is split because a hex escape takes every hex digit that follows: in "\x7fELF"
    // the E would become part of the number.
    Put("app/lib/x.so", "\x7f" "ELF");
    ASSERT_TRUE(Sign());
    c.tamper();
    EXPECT_FALSE(runner.Exec("/pkg", "process"));
    EXPECT_EQ(runner.GetState(), Upgrade::Failed);
    EXPECT_EQ(runner.GetStatus().reason, c.reason);
    // No step is to blame when the package is refused before the first one.
    EXPECT_EQ(runner.GetStatus().failedStep, "");
    EXPECT_EQ(Ran(), Strings{});
    EXPECT_FALSE(station_test::FileExists(Vandra::SysPath("/opt/app")));
    // Shows that the refusal did not write through the link that points at this file.
    EXPECT_EQ(ReadFileBytes(outside), "the station's own file\n");
  }
}

TEST_F(Runner, MoveAndMkdirWorkInsideTheRootAndTheSourceStays) {
  // cp makes no parent folders: a package makes them first.
  Process(R"([{"method": "mkdir", "arg": {"dir": "opt"}},
              {"method": "move", "arg": {"from": "app", "to": "/opt/app"}},
              {"method": "move", "arg": {"from": "etc/station.conf", "to": "etc/station.conf"}},
              {"method": "mkdir", "arg": {"dir": "var/lib/station data"}}])");
  Put("app/bin", "new program\n");
  Put("app/lib/x.so", "library\n");
  Put("etc/station.conf", "setting=1\n");
  // The target exists with other content, so the test also shows that a move replaces a file.
  PutFile(Vandra::SysPath("/etc/station.conf"), "setting=0\n");
  ASSERT_TRUE(Sign());
  // Has to stand before Exec to catch what the steps print.
  station_test::StdoutPipe out;
  EXPECT_TRUE(runner.Exec("/pkg", "process"));
  // "opt" and "/opt/app" lead to the same place: with or without the leading slash, a target is
  // taken from the temporary root.
  EXPECT_EQ(ReadFileBytes(Vandra::SysPath("/opt/app/bin")), "new program\n");
  EXPECT_EQ(ReadFileBytes(Vandra::SysPath("/opt/app/lib/x.so")), "library\n");
  EXPECT_EQ(ReadFileBytes(Vandra::SysPath("/etc/station.conf")), "setting=1\n");
  // A "move" copies. The package stays whole and can be run again.
  EXPECT_EQ(ReadFileBytes(pkg + "/app/bin"), "new program\n");
  struct stat st {};
  // The blank in the name must arrive as part of one path, not split it into two folders.
  EXPECT_EQ(stat(Vandra::SysPath("/var/lib/station data").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Each copy and folder step prints its program's exit status.
  const std::string printed = out.Text();
  int statusLines = 0;
  // The search goes on one character after each match and ends at npos.
  for (size_t at = printed.find("s:0\r\n"); at != std::string::npos; at = printed.find("s:0\r\n", at + 1))
    ++statusLines;
  // Two folder steps and two copies, each with status 0.
  EXPECT_EQ(statusLines, 4);
}

TEST_F(Runner, MoveTakesItsSourceOnlyFromInsideThePackage) {
  PutFile(Vandra::SysPath("/outside"), "secret\n");
  // The first three lead to the file /outside, which exists, so they fail for leaving the package
  // and not for a missing source. The last stays inside but names nothing. All four end with the
  // same reason.
  for (const char* from : {"../outside", "app/../../outside", "/../outside", "app/missing"}) {
    SCOPED_TRACE(from);
    Process(std::string(R"([{"method": "move", "arg": {"from": ")") + from + R"(", "to": "/copied"}}])");
    Put("app/bin", "x");
    ASSERT_TRUE(Sign());
    EXPECT_FALSE(runner.Exec("/pkg", "process"));
    EXPECT_EQ(runner.GetStatus().failedStep, "move");
    EXPECT_EQ(runner.GetStatus().reason, "移动失败");
    // The reason alone would not show whether something had been copied before the step failed.
    EXPECT_FALSE(station_test::FileExists(Vandra::SysPath("/copied")));
  }
}

TEST_F(Runner, CommandTextIsOneShellLineNeverAFormat) {
  const std::string target = Vandra::SysPath("/command.out");
  // The shell's printf turns this into "a-5|%". Had the runner used the text as a format of its
  // own, the %s and %d would have been filled in or lost before the shell saw them, and %% would
  // have shrunk to a single %.
  Process(R"([{"method": "command", "arg": {"command_line": "printf '%s-%d|%%' a 5 > )" + target + R"("}}])");
  ASSERT_TRUE(Sign());
  EXPECT_TRUE(runner.Exec("/pkg", "process"));
  EXPECT_EQ(ReadFileBytes(target), "a-5|%");
}

// ---- claims ----

class Claims : public PackageRoot {
 protected:
  void SetUp() override {
    // Must come first: it sets the root, the package path and the runner that the lines below use.
    PackageRoot::SetUp();
    // A step that holds the run until the test lets it go.
    runner.Upgrade_Method_Register("gate", [this](Vandra::JSON) -> Upgrade::Result {
      // A promise can be set only once and gives out its future only once, so the gate may be
      // passed once in each test. The thread id tells the test where the run takes place.
      entered.set_value(std::this_thread::get_id());
      release.get_future().wait();
      return Vandra::VandraResult::Ok<void>();
    });
    // The weights are 3 and the default 1, so the progress stands at 3/4 while the gate holds the
    // run.
    Process(R"([{"method": "mark", "progressWeight": 3}, {"method": "gate"}])");
    ASSERT_TRUE(Sign());
  }

  std::promise<std::thread::id> entered;
  std::promise<void> release;
};

TEST_F(Claims, OneOfTwoSimultaneousClaimsWins) {
  // One round could pass by luck of timing, so the race is repeated.
  for (int round = 0; round < 200; ++round) {
    // Both threads spin on this flag, so that their claims fall as close together as possible
    // instead of one after the other's start.
    std::atomic<bool> go{false};
    // A ticket of 0 means that the claim was refused.
    Upgrade::Ticket a = 0, b = 0;
    std::thread first([&] {
      while (!go) {
      }
      a = runner.Claim();
    });
    std::thread second([&] {
      while (!go) {
      }
      // The two rules are set against each other, as a claim of either kind has to keep out the
      // other.
      b = runner.Claim(Upgrade::ClaimRule::IdleOnly);
    });
    go = true;
    first.join();
    second.join();
    // Exactly one may be non-zero: two winners or none both fail. The threads are joined by now,
    // so leaving the test here is harmless.
    ASSERT_TRUE((a != 0) != (b != 0)) << "round " << round;
    // Gives the claim back without a run, which leaves the runner idle, so that the IdleOnly side
    // can win again in the next round.
    runner.Release(a != 0 ? a : b);
  }
}

TEST_F(Claims, StartRunsOffTheCallersThreadAndKeepsOthersOut) {
  const Upgrade::Ticket ticket = runner.Claim(Upgrade::ClaimRule::IdleOnly);
  ASSERT_NE(ticket, 0u);
  EXPECT_EQ(runner.Claim(), 0u);
  EXPECT_FALSE(runner.Exec("/pkg", "process"));
  // A claim being held is not enough: the ticket has to be the one that was given out. The refused
  // calls leave the state at Idle.
  EXPECT_FALSE(runner.Start(ticket + 1, "/pkg", "process"));
  EXPECT_EQ(runner.GetState(), Upgrade::Idle);

  ASSERT_TRUE(runner.Start(ticket, "/pkg", "process"));
  // get() blocks until the run has entered the gate. From here on the run stands still and the
  // checks below do not depend on timing.
  EXPECT_NE(entered.get_future().get(), std::this_thread::get_id());
  // While the run is on: readers see it, nobody else gets in.
  Upgrade::Status status = runner.GetStatus();
  EXPECT_EQ(status.state, Upgrade::Running);
  // "mark" with weight 3 is done and the gate with weight 1 is not: 3/4.
  EXPECT_DOUBLE_EQ(status.process, 0.75);
  EXPECT_EQ(runner.Claim(), 0u);
  EXPECT_EQ(runner.Claim(Upgrade::ClaimRule::IdleOnly), 0u);
  // The ticket was used up by Start, so it cannot begin a second run beside the first.
  EXPECT_FALSE(runner.Run(ticket, "/pkg", "process"));
  release.set_value();
  ASSERT_TRUE(runner.WaitForEnd(30));
  EXPECT_EQ(runner.GetState(), Upgrade::Finished);
  // One entry shows that none of the refused calls ran the steps a second time.
  EXPECT_EQ(Ran(), Strings{"null"});

  // After a run the web side's byte (idle only) waits for a reboot; an
  // upload may run again.
  EXPECT_EQ(runner.Claim(Upgrade::ClaimRule::IdleOnly), 0u);
  const Upgrade::Ticket again = runner.Claim();
  EXPECT_NE(again, 0u);
  runner.Release(again);
  // A claim that was released without a run leaves nothing to wait for, so even a wait of 0
  // succeeds.
  EXPECT_TRUE(runner.WaitForEnd(0));
}

TEST_F(Claims, TheEventLoopOnlyStartsRuns) {
  // Opens the gate in advance, so the run started from the loop goes through without stopping.
  release.set_value();
  const Upgrade::Ticket ticket = runner.Claim();
  // ranOnLoop starts as true, so the test fails also if the event never gets its turn.
  bool ranOnLoop = true, started = false;
  Vandra::V2::AsyncStream::Event::Creat([&] {
    ranOnLoop = runner.Run(ticket, "/pkg", "process");
    // The refused Run leaves the claim in place. Without the release, Exec would be refused
    // because of the claim and not because it is called on the loop thread.
    runner.Release(ticket);
    ranOnLoop = ranOnLoop || runner.Exec("/pkg", "process");
    // Exec took no claim that would keep the runner from this one.
    const Upgrade::Ticket again = runner.Claim();
    // Start is allowed here because it hands the run to another thread and returns. The flag it
    // sets also ends the loop below.
    started = runner.Start(again, "/pkg", "process");
  });
  // The loop on a thread of its own, which then ends: later tests of this
  // program (one process under ThreadSanitizer) run off the loop thread.
  std::thread loop([&] { Vandra::AsyncStream::RunUntil([&] { return started; }, 10); });
  // The event uses this test's local variables by reference, so the loop has to end before they
  // are read here or go out of scope.
  loop.join();
  EXPECT_FALSE(ranOnLoop);
  EXPECT_TRUE(started);
  // The loop's end says only that the run was started, so its end has to be awaited before the
  // state is checked.
  ASSERT_TRUE(runner.WaitForEnd(30));
  EXPECT_EQ(runner.GetState(), Upgrade::Finished);
}

TEST_F(Claims, FailureRecordLastsUntilTheNextRun) {
  release.set_value();
  // Replaces the manifest from SetUp, so this run has no gate step.
  Process(R"([{"method": "fail", "arg": "disk full"}])");
  ASSERT_TRUE(Sign());
  EXPECT_FALSE(runner.Exec("/pkg", "process"));
  EXPECT_EQ(runner.GetStatus().failedStep, "fail");
  EXPECT_EQ(runner.GetStatus().reason, "disk full");
  Process(R"([{"method": "mark"}])");
  ASSERT_TRUE(Sign());
  EXPECT_TRUE(runner.Exec("/pkg", "process"));
  // The record belongs to one run: the next run clears both fields even though it succeeds and has
  // nothing to put there.
  EXPECT_EQ(runner.GetStatus().failedStep, "");
  EXPECT_EQ(runner.GetStatus().reason, "");
}

}  // namespace
