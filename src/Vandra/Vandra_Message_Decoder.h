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
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <type_traits>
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

// A message class may tell how many of the next bytes its open frame takes
// without deciding anything: size_t BodyRun(const char* data, size_t size)
// const, at most size. Framing then appends them at once.
template <typename T, typename = void>
struct HasBodyRun : std::false_type {};
template <typename T>
struct HasBodyRun<T, std::void_t<decltype(std::declval<const T&>().BodyRun(static_cast<const char*>(nullptr),
                                                                            std::size_t{}))>> : std::true_type {};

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

  // Forgets the open frame and every byte waiting to be framed, without a
  // word: what follows comes from another link.
  void Restart() {
    state = Decode_Nothing;
    std::string buffer = std::move(message.raw);
    buffer.clear();
    message = T();
    message.raw = std::move(buffer);
    pending.clear();
    pos = 0;
    broken.clear();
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

  // Hands the waiting message to f in place, without a copy; framing then
  // goes on with a fresh message that keeps the frame buffer. f must not
  // feed this decoder.
  template <typename F>
  void take(F&& f) {
    state = Decode_Nothing;
    f(message);
    std::string buffer = std::move(message.raw);
    buffer.clear();
    message = T();
    message.raw = std::move(buffer);
    pump();
  }

  // Bulk feeding, for an owner that frames whole received chunks; each call
  // leaves the decoder exactly as add() byte by byte would.
  //
  // True when no frame is open and no byte waits to be framed again.
  bool idle() const { return state != Decode_More && state != Decode_Complete && pos == pending.size(); }
  // What decode answers to byte b as the first of a frame. Built once from
  // the class's own decode, for classes whose first byte is judged by itself
  // alone: a value other than Decode_More means b never starts a frame.
  static int32_t FirstResult(unsigned char b) {
    static const std::array<int32_t, 256> table = [] {
      std::array<int32_t, 256> t{};
      for (int i = 0; i < 256; ++i) {
        T m;
        m.raw.push_back(static_cast<char>(i));
        t[static_cast<size_t>(i)] = m.decode(static_cast<unsigned char>(i));
      }
      return t;
    }();
    return table[b];
  }
  // Takes a run of bytes none of which starts a frame (FirstResult is not
  // Decode_More for any of them), `last` being the run's last byte; only
  // while idle().
  void skipRun(unsigned char last) {
    message.raw.clear();
    state = FirstResult(last);
  }
  // Takes the leading bytes of data[0, size) that the open frame accepts
  // without deciding anything (the class's BodyRun: the body of a frame of
  // known length, say) and returns how many; 0 when no frame is open or the
  // class has no such rule. The byte that can complete or break the frame is
  // never taken here.
  size_t addRun(const char* data, size_t size) {
    if constexpr (HasBodyRun<T>::value) {
      if (state != Decode_More || pos != pending.size()) return 0;
      size_t n = message.BodyRun(data, size);
      const size_t room = static_cast<size_t>(rawLimit) + 1;
      if (message.raw.size() + n > room) n = room > message.raw.size() ? room - message.raw.size() : 0;
      message.raw.append(data, n);
      return n;
    } else {
      (void)data;
      (void)size;
      return 0;
    }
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
//
// However many messages one chunk carries, each comes out whole: the bound
// on the buffer (the class's maximum length plus Message_Buffer_Slack) only
// ever cuts bytes at whose front no message decodes, never messages still
// to be handed out.
//
// Work is linear in the bytes received: messages are parsed in place at an
// offset of the buffer, and the bytes of messages handed out are dropped
// once per batch (when a pass finds no further whole message), not once per
// message.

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
//
// The framer reaches them through FindSyncHeadAt and DecodeAt, which work on
// the framer's buffer in place. Their defaults lend the bytes to
// FindSyncHead and _Decode through copies; a class that frames many small
// messages out of one buffer overrides them.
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

  // Where a message starts in `buffer` at or after index `from`, as an index
  // of `buffer`; -1 when nowhere. The default asks FindSyncHead with `raw`
  // holding the bytes from `from` on.
  virtual int64_t FindSyncHeadAt(const std::string& buffer, std::size_t from) {
    raw.assign(buffer, from, std::string::npos);
    const int head = FindSyncHead();
    raw.clear();
    return head < 0 ? -1 : static_cast<int64_t>(from) + head;
  }
  // Parses one message from the `length` bytes of `buffer` at index `at`,
  // with _Decode's results; on Decode_Ok `raw` holds exactly the message's
  // bytes. The default copies the bytes and calls _Decode.
  virtual int DecodeAt(const std::string& buffer, std::size_t at, std::size_t length) {
    // One copy space per thread: a framer resynchronising through a long
    // buffer tries every position, and an allocation for each would cost
    // far more than the copy.
    thread_local std::string work;
    work.assign(buffer, at, length);
    const int r = _Decode(work);
    if (r == Decode_Ok) raw.swap(work);
    if (work.capacity() > std::size_t{1} << 16) std::string().swap(work);
    return r;
  }
};

// Bytes a buffer may hold beyond the message class's maximum length.
constexpr int32_t Message_Buffer_Slack = 16384;

// Calling order of every owner: after each received chunk add(chunk), then
// while (any()) handle(get()).
template <typename T>
class Message_Decoder {
 public:
  T message;           // the last message decoded
  // Received bytes. While a decoded message waits, the bytes of the messages
  // handed out before it may still stand at its front (Pending() counts the
  // rest); after a pass that found no message, it holds only the rest.
  std::string buffer;
  int32_t result = Decode_Idle;

  // Appends a chunk, then frames unless a decoded message waits.
  void add(const std::string& data) {
    buffer += data;
    if (result == Decode_Ok) return;
    // The message at the front said how much it needs: no pass before that.
    if (result == Decode_Need_More && wanted > 0 && Pending() < wanted) return;
    Decode();
  }

  bool any() const { return result == Decode_Ok; }
  bool isSuccess() const { return any(); }

  // The waiting message; then the next pass runs over what is left.
  T get() {
    T out(std::move(message));
    Decode();
    return out;
  }

  void Decode() {
    result = Decode_Idle;
    partial_valid = false;
    result = DecodeGetResult();
  }

  // Received bytes not yet handed out in a message.
  std::size_t Pending() const { return buffer.size() - start; }

  // The message whose beginning has been read while the rest is awaited (a
  // pass ended in Decode_Need_More with a known length), or null. Its bytes
  // stand at the front of `buffer`. Valid until the next pass.
  const T* Partial() const { return result == Decode_Need_More && partial_valid ? &partial : nullptr; }

  // Forgets everything received.
  void Clear() {
    buffer.clear();
    start = 0;
    wanted = 0;
    partial_valid = false;
    result = Decode_Buffer_Empty;
  }

  int DecodeGetResult() {
    wanted = 0;
    try {
      for (;;) {
        T fresh;
        if (Pending() == 0) return Rest(Decode_Buffer_Empty);
        if (Pending() < static_cast<std::size_t>(fresh.min_length)) return Rest(Decode_Too_Short);

        const int64_t head = SyncHead(fresh);
        if (head < 0 || static_cast<std::size_t>(head) >= buffer.size()) {
          const std::size_t min = static_cast<std::size_t>(fresh.min_length);
          if (Pending() > min) start = buffer.size() - min;
          return Rest(Decode_No_Sync);
        }
        start = static_cast<std::size_t>(head);

        // A message is never longer than the maximum: the class sees no more.
        const std::size_t max = static_cast<std::size_t>(fresh.max_length);
        const int r = fresh.DecodeAt(buffer, start, std::min(Pending(), max));
        if (r == Decode_Ok) {
          // Always consume at least one byte: a class that cut nothing
          // would otherwise hand out the same message for ever.
          const std::size_t used = std::max<std::size_t>(1, std::min(fresh.raw.size(), Pending()));
          if (fresh.raw.size() != used) fresh.raw.assign(buffer, start, used);
          start += used;
          message = std::move(fresh);
          if (start == buffer.size()) Rest(Decode_Ok);
          return Decode_Ok;
        }
        // No whole message at the front. Only now may the buffer's bound cut
        // it: one read may carry many messages, and they all decode above
        // however long the buffer is.
        const std::size_t keep = max + Message_Buffer_Slack;
        if (Pending() > keep) {
          VLOG_ERROR("Message.length() %d > %d", static_cast<int>(Pending()), static_cast<int>(keep));
          start = buffer.size() - keep;
          continue;
        }
        if (r == Decode_Bad_Frame || Pending() > max) {
          ++start;
          continue;
        }
        if (r == Decode_Need_More) {
          if (fresh.wanted_length > static_cast<int64_t>(Pending()))
            wanted = static_cast<std::size_t>(std::min<int64_t>(fresh.wanted_length, fresh.max_length));
          if (fresh.wanted_length > 0) {
            partial = std::move(fresh);
            partial_valid = true;
          }
          return Rest(Decode_Need_More);
        }
        VLOG_ERROR("_Decode() return unknown");
        buffer.clear();
        start = 0;
        return r;
      }
    } catch (const std::exception& e) {
      VLOG_ERROR("Exception: DecodeTotalMessage!");
      fprintf(stderr, "%s\n", e.what());
      return Rest(Decode_Exception);
    } catch (...) {
      VLOG_ERROR("Exception: DecodeTotalMessage!");
      return Rest(Decode_Exception_Unknown);
    }
  }

 private:
  // A class that keeps the default sync head starts its messages where the
  // buffer's pending bytes start: nothing to search.
  static constexpr bool kSyncAtStart =
      std::is_same<decltype(&T::FindSyncHead), int (Recv_Message::*)()>::value &&
      std::is_same<decltype(&T::FindSyncHeadAt), int64_t (Recv_Message::*)(const std::string&, std::size_t)>::value;

  int64_t SyncHead(T& fresh) {
    if constexpr (kSyncAtStart) {
      (void)fresh;
      return static_cast<int64_t>(start);
    } else {
      return fresh.FindSyncHeadAt(buffer, start);
    }
  }

  // The end of a batch: the bytes handed out leave the buffer, in one step.
  int Rest(int pass_result) {
    if (start > 0) {
      buffer.erase(0, start);
      start = 0;
    }
    return pass_result;
  }

  std::size_t start = 0;   // index of the first byte not handed out
  std::size_t wanted = 0;  // no pass before Pending() holds this many bytes
  T partial;               // see Partial()
  bool partial_valid = false;
};

}  // namespace Vandra
