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

std::string EscapeControlBytes(const std::string& text, Escaped which) {
  static const char kHex[] = "0123456789abcdef";
  const bool ascii_only = which == Escaped::NonAscii;
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F && !(ascii_only && u >= 0x80)) {
      out += c;
      continue;
    }
    out += "\\x";
    out += kHex[u >> 4];
    out += kHex[u & 0x0F];
  }
  return out;
}
}  // namespace Utilities_String
}  // namespace Vandra
