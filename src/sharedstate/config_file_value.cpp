/*
 * Sits between the configuration record and the INI library. The write wrappers read a key back
 * first and call the library's writer only when the value differs, which keeps an unchanged save
 * from touching the file. Float arrays travel as one text value, built and taken apart by the
 * converters below and then compared as text. The address readers and the splitter change only the
 * items they manage to parse, so callers must fill the target beforehand if they need known
 * values.
 */
#include "config_file_value.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ini.h"

char tmp[1024];

namespace {
constexpr int kCompareBuffer = 1024;
}  // namespace

int my_ini_puts(const char* Section, const char* Key, const char* Value, const char* Filename) {
  char current[kCompareBuffer];
  // A missing key reads as empty text, so saving an empty value does not create the key and still
  // returns 1.
  ini_gets(Section, Key, "", current, sizeof current, Filename);
  if (std::strcmp(current, Value) == 0) return 1;
  return ini_puts(Section, Key, Value, Filename);
}

int my_ini_putl(const char* Section, const char* Key, int32_t Value, const char* Filename) {
  if (ini_getl(Section, Key, -1, Filename) == Value) return 1;
  return ini_putl(Section, Key, Value, Filename);
}

int my_ini_putf(const char* Section, const char* Key, float Value, const char* Filename) {
  // Compares numbers rather than text, so "5" and "5.0" in the file both count as an unchanged 5.
  if (ini_getf(Section, Key, -1.0f, Filename) == Value) return 1;
  return ini_putf(Section, Key, Value, Filename);
}

int my_ini_putd(const char* Section, const char* Key, double Value, const char* Filename) {
  if (ini_getd(Section, Key, -1.0, Filename) == Value) return 1;
  return ini_putd(Section, Key, Value, Filename);
}

void my_ini_getfa(const char* Section, const char* Key, float* Array, int Count, const char* Filename) {
  char text[kCompareBuffer] = {};
  ini_gets(Section, Key, "", text, sizeof text, Filename);
  if (text[0] == '\0') {
    for (int i = 0; i < Count; ++i) Array[i] = 1.0f;
  }
  // Also runs after the fill with ones: empty text converts nothing and has no separator, so those
  // ones survive.
  str2floatarr(text, Array, Count, '|', "%f");
}

int my_ini_putfa(const char* Section, const char* Key, const float* Array, int Count, const char* Filename) {
  // Must start empty, because floatarr2str appends to the text it finds.
  char text[kCompareBuffer] = {};
  floatarr2str(text, sizeof text, Array, Count, '|', "%f");
  // The comparison is on text with six decimals: {1, 0.5} becomes "1.000000|0.500000", so a file
  // holding "1|0.5" is rewritten once.
  return my_ini_puts(Section, Key, text, Filename);
}

char* intarr2str_ipv4(const int32_t* arr, char* str, size_t size) {
  std::snprintf(str, size, "%d.%d.%d.%d", arr[0], arr[1], arr[2], arr[3]);
  return str;
}

int32_t* str2intarr_ipv4(const char* str, int32_t* arr) {
  // Scanning stops at the first mismatch: text with two readable numbers sets arr[0] and arr[1]
  // and leaves the other two alone.
  std::sscanf(str, "%d.%d.%d.%d", &arr[0], &arr[1], &arr[2], &arr[3]);
  return arr;
}

char* intarr2str_mac(const int32_t* arr, char* str, size_t size) {
  std::snprintf(str, size, "%02x:%02x:%02x:%02x:%02x:%02x", static_cast<unsigned>(arr[0]),
                static_cast<unsigned>(arr[1]), static_cast<unsigned>(arr[2]), static_cast<unsigned>(arr[3]),
                static_cast<unsigned>(arr[4]), static_cast<unsigned>(arr[5]));
  return str;
}

