#pragma once
// Vandra::GetOpt dispatches the words of the command line to handlers. The
// program selects one or more option names with operator[] and binds a
// handler to them: a switch (no argument) or an option that takes the next
// word. Run() then walks the words once and calls the handlers in the order
// in which the options appear. Matching is on whole words, exact and
// case-sensitive; undeclared words are passed over. An option that takes a
// value and has none (it is the last word) or an empty one stops the walk:
// Run returns what is wrong, and the program says so and ends.
//
// The object owns its tables but not the words (it keeps main's argv). It is
// used once at start-up, on the main thread, before the modules are built.

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Vandra {

class GetOpt {
 public:
  using Handler = std::function<void()>;
  using ArgHandler = std::function<void(std::string)>;

  GetOpt(int argc, const char* const* argv);

  // Selects the names that the next binding applies to.
  GetOpt& operator[](const std::vector<std::string>& names);

  // Binds a handler to every selected name, replacing one already there.
  GetOpt& operator=(Handler handler);
  GetOpt& operator=(ArgHandler handler);
  void Bind(Handler handler);
  void BindArg(ArgHandler handler);

  // Walks the words: "" when every option was handled, else the fault that
  // stopped the walk ("option --setsn takes a value"), the handlers of the
  // options before it having run.
  std::string Run();

 private:
  int argc_;
  const char* const* argv_;
  std::vector<std::string> selection_;
  std::map<std::string, Handler> switches_;
  std::map<std::string, ArgHandler> withArgument_;
};

}  // namespace Vandra
