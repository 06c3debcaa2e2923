// The bridge's minimal JSON value: its text form, the value operations, and
// the parser's results and error lines, including texts that end inside a
// value and nesting beyond the limit.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "VandraBridge_FTPPut.h"

namespace {

using json::JSON;

// Goes through operator<< instead of dump(), so the stream operator is tested as well.
std::string Printed(const JSON& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

TEST(MinimalJson, TextForms) {
  // A value built without a type takes any shape: the first string key makes it an Object.
  JSON hello;
  hello["hello"] = "world";
  EXPECT_EQ(Printed(hello), "{\n  \"hello\" : \"world\"\n}");

  // json_demo writes to standard output, so the text has to be captured. It prints the same object
  // plus a final newline, which operator<< does not add.
  testing::internal::CaptureStdout();
  json_demo();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "{\n  \"hello\" : \"world\"\n}\n");

  // A number with a fraction or an exponent prints with six decimals even when it is whole: 3e2
  // gives 300.000000, while 42 stays 42.
  const struct {
    const char* text;
    const char* printed;
  } cases[] = {
      // Members in the order of their names; arrays on one line.
      {R"({"b": 1, "a": [1, 2.5, true, null, "s"]})", "{\n  \"a\" : [1, 2.500000, true, null, \"s\"],\n  \"b\" : 1\n}"},
      {R"({"o": {"x": -7, "e": {}}, "l": []})",
       "{\n  \"l\" : [],\n  \"o\" : {\n    \"e\" : {\n\n    },\n    \"x\" : -7\n  }\n}"},
      {R"("a\"b\\c\/d\b\f\n\r\t")", R"("a\"b\\c/d\b\f\n\r\t")"},
      // A \u escape is kept as its six characters; printed, its backslash is escaped.
      {R"("caf\u00e9")", R"("caf\\u00e9")"},
      {R"("\q")", R"("\\")"},
      {"42", "42"},
      {"-2.5e2", "-250.000000"},
      {"3e2", "300.000000"},
      {"1.5E-1 ", "0.150000"},
      {"  true", "true"},
      {"false", "false"},
      {"null", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(JSON::Load(c.text).dump(1, "  "), c.printed) << c.text;
}

TEST(MinimalJson, ValueOperations) {
  // This value is read here and copied near the end, where it must still print its first element
  // as 1.
  JSON parsed = JSON::Load(R"([1, 2.5, true, null, "s"])");
  ASSERT_EQ(parsed.JSONType(), JSON::Class::Array);
  const JSON::Class kinds[] = {JSON::Class::Integral, JSON::Class::Floating, JSON::Class::Boolean,
                               JSON::Class::Null, JSON::Class::String};
  for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(parsed[i].JSONType(), kinds[i]) << i;

  // Indexing grows an array with nulls; a key turns any value into an Object.
  JSON grown;
  // The value starts out null, so index 2 first makes it an Array and then fills slots 0 and 1
  // with null.
  grown[2] = 5;
  EXPECT_EQ(grown.dump(), "[null, null, 5]");
  // The change to an Object discards the three elements; only the new member is left.
  grown["k"] = false;
  EXPECT_EQ(grown.dump(), "{\n  \"k\" : false\n}");
  // Setting the type a value already has keeps its content, while changing it to String below
  // starts from an empty one.
  grown.SetType(JSON::Class::Object);
  EXPECT_EQ(grown.dump(), "{\n  \"k\" : false\n}");
  grown.SetType(JSON::Class::String);
  EXPECT_EQ(grown.dump(), "\"\"");
  EXPECT_EQ(json::Array().dump(), "[]");
  EXPECT_EQ(JSON::Make(JSON::Class::Floating).dump(), "0.000000");

  bool ok = true;
  JSON text;
  text = "a\tb";
  // ToString returns the escaped form: the tab comes back as a backslash and a t.
  EXPECT_EQ(text.ToString(ok), "a\\tb");
  EXPECT_TRUE(ok);
  EXPECT_EQ(JSON::Load("7").ToString(ok), "");
  EXPECT_FALSE(ok);
  EXPECT_TRUE(JSON::Load("true").ToBool(ok));
  EXPECT_TRUE(ok);
  // A string that spells true is not converted. The result is a plain false, so only ok tells it
  // from a real false.
  EXPECT_FALSE(JSON::Load("\"true\"").ToBool(ok));
  EXPECT_FALSE(ok);

  // Copies are deep; a move leaves the source null.
  JSON copy = parsed;
  copy[0] = "changed";
  EXPECT_EQ(parsed.dump(), "[1, 2.500000, true, null, \"s\"]");
  JSON moved = std::move(copy);
  EXPECT_EQ(copy.JSONType(), JSON::Class::Null);
  EXPECT_EQ(moved.dump(), "[\"changed\", 2.500000, true, null, \"s\"]");
}

// What survives an error depends on the type. A broken array loses all its elements, an object
// keeps the members completed before the error, a string becomes empty and a number null. An error
// deep inside nested values still gives one line, with none added by the levels around it.
TEST(MinimalJson, ParserErrorsAndWhatTheyYield) {
  const struct {
    std::string text;
    const char* error;
    const char* printed;
  } cases[] = {
      {"[1 2]", "ERROR: Array: Expected ',' or ']', found '2'\n", "[]"},
      {R"({"a" 1})", "Error: Object: Expected colon, found '1'\n", "{\n\n}"},
      {R"({"a": 1 "b": 2})", "ERROR: Object: Expected comma, found '\"'\n", "{\n  \"a\" : 1\n}"},
      {"x", "ERROR: Parse: Unknown starting character 'x'\n", "null"},
      {R"("\uzz12")", "ERROR: String: Expected hex character in unicode escape, found 'z'\n", "\"\""},
      {"12a", "ERROR: Number: unexpected character 'a'\n", "null"},
      {"1ex", "ERROR: Number: Expected a number for exponent, found 'x'\n", "null"},
      {"tru]", "ERROR: Bool: Expected 'true' or 'false', found 'tru]'\n", "null"},
      {"nul", "ERROR: Null: Expected 'null', found 'nul'\n", "null"},
      // Texts that end inside a value: one line, nothing read past the end.
      {"", "ERROR: Parse: Unexpected end of text\n", "null"},
      {"  ", "ERROR: Parse: Unexpected end of text\n", "null"},
      {"[1, 2", "ERROR: Array: Expected ',' or ']', found end of text\n", "[]"},
      {"[1,", "ERROR: Parse: Unexpected end of text\n", "[]"},
      {"[[[[", "ERROR: Parse: Unexpected end of text\n", "[]"},
      {R"({"a": )", "ERROR: Parse: Unexpected end of text\n", "{\n\n}"},
      {R"({"a": 1)", "ERROR: Object: Expected comma, found end of text\n", "{\n  \"a\" : 1\n}"},
      {R"({"a")", "Error: Object: Expected colon, found end of text\n", "{\n\n}"},
      {R"({"a": [{"b": "c)", "ERROR: String: Expected closing '\"', found end of text\n", "{\n\n}"},
      {R"("ab\)", "ERROR: String: Expected closing '\"', found end of text\n", "\"\""},
      {R"("\u12)", "ERROR: String: Expected hex character in unicode escape, found end of text\n", "\"\""},
      {"1e", "ERROR: Number: Expected a number for exponent, found end of text\n", "null"},
      {"-1e+", "ERROR: Number: Expected a number for exponent, found end of text\n", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // GoogleTest allows one stderr capture at a time, so each case ends its own before the next
    // begins.
    testing::internal::CaptureStderr();
    const JSON value = JSON::Load(c.text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error);
    EXPECT_EQ(value.dump(1, "  "), c.printed);
  }
}

TEST(MinimalJson, NestingAsDeepAsTheFrameworksJsonAndNoDeeper) {
  const unsigned limit = JSON::MaxParseDepth;
  // Empty arrays nest without spaces or line breaks, so dump() must return the input unchanged: a
  // limit of 3 would give [[[]]].
  const std::string deepest = std::string(limit, '[') + std::string(limit, ']');
  testing::internal::CaptureStderr();
  EXPECT_EQ(JSON::Load(deepest).dump(), deepest);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  const std::string deeper = std::string(limit + 1, '[') + std::string(limit + 1, ']');
  testing::internal::CaptureStderr();
  EXPECT_EQ(JSON::Load(deeper).dump(), "[]");
  // The 512 is written out, so a change of MaxParseDepth needs a change here too.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: Parse: Nesting deeper than 512 levels\n");

  // Objects count too; a hostile text of a million brackets is one line.
  testing::internal::CaptureStderr();
  JSON::Load(std::string(1000000, '['));
  // Only the first brace gets a key. From the third on, the braces stand where a key belongs, and
  // they must count as nesting too.
  JSON::Load(std::string(600, '{').insert(1, "\"k\":"));
  // Both loads share one capture, hence the same line twice.
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines, "ERROR: Parse: Nesting deeper than 512 levels\nERROR: Parse: Nesting deeper than 512 levels\n");
}

}  // namespace
