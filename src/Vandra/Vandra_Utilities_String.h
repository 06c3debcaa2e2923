#pragma once
// Stateless text helpers of the framework: printf-style formatting into a
// string, splitting, searching between markers, in-place rewriting, a
// printable view of raw bytes, a text made safe for a log line and a
// sub-string that never throws.
//
// Strings are byte strings: lengths and positions count bytes; nothing here
// decodes UTF-8. Every function may run on any thread at the same time.
// The searches answer "" for "not found". A function that works in place
// changes the caller's string and also returns a copy of the changed text.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace Vandra {
namespace Utilities_String {

namespace detail {
// Reports a safe_substr request past the end through the logger (kept out of
// line so that this header does not depend on the logger's).
void SubstrOutOfRange(std::size_t size, std::uint32_t pos, std::uint32_t len);
}  // namespace detail

// printf-style formatting; the pattern is always the program's own text and
// outside text enters only as the argument of "%s" (pass .c_str(), never a
// string object). Throws std::runtime_error("Error during formatting.") when
// the platform formatter reports an error.
template <typename... Args>
std::string format(const std::string& pattern, Args... args) {
  static_assert((std::is_scalar<Args>::value && ...),
                "format takes printf arguments only: numbers, pointers, enumerations; pass text as .c_str()");
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#endif
  const int n = std::snprintf(nullptr, 0, pattern.c_str(), args...);
  if (n + 1 <= 0) throw std::runtime_error("Error during formatting.");
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(&out[0], out.size(), pattern.c_str(), args...);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Splits at every occurrence of the whole delimiter: n delimiters give n + 1
// elements, empty ones included. An empty delimiter gives the text whole.
inline std::vector<std::string> split(std::string text, std::string delimiter) {
  std::vector<std::string> out;
  if (delimiter.empty()) {
    out.push_back(text);
    return out;
  }
  std::size_t from = 0;
  for (;;) {
    const std::size_t p = text.find(delimiter, from);
    if (p == std::string::npos) break;
    out.push_back(text.substr(from, p - from));
    from = p + delimiter.size();
  }
  out.push_back(text.substr(from));
  return out;
}

// split by lines, then each line by fields.
inline std::vector<std::vector<std::string>> splitline(std::string text, std::string line_delimiter,
                                                       std::string field_delimiter) {
  std::vector<std::vector<std::string>> out;
  for (const std::string& line : split(text, line_delimiter)) out.push_back(split(line, field_delimiter));
  return out;
}

// The value closed by the first end marker after the first start marker and
// opened after the last start marker before that end marker.
inline std::string findBetween(const std::string& text, const std::string& start, const std::string& end) {
  const std::size_t p1 = text.find(start);
  if (p1 == std::string::npos) return "";
  const std::size_t p2 = text.find(end, p1 + start.size());
  if (p2 == std::string::npos) return "";
  const std::size_t p3 = text.rfind(start, p2);
  if (p3 == std::string::npos || p3 >= p2) return "";
  const std::size_t from = p3 + start.size();
  if (from > p2) return "";
  return text.substr(from, p2 - from);
}

inline std::string findBefore(const std::string& text, const std::string& marker) {
  const std::size_t p = text.find(marker);
  if (p == std::string::npos) return "";
  return text.substr(0, p);
}

inline std::string findAfter(const std::string& text, const std::string& marker) {
  const std::size_t p = text.find(marker);
  if (p == std::string::npos) return "";
  return text.substr(p + marker.size());
}

// Erases the pattern until none is left, searching from the start each time,
// so occurrences formed by an erasure go too. An empty pattern changes nothing.
inline std::string delectAllSubstr(std::string& text, std::string pattern) {
  if (pattern.empty()) return text;
  for (std::size_t p = text.find(pattern); p != std::string::npos; p = text.find(pattern)) text.erase(p, pattern.size());
  return text;
}

// Replaces every occurrence; the inserted text is never searched again.
// An empty search string changes nothing.
inline std::string Replace(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (std::size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
    text.replace(p, from.size(), to);
  return text;
}

// Upper-cases "a" to "z"; every other byte stays (no locale is ever set).
inline std::string Upper(std::string& text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// One byte out per byte in: 0x20 to 0x7D unchanged, everything else ".".
inline std::string ToReadableString(std::string bytes) {
  for (char& c : bytes) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7D) c = '.';
  }
  return bytes;
}

// A text that came from outside, as it may stand in a log line or a reply:
// every control byte (0x00 to 0x1F and 0x7F) written as "\xHH" with two
// lowercase hex digits, so that a line break or a terminal escape in a peer's
// name can neither forge a line nor colour the console; and so is every byte
// that is not part of well-formed UTF-8 or encodes a C1 control (U+0080 to
// U+009F), so that a log file stays UTF-8 text
// (grep would take it for binary). Well-formed UTF-8 stays readable, and so
// does a backslash, which makes the escape idempotent: a text escaped twice
// is the text escaped once.
std::string EscapeControlBytes(const std::string& text);

// Whether the text holds a control byte (0x00 to 0x1F or 0x7F): a setting
// that goes into a request line or a command must not, or it could add
// lines of its own.
bool HasControlByte(const std::string& text);

// Bytes a peer sent (a server's reply, an answer, a topic), as a log line
// may show them: the control bytes as above and every byte from 0x80 up as
// "\xHH", so that whatever a peer sends, the line stays plain ASCII (the
// log file valid UTF-8, no C1 control reaching a terminal). Idempotent too.
std::string EscapePeerBytes(const std::string& bytes);

// At most len bytes from pos; a pos past the end logs a warning and gives "".
inline std::string safe_substr(const std::string& text, std::uint32_t pos, std::uint32_t len) {
  if (pos > text.size()) {
    detail::SubstrOutOfRange(text.size(), pos, len);
    return "";
  }
  return text.substr(pos, len);
}

}  // namespace Utilities_String
}  // namespace Vandra
