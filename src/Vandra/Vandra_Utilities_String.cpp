#include "Vandra_Utilities_String.h"

#include "Vandra_Logger.h"

namespace Vandra {
namespace Utilities_String {
namespace detail {

void SubstrOutOfRange(std::size_t size, std::uint32_t pos, std::uint32_t len) {
  VLOG_WARNING("safe_substr out_of_range str=%d Bytes, pos=%d, len=%d", static_cast<int>(size),
               static_cast<int>(pos), static_cast<int>(len));
}

}  // namespace detail

namespace {

// The length of the well-formed UTF-8 sequence at `at` (2 to 4 bytes), or 0
// when the bytes there are not one: a stray continuation byte, an overlong
// form, a surrogate, a code point past U+10FFFF or a cut sequence.
std::size_t Utf8SequenceAt(const std::string& text, std::size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[at + i]);
    if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

// Every byte below 0x20 and 0x7F as "\xHH"; bytes from 0x80 up too, except
// (unless `high`) those of well-formed UTF-8 sequences other than the C1
// controls; the rest as it is.
std::string Escape(const std::string& text, bool high) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char u = static_cast<unsigned char>(text[at]);
    if (u >= 0x20 && u < 0x7F) {
      out += text[at++];
      continue;
    }
    if (u >= 0x80 && !high) {
      const std::size_t n = Utf8SequenceAt(text, at);
      // U+0080 to U+009F are the C1 controls: a terminal may take them as ESC.
      const bool c1 = n == 2 && u == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
      if (n != 0 && !c1) {
        out.append(text, at, n);
        at += n;
        continue;
      }
    }
    out += "\\x";
    out += kHex[u >> 4];
    out += kHex[u & 0x0F];
    ++at;
  }
  return out;
}

}  // namespace

std::string EscapeControlBytes(const std::string& text) { return Escape(text, false); }

bool HasControlByte(const std::string& text) {
  for (const unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

std::string EscapePeerBytes(const std::string& bytes) { return Escape(bytes, true); }
}  // namespace Utilities_String
}  // namespace Vandra
