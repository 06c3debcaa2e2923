// Feeds arbitrary bytes to the JSON parser, prints what it read in both text
// forms and reads the pretty form back. The parser must neither crash, throw,
// leak nor read outside the text, whatever the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzQuietStderr.h"
#include "Vandra_JSON.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Vandra::JSON value = Vandra::JSON::Parse(text);

  const std::string pretty = value.dump(1, "  ", "\n");
  const std::string minified = value.dumpMinify();
  Vandra::JSON again = Vandra::JSON::Parse(pretty);

  // A value is never ordered before itself, and printing is deterministic.
  if (value < value || again < again) std::abort();
  if (value.dump(1, "  ", "\n") != pretty || value.dumpMinify() != minified) std::abort();
  return 0;
}
