// HTTP chunked transfer coding of NTRIP 2.0 streams.
#include "NtripChunks.h"

#include <algorithm>
#include <cstdio>

namespace Vandra_Module {

bool HttpChunkReader::Read(const char* data, std::size_t size, std::string& out) {
  bool last = false;
  std::size_t i = 0;
  while (i < size) {
    if (state_ == 1) {
      const std::size_t n = std::min(left_, size - i);
      out.append(data + i, n);
      i += n;
      left_ -= n;
      if (left_ == 0) state_ = 2;
      continue;
    }
    const char c = data[i++];
    if (state_ == 2) {
      if (c == '\n') state_ = 0;
      continue;
    }
    // The size line: hex digits, maybe extensions after ';', then CR LF.
    if (c != '\n') {
      if (line_.size() < 64) line_.push_back(c);
      continue;
    }
    std::size_t chunk = 0;
    bool digits = false;
    for (char h : line_) {
      int v = -1;
      if (h >= '0' && h <= '9') v = h - '0';
      if (h >= 'a' && h <= 'f') v = h - 'a' + 10;
      if (h >= 'A' && h <= 'F') v = h - 'A' + 10;
      if (v < 0 || chunk > (static_cast<std::size_t>(1) << 40)) break;
      chunk = chunk * 16 + static_cast<std::size_t>(v);
      digits = true;
    }
    line_.clear();
    if (!digits) continue;
    if (chunk == 0) {
      last = true;
      continue;
    }
    left_ = chunk;
    state_ = 1;
  }
  return last;
}

void AppendHttpChunk(const char* data, std::size_t size, std::string& out) {
  if (size == 0) return;
  char head[24];
  const int n = std::snprintf(head, sizeof head, "%zx\r\n", size);
  out.append(head, static_cast<std::size_t>(n));
  out.append(data, size);
  out += "\r\n";
}

}  // namespace Vandra_Module
