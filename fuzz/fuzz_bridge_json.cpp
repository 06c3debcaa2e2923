// Feeds arbitrary bytes to the bridge's minimal JSON parser and prints what
// it read, then reads the print back. The parser must neither crash nor
// leak, and it must refuse nesting beyond its limit without exhausting the stack.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "VandraBridge_FTPPut.h"

// Every syntax fault is written to standard error; a fuzz run makes
// millions. libFuzzer keeps its own copy for its reports.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static char closeStderr[] = "-close_fd_mask=2";
  static char** args = nullptr;
  args = static_cast<char**>(std::calloc(static_cast<size_t>(*argc) + 2, sizeof(char*)));
  std::memcpy(args, *argv, static_cast<size_t>(*argc) * sizeof(char*));
  args[(*argc)++] = closeStderr;
  *argv = args;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const json::JSON value = json::JSON::Load(text);
  const std::string printed = value.dump(1, "  ");
  if (value.dump(1, "  ") != printed) std::abort();
  json::JSON again = json::JSON::Load(printed);
  again.dump(1, "  ");
  return 0;
}
