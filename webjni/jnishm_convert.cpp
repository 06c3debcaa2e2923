// Conversions of single form values: the splitter of value strings and field
// lists, bit groups, addresses, hexadecimal numbers and interval lists.

#include "jnishm.h"
#include "webjni_text.h"

#include <climits>
#include <cstdio>

using webjni::AppendFloat;
using webjni::Atof;
using webjni::Atoi;
using webjni::ToFloat;

// Turns single form values into text and back for the codec rows. Parsing rests on split: bit
// sums, addresses and interval lists are cut into items there and then converted one by one. The
// part and partsum methods leave their item count in ItemCount, which a following interval field
// can use as its slot count, so a group has to be handled before its intervals. The maps below
// translate a slot of an interval list into an element of the float array through ElementOf.
const int RTCM23IntervelMap[10] = {0, 1, 2, 9, 3, 4, 5, 6, 7, 8};
// Entries of -1 are skipped when slots are counted, so slot 0 is element 2, slot 1 is element 8,
// and slot 9 has no element because only nine entries are usable.
const int RTCM30IntervelMap[14] = {-1, 2, 8, 3, 0, 5, 6, 4, 1, -1, -1, -1, -1, 7};
const int RTCM32IntervelMap[20] = {7, -1, 2, 3, 0, -1, 6, 4, 1, 5, 8, -1, -1, -1, 9, -1, -1, 10, 11, 12};
const int CMRIntervelMap[18] = {0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Delimiters is a set of characters, and a run of them counts as one separator. Empty values
// between '#' signs would vanish that way, so each gets a blank first: "a##b" split at "#" gives
// "a", " ", "b".
std::vector<std::string> jnishm::split(const std::string& text, const std::string& delimiters) {
  std::string work = text;
  // The search resumes at the same place because the insertion has already broken that pair; "###"
  // becomes "# # #".
  for (std::size_t at = work.find("##"); at != std::string::npos; at = work.find("##", at))
    work.insert(at + 1, " ");
  // A trailing '#' announces one more empty value, so "a#" yields "a" and " ".
  if (!work.empty() && work.back() == '#') work += ' ';
  std::vector<std::string> tokens;
  std::size_t start = work.find_first_not_of(delimiters);
  while (start != std::string::npos) {
    const std::size_t end = work.find_first_of(delimiters, start);
    tokens.push_back(work.substr(start, end == std::string::npos ? std::string::npos : end - start));
    start = end == std::string::npos ? end : work.find_first_not_of(delimiters, end);
  }
  return tokens;
}

// Mask 5 gives "1|4" and ItemCount 2; mask 0 gives "0" and ItemCount 0.
std::string jnishm::part(int mask) {
  ItemCount = 0;
  std::string text;
  // Wider than int because bit 31 has the value 2147483648 and the doubling after it goes further
  // still.
  long long bit = 1;
  long long v = mask;
  do {
    if (v % 2 != 0) {
      text += '|';
      text += std::to_string(bit);
      ++ItemCount;
    }
    bit *= 2;
    v /= 2;
  } while (v != 0);
  return text.empty() ? "0" : text.substr(1);
}

// Adds the items instead of combining bits, so a repeated value counts twice. Text "0" leaves
// ItemCount at 1, an empty text at 0.
int jnishm::partsum(const std::string& text) {
  const std::vector<std::string> items = split(text, "|");
  uint32_t sum = 0;  // wraps like the int it is stored into
  for (const std::string& item : items) sum += static_cast<uint32_t>(Atoi(item));
  ItemCount = static_cast<int>(items.size());
  return static_cast<int>(sum);
}

// The count picks the format: six values print as two hex digits of their low byte, eight as plain
// hex, others as unsigned decimal.
std::string jnishm::Mac2str(const int32_t* values, int n, const std::string& separator) {
  std::string text;
  for (int k = 0; k < n; ++k) {
    if (k > 0) text += separator;
    char item[16];
    const auto v = static_cast<uint32_t>(values[k]);
    if (n == 6)
      std::snprintf(item, sizeof item, "%02x", v & 0xFFu);
    else
      std::snprintf(item, sizeof item, n == 8 ? "%x" : "%u", v);
    text += item;
  }
  return text;
}

namespace {

// Unlike Mac2str, six values are neither padded nor masked here: 10 prints as "a".
template <typename T>
std::string JoinValues(const T* values, int n, const std::string& separator) {
  std::string text;
  for (int k = 0; k < n; ++k) {
    if (k > 0) text += separator;
    char item[16];
    std::snprintf(item, sizeof item, n == 6 || n == 8 ? "%x" : "%u", static_cast<unsigned>(values[k]));
    text += item;
  }
  return text;
}

// Elements without an item keep their old content, so callers load the current values first;
// "10.0" changes only two of four.
template <typename T, typename Parse>
void StoreItems(const std::string& text, T* values, std::size_t count, const std::string& separator, Parse parse) {
  const std::vector<std::string> items = jnishm::split(text, separator);
  for (std::size_t k = 0; k < items.size() && k < count; ++k) values[k] = static_cast<T>(parse(items[k]));
}

}  // namespace

std::string jnishm::ip2str(const int32_t* values, int n, const std::string& separator) {
  return JoinValues(values, n, separator);
}

std::string jnishm::ip2str(const uint16_t* values, int n, const std::string& separator) {
  return JoinValues(values, n, separator);
}

std::string jnishm::ip2str(const int32_t* values) { return ip2str(values, 4, "."); }

// Reads hex as far as the digits go: "0x1F" gives 31, "-10" gives -16, and text without digits
// gives 0.
int atox(const std::string& text) {
  const char* p = text.c_str();
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  long long value = 0;
  for (;; ++p) {
    int digit;
    if (*p >= '0' && *p <= '9')
      digit = *p - '0';
    else if (*p >= 'a' && *p <= 'f')
      digit = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F')
      digit = *p - 'A' + 10;
    else
      break;
    value = value * 16 + digit;
    // Clamping at every digit keeps long input from overflowing. The limit is one above INT_MAX so
    // that "-80000000" still reaches INT_MIN.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(value);
}

void jnishm::str2ip(const std::string& text, int32_t* values, std::size_t count, const std::string& separator) {
  StoreItems(text, values, count, separator, [](const std::string& item) { return Atoi(item); });
}

void jnishm::str2ip_hex(const std::string& text, int32_t* values, std::size_t count, const std::string& separator) {
  StoreItems(text, values, count, separator, [](const std::string& item) { return atox(item); });
}

void jnishm::str2ip_hex(const std::string& text, uint16_t* values, std::size_t count, const std::string& separator) {
  StoreItems(text, values, count, separator, [](const std::string& item) { return atox(item) & 0xFFFF; });
}

namespace {

// Element of slot k: k itself without a map, else the k-th entry of the map
// that is not -1; -1 when the map has no such entry.
int ElementOf(int k, const int* map, int mapSize) {
  if (map == nullptr) return k;
  for (int i = 0; i < mapSize; ++i) {
    if (map[i] == -1) continue;
    // Only usable entries count k down, so the entry found at zero is the wanted one.
    if (k-- == 0) return map[i];
  }
  return -1;
}

}  // namespace

// A count below 1 still renders one slot. The limit bounds slots, not mapped elements, so the
// array must reach the map's largest used entry.
std::string jnishm::GetInterval(const float* values, int count, int limit, const int* map, int mapSize) {
  const int n = count < 1 ? 1 : count;
  std::string text;
  for (int k = 0; k < n; ++k) {
    if (k > 0) text += '|';
    const int element = k < limit ? ElementOf(k, map, mapSize) : -1;
    if (element >= 0)
      AppendFloat(text, values[element]);
    else
      text += '0';
  }
  return text;
}

std::string jnishm::GetInterval(const float* values, int count, int limit) {
  return GetInterval(values, count, limit, nullptr, 0);
}

// Slots beyond the limit, the map or the given items leave the array as it was.
void jnishm::SetInterval(float* values, const std::string& text, int count, int limit, const int* map, int mapSize) {
  const int n = count < 1 ? 1 : count;
  const std::vector<std::string> items = split(text, "|");
  for (int k = 0; k < n && k < static_cast<int>(items.size()); ++k) {
    const int element = k < limit ? ElementOf(k, map, mapSize) : -1;
    if (element >= 0) values[element] = ToFloat(Atof(items[k]));
  }
}

void jnishm::SetInterval(float* values, const std::string& text, int count, int limit) {
  SetInterval(values, text, count, limit, nullptr, 0);
}
