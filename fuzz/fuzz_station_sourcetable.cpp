// Arbitrary bytes as a caster's answer. The first byte picks the road: 'C'
// runs the chunk decoder, anything else the source-table lines. The second
// byte picks the size of the pieces the input is handed over in.
//
// Lines: every line is cut and all 33 of its fields are read, each inside
// the line; the whole answer, saved as the fetch saves it, becomes a list of
// at most 200 names of at most 63 characters each, all of them terminated.
// Chunks: decoding in pieces gives the same bytes as decoding in one go, or
// both find the same fault, and never more bytes than were fed.
// The monitor record is a process-local copy.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "Vandra_Sysroot.h"
#include "ntrip_sourcetable.h"
#include "sharememory.h"

namespace {

CorsMonitorPara monitor;
std::string root;

void Setup() {
  shared_monitor = &monitor;
  char folder[] = "/tmp/fuzz-sourcetable-XXXXXX";
  CHECK(mkdtemp(folder) != nullptr);
  root = folder;
  Vandra::Sysroot() = root;
  CHECK(std::system(("mkdir -p '" + root + "/brimlab/test'").c_str()) == 0);
  std::atexit([] { std::system(("rm -rf '" + root + "'").c_str()); });
  // The library prints every name: keep the run quiet.
  CHECK(freopen("/dev/null", "w", stdout) != nullptr);
}

void Lines(const std::string& input) {
  size_t from = 0;
  while (from < input.size()) {
    size_t end = input.find('\n', from);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(from, end - from);
    from = end + 1;
    std::vector<char> text(line.begin(), line.end());
    text.push_back('\0');
    const size_t length = std::strlen(text.data());
    unsigned char positions[32];
    CHECK(CreatSourceTableSemicolonsIndex(text.data(), positions) == static_cast<int>(length));
    for (int n = 0; n <= 33; ++n) {
      const char* field = SourceTableListExtract(text.data(), positions, n);
      const bool inside = field >= text.data() && field <= text.data() + length;
      CHECK(inside || *field == '\0');
    }
  }
  FILE* file = std::fopen((root + NtripSourceTable_File).c_str(), "w");
  CHECK(file != nullptr);
  std::fwrite(input.data(), 1, input.size(), file);
  std::fclose(file);
  CHECK(GetNtripSourceTableList() == 0);
  for (const auto& entry : monitor.SourceTable) CHECK(memchr(entry, '\0', SourceTable_LineWidth) != nullptr);
}

void Chunks(const std::string& input, size_t piece) {
  std::string whole = input;
  NtripChunkDecoder one;
  const int n = one.Decode(&whole[0], static_cast<int>(whole.size()));
  CHECK(n <= static_cast<int>(input.size()));

  NtripChunkDecoder pieces;
  std::string out;
  bool broken = false;
  for (size_t at = 0; at < input.size() && !broken; at += piece) {
    std::string block = input.substr(at, piece);
    const int m = pieces.Decode(&block[0], static_cast<int>(block.size()));
    if (m < 0) {
      broken = true;
      break;
    }
    CHECK(m <= static_cast<int>(block.size()));
    out.append(block.data(), static_cast<size_t>(m));
  }
  CHECK(broken == (n < 0));
  if (n >= 0) CHECK(out == whole.substr(0, static_cast<size_t>(n)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (Setup(), true);
  (void)ready;
  if (size < 2) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 2, size - 2);
  const size_t piece = 1 + data[1] % 64;
  if (data[0] == 'C')
    Chunks(input, piece);
  else
    Lines(input);
  return 0;
}
