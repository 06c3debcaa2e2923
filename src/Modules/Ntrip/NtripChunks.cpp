// HTTP chunked transfer coding of NTRIP 2.0 streams.
#include "NtripChunks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Vandra_Backoff.h"

namespace Vandra_Module {

namespace {

// How much of the bytes at fault a log line shows.
constexpr std::size_t kFaultShown = 64;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Works as a state machine whose position lives in the members, so a chunk, its size line or its
// line end may be split between calls at any byte. "3\r\nab" appends "ab" and leaves left_ at 1; a
// following "c\r\n0\r\n" appends "c" and returns true.
bool HttpChunkReader::Read(const char* data, std::size_t size, std::string& out) {
  bool last = false;
  std::size_t i = 0;
  while (i < size) {
    switch (state_) {
      case kData: {
        // The minimum is taken in 64 bits, because a declared size may exceed size_t; the result
        // is at most size - i, so the cast loses nothing.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, size - i));
        out.append(data + i, n);
        i += n;
        left_ -= n;
        if (left_ == 0) {
          state_ = kDataEnd;
          data_cr_ = false;
        }
        break;
      }
      case kDataEnd: {
        const char c = data[i++];
        // One CR may precede the LF and a bare LF passes too; a second CR breaks the stream.
        if (c == '\r' && !data_cr_) {
          data_cr_ = true;
        } else if (c == '\n') {
          state_ = kSizeLine;
        } else {
          Break("no line end after a chunk's data", std::string(data_cr_ ? "\r" : "") + c);
        }
        break;
      }
      case kSizeLine: {
        const void* lf = std::memchr(data + i, '\n', size - i);
        const std::size_t end = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : size;
        // The line with its LF (still to come, or here) must fit.
        if (line_.size() + (end - i) + 1 > kSizeLineMax) {
          Break("chunk size line longer than " + std::to_string(kSizeLineMax) + " bytes",
                line_ + std::string(data + i, std::min(end - i, kSizeLineMax - line_.size())));
          break;
        }
        line_.append(data + i, end - i);
        i = end;
        // Without an LF the part read waits in line_ for the next call.
        if (lf == nullptr) break;
        ++i;
        SizeLine(last);
        break;
      }
      case kEnded:
      case kBroken:
        return last;
    }
  }
  return last;
}

// For "1A;x\r" the CR is left out, the digits give 1 * 16 + 10 = 26, and the rest is only checked
// for control bytes.
void HttpChunkReader::SizeLine(bool& last) {
  std::size_t n = line_.size();
  if (n > 0 && line_[n - 1] == '\r') --n;
  std::uint64_t value = 0;
  std::size_t p = 0;
  for (int digit; p < n && (digit = HexDigit(line_[p])) >= 0; ++p) {
    // The shift would push out the top four bits, so they must still be zero; leading zeros do no
    // harm.
    if (value > (UINT64_MAX >> 4)) {
      Break("chunk size beyond 64 bits", line_.substr(0, n));
      return;
    }
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  bool valid = p > 0;
  while (valid && p < n && Blank(line_[p])) ++p;
  // Extensions: skipped, but no control byte (a bare CR among them).
  if (valid && p < n) valid = line_[p] == ';';
  for (; valid && p < n; ++p) {
    const unsigned char c = static_cast<unsigned char>(line_[p]);
    valid = (c >= 0x20 && c != 0x7f) || c == '\t';
  }
  if (!valid) {
    Break("chunk size line not valid", line_.substr(0, n));
    return;
  }
  line_.clear();
  // Any run of zeros counts as the last chunk, "000" as well as "0".
  if (value == 0) {
    state_ = kEnded;
    last = true;
    return;
  }
  left_ = value;
  state_ = kData;
}

void HttpChunkReader::Break(const std::string& why, const std::string& bytes) {
  state_ = kBroken;
  fault_ = why + ": \"" + Vandra::FailureRun::Answer(bytes, kFaultShown) + "\"";
  line_.clear();
  line_.shrink_to_fit();
}

void AppendHttpChunk(const char* data, std::size_t size, std::string& out) {
  if (size == 0) return;
  // Sixteen hex digits, CR LF and the terminating null take 19 bytes; a size of 26 is written as
  // "1a".
  char head[24];
  const int n = std::snprintf(head, sizeof head, "%zx\r\n", size);
  out.append(head, static_cast<std::size_t>(n));
  out.append(data, size);
  out += "\r\n";
}

}  // namespace Vandra_Module
