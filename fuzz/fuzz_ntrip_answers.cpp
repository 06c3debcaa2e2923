// Arbitrary bytes as what a caster or a source sends the station. The first
// byte picks the road, the second the size of the pieces the rest is handed
// over in.
//
// Chunks ('C'): reading the stream in pieces gives the same data, the same
// end or break and the same fault as reading it in one go, and never more
// bytes than were fed; once the stream ended or broke, nothing more is
// data; data framed as chunks reads back as it was.
// Answers (anything else): the status line stays inside the answer and
// holds no line end; a login is one of the three forms and never two; the
// head's end and any header's value lie inside the text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "NtripChunks.h"
#include "NtripRequestText.h"

using namespace Vandra_Module;

namespace {

void Chunks(const std::string& coded, std::size_t piece) {
  HttpChunkReader whole, cut;
  std::string once, pieces;
  const bool ended = whole.Read(coded.data(), coded.size(), once);
  bool endedInPieces = false;
  for (std::size_t at = 0; at < coded.size(); at += piece)
    endedInPieces |= cut.Read(coded.data() + at, std::min(piece, coded.size() - at), pieces);
  CHECK(once == pieces);
  CHECK(ended == endedInPieces);
  CHECK(whole.ended() == cut.ended() && whole.broken() == cut.broken() && whole.fault() == cut.fault());
  CHECK(whole.ended() == ended);
  CHECK(whole.broken() == !whole.fault().empty());
  CHECK(once.size() <= coded.size());
  if (whole.ended() || whole.broken()) {
    std::string after;
    CHECK(!whole.Read(coded.data(), coded.size(), after));
    CHECK(after.empty());
  }

  // What the caster frames for its NTRIP 2.0 clients reads back unchanged.
  std::string framed;
  for (std::size_t at = 0; at < coded.size(); at += piece)
    AppendHttpChunk(coded.data() + at, std::min(piece, coded.size() - at), framed);
  HttpChunkReader back;
  std::string data;
  CHECK(!back.Read(framed.data(), framed.size(), data));
  CHECK(data == coded);
  CHECK(!back.ended() && !back.broken());
}

void Answer(const std::string& answer) {
  const NtripStatusLine status = NtripStatus(answer);
  CHECK(status.next <= answer.size());
  CHECK(status.text.size() <= answer.size());
  CHECK(status.text.find('\n') == std::string::npos);
  if (status.ended) CHECK(answer.compare(0, status.text.size(), status.text) == 0);
  CHECK(status.Icy200() + status.Http200() + status.BareOk() <= 1);

  const std::size_t end = NtripHeadEnd(answer);
  if (end != std::string::npos) {
    CHECK(end <= answer.size());
    const std::string head = answer.substr(0, end);
    for (const char* name : {"Content-Type", "Transfer-Encoding", "Ntrip-Version", "Authorization"})
      CHECK(NtripHeaderValue(head, name).size() <= head.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t piece = 1 + data[1] % 64;
  if (data[0] == 'C')
    Chunks(rest, piece);
  else
    Answer(rest);
  return 0;
}
