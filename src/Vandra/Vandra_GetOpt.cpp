#include "Vandra_GetOpt.h"

namespace Vandra {

GetOpt::GetOpt(int argc, const char* const* argv) : argc_(argv ? argc : 0), argv_(argv) {}

GetOpt& GetOpt::operator[](const std::vector<std::string>& names) {
  selection_ = names;
  return *this;
}

GetOpt& GetOpt::operator=(Handler handler) {
  Bind(std::move(handler));
  return *this;
}

GetOpt& GetOpt::operator=(ArgHandler handler) {
  BindArg(std::move(handler));
  return *this;
}

void GetOpt::Bind(Handler handler) {
  for (const auto& name : selection_) switches_[name] = handler;
}

void GetOpt::BindArg(ArgHandler handler) {
  for (const auto& name : selection_) withArgument_[name] = handler;
}

std::string GetOpt::Run() {
  for (int i = 0; i < argc_; ++i) {
    const char* word = argv_[i];
    if (word == nullptr || word[0] != '-') continue;

    // Handlers are copied before the call: one may rebind its own name.
    auto flag = switches_.find(word);
    if (flag != switches_.end()) {
      Handler handler = flag->second;
      if (handler) handler();
      continue;
    }
    auto option = withArgument_.find(word);
    if (option == withArgument_.end()) continue;
    // A value left out, or given empty ("--setsn ''"), is no value: going
    // on with nothing would act on a word the user never gave.
    if (i + 1 >= argc_ || argv_[i + 1] == nullptr) return std::string("option ") + word + " takes a value";
    if (argv_[i + 1][0] == '\0') return std::string("option ") + word + " takes a value, not an empty one";
    ArgHandler handler = option->second;
    ++i;
    if (handler) handler(argv_[i]);
  }
  return "";
}

}  // namespace Vandra
