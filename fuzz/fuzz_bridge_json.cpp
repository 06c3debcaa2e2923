// Feeds arbitrary bytes to the bridge's minimal JSON parser and prints what
// it read, then reads the print back. The parser must neither crash nor
// leak, and it refuses nesting beyond its limit before the stack runs out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzQuietStderr.h"
#include "VandraBridge_FTPPut.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const json::JSON value = json::JSON::Load(text);
  const std::string printed = value.dump(1, "  ");
  if (value.dump(1, "  ") != printed) std::abort();
  json::JSON again = json::JSON::Load(printed);
  again.dump(1, "  ");
  return 0;
}
