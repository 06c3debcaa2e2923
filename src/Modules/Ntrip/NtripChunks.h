#pragma once
// HTTP chunked transfer coding as NTRIP 2.0 carries a stream: the reader
// that takes the chunks of a source's body apart (the caster) and of a
// caster's answer (the NTRIP client), and the framing of one chunk (the
// uploads, the caster's NTRIP 2.0 clients). One reader per stream, owned
// with it; no lock. The data of a chunk is copied in one piece: no work per
// byte but on the size lines.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Vandra_Module {

class HttpChunkReader {
 public:
  // The longest chunk-size line taken, extensions and line end included.
  static constexpr std::size_t kSizeLineMax = 256;

  // Appends the data that `size` more bytes of the coded stream carry to
  // `out`. True when the last chunk (size 0) came in these bytes.
  //
  // The coding is read strictly, since whatever the reader lets through
  // reaches a peer as data: a size line is hex digits (at most what 64 bits
  // hold), maybe blanks and extensions after ';' (skipped), then CR LF or
  // LF, within kSizeLineMax bytes; a chunk's data is followed by its line
  // end. Anything else breaks the stream (broken(), fault()). The last
  // chunk ends it (ended()): its trailers, and whatever comes after, are
  // not data. Once the stream has ended or broken, Read appends nothing.
  bool Read(const char* data, std::size_t size, std::string& out);

  bool ended() const { return state_ == kEnded; }
  bool broken() const { return state_ == kBroken; }
  // What broke the stream, with the bytes at fault escaped for a log line
  // ("" while it has not).
  const std::string& fault() const { return fault_; }

 private:
  enum State { kSizeLine, kData, kDataEnd, kEnded, kBroken };

  // Takes the size line in line_ (its LF already read).
  void SizeLine(bool& last);
  void Break(const std::string& why, const std::string& bytes);

  State state_ = kSizeLine;
  std::string line_;         // the size line being read, without its LF
  std::uint64_t left_ = 0;   // data bytes left in the current chunk
  bool data_cr_ = false;     // the CR of the line end after data has come
  std::string fault_;
};

// Appends `size` bytes as one chunk: the size in hex, CR LF, the bytes, CR
// LF. Nothing for no bytes (an empty chunk would end the stream).
void AppendHttpChunk(const char* data, std::size_t size, std::string& out);

}  // namespace Vandra_Module
