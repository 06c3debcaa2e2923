#pragma once
// HTTP chunked transfer coding as NTRIP 2.0 carries a stream: the reader
// that takes the chunks of a source's body apart (the caster) and of a
// caster's answer (the NTRIP client), and the framing of one chunk (the
// uploads, the caster's NTRIP 2.0 clients). One reader per stream, owned
// with it; no lock. The data of a chunk is copied in one piece: no work per
// byte but on the size lines.

#include <cstddef>
#include <string>

namespace Vandra_Module {

class HttpChunkReader {
 public:
  // Appends the data that `size` more bytes of the coded stream carry to
  // `out`. Size lines are read leniently: extensions after ';' are skipped,
  // and a line without hex digits (the empty line after trailers, noise
  // between chunks) is passed over. True when a last chunk (size 0) came
  // in these bytes; the reader then waits for a next chunk as before.
  bool Read(const char* data, std::size_t size, std::string& out);

 private:
  std::string line_;         // a size line being read (at most 64 bytes kept)
  std::size_t left_ = 0;     // data bytes left in the current chunk
  int state_ = 0;            // 0 size line, 1 data, 2 the line end after data
};

// Appends `size` bytes as one chunk: the size in hex, CR LF, the bytes, CR
// LF. Nothing for no bytes (an empty chunk would end the stream).
void AppendHttpChunk(const char* data, std::size_t size, std::string& out);

}  // namespace Vandra_Module
