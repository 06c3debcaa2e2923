// Random modem output through the AT channel's reader loop (line cutter,
// two-line reports, classifier) with a command of the kind the input's
// first byte chooses pending, cut into reads by its second byte. Every line
// the channel hands out is tokenized from a heap copy of exactly its size.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "AtChannel.h"
#include "AtChannelSeams.h"
#include "AtTok.h"
#include "FuzzCheck.h"

namespace {

void Tokenize(const char* text) {
  const std::size_t length = std::strlen(text);
  CHECK(length <= 8192);
  std::unique_ptr<char[]> copy(new char[length + 1]);
  std::memcpy(copy.get(), text, length + 1);
  char* cursor = copy.get();
  int n = 0;
  at_tok_charcounter(cursor, ",", &n);
  if (at_tok_start(&cursor) < 0) return;
  for (int i = 0; i < 64 && at_tok_hasmore(&cursor); ++i) {
    char* field = nullptr;
    switch (i % 4) {
      case 0:
        at_tok_nextint(&cursor, &n);
        break;
      case 1:
        at_tok_nexthexint(&cursor, &n);
        break;
      case 2:
        at_tok_nextstr(&cursor, &field);
        break;
      default:
        at_tok_nextbool(&cursor, nullptr);
        break;
    }
  }
  char* rest = nullptr;
  std::free(at_tok_getElementValue(text, "\"", "\"", &rest));
}

void Handler(const char* line, const char* second) {
  // A line never holds its line end; only the bare prompt has no line end at all.
  CHECK(std::strpbrk(line, "\r\n") == nullptr);
  Tokenize(line);
  if (second != nullptr) {
    CHECK(std::strpbrk(second, "\r\n") == nullptr);
    Tokenize(second);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    AtSeams seams;
    seams.sleepMs = [](std::int64_t) {};
    at_set_seams(seams);
    return std::freopen("/dev/null", "w", stdout) != nullptr;  // the channel logs every line
  }();
  (void)ready;
  if (size < 2) return 0;
  const int kind = data[0] % 5;  // 4: a kind the channel does not know
  const unsigned cut = data[1];
  static const char kPrefixes[][8] = {"+CSQ:", "", "+C", "OK"};
  const bool sms = (data[0] & 0x40) != 0, raw = (data[0] & 0x80) != 0;
  at_feed_begin(kind, kPrefixes[(data[0] >> 3) % 4], sms ? "0011" : nullptr, raw ? "xyz" : nullptr, raw ? 3 : 0);

  const std::uint8_t* next = data + 2;
  const std::uint8_t* const end = data + size;
  unsigned step = 0;
  at_feed(
      [&](char* buffer, std::size_t room) -> ssize_t {
        CHECK(room > 0 && room <= 8192);
        if (next == end) return 0;
        std::size_t chunk = 1 + (cut * 131u + step++ * 17u) % 4099u;
        if (chunk > room) chunk = room;
        if (chunk > static_cast<std::size_t>(end - next)) chunk = static_cast<std::size_t>(end - next);
        std::memcpy(buffer, next, chunk);
        next += chunk;
        return static_cast<ssize_t>(chunk);
      },
      Handler);

  AtReply* reply = at_feed_end();
  if (reply != nullptr) {
    for (const AtReplyLine* line = reply->lines; line != nullptr; line = line->next) Tokenize(line->text);
    if (reply->final_line != nullptr) Tokenize(reply->final_line);
  }
  at_response_free(reply);
  return 0;
}
