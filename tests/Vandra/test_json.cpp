/*
 * Pins down the behaviour of Vandra's JSON value through its public interface: printing, escaping,
 * parsing, member access, equality and ordering. Small helpers build the expected values, so
 * parsed text is compared with a tree made by append and indexing, not with text alone. Many tests
 * walk a table of inputs with their expected results, and the malformed rows fix the exact text
 * written to standard error. Both accepted and refused input count as contract here, so a changed
 * message, separator or recovery point in the parser or printer shows up as a failure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "Vandra_JSON.h"

using Vandra::JSON;

namespace {

JSON Arr(std::initializer_list<JSON> elements) {
  // Starting from the Array kind matters for an empty list: a default JSON is Null and would print
  // null instead of [].
  JSON array(JSON::Array);
  for (const auto& e : elements) array.append(e);
  return array;
}

JSON Obj(std::initializer_list<std::pair<const char*, JSON>> members) {
  JSON object(JSON::Object);
  // Members go in through operator[], so a key given twice holds its last value at its first
  // place, just as in parsed text.
  for (const auto& m : members) object[m.first] = m.second;
  return object;
}

// Parses `text` and hands back what the parser wrote to standard error.
JSON ParseCapturing(const std::string& text, std::string& diagnostics) {
  // The capture has to be closed by GetCapturedStderr before another one starts, since googletest
  // allows only one stderr capture at a time. Nothing between the two calls may return early.
  testing::internal::CaptureStderr();
  JSON value = JSON::Parse(text);
  diagnostics = testing::internal::GetCapturedStderr();
  return value;
}

// Zero, a positive and a negative value show that an enum travels as a signed Integral: Base
// prints as -2 and reads back as Base.
enum class Mode { Off = 0, Rover = 3, Base = -2 };

}  // namespace

TEST(JsonText, PrettyFormKeepsMemberOrderNestingAndEmptyContainers) {
  JSON root;
  root["Name"] = "x";
  root["Ports"] = Arr({1, 2});
  // Indexing a Null value turns it into an Object, so this single statement creates both Sub and
  // On.
  root["Sub"]["On"] = true;
  root["Empty"] = JSON(JSON::Object);
  JSON list(JSON::Array);
  for (int i = 0; i < 2; ++i) {
    JSON element;
    element["a"] = i;
    list.append(element);
  }
  root["List"] = list;

  // An object inside an array is indented two units deeper than the member holding the array: "a"
  // stands at six spaces, and its closing brace at six minus two, that is four. An array of
  // numbers stays on one line, and an empty object still prints both of its newlines.
  const std::string want =
      "{\n"
      "  \"Name\" : \"x\",\n"
      "  \"Ports\" : [1, 2],\n"
      "  \"Sub\" : {\n"
      "    \"On\" : true\n"
      "  },\n"
      "  \"Empty\" : {\n"
      "\n"
      "  },\n"
      "  \"List\" : [{\n"
      "      \"a\" : 0\n"
      "    }, {\n"
      "      \"a\" : 1\n"
      "    }]\n"
      "}";
  EXPECT_EQ(root.dump(1, "  ", "\n"), want);
  EXPECT_EQ(root.dump(), want);
  // Minified text drops newlines and indentation but keeps the blanks around the colon and after
  // an array comma; only members are joined by a bare comma.
  EXPECT_EQ(root.dumpMinify(),
            "{\"Name\" : \"x\",\"Ports\" : [1, 2],\"Sub\" : {\"On\" : true},\"Empty\" : {},"
            "\"List\" : [{\"a\" : 0}, {\"a\" : 1}]}");
}

TEST(JsonText, ScalarsEscapesAndEmptyContainers) {
  struct Case {
    JSON value;
    const char* minified;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Integers are held as signed 64-bit values, so the largest unsigned long long prints as -1. An
  // unsigned char counts as a number, not as a character. In strings the slash and control bytes
  // without a short escape pass through unchanged, as do bytes above 0x7f.
  const Case cases[] = {
      {JSON(), "null"},
      {JSON(true), "true"},
      {JSON(false), "false"},
      {JSON(0), "0"},
      {JSON(-42), "-42"},
      {JSON(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {JSON(std::numeric_limits<unsigned long long>::max()), "-1"},
      {JSON(static_cast<unsigned char>(200)), "200"},
      {JSON(0.1), "0.1"},
      {JSON(2.0), "2"},
      {JSON(-0.5), "-0.5"},
      {JSON(1e20), "1e+20"},
      {JSON(0.00001), "1e-05"},
      {JSON(2.0 / 3.0), "0.6666666666666666"},
      // A float as the float it is: its shortest text, not its expansion.
      {JSON(0.1f), "0.1"},
      {JSON(1.6f), "1.6"},
      {JSON(1.0f / 3.0f), "0.33333334"},
      {JSON(30.0f), "30"},
      {JSON(std::numeric_limits<float>::infinity()), "null"},
      // NaN and infinity have no JSON spelling: bare nan/inf could never be read back.
      {JSON(nan), "null"},
      {JSON(inf), "null"},
      {JSON(-inf), "null"},
      {JSON(""), "\"\""},
      {JSON("a\"b\\c/d"), "\"a\\\"b\\\\c/d\""},
      {JSON("\b\t\n\f\r"), "\"\\b\\t\\n\\f\\r\""},
      {JSON("\x01\x7f\xc3\xa9"), "\"\x01\x7f\xc3\xa9\""},
      {JSON(Mode::Base), "-2"},
      {JSON(JSON::Array), "[]"},
      {JSON(JSON::Object), "{}"},
      {JSON(JSON::String), "\"\""},
      {Arr({Arr({}), Obj({}), JSON()}), "[[], {}, null]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.dumpMinify(), c.minified);
  }
  EXPECT_EQ(JSON(JSON::Array).dump(1, "  ", "\n"), "[]");
  EXPECT_EQ(JSON(JSON::Object).dump(1, "  ", "\n"), "{\n\n}");
  // The closing brace loses two characters of indentation, whatever the unit.
  EXPECT_EQ(Obj({{"k", Obj({{"x", 1}})}}).dump(1, "\t", "\n"), "{\n\t\"k\" : {\n\t\t\"x\" : 1\n}\n}");
}

// The printer behind dump, as a log line uses it: one key left out at any
// depth, and a stop at a limit that gives a prefix of the whole text.
TEST(JsonText, PrintLeavesOutOneKeyAndStopsAtTheLimit) {
  // Password is placed first at the top level and in the List object, but last in Deep, so leaving
  // it out must not leave a stray comma at either end. The second top-level Password only replaces
  // the value of the first.
  const JSON value = Obj({{"Password", "a"},
                          {"Host", "h\"q"},
                          {"List", Arr({1, Obj({{"Password", "b"}, {"Port", 5}})})},
                          {"Deep", Obj({{"On", true}, {"Password", Obj({{"x", 1}})}})},
                          {"Password", "c"}});
  JSON::PrintOptions options;
  options.omitKey = "Password";
  std::string whole;
  ASSERT_TRUE(value.Print(whole, options));
  EXPECT_EQ(whole, Obj({{"Host", "h\"q"}, {"List", Arr({1, Obj({{"Port", 5}})})}, {"Deep", Obj({{"On", true}})}})
                       .dump(1, "  ", "\n"));
  // Depth 0 with empty indent and newline gives the same layout as dumpMinify.
  options.depth = 0;
  options.indent = "";
  options.newline = "";
  std::string minified;
  value.Print(minified, options);
  EXPECT_EQ(minified, R"({"Host" : "h\"q","List" : [1, {"Port" : 5}],"Deep" : {"On" : true}})");

  // Every limit: the text up to it, and whether the whole fitted.
  options = JSON::PrintOptions();
  // The fresh options above also drop the omitted key, so it has to be set again to match whole.
  options.omitKey = "Password";
  // Runs from no room at all to one character more than needed, so the exact fit, where limit
  // equals the size, is covered and must count as fitted.
  for (std::size_t limit = 0; limit <= whole.size() + 1; ++limit) {
    options.limit = limit;
    std::string out;
    const bool fitted = value.Print(out, options);
    EXPECT_EQ(fitted, limit >= whole.size()) << limit;
    // Only the first limit characters are compared, because the printer may run slightly past the
    // limit before it stops; the next check bounds that excess at 8.
    EXPECT_EQ(out.substr(0, limit), whole.substr(0, limit)) << limit;
    EXPECT_LE(out.size(), limit + 8) << limit;
  }
  // A long text or key is not copied whole to be cut afterwards.
  JSON big;
  big[std::string(100000, 'k')] = std::string(100000, 'v');
  options.limit = 10;
  std::string out;
  EXPECT_FALSE(big.Print(out, options));
  // Brace, newline, two spaces and the quote make 5 characters, which leaves room for 5 of the
  // 100000 k's within the limit of 10.
  EXPECT_EQ(out, "{\n  \"kkkkk");
  out.clear();
  EXPECT_FALSE(JSON(std::string(100000, '\n')).Print(out, options));
  // The quote and four escaped newlines make 1 + 4 * 2 = 9, still below 10, so a fifth pair is
  // written whole and the size ends at 11. An escape is not split in the middle.
  EXPECT_EQ(out.size(), 11u);
}

TEST(JsonText, KeysAreWrittenAsStored) {
  JSON value;
  // The key holds a backslash and the letter n, two characters. Printing does not double the
  // backslash as it would in a string value, so a key must be stored already escaped.
  value["a\\nb"] = 1;
  EXPECT_EQ(value.dumpMinify(), "{\"a\\nb\" : 1}");
}

TEST(JsonText, EscapeAndUnescapeTables) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The explicit lengths are needed for the row with a zero byte, which would otherwise end the
  // string there.
  const Case escapes[] = {
      {"plain", "plain"},
      {std::string("\b\t\n\f\r\"\\", 7), "\\b\\t\\n\\f\\r\\\"\\\\"},
      {std::string("/\x0b\x00\x80", 4), std::string("/\x0b\x00\x80", 4)},
  };
  for (const auto& c : escapes) EXPECT_EQ(JSON::json_escape(c.in), c.out);

  const Case unescapes[] = {
      {"\\\"\\/\\\\\\b\\f\\n\\r\\t", "\"/\\\b\f\n\r\t"},
      {"\\u00e9", "\\u00e9"},
      {"x\\uABcd", "x\\uABcd"},
      {"a\\qb", "a\\b"},
      {"end\\", "end\\"},
  };
  for (const auto& c : unescapes) EXPECT_EQ(JSON::JSON_unescape(c.in), c.out) << c.in;

  // One wrong digit and a text that ends too soon both discard the whole result, including the "a"
  // already read.
  for (const std::string bad : {"a\\u00g9", "\\u12"}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(JSON::JSON_unescape(bad), "");
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 tests for a prefix; the character quoted after it differs between the
    // two inputs.
    EXPECT_EQ(err.rfind("ERROR: String: Expected hex character in unicode escape, found '", 0), 0u) << err;
  }
}

TEST(JsonParse, EdgeCases) {
  using std::string;
  struct Case {
    string text;
    JSON want;
    string diagnostics;
  };
  // Text after a complete top-level value is ignored, and a text that starts no known value gives
  // Null silently. A broken array comes back empty, while a broken object keeps the members read
  // before the error. The reader then stays where it stopped, so in {"a":[1 2],"b":3} the
  // enclosing object reports the same '2' again. The zero byte in some messages stands for the end
  // of the text and is appended as a char, because a literal would be cut off there.
  const Case cases[] = {
      {"", JSON(), ""},
      {"x", JSON(), ""},
      {"\x80[1]", JSON(), ""},
      {" \t\r\n\v\f7", JSON(7), ""},
      {"7", JSON(7), ""},
      {"-12 trailing words", JSON(-12), ""},
      {"[1,2,]", Arr({1, 2, JSON()}), ""},
      {"[1 2]", Arr({}), "ERROR: Array: Expected ',' or ']', found '2'\n"},
      {"[1", Arr({}), string("ERROR: Array: Expected ',' or ']', found '") + '\0' + "'\n"},
      {"[1x, 2]", Arr({JSON(), 2}), "ERROR: Number: unexpected character 'x'(120)\n"},
      {"{\"a\":1,}", Obj({{"a", 1}}), "Error: Object: Expected colon, found '}'\n"},
      {"{\"a\":1 \"b\":2}", Obj({{"a", 1}}), "ERROR: Object: Expected comma, found '\"'\n"},
      {"{\"a\":[1 2],\"b\":3}", Obj({{"a", Arr({})}}),
       "ERROR: Array: Expected ',' or ']', found '2'\nERROR: Object: Expected comma, found '2'\n"},
      {"{\"a\":1,\"b\":2,\"a\":3}", Obj({{"a", 3}, {"b", 2}}), ""},
      {"{true:1}", Obj({{"", 1}}), ""},
      {"[1.5e-3, 2E+2, 5e2, 7, -0.5]", Arr({0.0015, 200.0, 500.0, 7, -0.5}), ""},
      {"[1-2, 1.2.3]", Arr({1, 1.2}), ""},
      {"1e5", JSON(), string("ERROR: Number: Expected a number for exponent, found '") + '\0' + "'\n"},
      {"[1e, 2]", Arr({}),
       "ERROR: Number: Expected a number for exponent, found ','\nERROR: Array: Expected ',' or ']', found '2'\n"},
      {"[1e5x]", Arr({JSON()}), "ERROR: Number: Expected a number for exponent, found 'x'\n"},
      {"tru", JSON(), "ERROR: Bool: Expected 'true' or 'false', found 'tru'\n"},
      {"[fals]", Arr({}), "ERROR: Bool: Expected 'true' or 'false', found 'fals]'\nERROR: Array: Expected ',' or ']', found 'f'\n"},
      {"trueX", JSON(true), ""},
      {"[false, null]", Arr({false, JSON()}), ""},
      {"nul", JSON(), "ERROR: Null: Expected 'null', found 'nul'\n"},
      {"\"say \\\"hi\\\"\"", JSON("say \"hi\""), ""},
      {"\"\\u00e9\"", JSON("\\u00e9"), ""},
      {"\"open", JSON("open"), "ERROR: String: Expected '\"', found end of text\n"},
      {"\"ends in \\", JSON("ends in \\"), "ERROR: String: Expected '\"', found end of text\n"},
      // Malformed or out-of-range numbers are reported and read as null; they never throw.
      {"-", JSON(), "ERROR: Number: Invalid number '-'\n"},
      {"[--1, -., 2]", Arr({JSON(), JSON(), 2}), "ERROR: Number: Invalid number '--1'\nERROR: Number: Invalid number '-.'\n"},
      {"{\"n\": 99999999999999999999}", Obj({{"n", JSON()}}),
       "ERROR: Number: Invalid number '99999999999999999999'\n"},
      {"[1e99999999999999999999 ]", Arr({JSON()}), "ERROR: Number: Invalid number '1e99999999999999999999'\n"},
      {"[" + string(400, '9') + ".5]", Arr({JSON()}), "ERROR: Number: Invalid number '" + string(400, '9') + ".5'\n"},
      {"[9223372036854775807, -9223372036854775808]",
       Arr({std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}), ""},
  };
  for (const auto& c : cases) {
    string err;
    JSON got = ParseCapturing(c.text, err);
    // Equality is strict about kind, so a row wanting 200.0 fails if the parser delivers an
    // Integral 200.
    EXPECT_TRUE(got == c.want) << "text: " << c.text << "\n got: " << got.dumpMinify()
                               << "\nwant: " << c.want.dumpMinify();
    // The whole output is compared, so an empty string also demands that the parser stayed silent.
    EXPECT_EQ(err, c.diagnostics) << "text: " << c.text;
  }
}

TEST(JsonParse, WellFormedOnlyWhenTheWholeTextIsOneValue) {
  // Stricter than Parse, which quietly yields a value for "[1,2,]", "{true:1}", "trueX" and
  // trailing words. The depth limit is inclusive: MaxParseDepth brackets pass and one more fails.
  const std::pair<std::string, bool> cases[] = {
      {"{}", true},
      {" \r\n{\"a\" : [1, -2.5e3, \"x\\u00e9\", true, null]}\n", true},
      {"7", true},
      {"\"text\"", true},
      {"", false},
      {"   ", false},
      {"{\"a\": 1", false},
      {"{\"a\": 1,}", false},
      {"[1,2,]", false},
      {"[1 2]", false},
      {"{\"version\": \"1.0\", \"process\": [{\"method\": ", false},
      {"{} {}", false},
      {"-12 trailing words", false},
      {"{true:1}", false},
      {"trueX", false},
      {"1.", false},
      {"\"bad \\x escape\"", false},
      {std::string(JSON::MaxParseDepth + 1, '[') + std::string(JSON::MaxParseDepth + 1, ']'), false},
      {std::string(JSON::MaxParseDepth, '[') + std::string(JSON::MaxParseDepth, ']'), true},
  };
  for (const auto& c : cases) EXPECT_EQ(JSON::WellFormed(c.first), c.second) << c.first.substr(0, 60);
}

TEST(JsonParse, NumbersKeepTheirKind) {
  // An Integral and a Floating of the same magnitude are different values.
  EXPECT_FALSE(JSON::Parse("5e2 ") == JSON(500));
  // The blank after the exponent is needed: an exponent that runs up to the end of the text is
  // reported and read as null, as the "1e5" row in EdgeCases shows.
  EXPECT_TRUE(JSON::Parse("5e2 ") == JSON(500.0));
  EXPECT_TRUE(JSON::Parse("500") == JSON(500));
  // A whole Floating prints without a point and reads back as an Integral,
  // which the double read-out still gives as 2.0.
  JSON back = JSON::Parse(JSON(2.0).dumpMinify());
  EXPECT_TRUE(back == JSON(2));
  EXPECT_EQ(back.To<double>(), 2.0);
  EXPECT_EQ(back.Def(7.5), 2.0);
  // An exponent that only overflows the double gives infinity, which prints as null.
  JSON huge = JSON::Parse("[1e400]");
  EXPECT_EQ(huge.dumpMinify(), "[null]");
}

TEST(JsonParse, EscapedKeysAreStoredEscaped) {
  JSON value = JSON::Parse("{\"a\\nb\": 1, \"q\\\"\": 2}");
  EXPECT_EQ(value.dumpMinify(), "{\"a\\nb\" : 1,\"q\\\"\" : 2}");
  // Lookup compares the stored spelling, so the key must be given with its backslash.
  EXPECT_EQ(value["a\\nb"].Def(0), 1);
  EXPECT_EQ(value["q\\\""].Def(0), 2);
  // A real newline makes a different key, which this lookup adds as null.
  EXPECT_TRUE(value["a\nb"].IsNull());
}

// A repeated key keeps the place of its first occurrence and the value of
// its last, in small objects and in objects large enough to be indexed.
TEST(JsonParse, RepeatedKeysKeepTheirFirstPlaceAndLastValue) {
  for (int keys : {3, 40}) {
    std::string text = "{";
    std::string expected = "{";
    for (int i = 0; i < keys; ++i) {
      text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
      // With 3 keys the text lists k0, k1, k2 and then k1 as -1 and k2 as -2; the expected output
      // is {"k0" : 0,"k1" : -1,"k2" : -2}. The repeats hit one key in the middle and the last one.
      expected += "\"k" + std::to_string(i) + "\" : " + (i == 1 ? "-1" : i == keys - 1 ? "-2" : std::to_string(i)) + ",";
    }
    text += "\"k1\": -1, \"k" + std::to_string(keys - 1) + "\": -2}";
    // Replaces the comma left by the last turn of the loop.
    expected.back() = '}';
    EXPECT_EQ(JSON::Parse(text).dumpMinify(), expected) << keys << " keys";
  }
}

TEST(JsonParse, TextsSurviveAPrintAndParseRoundTrip) {
  JSON config;
  config["Station"]["Name"] = "Roof \"A\"\\east\t1";
  config["Station"]["Height"] = 1.25;
  config["Station"]["Mode"] = Mode::Rover;
  // Stored as a backslash and five characters. Printing doubles the backslash and parsing halves
  // it again, which is why the text survives the trip.
  config["Station"]["Unicode"] = JSON::Parse("\"\\u00e9\"");
  config["Channels"] = Arr({Obj({{"Port", 2101}, {"Enable", true}}), Obj({{"Port", 5018}, {"Enable", false}})});
  config["Nothing"] = JSON();
  config["Empty"] = JSON(JSON::Object);
  config["None"] = JSON(JSON::Array);

  for (const std::string& text : {config.dump(1, "  ", "\n"), config.dumpMinify()}) {
    std::string err;
    JSON back = ParseCapturing(text, err);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(back == config) << text;
    // Equality ignores the order of members, so the printed forms are compared as well to prove
    // that the order survived.
    EXPECT_EQ(back.dump(1, "  ", "\n"), config.dump(1, "  ", "\n"));
    EXPECT_EQ(back["Station"]["Unicode"].To<std::string>(), "\\u00e9");
  }
}

TEST(JsonParse, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  const unsigned limit = JSON::MaxParseDepth;
  std::string err;

  std::string fits = std::string(limit, '[') + std::string(limit, ']');
  JSON deep = ParseCapturing(fits, err);
  EXPECT_EQ(err, "");
  EXPECT_EQ(deep.dumpMinify(), fits);

  // Three ways past the limit: brackets never closed, a properly closed text just one level too
  // deep, and braces standing where a key belongs, which also count as levels.
  for (const std::string& hostile :
       {std::string(200000, '['), std::string(limit + 1, '[') + std::string(limit + 1, ']'),
        "[" + std::string(100000, '{') + "\"a\":1"}) {
    JSON got = ParseCapturing(hostile, err);
    EXPECT_EQ(err.rfind("ERROR: Nesting deeper than 512 levels at position ", 0), 0u) << err.substr(0, 200);
    // The first newline must be the last character, so the enclosing levels have to unwind without
    // adding messages of their own.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one message, not one per level";
    // Nothing is compared here; the value left after the refusal must merely be printable.
    got.dumpMinify();
  }
}

TEST(JsonAccess, MissingKeysReadAsNullAndAreAdded) {
  JSON value;
  EXPECT_EQ(value["k"].Def(5), 5);
  EXPECT_EQ(value["s"].Def(std::string("fallback")), "fallback");
  EXPECT_STREQ(value["p"].Def("ptr"), "ptr");
  EXPECT_EQ(value["m"].Def(Mode::Rover), Mode::Rover);
  // Reading through operator[] inserted the keys in order of access, and Def returned its fallback
  // without storing it.
  EXPECT_EQ(value.dumpMinify(), "{\"k\" : null,\"s\" : null,\"p\" : null,\"m\" : null}");

  value["k"] = 9;
  EXPECT_EQ(value["k"].Def(5), 9);
  EXPECT_EQ(value.dumpMinify(), "{\"k\" : 9,\"s\" : null,\"p\" : null,\"m\" : null}");
}

TEST(JsonAccess, KindChangesWithIndexingAndAppend) {
  JSON array = Arr({1, 2});
  int sum = 0;
  for (const JSON& e : array) sum += e.To<int>();
  EXPECT_EQ(sum, 3);

  array["k"] = "v";  // now an Object: the elements stay but are not printed
  EXPECT_EQ(array.dumpMinify(), "{\"k\" : \"v\"}");
  // The iterators still walk the two old elements, so they follow the stored array and not the
  // current kind.
  EXPECT_EQ(array.begin() + 2, array.end());

  JSON object = Obj({{"a", 1}});
  EXPECT_EQ(object.begin(), object.end());
  // Append works the other way round: the value becomes an Array and the member "a" is no longer
  // printed.
  object.append(true);
  EXPECT_EQ(object.dumpMinify(), "[true]");

  JSON scalar(3);
  EXPECT_EQ(scalar.begin(), scalar.end());
}

TEST(JsonAccess, TypedReadOut) {
  const unsigned long long big = std::numeric_limits<unsigned long long>::max();
  // Stored as -1 in the signed integer, the value converts back to the same 64 bits.
  EXPECT_EQ(JSON(big).To<unsigned long long>(), big);
  // Reading into a narrower type does not clamp: 2^32 + 5 keeps its low 32 bits, which are 5.
  EXPECT_EQ(JSON((1LL << 32) + 5).To<int>(), 5);
  EXPECT_EQ(JSON(-7).To<int>(), -7);
  EXPECT_EQ(JSON(7).To<double>(), 7.0);
  EXPECT_EQ(JSON(2.5).To<double>(), 2.5);
  EXPECT_EQ(JSON(true).To<bool>(), true);
  EXPECT_EQ(JSON(Mode::Base).To<Mode>(), Mode::Base);
  // The string goes in with all 5 bytes, but what is read out ends at the first zero byte.
  EXPECT_EQ(JSON(std::string("ab\0cd", 5)).To<std::string>(), "ab");
  EXPECT_STREQ(JSON("text").To<const char*>(), "text");
  char mutableText[] = "mutable";
  EXPECT_EQ(JSON(mutableText).To<std::string>(), "mutable");
  EXPECT_EQ(JSON(static_cast<const char*>(nullptr)).To<std::string>(), "");

  // Another kind's part was never set: zero, false or empty.
  EXPECT_EQ(JSON("12").To<int>(), 0);
  EXPECT_EQ(JSON(12).To<std::string>(), "");
  EXPECT_EQ(JSON().To<double>(), 0.0);
  EXPECT_EQ(JSON(1).To<bool>(), false);
  // Def falls back on Null only.
  EXPECT_EQ(JSON(0).Def(9), 0);
  // False, like the 0 above, is a value and not Null, so the fallback must not replace it.
  EXPECT_EQ(JSON(false).Def(true), false);
  EXPECT_EQ(JSON(5ULL).Def(1ULL), 5ULL);
}

TEST(JsonAccess, CopiesAreDeep) {
  JSON original = Obj({{"list", Arr({1})}, {"sub", Obj({{"x", 1}})}});
  // The copy needs its own nested array and object; if they were shared, the changes below would
  // show up in original.
  JSON copy = original;
  copy["list"].append(2);
  copy["sub"]["x"] = 2;
  EXPECT_EQ(original.dumpMinify(), "{\"list\" : [1],\"sub\" : {\"x\" : 1}}");
  EXPECT_EQ(copy.dumpMinify(), "{\"list\" : [1, 2],\"sub\" : {\"x\" : 2}}");
}

TEST(JsonCompare, Equality) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(Obj({{"a", 1}, {"b", "x"}}) == Obj({{"b", "x"}, {"a", 1}}));
  EXPECT_TRUE(Obj({{"a", 1}}) != Obj({{"a", 1}, {"b", 2}}));
  EXPECT_TRUE(Obj({{"a", 1}}) != Obj({{"b", 1}}));
  EXPECT_TRUE(Arr({1, 2}) != Arr({2, 1}));
  EXPECT_TRUE(Arr({1, 2}) == Arr({1, 2}));
  // Numbers of different kinds are unequal even at the same magnitude, which matches the
  // kind-first ordering used for map keys.
  EXPECT_TRUE(JSON(1) != JSON(1.0));
  EXPECT_TRUE(JSON(nan) != JSON(nan));
  EXPECT_TRUE(JSON() == JSON());
  EXPECT_TRUE(JSON("a") != JSON("A"));
  EXPECT_TRUE(JSON(JSON::Object) != JSON(JSON::Array));
}

TEST(JsonCompare, OrderingForMapKeys) {
  // Kinds first, whatever the values: Null, Object, Array, String, Floating, Integral, Boolean.
  const JSON byKind[] = {JSON(), Obj({{"z", 9}}), Arr({9}), JSON("zzz"), JSON(1e9), JSON(-5), JSON(false)};
  // Covers the pairs in both directions and each kind against itself, where less-than must be
  // false. The values run against the kinds on purpose: Floating 1e9 still sorts before Integral
  // -5.
  for (size_t i = 0; i < 7; ++i) {
    for (size_t j = 0; j < 7; ++j) {
      EXPECT_EQ(byKind[i] < byKind[j], i < j) << i << " vs " << j;
    }
  }

  struct Less {
    JSON small;
    JSON large;
  };
  // Objects are compared in stored order, although == ignores that order, so {a,b} and {b,a} are
  // distinct map keys. In arrays the first differing element decides before the length does: [1,
  // 5] precedes [2], while [1] precedes [1, 0] as its prefix.
  const Less pairs[] = {
      {Obj({{"a", 1}, {"b", 1}}), Obj({{"b", 1}, {"a", 1}})},  // first differing key
      {Obj({{"a", 1}}), Obj({{"a", 2}})},
      {Obj({{"a", 1}}), Obj({{"a", 1}, {"b", 0}})},  // fewer members
      {Arr({1, 5}), Arr({2})},
      {Arr({1}), Arr({1, 0})},
      {JSON("ab"), JSON("b")},
      {JSON("A"), JSON("a")},
      {JSON("\x7f"), JSON("\x80")},  // byte-wise, unsigned
      {JSON(-1.5), JSON(0.25)},
      {JSON(std::numeric_limits<int64_t>::min()), JSON(-1)},
      {JSON(false), JSON(true)},
  };
  for (const auto& p : pairs) {
    EXPECT_TRUE(p.small < p.large) << p.small.dumpMinify() << " < " << p.large.dumpMinify();
    // std::map needs a strict ordering, so the reverse comparison has to be false as well.
    EXPECT_FALSE(p.large < p.small) << p.large.dumpMinify() << " < " << p.small.dumpMinify();
  }
  EXPECT_FALSE(JSON() < JSON());

  // Deeply nested equal values: each level is compared once, not twice.
  JSON one = JSON::Parse(std::string(200, '[') + "{\"k\":1}" + std::string(200, ']'));
  JSON two = JSON::Parse(std::string(200, '[') + "{\"k\":2}" + std::string(200, ']'));
  // Asking a < b and then b < a at each level would double the work 200 times over, about 2^200
  // comparisons, and the test would never finish. The depth of 200 stays within the parser's
  // limit.
  EXPECT_FALSE(one < one);
  EXPECT_TRUE(one < two);
  EXPECT_FALSE(two < one);

  std::map<JSON, int> table;
  table[JSON(1004)] = 1;
  table[JSON(1004.0)] = 2;
  table[JSON("1004")] = 3;
  table[JSON(1004)] = 4;
  // The integer, the floating number and the string are three keys because their kinds differ; the
  // fourth assignment finds the first key again and overwrites 1 with 4.
  EXPECT_EQ(table.size(), 3u);
  EXPECT_EQ(table[JSON(1004)], 4);
  EXPECT_EQ(table[JSON(1004.0)], 2);
}
