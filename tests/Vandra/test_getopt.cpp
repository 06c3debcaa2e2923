#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Vandra_GetOpt.h"

namespace {

// Runs a parser over `words` with a switch on -v/--verbose, an argument
// option on --setsn and a switch on -h, and records the calls in order.
// The words live in a vector of exactly their count, so a read past the
// last word is caught by the address sanitizer.
std::vector<std::string> Calls(const std::vector<const char*>& words) {
  std::vector<std::string> calls;
  Vandra::GetOpt opt(static_cast<int>(words.size()), words.data());
  opt[{"-v", "--verbose"}] = [&calls] { calls.push_back("verbose"); };
  opt[{"--setsn"}].BindArg([&calls](const std::string& sn) { calls.push_back("setsn " + sn); });
  opt[{"-h"}].Bind([&calls] { calls.push_back("help"); });
  const std::string fault = opt.Run();
  if (!fault.empty()) calls.push_back("fault: " + fault);
  return calls;
}

}  // namespace

TEST(GetOpt, DispatchesWholeWordsInCommandLineOrder) {
  struct Case {
    std::vector<const char*> words;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {{"prog", "-v", "--setsn", "123", "extra"}, {"verbose", "setsn 123"}},
      {{"prog", "--setsn", "--verbose"}, {"setsn --verbose"}},
      {{"prog", "--verbose=1", "-vh", "--verb", "-V", "v", "-x"}, {}},
      {{"prog", "-h", "--setsn", "A1", "-v", "--setsn", "B2", "-v"}, {"help", "setsn A1", "verbose", "setsn B2", "verbose"}},
      {{"--verbose"}, {"verbose"}},  // word 0 is examined like any other
      // A value left out or empty stops the walk, after what came before.
      {{"prog", "-v", "--setsn"}, {"verbose", "fault: option --setsn takes a value"}},
      {{"prog", "--setsn", "", "-v"}, {"fault: option --setsn takes a value, not an empty one"}},
      {{"prog", "-h", "--setsn", "A1", "--setsn", ""}, {"help", "setsn A1", "fault: option --setsn takes a value, not an empty one"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const char* w : c.words) line += std::string(w) + " ";
    EXPECT_EQ(Calls(c.words), c.calls) << line;
  }
}

TEST(GetOpt, RebindingReplacesOnlyTheNamedEntry) {
  std::vector<std::string> calls;
  std::vector<const char*> words = {"prog", "-q", "--quiet", "-d", "x"};
  Vandra::GetOpt opt(static_cast<int>(words.size()), words.data());
  opt[{"-q", "--quiet"}].Bind([&calls] { calls.push_back("old"); });
  opt[{"-q"}] = [&calls] { calls.push_back("new"); };
  // A name in both tables is a switch.
  opt[{"-d"}] = [&calls](std::string v) { calls.push_back("arg " + v); };
  opt[{"-d"}] = [&calls] { calls.push_back("d"); };
  opt.Run();
  EXPECT_EQ(calls, (std::vector<std::string>{"new", "old", "d"}));
}

TEST(GetOpt, HandlerMayRebindItsOwnNameWhileRunning) {
  std::vector<std::string> calls;
  std::vector<const char*> words = {"prog", "-r", "-r"};
  Vandra::GetOpt opt(static_cast<int>(words.size()), words.data());
  opt[{"-r"}] = [&] {
    calls.push_back("first");
    opt[{"-r"}] = [&calls] { calls.push_back("second"); };
  };
  opt.Run();
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
}
