#pragma once
// For a fuzz target whose code reports every fault of its input on standard
// error (a fuzz run makes millions): defines LLVMFuzzerInitialize so that
// libFuzzer closes the fuzzed program's standard error. libFuzzer keeps its
// own copy for its reports and the sanitizers'. Include it in one file of
// the target.

#include <cstddef>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static char closeStderr[] = "-close_fd_mask=2";
  static char** args = nullptr;
  args = static_cast<char**>(std::calloc(static_cast<size_t>(*argc) + 2, sizeof(char*)));
  std::memcpy(args, *argv, static_cast<size_t>(*argc) * sizeof(char*));
  args[(*argc)++] = closeStderr;
  *argv = args;
  return 0;
}
