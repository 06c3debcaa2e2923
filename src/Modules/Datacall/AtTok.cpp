/*
 * Splits a response line into fields in place. The caller's cursor walks the line, and each token
 * is cut off by writing a zero over its delimiter, so the line must be writable and can be parsed
 * only once. at_tok_start steps past the colon first; the at_tok_next functions then take fields
 * in order through nextTok, and a null cursor means the line is used up. The last two functions
 * only read their text.
 */
#include "AtTok.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

void skipWhiteSpace(char** cursor) {
  if (*cursor == nullptr) return;
  while (**cursor != '\0' && std::isspace(static_cast<unsigned char>(**cursor))) ++*cursor;
}

void skipNextComma(char** cursor) {
  if (*cursor == nullptr) return;
  while (**cursor != '\0' && **cursor != ',') ++*cursor;
  if (**cursor == ',') ++*cursor;
}

// The next token, cut out in place: a quoted one up to its closing quote
// (the cursor then moves past the comma behind it), else up to the next
// comma (the cursor becomes null when there is none). A missing closing
// quote runs the token to the end of the line and leaves the cursor null.
char* nextTok(char** cursor) {
  skipWhiteSpace(cursor);
  if (*cursor == nullptr) return nullptr;
  if (**cursor == '"') {
    ++*cursor;
    char* token = strsep(cursor, "\"");
    skipNextComma(cursor);
    return token;
  }
  // An empty field is a token too: "1,,3" yields "1", "" and "3".
  return strsep(cursor, ",");
}

}  // namespace

int at_tok_start(char** cursor) {
  if (cursor == nullptr || *cursor == nullptr) return -1;
  *cursor = std::strchr(*cursor, ':');
  if (*cursor == nullptr) return -1;
  ++*cursor;
  return 0;
}

int at_tok_nextint(char** cursor, int* out) {
  if (cursor == nullptr || out == nullptr) return -1;
  char* token = nextTok(cursor);
  if (token == nullptr) return -1;
  char* end = nullptr;
  const long value = std::strtol(token, &end, 10);
  // No digits, as in an empty field: `out` stays unchanged, but the cursor has already moved past
  // the field.
  if (end == token) return -1;
  *out = value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
  return 0;
}

int at_tok_nexthexint(char** cursor, int* out) {
  if (cursor == nullptr || out == nullptr) return -1;
  char* token = nextTok(cursor);
  if (token == nullptr) return -1;
  char* end = nullptr;
  // Parsed unsigned so that all 32 bits fit: "FFFFFFFF" is stored as -1.
  const unsigned long value = std::strtoul(token, &end, 16);
  if (end == token) return -1;
  *out = static_cast<int>(static_cast<unsigned>(value > UINT_MAX ? UINT_MAX : value));
  return 0;
}

int at_tok_nextbool(char** cursor, int* out) {
  int value;
  if (at_tok_nextint(cursor, &value) < 0) return -1;
  // A field such as "2" is consumed although it is refused.
  if (value != 0 && value != 1) return -1;
  if (out != nullptr) *out = value;
  return 0;
}

// The token points into the caller's line, so it lives only as long as that buffer.
int at_tok_nextstr(char** cursor, char** out) {
  if (cursor == nullptr || *cursor == nullptr || out == nullptr) return -1;
  *out = nextTok(cursor);
  return 0;
}

// False after a trailing comma, as in "1,", though at_tok_nextstr would still return an empty
// token there.
bool at_tok_hasmore(char** cursor) { return cursor != nullptr && *cursor != nullptr && **cursor != '\0'; }

int skipComma(char** cursor) {
  if (cursor == nullptr || *cursor == nullptr) return -1;
  skipNextComma(cursor);
  return 0;
}

int at_tok_charcounter(const char* text, const char* pattern, int* out) {
  if (text == nullptr || pattern == nullptr || out == nullptr) return -1;
  int count = 0;
  // Only the first character of `pattern` counts: "1,2,3" with "," gives 2, and an empty pattern
  // gives 0.
  for (const char* p = text; *p != '\0'; ++p) count += *p == pattern[0];
  *out = count;
  return 0;
}

char* at_tok_getElementValue(const char* text, const char* startTag, const char* endTag, char** rest) {
  if (text == nullptr || startTag == nullptr || endTag == nullptr) return nullptr;
  const char* start = std::strstr(text, startTag);
  if (start == nullptr) return nullptr;
  start += std::strlen(startTag);
  // The search begins behind the start tag, so an earlier end tag is ignored.
  const char* end = std::strstr(start, endTag);
  if (end == nullptr) return nullptr;
  const std::size_t length = static_cast<std::size_t>(end - start);
  // The value is a heap copy that the caller must free.
  auto* value = static_cast<char*>(std::malloc(length + 1));
  if (value == nullptr) return nullptr;
  std::memcpy(value, start, length);
  value[length] = '\0';
  // `rest` points into `text` itself, just behind the end tag, and is set only on success.
  if (rest != nullptr) *rest = const_cast<char*>(end + std::strlen(endTag));
  return value;
}
