#pragma once
// A cursor over a byte buffer that reads (BinaryDecoder) or writes
// (BinaryEncoder) fixed-width fields in a chosen byte order. The binary-log
// decoders read little-endian fields out of a received frame with it; the
// MQTT codec reads and writes big-endian lengths. A coder owns its buffer and
// is used by one thread at a time.
//
// Every access stays inside the buffer. A read that does not fit copies the
// bytes that exist, gives zero for the rest, leaves the cursor at the end of
// the buffer and sets `overrun`, which stays set: a caller decodes a whole
// record and then checks `overrun` once. A write never leaves a gap: one that
// would start past the end starts at the end.

#include <cstdint>
#include <string>

namespace Vandra {

// Byte order of a field in the buffer.
enum Endian : int32_t {
  BigEndian = 1,     // most significant byte first (reversed against this host)
  LittleEndian = 2,  // least significant byte first (as this host stores it)
};

class BinaryCoder {
 public:
  BinaryCoder(const std::string& bytes, Endian order);

  // Reverses `length` bytes of the buffer starting at `position`, in place;
  // a range that is not wholly inside the buffer is left alone.
  void reverse_byte(int position, int length);

  Endian endian;
  std::string buffer;
  int cursor = 0;
  // Set by the first access that did not fit the buffer; never cleared.
  bool overrun = false;

 protected:
  // Moves the cursor to `position` when it is 0 or more (-1: stay).
  void seek(int position);
};

class BinaryDecoder : public BinaryCoder {
 public:
  BinaryDecoder(const std::string& bytes, Endian order);

  // Copies `length` bytes at `position` (or the cursor) into `destination`,
  // reversed for BigEndian. Returns false (and sets `overrun`) when the
  // bytes were not all inside the buffer; the missing ones are then zero.
  bool Decode(int position, int length, void* destination, Endian order);

  int32_t Decode_Int(int position = -1);
  uint32_t Decode_UnsignedInt(int position = -1);
  int Decode_Word(int position = -1);
  int Decode_Char(int position = -1);
  int Decode_UnsignedChar(int position = -1);
  float Decode_Float(int position = -1);
  double Decode_Double(int position = -1);
  // `length` bytes at the cursor, zero bytes included, never reversed; the
  // second argument is not used. Past the end only the bytes that exist.
  std::string Decode_String(int length, int unused = -1);
  // Moves the cursor on by `count` without reading; it stops at the end.
  void Decode_Skip(int count);

 private:
  template <typename V>
  V typed(int position) {
    V value{};
    Decode(position, static_cast<int>(sizeof(V)), &value, endian);
    return value;
  }
};

class BinaryEncoder : public BinaryCoder {
 public:
  explicit BinaryEncoder(Endian order);

  // Writes `length` bytes of `source` at `position` (or the cursor),
  // overwriting what is there and appending the rest, then reverses them for
  // BigEndian. The cursor ends just after them.
  void Encode(int position, int length, const void* source, Endian order);

  void Encode_Char(char c);
  // The low 16 bits of `value`, in the encoder's own byte order.
  void Encode_Word(int value);
  void Encode_String(const std::string& text);
};

}  // namespace Vandra
