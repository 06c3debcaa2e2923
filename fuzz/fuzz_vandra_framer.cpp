// The byte-wise framer over the tests' small frame kind ('S', length L, L
// bytes, a sum byte; see SumFrame.h), checked against a plain reference: at
// every position, take the frame that starts there if it is whole and valid,
// else move on one byte. Whatever the bytes, the framer must find exactly
// those frames (before the one still open at the end), so no broken or lying
// frame hides a good one.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "SumFrame.h"
#include "Vandra_Message_Decoder.h"

namespace {

using station_test::SumFrame;

std::vector<std::string> Reference(const std::string& in) {
  std::vector<std::string> out;
  size_t p = 0;
  while (p < in.size()) {
    if (in[p] == 'S' && p + 1 < in.size()) {
      const size_t len = static_cast<unsigned char>(in[p + 1]);
      if (p + len + 3 <= in.size()) {
        unsigned sum = 0;
        for (size_t i = p + 2; i < p + 2 + len; ++i) sum += static_cast<unsigned char>(in[i]);
        if ((sum & 0xFF) == static_cast<unsigned char>(in[p + 2 + len])) {
          out.push_back(in.substr(p, len + 3));
          p += len + 3;
          continue;
        }
      }
    }
    ++p;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  Vandra::V3::Message_Decoder<SumFrame> d;
  std::vector<std::string> got;
  for (char b : in) {
    d.add(b);
    while (d.any()) got.push_back(d.get().raw);
  }
  // The frame still open at the end may yet complete: the reference judges
  // only the bytes before it.
  if (got != Reference(in.substr(0, in.size() - d.message.raw.size()))) std::abort();
  return 0;
}
