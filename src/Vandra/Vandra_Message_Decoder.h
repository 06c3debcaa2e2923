#pragma once
// The byte-wise message framer: cuts frames out of a byte stream one byte at
// a time. The framing rules belong to the message class T; the decoder keeps
// the frame in progress inside its message, asks it after every byte whether
// the frame is complete (1), still open (2) or broken (any other value), and
// hands completed frames out with get(). The GNSS module owns one decoder per
// frame kind and feeds it on the event-loop thread; a decoder is never shared
// between threads.
//
// A broken frame costs only its first byte: the bytes after it, the one that
// broke it included, are offered again from position 1, so a frame whose
// length field lied never takes the good frames it swallowed with it. Such
// bytes wait in `pending` while a completed message waits for get(); after
// the caller's loop `add(b); while (any()) get();` nothing is left pending.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace Vandra {
namespace V3 {

// Base of every byte-wise framed message. `raw` holds the frame received so
// far (the whole frame once it is complete). decode() is called with the byte
// that was just appended to `raw`, so raw.size() is that byte's position.
class Message {
 public:
  std::string raw;
  virtual int decode(unsigned char b) = 0;

 protected:
  Message() = default;
  Message(const Message&) = default;
  Message& operator=(const Message&) = default;
  ~Message() = default;
};

// Results shared by the framers and the message classes.
enum : int32_t {
  Decode_Complete = 1,      // the byte completed a verified frame
  Decode_More = 2,          // the frame is open, the byte was accepted
  Decode_Nothing = -103,    // no message waits (initial, after get)
  Decode_NoStart = -201,    // the byte cannot start or continue this frame's fixed head
  Decode_BadFrame = -301,   // malformed frame
  Decode_BadChecksum = -302 // wrong CRC or checksum
};

// A decoder keeps at most this many bytes plus one of a frame: longer frames
// never complete, and message classes with a length field may refuse a
// length that could not fit.
constexpr int32_t Message_Raw_Limit = 16384;

template <typename T>
class Message_Decoder {
 public:
  Message_Decoder() { pending.reserve(64); }

  // Feeds one received byte.
  void add(char b) {
    if (state == Decode_Complete) {
      // The completed frame was not taken: it is dropped.
      message.raw.clear();
      state = Decode_Nothing;
    }
    if (pos == pending.size()) {
      step(static_cast<unsigned char>(b));
    } else {
      pending.push_back(b);
    }
    pump();
  }

  // True when a completed message waits for get().
  bool any() const { return state == Decode_Complete; }
  bool isSuccess() const { return any(); }

  // A copy of the waiting message; framing then goes on with a fresh one.
  T get() {
    T out(message);
    state = Decode_Nothing;
    message = T();
    message.raw.reserve(128);
    pump();
    return out;
  }

  int32_t rawLimit = Message_Raw_Limit;
  T message;
  int32_t state = Decode_Nothing;

 private:
  // One framing step of byte b at the next position of the open frame.
  void step(unsigned char b) {
    message.raw.push_back(static_cast<char>(b));
    state = message.decode(b);
    if (state != Decode_Complete && state != Decode_More) {
      // Offer everything after the frame's first byte again, ahead of the
      // bytes not yet framed.
      requeue(message.raw.data() + 1, message.raw.size() - 1);
      message.raw.clear();
    } else if (message.raw.size() > static_cast<size_t>(rawLimit) + 1) {
      // Too long to ever complete. Its bytes are not rescanned: a stream of
      // start bytes would otherwise be framed again and again.
      message.raw.clear();
      if (state == Decode_Complete) state = Decode_BadFrame;
    }
  }

  // Frames the pending bytes until they run out or a message completes.
  void pump() {
    while (pos < pending.size() && state != Decode_Complete) {
      step(static_cast<unsigned char>(pending[pos++]));
    }
    if (pos == pending.size()) {
      pending.clear();
      pos = 0;
    }
  }

  void requeue(const char* bytes, size_t count) {
    if (count == 0) return;
    if (count <= pos) {
      pos -= count;
      std::memcpy(&pending[pos], bytes, count);
    } else {
      pending.erase(0, pos);
      pos = 0;
      pending.insert(0, bytes, count);
    }
  }

  std::string pending;  // bytes still to be framed, from `pos` on
  size_t pos = 0;
};

}  // namespace V3
}  // namespace Vandra
