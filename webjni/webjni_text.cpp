/*
 * Converts between the text of web values and the numbers, fixed-width character fields and Java
 * strings behind them. The Append functions add to the caller's string and keep what it already
 * holds. Both modified UTF-8 conversions walk their input with Decode and put U+FFFD where it is
 * malformed, so they always return a string. The one thing kept between calls is the locale object
 * that Atof uses.
 */
#include "webjni_text.h"

#include <charconv>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <arpa/inet.h>
#include <locale.h>

namespace webjni {

namespace {

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Made once, on first use, and kept for the life of the process. It is null if newlocale fails,
// which Atof checks for.
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

const char Replacement[] = "\xEF\xBF\xBD";

// One UTF-8 character at s[0..n): its length (1..4), or 0 when the bytes
// start no well-formed character. Overlong forms and values above U+10FFFF
// are malformed; encoded surrogates only when surrogates is false.
std::size_t Decode(const unsigned char* s, std::size_t n, bool surrogates, uint32_t& cp) {
  const unsigned char b = s[0];
  std::size_t len;
  uint32_t min;
  if (b < 0x80) {
    cp = b;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    len = 2, cp = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, cp = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else {
    // Continuation bytes cannot start a character, 0xC0 and 0xC1 could start only overlong forms,
    // and 0xF5 and above would pass U+10FFFF.
    return 0;
  }
  if (n < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  // The lead byte alone does not rule out every overlong form: E0 80 80 decodes to 0, below the
  // minimum of 0x800 for three bytes.
  if (cp < min || cp > 0x10FFFF) return 0;
  if (!surrogates && cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return len;
}

}  // namespace

// Skips leading blanks, takes one optional sign and stops at the first character that is not a
// digit. Text without digits gives 0.
int Atoi(const std::string& text) {
  const char* p = text.c_str();
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Holding the value at 2147483648 keeps long digit strings from overflowing. It is one more
    // than INT_MAX so that, once negated, it is exactly INT_MIN; a positive value is cut to
    // INT_MAX below.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(value);
}

double Atof(const std::string& text) {
  const locale_t c = CLocale();
  return c != nullptr ? strtod_l(text.c_str(), nullptr, c) : std::strtod(text.c_str(), nullptr);
}

// Converting a double outside the float range is undefined, so such values, infinities included,
// are clamped first. NaN fails both comparisons and passes through.
float ToFloat(double value) {
  if (value > FLT_MAX) return FLT_MAX;
  if (value < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(value);
}

// Six significant digits, with an exponent for large or small values: 1234567 becomes
// "1.23457e+06". to_chars ignores the locale and writes no terminator, hence the end pointer.
void AppendFloat(std::string& out, double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  out.append(buffer, result.ptr);
}

void AppendFixed(std::string& out, double value, int decimals) {
  // Wide enough for the largest double written out in full.
  char buffer[400];
  // Adding 0.0 turns negative zero into plain zero, so it is not written with a minus sign.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value + 0.0, std::chars_format::fixed, decimals < 0 ? 0 : decimals);
  if (result.ec == std::errc()) out.append(buffer, result.ptr);
}

// Takes degrees times 100 plus minutes: 11325.5 gives 113, 25 and 30, the last being half a minute
// in seconds. For a negative value the nonzero parts are negative.
DegreeParts SplitDegrees(double value) {
  const double whole = std::trunc(value);
  return {std::trunc(value / 100) + 0.0, std::fmod(whole, 100) + 0.0, (value - whole) * 60};
}

bool ParseIpv6(const std::string& text, uint16_t groups[8]) {
  unsigned char bytes[16];
  if (inet_pton(AF_INET6, text.c_str(), bytes) != 1) return false;
  // The address bytes come high byte first, so 20 01 becomes 0x2001 on any host. On failure groups
  // is left untouched.
  for (int k = 0; k < 8; ++k) groups[k] = static_cast<uint16_t>(bytes[2 * k] << 8 | bytes[2 * k + 1]);
  return true;
}

// A field that fills its whole width has no terminator, so the search stops at width. '#'
// separates values in rendered groups and is therefore written as a space.
void AppendText(std::string& out, const char* field, std::size_t width) {
  const void* end = std::memchr(field, '\0', width);
  const std::size_t length = end == nullptr ? width : static_cast<std::size_t>(static_cast<const char*>(end) - field);
  for (std::size_t i = 0; i < length; ++i) out += field[i] == '#' ? ' ' : field[i];
}

void StoreText(char* field, std::size_t width, const std::string& value) {
  if (width == 0) return;
  const std::string& text = value.empty() ? std::string(" ") : value;
  std::size_t n = text.size() < width - 1 ? text.size() : width - 1;
  // Cut before a character that would not fit whole.
  if (n < text.size())
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(field, text.data(), n);
  // n is at most width - 1, so this always writes a terminator, and it clears what a longer
  // earlier value left behind.
  std::memset(field + n, 0, width - n);
}

std::string ToModifiedUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    uint32_t cp = 0;
    const std::size_t len = Decode(s + i, n - i, false, cp);
    if (len == 0) {
      out += Replacement;
      ++i;
      continue;
    }
    if (cp == 0) {
      out += "\xC0\x80";
    } else if (cp >= 0x10000) {
      // Modified UTF-8 writes such a character as two surrogates of three bytes each: U+1F600
      // gives v = 0xF600 and the pair D83D, DE00.
      const uint32_t v = cp - 0x10000;
      AppendUtf8(out, 0xD800 + (v >> 10));
      AppendUtf8(out, 0xDC00 + (v & 0x3FF));
    } else {
      out.append(text, i, len);
    }
    i += len;
  }
  return out;
}

std::string FromModifiedUtf8(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  const std::size_t n = std::strlen(text);
  for (std::size_t i = 0; i < n;) {
    // Tested before Decode, which rejects 0xC0 and would lead to two replacements for one
    // character.
    if (s[i] == 0xC0 && i + 1 < n && s[i + 1] == 0x80) {  // an encoded zero byte
      out += Replacement;
      i += 2;
      continue;
    }
    uint32_t cp = 0;
    const std::size_t len = Decode(s + i, n - i, true, cp);
    if (len == 0) {
      out += Replacement;
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t low = 0;
      // A high surrogate counts only with a low one directly after it. D83D, DE00 joins to U+1F600
      // and uses six bytes; a lone surrogate becomes a single replacement.
      if (i + 3 < n && Decode(s + i + 3, n - i - 3, true, low) == 3 && low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
        i += 6;
      } else {
        out += Replacement;
        i += len;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      out += Replacement;
      i += len;
    } else {
      out.append(text + i, len);
      i += len;
    }
  }
  return out;
}

}  // namespace webjni
