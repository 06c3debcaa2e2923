/*
 * Runs one section of a package's manifest as an ordered list of steps, each looked up by name in
 * a method table. A caller takes a ticket with Claim and passes it to Run, or to Start for a
 * thread of its own; Exec claims and runs on the calling thread. Execute reads and verifies the
 * manifest, Exec_JSON checks its version and section, and Exec_V1 sums the weights and calls the
 * steps. The claim, run flag, progress figures and failure record share lock_. The method table is
 * read without it, so registration must come before the first run.
 */
#include "Upgrade.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "UpgradePackage.h"
#include "Vandra_AsyncStream_IO.h"
#include "Vandra_Logger.h"
#include "Vandra_Module.h"
#include "Vandra_Sysroot.h"
#include "Vandra_Utilities.h"
#include "Vandra_Utilities_String.h"

namespace Vandra_Module {

namespace {

using Guard = std::lock_guard<std::mutex>;
using Vandra::JSON;

const char* const kBlue = "\33[94m";

using Vandra::Utilities_String::EscapeControlBytes;

Upgrade::Result Ok() { return Vandra::VandraResult::Ok<void>(); }

// A step's share of the progress: its "progressWeight", 1 where absent.
std::int64_t Weight(JSON& step) { return step["progressWeight"].Def(1); }

// The path with every link and ".." resolved; "" when it does not exist.
std::string Resolved(const std::string& path) {
  // realpath allocates its result with malloc when given no buffer, hence free as the deleter.
  std::unique_ptr<char, void (*)(void*)> real(realpath(path.c_str(), nullptr), std::free);
  return real ? std::string(real.get()) : std::string();
}

// The exit status as the step methods print it ("s:%d").
int PrintStatus(int status) {
  const int code = Vandra::SystemCommand::ExitCode(status);
  std::printf("s:%d\r\n", code);
  std::fflush(stdout);
  return code;
}

}  // namespace

Upgrade::Upgrade() = default;

void Upgrade::Init() {
  // The lambda reads the Check member at each call, so a check installed after Init is still the
  // one used.
  Upgrade_Method_Register("check", [this](JSON arg) { return Check(arg); });
  Upgrade_Method_Register("move", [this](JSON arg) { return Move(arg); });
  Upgrade_Method_Register("command", [this](JSON arg) { return Command(arg); });
  Upgrade_Method_Register("mkdir", [this](JSON arg) { return Mkdir(arg); });
}

void Upgrade::Upgrade_Method_Register(const std::string& name, Method method) { methods_[name] = std::move(method); }

// ---- claims ----

Upgrade::Ticket Upgrade::Claim(ClaimRule rule) {
  Guard guard(lock_);
  if (running_ || claim_ != 0) return 0;
  // A run leaves the state at Finished or Failed, so an IdleOnly claim is refused afterwards
  // unless the state is set back to Idle.
  if (rule == ClaimRule::IdleOnly && state.load() != Idle) return 0;
  // Counting starts at 1, which keeps 0 free to mean "no claim". Each grant gets a new number, so
  // an old ticket doesn't match a later claim.
  claim_ = ++lastTicket_;
  return claim_;
}

void Upgrade::Release(Ticket ticket) {
  Guard guard(lock_);
  // A ticket that Run has consumed, or an outdated one, changes nothing: releasing ticket 1 while
  // claim 2 is held leaves claim 2 in place.
  if (ticket == 0 || claim_ != ticket) return;
  claim_ = 0;
  ended_.notify_all();
}

bool Upgrade::Start(Ticket ticket, const std::string& dir, const std::string& section) {
  {
    Guard guard(lock_);
    if (ticket == 0 || claim_ != ticket || running_) return false;
  }
  // The claim stays set until Run takes it over on the new thread, so no other claim gets in
  // between. The strings are captured by copy because Start returns before the run ends; the
  // runner itself must outlive the thread.
  Vandra::Thread::Creat([this, ticket, dir, section] { Run(ticket, dir, section); });
  return true;
}

namespace {
// A run takes minutes; on the loop thread it would stall the board link,
// every output and the recording meanwhile.
bool OnLoopThread(const std::string& dir) {
  if (!Vandra::AsyncStream::IO::Get_Golbal_Epoll()->InLoopThread()) return false;
  VLOG_ERROR("Upgrade of %s not run: the event loop may only Start a run", dir.c_str());
  return true;
}
}  // namespace

bool Upgrade::Run(Ticket ticket, const std::string& dir, const std::string& section) {
  if (OnLoopThread(dir)) return false;
  {
    Guard guard(lock_);
    if (ticket == 0 || claim_ != ticket || running_) return false;
    // Claim and run flag change under one lock; with a gap between them another Claim could
    // succeed, or WaitForEnd could report an end before the run began.
    claim_ = 0;
    running_ = true;
  }
  const bool finished = Execute(dir, section);
  // Execute has already set the final state, so whoever WaitForEnd wakes finds Finished or Failed,
  // not Running.
  Guard guard(lock_);
  running_ = false;
  ended_.notify_all();
  return finished;
}

bool Upgrade::Exec(const std::string& dir, const std::string& section) {
  if (OnLoopThread(dir)) return false;
  const Ticket ticket = Claim(ClaimRule::NotRunning);
  if (ticket == 0) {
    VLOG_WARNING("Upgrade of %s not started: another run holds the runner", dir.c_str());
    return false;
  }
  return Run(ticket, dir, section);
}

bool Upgrade::WaitForEnd(double seconds) {
  std::unique_lock<std::mutex> guard(lock_);
  // The condition is tested before waiting, so a free runner returns true at once. A claim neither
  // run nor released keeps it waiting until the time is up.
  return ended_.wait_for(guard, std::chrono::duration<double>(seconds), [this] { return !running_ && claim_ == 0; });
}

// ---- state and progress ----

double Upgrade::GetProcess() {
  switch (state.load()) {
    case Idle: return 0;
    case Running: {
      Guard guard(lock_);
      // The sum is 0 for an empty section or one whose weights are all 0; this avoids dividing by
      // it.
      if (totalWeight_ == 0) return 0;
      // With weights 1 and 3, the first step done and the second half way, this gives (1 + 0.5 *
      // 3) / 4 = 0.625.
      return (static_cast<double>(weightDone_) + static_cast<double>(subProcess_) * static_cast<double>(currentWeight_)) /
             static_cast<double>(totalWeight_);
    }
    case Finished:
    case Failed: return 1;
  }
  return -1;
}

Upgrade::Status Upgrade::GetStatus() {
  Status status;
  status.state = state.load();
  // GetProcess takes lock_ itself, and the mutex isn't recursive, so this call must stay ahead of
  // the guard below.
  status.process = GetProcess();
  Guard guard(lock_);
  status.failedStep = failedStep_;
  status.reason = reason_;
  return status;
}

void Upgrade::SetProcessState(State value) {
  state = value;
  onProcessChange();
}

void Upgrade::SetSubProcess(float progress) {
  {
    Guard guard(lock_);
    subProcess_ = progress;
  }
  // Called after the guard's scope has closed, because a handler that asks for GetProcess or
  // GetStatus locks again.
  onProcessChange();
}

void Upgrade::Stop(const std::string& step, const std::string& reason) {
  Guard guard(lock_);
  // Escaping happens here, so callers pass the raw text and must not escape it first.
  failedStep_ = EscapeControlBytes(step);
  reason_ = EscapeControlBytes(reason);
}

// ---- the run ----

bool Upgrade::Execute(const std::string& dir, const std::string& section) {
  {
    Guard guard(lock_);
    // Clears the previous run's figures and failure before the state turns to Running, so they
    // aren't reported as this run's.
    totalWeight_ = 1;
    weightDone_ = 0;
    currentWeight_ = 0;
    subProcess_ = 0;
    failedStep_.clear();
    reason_.clear();
  }
  VLOG_200("", "Upgrade::Path(%s, %s)", dir.c_str(), section.c_str());
  packagePath_ = dir;
  const std::string root = Vandra::SysPath(dir);
  const std::string manifestPath = Vandra::SysPath(dir + "/" + UpgradePackage::ManifestName);
  SetProcessState(Running);

  bool finished = false;
  std::string text;
  // The bytes checked are the bytes run: the manifest is read once, as the
  // check reads every file (no link followed, no pipe waited on, bounded).
  const Result read = UpgradePackage::ReadManifest(root, text);
  if (read.isErr()) {
    VLOG_ERROR("升级错误：%s(%s)", read.getErr().c_str(), manifestPath.c_str());
    Stop("", read.getErr());
  } else {
    const Result verified = UpgradePackage::Verify(root, text);
    if (verified.isErr()) {
      VLOG_ERROR("升级错误：升级包校验失败：%s", EscapeControlBytes(verified.getErr()).c_str());
      Stop("", verified.getErr());
    } else {
      finished = Exec_JSON(JSON::Parse(text), dir, section);
    }
  }
  // Each failing path has called Stop by now, so a reader that sees Failed also finds the reason.
  SetProcessState(finished ? Finished : Failed);
  return finished;
}

bool Upgrade::Exec_JSON(JSON manifest, const std::string& dir, const std::string& section) {
  SetProcessState(Running);
  packagePath_ = dir;
  // The package's texts reach the log with their control bytes escaped
  // (the printer leaves all but a few of them as they are).
  Vandra::DebugPrint_Cout(300, "Upgrade", kBlue) << "升级文件内容: " << EscapeControlBytes(manifest.dumpMinify());
  if (manifest["version"] != JSON("1.0")) {
    VLOG_ERROR("升级错误：不存在的升级流程文件版本号");
    Stop("", "不存在的升级流程文件版本号");
    return false;
  }
  // A package that lacks the section asked for is not the package the
  // caller meant: nothing of it is run, and the run fails.
  JSON steps = manifest[section];
  if (steps.Kind() != JSON::Array) {
    VLOG_ERROR("升级错误：不存在的升级流程 %s", section.c_str());
    Stop("", "不存在的升级流程 " + section);
    return false;
  }
  // An empty array is accepted: no step runs and the run counts as finished.
  return Exec_V1(steps, dir);
}

bool Upgrade::Exec_V1(JSON steps, const std::string& dir) {
  packagePath_ = dir;
  std::int64_t total = 0;
  // All weights are checked before the first step runs, so weights 2 and -1 end the run with
  // nothing changed on the station.
  for (JSON& step : steps) {
    const std::int64_t weight = Weight(step);
    if (weight < 0) {
      VLOG_ERROR("升级错误：升级步骤的进度权重为负数 %lld", static_cast<long long>(weight));
      Stop("", "升级步骤的进度权重为负数");
      return false;
    }
    total += weight;
  }
  {
    Guard guard(lock_);
    totalWeight_ = total;
    weightDone_ = 0;
  }
  Vandra::DebugPrint_Cout(300, "Upgrade", kBlue) << "升级：总进度：" << total;

  for (JSON& step : steps) {
    Vandra::DebugPrint_Cout(300, "Upgrade", kBlue) << "升级:" << EscapeControlBytes(step.dumpMinify());
    {
      Guard guard(lock_);
      // Set before the method is called, because SetSubProcess calls made during the step are
      // scaled by this weight.
      currentWeight_ = Weight(step);
    }
    const std::string method = step["method"].Def(std::string());
    const std::string shown = EscapeControlBytes(method);
    const bool skippable = step["skippable"].Def(false);
    const auto bound = methods_.find(method);
    if (bound == methods_.end()) {
      if (skippable) {
        VLOG_ERROR("升级错误：不存在的升级步骤 %s 跳过继续", shown.c_str());
        // A skipped step still counts its weight as done; otherwise the progress could not reach
        // the total.
        CompleteStep();
        continue;
      }
      VLOG_ERROR("升级错误：不存在的升级步骤 %s 终止升级", shown.c_str());
      Stop(method, "不存在的升级步骤 " + method);
      return false;
    }
    VLOG_300("Upgrade", "升级：开始升级步骤 %s", shown.c_str());
    // Runs on this thread without lock_ held, so a step method may call SetSubProcess.
    const Result result = bound->second(step["arg"]);
    if (result.isErr()) {
      const std::string error = EscapeControlBytes(result.getErr());
      if (!skippable) {
        VLOG_ERROR("升级错误：升级步骤 %s 时报错：%s，终止升级", shown.c_str(), error.c_str());
        Stop(method, result.getErr());
        return false;
      }
      VLOG_ERROR("升级错误：升级步骤 %s 时报错：%s，跳过继续", shown.c_str(), error.c_str());
    }
    // Also reached by a skippable step that failed.
    CompleteStep();
  }
  return true;
}

void Upgrade::CompleteStep() {
  std::int64_t done = 0;
  std::int64_t total = 0;
  {
    Guard guard(lock_);
    weightDone_ += currentWeight_;
    done = weightDone_;
    total = totalWeight_;
  }
  // Clears the finished step's fraction before the next one starts. With weights 1 and 3, a
  // leftover 1.0 would show the second step as (1 + 3) / 4 = 1 instead of 0.25.
  SetSubProcess(0);
  Vandra::DebugPrint_Cout(300, "Upgrade", kBlue)
      << "升级:步骤完成，当前进度" << GetProcess() * 100 << "%" << " (" << done << "/" << total << ")";
}

// ---- built-in step methods ----

Upgrade::Result Upgrade::Move(JSON arg) {
  const std::string from = arg["from"].To<std::string>();
  const std::string to = arg["to"].To<std::string>();
  // The source stays inside the package: resolved, so that neither ".."
  // nor a link can make a package copy the station's own files elsewhere.
  const std::string root = Resolved(Vandra::SysPath(packagePath_));
  const std::string source = Resolved(Vandra::SysPath(packagePath_) + "/" + from);
  // An empty result means the path doesn't exist. Comparing with the slash included keeps out
  // siblings sharing the prefix: for root "/a/pkg", the first 7 characters of "/a/pkg2/x" are
  // "/a/pkg2", not "/a/pkg/".
  if (root.empty() || source.empty() || !(source == root || source.compare(0, root.size() + 1, root + "/") == 0)) {
    VLOG_ERROR("升级错误：移动的源路径不在升级包内：%s", EscapeControlBytes(from).c_str());
    return "移动失败";
  }
  // When the target is an existing directory, cp puts the source inside it: "app" moved to "opt"
  // becomes "opt/app". The source stays in the package, as this is a copy.
  const int code = PrintStatus(Vandra::SystemCommand::Spawn({"cp", "-rf", "--", source, Vandra::SysPath("/" + to)}));
  if (code != 0) return "移动失败";
  return Ok();
}

Upgrade::Result Upgrade::Command(JSON arg) {
  const std::string line = arg["command_line"].To<std::string>();
  // The line is one argument of the format: a "%" in it is the command's.
  const int code = Vandra::SystemCommand::ExitCode(Vandra::SystemCommand::Exec("%s", line.c_str()));
  // The exit code goes into the reason, so a command ending with 2 is reported with "(2)".
  if (code != 0) return Vandra::Utilities_String::format("命令执行失败(%d)", code).c_str();
  return Ok();
}

Upgrade::Result Upgrade::Mkdir(JSON arg) {
  const std::string dir = arg["dir"].To<std::string>();
  // With -p missing parents are created and an existing directory is no error, so the step can be
  // repeated.
  const int code = PrintStatus(Vandra::SystemCommand::Spawn({"mkdir", "-p", "--", Vandra::SysPath("/" + dir)}));
  if (code != 0) return "文件夹创建失败";
  return Ok();
}

}  // namespace Vandra_Module
