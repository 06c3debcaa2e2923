// The answer-line tokenizer: tables of lines and the reads made on them,
// run on heap copies of exactly the line's size so that any read or write
// past a line is caught.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AtTok.h"

namespace {

// A writable copy of exactly strlen + 1 bytes.
struct Line {
  explicit Line(const std::string& text) : bytes(new char[text.size() + 1]) {
    std::memcpy(bytes.get(), text.c_str(), text.size() + 1);
  }
  std::unique_ptr<char[]> bytes;
};

// One read on the cursor: its kind and what it gives ("-1" for a failed read,
// else the value as text).
struct Read {
  char op;  // s start, d nextint, h nexthexint, b nextbool, t nextstr, m hasmore, c skipComma
  std::string expect;
};

std::string Do(char op, char** cursor) {
  int n = 0;
  char* text = nullptr;
  switch (op) {
    case 's':
      return at_tok_start(cursor) < 0 ? "-1" : "ok";
    case 'd':
      return at_tok_nextint(cursor, &n) < 0 ? "-1" : std::to_string(n);
    case 'h':
      return at_tok_nexthexint(cursor, &n) < 0 ? "-1" : std::to_string(n);
    case 'b':
      return at_tok_nextbool(cursor, &n) < 0 ? "-1" : std::to_string(n);
    case 't':
      return at_tok_nextstr(cursor, &text) < 0 ? "-1" : "'" + std::string(text) + "'";
    case 'm':
      return at_tok_hasmore(cursor) ? "more" : "end";
    case 'c':
      return skipComma(cursor) < 0 ? "-1" : "ok";
  }
  return "?";
}

struct TokCase {
  const char* line;
  std::vector<Read> reads;
};

TEST(AtTokenizer, ReadsFieldsInPlace) {
  const TokCase cases[] = {
      // A registration answer: numbers, then quoted hexadecimal fields.
      {"+CGREG: 2,1,\"1A2B\",\"01C3D4E5\"",
       {{'s', "ok"}, {'d', "2"}, {'d', "1"}, {'h', "6699"}, {'m', "more"}, {'h', "29611237"}, {'m', "end"},
        {'d', "-1"}}},
      {"+CSQ: 99,99", {{'s', "ok"}, {'d', "99"}, {'d', "99"}, {'m', "end"}, {'d', "-1"}}},
      // Blanks before a field, a sign, text behind the digits.
      {"+X:  -7 , +3dB,abc", {{'s', "ok"}, {'d', "-7"}, {'d', "3"}, {'d', "-1"}, {'m', "end"}}},
      {"+COPS: 0,0,\"Op, Inc\",7", {{'s', "ok"}, {'d', "0"}, {'d', "0"}, {'t', "'Op, Inc'"}, {'d', "7"}}},
      // An empty field is a token; a field that is not a number fails.
      {"+X: ,5", {{'s', "ok"}, {'t', "''"}, {'d', "5"}}},
      {"+X: ,5", {{'s', "ok"}, {'d', "-1"}, {'d', "5"}}},
      // A missing closing quote runs to the end and leaves no cursor.
      {"+CGPADDR: 1,\"10.0.0.1", {{'s', "ok"}, {'d', "1"}, {'t', "'10.0.0.1'"}, {'m', "end"}, {'t', "-1"},
                                  {'c', "-1"}}},
      // Only the first colon starts the fields.
      {"+QENG: \"a:b\",1", {{'s', "ok"}, {'t', "'a:b'"}, {'d', "1"}}},
      {"NO COLON", {{'s', "-1"}, {'d', "-1"}, {'m', "end"}}},
      {"+X:", {{'s', "ok"}, {'m', "end"}, {'t', "''"}, {'t', "-1"}}},
      // Booleans are 0 or 1 only.
      {"+B: 1,0,2,x", {{'s', "ok"}, {'b', "1"}, {'b', "0"}, {'b', "-1"}, {'b', "-1"}}},
      // Hexadecimal: an optional 0x, and values held at 32 bits.
      {"+H: 0xff,FFFFFFFF,123456789ab,g", {{'s', "ok"}, {'h', "255"}, {'h', "-1"}, {'h', "-1"}, {'h', "-1"}}},
      // Decimal values held at the int limits.
      {"+D: 99999999999,-99999999999", {{'s', "ok"}, {'d', "2147483647"}, {'d', "-2147483648"}}},
      // skipComma moves past the next comma or to the end.
      {"+S: 1,2,3", {{'s', "ok"}, {'c', "ok"}, {'d', "2"}, {'c', "ok"}, {'m', "end"}, {'c', "ok"}, {'d', "-1"}}},
  };
  for (const TokCase& c : cases) {
    Line line(c.line);
    char* cursor = line.bytes.get();
    for (std::size_t i = 0; i < c.reads.size(); ++i)
      EXPECT_EQ(Do(c.reads[i].op, &cursor), c.reads[i].expect) << c.line << ", read " << i;
  }
}

TEST(AtTokenizer, AbsentArgumentsAreRefused) {
  char* none = nullptr;
  int n = 5;
  char* text = nullptr;
  EXPECT_EQ(at_tok_start(nullptr), -1);
  EXPECT_EQ(at_tok_start(&none), -1);
  EXPECT_EQ(at_tok_nextint(&none, &n), -1);
  EXPECT_EQ(at_tok_nexthexint(&none, &n), -1);
  EXPECT_EQ(at_tok_nextbool(&none, nullptr), -1);
  EXPECT_EQ(at_tok_nextstr(&none, &text), -1);
  EXPECT_FALSE(at_tok_hasmore(&none));
  EXPECT_FALSE(at_tok_hasmore(nullptr));
  EXPECT_EQ(skipComma(&none), -1);
  EXPECT_EQ(n, 5);
  Line line("+B: 1");
  char* cursor = line.bytes.get();
  at_tok_start(&cursor);
  EXPECT_EQ(at_tok_nextbool(&cursor, nullptr), 0);  // no place for the value is fine
}

TEST(AtTokenizer, CountsOneByte) {
  int n = -1;
  EXPECT_EQ(at_tok_charcounter(" 2,1,\"1A2B\",\"01C3D4E5\"", ",", &n), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(at_tok_charcounter("a,b", ",;", &n), 0);  // the first byte of the pattern only
  EXPECT_EQ(n, 1);
  EXPECT_EQ(at_tok_charcounter("", ",", &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(at_tok_charcounter(nullptr, ",", &n), -1);
}

TEST(AtTokenizer, ElementValueBetweenTags) {
  struct Case {
    const char* text;
    const char* start;
    const char* end;
    const char* value;  // null: none
    const char* rest;
  };
  const Case cases[] = {
      {"<ip>10.1.2.3</ip><gw>10.1.2.1</gw>", "<ip>", "</ip>", "10.1.2.3", "<gw>10.1.2.1</gw>"},
      {"<a></a>", "<a>", "</a>", "", ""},
      {"key=\"v\";", "key=\"", "\"", "v", ";"},
      {"</ip>10.1.2.3<ip>", "<ip>", "</ip>", nullptr, nullptr},  // endTag only before startTag
      {"<ip>10.1.2.3", "<ip>", "</ip>", nullptr, nullptr},
      {"10.1.2.3</ip>", "<ip>", "</ip>", nullptr, nullptr},
      {nullptr, "<ip>", "</ip>", nullptr, nullptr},
      {"<ip>x</ip>", nullptr, "</ip>", nullptr, nullptr},
      {"<ip>x</ip>", "<ip>", nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    char* rest = nullptr;
    char* value = at_tok_getElementValue(c.text, c.start, c.end, &rest);
    if (c.value == nullptr) {
      EXPECT_EQ(value, nullptr) << (c.text ? c.text : "(none)");
    } else {
      ASSERT_NE(value, nullptr) << c.text;
      EXPECT_STREQ(value, c.value);
      EXPECT_STREQ(rest, c.rest);
    }
    std::free(value);
  }
  char* value = at_tok_getElementValue("<a>1</a>", "<a>", "</a>", nullptr);  // no rest wanted
  EXPECT_STREQ(value, "1");
  std::free(value);
}

}  // namespace
