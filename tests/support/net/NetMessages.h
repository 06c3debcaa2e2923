#pragma once
// Numbered fixed-size messages for the TCP client tests: a stream of them
// can be checked for whole messages in order, so that a message cut in two
// or sent without its beginning shows.

#include <cstdio>
#include <string>
#include <vector>

namespace net_messages {

constexpr size_t kSize = 1000;

// "<00000042>" then filler, then "\n": kSize bytes.
inline std::string Message(int number) {
  char head[16];
  snprintf(head, sizeof head, "<%08d>", number);
  std::string m(head);
  m.resize(kSize - 1, static_cast<char>('a' + number % 26));
  m += '\n';
  return m;
}

// The numbers of the messages in a stream; false when the stream is not
// a run of whole messages.
inline bool Numbers(const std::string& stream, std::vector<int>& out) {
  out.clear();
  if (stream.size() % kSize != 0) return false;
  for (size_t at = 0; at < stream.size(); at += kSize) {
    int number = -1;
    if (sscanf(stream.c_str() + at, "<%08d>", &number) != 1) return false;
    if (stream.compare(at, kSize, Message(number)) != 0) return false;
    out.push_back(number);
  }
  return true;
}

// True when the numbers run first, first+1, ... without a gap.
inline bool Consecutive(const std::vector<int>& numbers) {
  for (size_t i = 1; i < numbers.size(); ++i)
    if (numbers[i] != numbers[i - 1] + 1) return false;
  return true;
}

}  // namespace net_messages