int32_t* str2intarr_mac(const char* str, int32_t* arr) {
  unsigned v[6];
  const int got = std::sscanf(str, "%02x:%02x:%02x:%02x:%02x:%02x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  // Copies just the items that were scanned, as the rest of v is uninitialised. Empty text makes
  // got negative, and the loop then does nothing.
  for (int i = 0; i < got && i < 6; ++i) arr[i] = static_cast<int32_t>(v[i]);
  return arr;
}

char* intarr2str_ipv6(const uint16_t* arr, char* str, size_t size) {
  // Zero groups are printed as 0 and not shortened to "::", which gives the reader the eight plain
  // groups its format expects.
  std::snprintf(str, size, "%x:%x:%x:%x:%x:%x:%x:%x", arr[0], arr[1], arr[2], arr[3], arr[4], arr[5], arr[6],
                arr[7]);
  return str;
}

uint16_t* str2intarr_ipv6(const char* str, uint16_t* arr) {
  unsigned v[8];
  const int got =
      std::sscanf(str, "%x:%x:%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
  for (int i = 0; i < got && i < 8; ++i) arr[i] = static_cast<uint16_t>(v[i]);
  return arr;
}

// The array converters take their item format from the caller ("%f" or
// "%d" in this program), which the compiler cannot check.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

namespace {

// Printed is the type handed to snprintf and must suit format: double for "%f", int32_t for "%d".
template <typename T, typename Printed>
char* JoinItems(char* str, size_t size, const T* arr, int n, char separator, const char* format) {
  if (size == 0) return str;
  // The search is bounded, so text without a terminator inside the buffer is ended at its last
  // byte and nothing is appended.
  size_t pos = strnlen(str, size - 1);
  str[pos] = '\0';
  for (int i = 0; i < n && pos + 1 < size; ++i) {
    // Separates the new items from one another only; none is put between existing text and the
    // first item.
    if (i > 0) {
      str[pos++] = separator;
      str[pos] = '\0';
      if (pos + 1 >= size) break;
    }
    const int w = std::snprintf(str + pos, size - pos, format, static_cast<Printed>(arr[i]));
    if (w < 0) break;
    // snprintf returns the length it wanted, not what fitted. With size 8 and pos 0, "1.500000"
    // wants 8 but 7 are stored; pos becomes 7 and the loop ends with the terminator in place.
    pos += std::min(static_cast<size_t>(w), size - pos - 1);
  }
  return str;
}

// For "1.5|2|3" and n = 2, the items start at bytes 0 and 4, giving 1.5 and 2; the third is never
// looked at.
template <typename T>
T* SplitItems(const char* str, T* arr, int n, char separator, const char* format) {
  const size_t len = std::strlen(str);
  size_t p = 0;
  for (int k = 0; k < n; ++k) {
    std::sscanf(str + p, format, &arr[k]);
    // The first byte of an item never counts as the separator.
    const char* next = p + 1 < len ? std::strchr(str + p + 1, separator) : nullptr;
    if (next == nullptr) break;
    // Lands at most on the terminator, after a trailing separator; that empty item converts
    // nothing and leaves its element alone.
    p = static_cast<size_t>(next - str) + 1;
  }
  return arr;
}

}  // namespace

char* floatarr2str(char* str, size_t size, const float* arr, int n, char separator, const char* format) {
  return JoinItems<float, double>(str, size, arr, n, separator, format);
}

float* str2floatarr(const char* str, float* arr, int n, char separator, const char* format) {
  return SplitItems(str, arr, n, separator, format);
}

char* arr2str(char* str, size_t size, const int32_t* arr, int n, char separator, const char* format) {
  return JoinItems<int32_t, int32_t>(str, size, arr, n, separator, format);
}

int32_t* str2arr(const char* str, int32_t* arr, int n, char separator, const char* format) {
  return SplitItems(str, arr, n, separator, format);
}

#pragma GCC diagnostic pop

int32_t Config_Float_To_Int32(float value) {
  // NaN fails both comparisons below and would otherwise reach the cast.
  if (std::isnan(value)) return 0;
  if (value <= -2147483648.0f) return INT32_MIN;
  // Compares with 2^31 because float cannot hold INT32_MAX exactly. Values inside the limits lose
  // their fraction: -2.7 gives -2.
  if (value >= 2147483648.0f) return INT32_MAX;
  return static_cast<int32_t>(value);
}

uint32_t Config_Float_To_UInt32(float value) {
  // Negative values end at 0 here, so the cast below sees only positive numbers under 2^32.
  if (std::isnan(value) || value <= 0.0f) return 0;
  if (value >= 4294967296.0f) return UINT32_MAX;
  return static_cast<uint32_t>(value);
}
