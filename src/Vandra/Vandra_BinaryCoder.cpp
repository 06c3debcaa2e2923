/*
 * Reads and writes fixed-width fields at a cursor over an owned byte buffer. The typed reads go
 * through Decode and the writes through Encode; both move the cursor past the field, so a record
 * is handled by calls in field order. Big-endian fields are reversed on the way, which gives the
 * right value on a little-endian host. A read beyond the end sets overrun and parks the cursor at
 * the end.
 */
#include "Vandra_BinaryCoder.h"

#include <algorithm>
#include <cstring>

namespace Vandra {

BinaryCoder::BinaryCoder(const std::string& bytes, Endian order) : endian(order), buffer(bytes) {}

void BinaryCoder::reverse_byte(int position, int length) {
  if (position < 0 || length <= 0) return;
  if (static_cast<size_t>(position) + static_cast<size_t>(length) > buffer.size()) return;
  std::reverse(buffer.begin() + position, buffer.begin() + position + length);
}

void BinaryCoder::seek(int position) {
  if (position >= 0) cursor = position;
}

BinaryDecoder::BinaryDecoder(const std::string& bytes, Endian order) : BinaryCoder(bytes, order) {}

// A negative length returns false without setting overrun, and 0 returns true; the cursor has
// already moved to position in both cases.
bool BinaryDecoder::Decode(int position, int length, void* destination, Endian order) {
  seek(position);
  if (length <= 0) return length == 0;
  auto* out = static_cast<unsigned char*>(destination);
  std::memset(out, 0, static_cast<size_t>(length));
  const size_t size = buffer.size();
  // The cursor is a public field, so a negative or too large value is treated as the end of the
  // buffer.
  const size_t start = cursor < 0 ? size : std::min(static_cast<size_t>(cursor), size);
  const size_t have = std::min(static_cast<size_t>(length), size - start);
  // Bytes 01 02 read as a two-byte field become 258. If a four-byte field has only those two left,
  // the result is 0x01020000.
  if (order == BigEndian) {
    // Byte i of the field in the buffer lands at length-1-i: a short big-endian
    // field keeps its bytes in the high places and zeros in the low ones.
    for (size_t i = 0; i < have; ++i) out[static_cast<size_t>(length) - 1 - i] = static_cast<unsigned char>(buffer[start + i]);
  } else if (have > 0) {
    std::memcpy(out, buffer.data() + start, have);
  }
  const bool whole = cursor >= 0 && have == static_cast<size_t>(length);
  if (whole) {
    cursor += length;
  } else {
    overrun = true;
    cursor = static_cast<int>(size);
  }
  return whole;
}

int32_t BinaryDecoder::Decode_Int(int position) { return typed<int32_t>(position); }
uint32_t BinaryDecoder::Decode_UnsignedInt(int position) { return typed<uint32_t>(position); }
// Read as unsigned and then widened, so FF FF gives 65535, not -1.
int BinaryDecoder::Decode_Word(int position) { return typed<uint16_t>(position); }
// Unsigned as well: a byte of FF gives 255, the same as Decode_UnsignedChar.
int BinaryDecoder::Decode_Char(int position) { return typed<uint8_t>(position); }
int BinaryDecoder::Decode_UnsignedChar(int position) { return typed<uint8_t>(position); }
float BinaryDecoder::Decode_Float(int position) { return typed<float>(position); }
double BinaryDecoder::Decode_Double(int position) { return typed<double>(position); }

std::string BinaryDecoder::Decode_String(int length, int) {
  if (length <= 0) return std::string();
  const size_t size = buffer.size();
  const size_t start = cursor < 0 ? size : std::min(static_cast<size_t>(cursor), size);
  const size_t have = std::min(static_cast<size_t>(length), size - start);
  std::string out = buffer.substr(start, have);
  if (cursor >= 0 && have == static_cast<size_t>(length)) {
    cursor += length;
  } else {
    overrun = true;
    cursor = static_cast<int>(size);
  }
  return out;
}

void BinaryDecoder::Decode_Skip(int count) {
  // The sum is made in a wider type so that a large count cannot overflow int. A negative count
  // moves back, but a target before the start also sets overrun and ends at the end.
  const long long target = static_cast<long long>(cursor) + count;
  if (target < 0 || target > static_cast<long long>(buffer.size())) {
    overrun = true;
    cursor = static_cast<int>(buffer.size());
    return;
  }
  cursor = static_cast<int>(target);
}

BinaryEncoder::BinaryEncoder(Endian order) : BinaryCoder(std::string(), order) {}

void BinaryEncoder::Encode(int position, int length, const void* source, Endian order) {
  seek(position);
  if (cursor < 0 || static_cast<size_t>(cursor) > buffer.size()) {
    overrun = true;
    cursor = static_cast<int>(buffer.size());
  }
  if (length <= 0) return;
  const auto* in = static_cast<const unsigned char*>(source);
  const size_t start = static_cast<size_t>(cursor);
  // Writing 4 bytes at cursor 3 of a 5-byte buffer overwrites 2 and appends 2, giving 7 bytes with
  // the cursor at 7.
  const size_t inside = std::min(static_cast<size_t>(length), buffer.size() - start);
  buffer.replace(start, inside, reinterpret_cast<const char*>(in), inside);
  buffer.append(reinterpret_cast<const char*>(in) + inside, static_cast<size_t>(length) - inside);
  // Reversal has to follow the append, because reverse_byte ignores a range that is not wholly in
  // the buffer.
  if (order == BigEndian) reverse_byte(cursor, length);
  cursor += length;
}

void BinaryEncoder::Encode_Char(char c) { Encode(-1, 1, &c, endian); }

void BinaryEncoder::Encode_Word(int value) {
  // Higher bits are dropped: 70000 is written as 4464.
  const uint16_t word = static_cast<uint16_t>(value & 0xFFFF);
  Encode(-1, 2, &word, endian);
}

void BinaryEncoder::Encode_String(const std::string& text) {
  // LittleEndian here means "not reversed", so text keeps its order in a big-endian encoder too.
  Encode(-1, static_cast<int>(text.size()), text.data(), LittleEndian);
}

}  // namespace Vandra
