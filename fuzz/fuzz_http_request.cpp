// The HTTP request parser under the buffered framer. The first bytes choose
// how the rest is cut into chunks. Whatever the bytes, a connection must see
// the same requests, and the same first refusal, however they arrive; every
// request handed out must parse back alone to itself, with a body of its
// announced length.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Vandra_AsyncStream_HTTP.h"

namespace {

using Decoder = Vandra::Message_Decoder<Vandra::HTTP_Request_Message>;

std::string Describe(const Vandra::HTTP_Request_Message& r) {
  return r.method + "\n" + r.URL + "\n" + std::to_string(r.ContentLength) + "\n" + r.body + "\n" + r.raw;
}

void CheckAlone(const Vandra::HTTP_Request_Message& r) {
  if (static_cast<int32_t>(r.body.size()) != r.ContentLength) abort();
  Decoder alone;
  alone.add(r.raw);
  if (!alone.any()) abort();
  if (Describe(alone.get()) != Describe(r) || !alone.buffer.empty()) abort();
}

// Requests in order, then the first refusal or the state left at the end.
std::vector<std::string> Run(const std::string& data, uint32_t seed, bool chunked) {
  Decoder d;
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < data.size()) {
    std::size_t n = data.size() - at;
    if (chunked) {
      seed = seed * 1103515245u + 12345u;
      n = std::min<std::size_t>(n, 1 + (seed >> 16) % ((seed & 1) ? 16 : 4096));
    }
    d.add(data.substr(at, n));
    at += n;
    while (d.any()) {
      Vandra::HTTP_Request_Message r = d.get();
      CheckAlone(r);
      out.push_back(Describe(r));
    }
    if (d.buffer.size() > static_cast<std::size_t>(Vandra::HTTP_Request_Max) + Vandra::Message_Buffer_Slack) abort();
    // The server answers a refusal and reads no further.
    if (Vandra::HTTP_isDecodeError(d.result)) {
      out.push_back("refused " + std::to_string(d.result));
      return out;
    }
  }
  out.push_back("end " + std::to_string(d.result == Vandra::Decode_Need_More ? 1 : 0));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t seed = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
  const std::string bytes(reinterpret_cast<const char*>(data) + 4, size - 4);
  if (Run(bytes, seed, false) != Run(bytes, seed, true)) abort();
  return 0;
}
