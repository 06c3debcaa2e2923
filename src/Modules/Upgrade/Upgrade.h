#pragma once
// The upgrade-package runner: runs one named section ("process") of an
// unpacked, signed package's manifest, step by step through a table of step
// methods, keeps a weighted progress figure, the run state (0 idle,
// 1 running, 2 finished, 3 failed) and, after a failure, the failing step and
// its reason, and reports every change of state or step progress through
// onProcessChange.
//
// Manifest ("upgrade_manifest.json"): an object with "version" (the text
// "1.0"), "files" (the package's file digests, see UpgradePackage.h) and any
// number of sections, each an array of steps {"method", "arg", "skippable",
// "progressWeight"}. A package runs only once its signature and every file
// digest checked out, and only when the manifest parses whole; a missing
// section, a negative weight, a failing step that isn't skippable or a
// refused package end the run in state 3 before or without further steps.
//
// Ownership and threads: the start-up builds the one runner of the process
// and fills Check, onProcessChange and further step methods before any run
// (those members are not guarded). A run never executes on the event-loop
// thread: a caller there claims the runner (Claim, one atomic test and take)
// and either hands the claim to Start, which runs the package on a detached
// thread of its own, or carries it to a thread of its own and calls Run; an
// unused claim is given back with Release. Runs never overlap: a second claim
// fails while one is held or a run is in progress. Check, onProcessChange and
// the step methods run on the run's thread. GetStatus, GetProcess and
// GetState may be called from any thread at any time.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "Vandra_JSON.h"
#include "Vandra_Result.h"

namespace Vandra_Module {

class Upgrade {
 public:
  enum State : int {
    Idle = 0,
    Running = 1,
    Finished = 2,
    Failed = 3,
  };

  // Nothing on success, the reason text on failure.
  using Result = Vandra::VandraResult::Result<void, std::string>;
  using Method = std::function<Result(Vandra::JSON arg)>;

  // Which earlier state a claim accepts: any but a running one (the REST
  // upload), or only the idle state 0 (the web side's firmware-update byte).
  enum class ClaimRule { NotRunning, IdleOnly };
  // A claim: non-zero when granted. Copyable, so it can travel to a thread.
  using Ticket = std::uint64_t;

  // What the progress endpoint and the bridge report.
  struct Status {
    State state = Idle;
    double process = 0;
    std::string failedStep;  // the method of the step that stopped the run ("" when the package itself was refused)
    std::string reason;      // why the last run failed; "" unless state is 3
  };

  Upgrade();
  Upgrade(const Upgrade&) = delete;
  Upgrade& operator=(const Upgrade&) = delete;

  // Registers the built-in step methods "check", "move", "command", "mkdir".
  void Init();
  // Binds a step method name, replacing an earlier binding.
  void Upgrade_Method_Register(const std::string& name, Method method);

  // Takes the runner for one run when no run is in progress or claimed and
  // the state suits `rule`; 0 when it was not free (nothing changes).
  Ticket Claim(ClaimRule rule = ClaimRule::NotRunning);
  // Gives back a claim that will not be used.
  void Release(Ticket ticket);
  // Runs the package in `dir` (a board path) on a detached thread of its
  // own; the claim passes to the run and ends with it. False, starting
  // nothing, when `ticket` is not the claim held.
  bool Start(Ticket ticket, const std::string& dir, const std::string& section);
  // The same on the calling thread; returns when the run has ended: true
  // when it finished (state 2). Refused (false, the claim kept) on the
  // event-loop thread, which uses Start.
  bool Run(Ticket ticket, const std::string& dir, const std::string& section);
  // Claim and Run in one: false without a run when the runner is taken or
  // the caller is the event loop.
  bool Exec(const std::string& dir, const std::string& section);

  // Waits until no run is in progress or claimed, at most `seconds`; true
  // when that came.
  bool WaitForEnd(double seconds);

  State GetState() const { return state.load(); }
  // 0 idle; while running the weighted share of the section done
  // (0 while the weights add up to 0); 1 once the run ended.
  double GetProcess();
  Status GetStatus();

  // Sets the state, then calls onProcessChange.
  void SetProcessState(State value);
  // Sets the progress within the current step (0 to 1), then calls
  // onProcessChange.
  void SetSubProcess(float progress);

  // Public for readers; written only by the run.
  std::atomic<State> state{Idle};
  // Called after every change of state or step progress, on the run's thread.
  std::function<void()> onProcessChange = [] {};
  // The package check behind the "check" step; accepts every package until
  // the start-up installs the station's own.
  Method Check = [](Vandra::JSON) -> Result { return Vandra::VandraResult::Ok<void>(); };

 private:
  // The version check and the section's steps; false when the run stops.
  bool Exec_JSON(Vandra::JSON manifest, const std::string& dir, const std::string& section);
  bool Exec_V1(Vandra::JSON steps, const std::string& dir);
  // The run behind Run/Exec, the claim already turned into the run.
  bool Execute(const std::string& dir, const std::string& section);
  // Records why the run stops (for GetStatus) and logs it.
  void Stop(const std::string& step, const std::string& reason);
  // Completes the current step: its weight counts as done.
  void CompleteStep();

  Result Move(Vandra::JSON arg);
  Result Command(Vandra::JSON arg);
  Result Mkdir(Vandra::JSON arg);

  // Guards the figures, the failure record, the claim and the run flag;
  // never held while a step, the check or onProcessChange runs.
  std::mutex lock_;
  std::condition_variable ended_;
  std::int64_t totalWeight_ = 1;
  std::int64_t weightDone_ = 0;
  std::int64_t currentWeight_ = 0;
  float subProcess_ = 0;
  std::string failedStep_;
  std::string reason_;
  Ticket claim_ = 0;
  Ticket lastTicket_ = 0;
  bool running_ = false;

  // The board path of the package being run (run thread only).
  std::string packagePath_;
  std::map<std::string, Method> methods_;
};

}  // namespace Vandra_Module
