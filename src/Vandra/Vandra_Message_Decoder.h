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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "Vandra_Logger.h"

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
  // Off for an owner that runs several framers over one stream (the GNSS
  // receive path): a broken frame's bytes after its first are then not
  // framed again here but left in `broken`, for the owner to offer to every
  // framer, this one included, and to empty.
  bool rescan = true;
  std::string broken;

 private:
  // One framing step of byte b at the next position of the open frame.
  void step(unsigned char b) {
    message.raw.push_back(static_cast<char>(b));
    state = message.decode(b);
    if (state != Decode_Complete && state != Decode_More) {
      // Offer everything after the frame's first byte again, ahead of the
      // bytes not yet framed.
      if (rescan)
        requeue(message.raw.data() + 1, message.raw.size() - 1);
      else if (message.raw.size() > 1)
        broken.append(message.raw, 1, std::string::npos);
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

// ---------------------------------------------------------------------------
// The buffered framer: cuts whole messages out of a growing receive buffer
// (HTTP requests, MQTT packets). Bytes arrive in arbitrary chunks; the framer
// appends them, asks the message class where a message starts and whether a
// whole one is there, and keeps the rest for the next pass. The framing rules
// belong to the message class; the framer supplies the buffer, its limits,
// the resynchronisation and the result codes. Each framer belongs to one
// stream and runs on the event-loop thread.

namespace Vandra {

// Base of the buffered messages: `raw` holds the message's bytes on the wire.
class Message {
 public:
  explicit Message(std::string bytes = "") : raw(std::move(bytes)) {}
  std::string raw;
};

// A message that can be written: Encode stores what _Encode builds in `raw`.
class Send_Message : public virtual Message {
 public:
  virtual ~Send_Message() = default;
  virtual std::string _Encode() = 0;
  void Encode() { raw = _Encode(); }
};

// A message that the buffered framer can cut out of a stream.
//
// _Decode(bytes) gets the buffer from the sync head on. It parses one
// message from the start of `bytes`; on success it shortens `bytes` to
// exactly that message's bytes and returns Decode_Ok; while the message is
// incomplete it returns Decode_Need_More (and may set wanted_length to the
// total it needs, so that the framer does not parse again before that many
// bytes are there); Decode_Bad_Frame when no message can start here (the
// framer steps one byte on); any other value is an error that makes the
// framer discard its buffer.
class Recv_Message : public virtual Message {
 public:
  virtual ~Recv_Message() = default;

  int32_t min_length = 1;
  int32_t max_length = 32768;
  // Set by _Decode with Decode_Need_More: the least number of bytes, counted
  // from the sync head, before another attempt can succeed (0: unknown).
  int64_t wanted_length = 0;

  // Where a message starts in `raw`, -1 when nowhere. Must not change `raw`.
  virtual int FindSyncHead() { return 0; }
  virtual int _Decode(std::string& bytes) = 0;
};

// Results of a framing pass.
enum : int32_t {
  Decode_Ok = 1,
  Decode_Exception_Unknown = -100,
  Decode_Buffer_Empty = -101,
  Decode_Idle = -102,
  Decode_Exception = -103,
  Decode_Too_Short = -200,
  Decode_No_Sync = -201,
  Decode_Need_More = -300,
  Decode_Bad_Frame = -301,  // from _Decode only: no message at this position
};

// Bytes a buffer may hold beyond the message class's maximum length.
constexpr int32_t Message_Buffer_Slack = 16384;

// Calling order of every owner: after each received chunk add(chunk), then
// while (any()) handle(get()).
template <typename T>
class Message_Decoder {
 public:
  T message;           // the last message decoded
  std::string buffer;  // received bytes not yet consumed
  int32_t result = Decode_Idle;

  // Appends a chunk, then frames unless a decoded message waits.
  void add(const std::string& data) {
    buffer += data;
    if (result == Decode_Ok) return;
    // The message at the front said how much it needs: no pass before that.
    if (result == Decode_Need_More && wanted > 0 && buffer.size() < wanted) return;
    Decode();
  }

  bool any() const { return result == Decode_Ok; }
  bool isSuccess() const { return any(); }

  // The waiting message; then the next pass runs over what is left.
  T get() {
    T out(message);
    Decode();
    return out;
  }

  void Decode() {
    result = Decode_Idle;
    result = DecodeGetResult();
  }

  int DecodeGetResult() {
    wanted = 0;
    try {
      for (;;) {
        T fresh;
        if (buffer.empty()) return Decode_Buffer_Empty;
        const std::size_t keep = static_cast<std::size_t>(fresh.max_length) + Message_Buffer_Slack;
        if (buffer.size() > keep) {
          VLOG_ERROR("Message.length() %d > %d", static_cast<int>(buffer.size()), static_cast<int>(keep));
          buffer.erase(0, buffer.size() - keep);
        }
        if (buffer.size() < static_cast<std::size_t>(fresh.min_length)) return Decode_Too_Short;

        // The class looks at the buffer in its own raw; lent, not copied.
        fresh.raw.swap(buffer);
        const int head = fresh.FindSyncHead();
        fresh.raw.swap(buffer);
        if (head < 0 || static_cast<std::size_t>(head) >= buffer.size()) {
          const std::size_t min = static_cast<std::size_t>(fresh.min_length);
          if (buffer.size() > min) buffer.erase(0, buffer.size() - min);
          return Decode_No_Sync;
        }
        buffer.erase(0, static_cast<std::size_t>(head));

        // A message is never longer than the maximum: the class sees no more.
        const std::size_t max = static_cast<std::size_t>(fresh.max_length);
        std::string work(buffer, 0, std::min(buffer.size(), max));
        const int r = fresh._Decode(work);
        if (r == Decode_Ok) {
          // Always consume at least one byte: a class that cut nothing
          // would otherwise hand out the same message for ever.
          const std::size_t used = std::max<std::size_t>(1, std::min(work.size(), buffer.size()));
          if (work.size() > used) work.resize(used);
          buffer.erase(0, used);
          fresh.raw = std::move(work);
          message = std::move(fresh);
          return Decode_Ok;
        }
        if (r == Decode_Bad_Frame || buffer.size() > max) {
          buffer.erase(0, 1);
          continue;
        }
        if (r == Decode_Need_More) {
          if (fresh.wanted_length > static_cast<int64_t>(buffer.size()))
            wanted = static_cast<std::size_t>(std::min<int64_t>(fresh.wanted_length, fresh.max_length));
          return Decode_Need_More;
        }
        VLOG_ERROR("_Decode() return unknown");
        buffer.clear();
        return r;
      }
    } catch (const std::exception& e) {
      VLOG_ERROR("Exception: DecodeTotalMessage!");
      fprintf(stderr, "%s\n", e.what());
      return Decode_Exception;
    } catch (...) {
      VLOG_ERROR("Exception: DecodeTotalMessage!");
      return Decode_Exception_Unknown;
    }
  }

 private:
  std::size_t wanted = 0;  // no pass before the buffer holds this many bytes
};

}  // namespace Vandra
