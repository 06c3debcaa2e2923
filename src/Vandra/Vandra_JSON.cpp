#include "Vandra_JSON.h"

#include "Vandra_Utilities.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace Vandra {

namespace {

// The character at `pos`; the end of the text (and any position past it)
// reads as a zero character, so no step reads beyond the text.
char At(const std::string& text, unsigned pos) { return pos < text.size() ? text[pos] : '\0'; }

// A position past the end means a step gave up on the rest of the text;
// the enclosing containers then return what they hold without a message.
bool Abandoned(const std::string& text, unsigned pos) { return pos > text.size(); }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Parser diagnostics go to standard error as plain lines, byte for byte
// (a zero character found at the end of the text included).
void Complain(const std::string& line) { std::fwrite(line.data(), 1, line.size(), stderr); }

std::string Found(const char* prefix, const std::string& found) { return std::string(prefix) + found + "'\n"; }

// The longest decimal integer at the start of `text`; false when there is
// none or it does not fit in 64 bits.
bool LeadingInteger(const std::string& text, int64_t& out) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE) return false;
  out = value;
  return true;
}

// The longest decimal number at the start of `text`; false when there is
// none or it is beyond the range of a double (a result too small to hold
// reads as what strtod gives, zero or subnormal).
bool LeadingDouble(const std::string& text, double& out) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(begin, &end);
  if (end == begin || (errno == ERANGE && std::isinf(value))) return false;
  out = value;
  return true;
}

}  // namespace

JSON& JSON::operator[](const std::string& key) {
  kind_ = Object;
  for (auto& member : members_) {
    if (member.first == key) return member.second;
  }
  members_.emplace_back(key, JSON());
  return members_.back().second;
}

void JSON::append(JSON value) {
  kind_ = Array;
  elements_.push_back(std::move(value));
}

bool JSON::operator==(const JSON& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Null:
      return true;
    case Object:
      if (members_.size() != other.members_.size()) return false;
      for (const auto& mine : members_) {
        bool matched = false;
        for (const auto& theirs : other.members_) {
          if (theirs.first == mine.first) {
            matched = theirs.second == mine.second;
            break;
          }
        }
        if (!matched) return false;
      }
      return true;
    case Array:
      return elements_ == other.elements_;
    case String:
      return text_ == other.text_;
    case Floating:
      return floating_ == other.floating_;
    case Integral:
      return integral_ == other.integral_;
    case Boolean:
      return boolean_ == other.boolean_;
  }
  return false;
}

bool JSON::operator<(const JSON& other) const { return Compare(*this, other) < 0; }

// One three-way walk gives both "left less" and "right less" at once; asking
// operator< twice per nested value would take time exponential in the depth.
int JSON::Compare(const JSON& left, const JSON& right) {
  if (left.kind_ != right.kind_) return left.kind_ < right.kind_ ? -1 : 1;
  auto order = [](const auto& a, const auto& b) { return a < b ? -1 : (b < a ? 1 : 0); };
  switch (left.kind_) {
    case Null:
      return 0;
    case Object: {
      size_t common = std::min(left.members_.size(), right.members_.size());
      for (size_t i = 0; i < common; ++i) {
        const auto& mine = left.members_[i];
        const auto& theirs = right.members_[i];
        if (mine.first != theirs.first) return mine.first < theirs.first ? -1 : 1;
        if (int byValue = Compare(mine.second, theirs.second)) return byValue;
      }
      return order(left.members_.size(), right.members_.size());
    }
    case Array: {
      size_t common = std::min(left.elements_.size(), right.elements_.size());
      for (size_t i = 0; i < common; ++i) {
        if (int byValue = Compare(left.elements_[i], right.elements_[i])) return byValue;
      }
      return order(left.elements_.size(), right.elements_.size());
    }
    case String:
      return order(left.text_, right.text_);
    case Floating:
      return order(left.floating_, right.floating_);
    case Integral:
      return order(left.integral_, right.integral_);
    case Boolean:
      return order(left.boolean_, right.boolean_);
  }
  return 0;
}

namespace {

// The printer's seven escapes: the byte and the letter after the backslash.
constexpr char kEscapes[][2] = {{'\b', 'b'}, {'\t', 't'}, {'\n', 'n'}, {'\f', 'f'},
                                {'\r', 'r'}, {'"', '"'},  {'\\', '\\'}};

// Appends `text` escaped to `out`, stopping once `out` holds `limit` bytes.
void AppendEscaped(std::string& out, const std::string& text, std::size_t limit) {
  for (char c : text) {
    if (out.size() >= limit) return;
    const char* letter = nullptr;
    for (const auto& escape : kEscapes) {
      if (escape[0] == c) letter = &escape[1];
    }
    if (letter) {
      out += '\\';
      out += *letter;
    } else {
      out += c;
    }
  }
}

// Appends `indent` `times` times, less the first `skip` characters of the
// whole: an Object's closing line stands two characters, not one indent
// unit, left of its members.
void AppendIndentation(std::string& out, std::string_view indent, int times, std::size_t skip) {
  for (int i = 0; i < times; ++i) {
    const std::size_t drop = std::min(skip, indent.size());
    out.append(indent.substr(drop));
    skip -= drop;
  }
}

}  // namespace

std::string JSON::dump(int depth, const std::string& indent, const std::string& newline) const {
  std::string out;
  PrintOptions options;
  options.depth = depth;
  options.indent = indent;
  options.newline = newline;
  Print(out, options);
  return out;
}

bool JSON::Print(std::string& out, const PrintOptions& options) const { return PrintAt(out, options.depth, options); }

bool JSON::PrintAt(std::string& out, int depth, const PrintOptions& options) const {
  if (out.size() >= options.limit) return false;
  switch (kind_) {
    case Null:
      out += "null";
      break;
    case Boolean:
      out += boolean_ ? "true" : "false";
      break;
    case Integral:
      out += Utilities::toString(static_cast<long long>(integral_));
      break;
    case Floating:
      // NaN and infinity have no JSON spelling; printed bare they would make
      // the text unreadable for every later reader, the station included.
      if (!std::isfinite(floating_))
        out += "null";
      else
        out += single_ ? Utilities::toString(static_cast<float>(floating_)) : Utilities::toString(floating_);
      break;
    case String:
      out += '"';
      AppendEscaped(out, text_, options.limit);
      if (out.size() >= options.limit) return false;
      out += '"';
      break;
    case Array: {
      out += '[';
      bool first = true;
      for (const auto& element : elements_) {
        if (!first) out += ", ";
        first = false;
        if (!element.PrintAt(out, depth + 1, options)) return false;
      }
      out += ']';
      break;
    }
    case Object: {
      out += '{';
      out.append(options.newline);
      bool first = true;
      for (const auto& member : members_) {
        if (options.omitKey != nullptr && member.first == options.omitKey) continue;
        if (!first) {
          out += ',';
          out.append(options.newline);
        }
        first = false;
        AppendIndentation(out, options.indent, depth, 0);
        out += '"';
        out.append(member.first, 0, options.limit - std::min(options.limit, out.size()));
        if (out.size() >= options.limit) return false;
        out += "\" : ";
        if (!member.second.PrintAt(out, depth + 1, options)) return false;
      }
      out.append(options.newline);
      if (options.indent.size() * static_cast<std::size_t>(std::max(depth, 0)) > 2)
        AppendIndentation(out, options.indent, depth, 2);
      out += '}';
      break;
    }
  }
  return out.size() <= options.limit;
}

std::string JSON::json_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(out, text, SIZE_MAX);
  return out;
}

std::string JSON::JSON_unescape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\\' || i + 1 == text.size()) {
      out += c;
      continue;
    }
    char next = text[++i];
    const char* byte = nullptr;
    for (const auto& escape : kEscapes) {
      if (escape[1] == next) byte = &escape[0];
    }
    if (byte) {
      out += *byte;
      continue;
    }
    switch (next) {
      case '/': out += '/'; break;
      case 'u': {
        // The code point is not decoded: the escape stays as written.
        out += "\\u";
        for (int k = 1; k <= 4; ++k) {
          char hex = i + k < text.size() ? text[i + k] : '\0';
          if (!IsHexDigit(hex)) {
            Complain(Found("ERROR: String: Expected hex character in unicode escape, found '", std::string(1, hex)));
            return std::string();
          }
          out += hex;
        }
        i += 4;
        break;
      }
      default: out += '\\'; break;
    }
  }
  return out;
}

namespace {

// ---- strict syntax check (WellFormed) ----

class Syntax {
 public:
  explicit Syntax(const std::string& text) : t_(text) {}

  // One value and nothing but blanks around it.
  bool WholeValue() {
    Blanks();
    if (!Value(0)) return false;
    Blanks();
    return i_ == t_.size();
  }

 private:
  char Peek() const { return i_ < t_.size() ? t_[i_] : '\0'; }
  void Blanks() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  bool Literal(const char* word) {
    const size_t n = std::strlen(word);
    if (t_.compare(i_, n, word) != 0) return false;
    i_ += n;
    return true;
  }
  static bool Digit(char c) { return c >= '0' && c <= '9'; }
  bool Digits() {
    const size_t start = i_;
    while (Digit(Peek())) ++i_;
    return i_ > start;
  }

  bool String() {
    ++i_;  // the opening quote
    while (i_ < t_.size()) {
      // Control bytes are let through: the printer writes all but five of
      // them as they are, and the parser reads them back.
      const unsigned char c = static_cast<unsigned char>(t_[i_++]);
      if (c == '"') return true;
      if (c == '\\') {
        if (i_ >= t_.size()) return false;
        const char e = t_[i_++];
        if (e == 'u') {
          for (int k = 0; k < 4; ++k, ++i_) {
            const char h = Peek();
            if (!(Digit(h) || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F'))) return false;
          }
        } else if (!std::strchr("\"\\/bfnrt", e) || e == '\0') {
          return false;
        }
      }
    }
    return false;
  }

  bool Number() {
    if (Peek() == '-') ++i_;
    if (!Digits()) return false;
    if (Peek() == '.') {
      ++i_;
      if (!Digits()) return false;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++i_;
      if (Peek() == '+' || Peek() == '-') ++i_;
      if (!Digits()) return false;
    }
    return true;
  }

  bool Container(char close, unsigned depth, bool members) {
    ++i_;
    Blanks();
    if (Peek() == close) {
      ++i_;
      return true;
    }
    for (;;) {
      Blanks();
      if (members) {
        if (Peek() != '"' || !String()) return false;
        Blanks();
        if (Peek() != ':') return false;
        ++i_;
        Blanks();
      }
      if (!Value(depth + 1)) return false;
      Blanks();
      if (Peek() == ',') {
        ++i_;
        continue;
      }
      if (Peek() != close) return false;
      ++i_;
      return true;
    }
  }

  bool Value(unsigned depth) {
    if (depth >= JSON::MaxParseDepth) return false;
    switch (Peek()) {
      case '{': return Container('}', depth, true);
      case '[': return Container(']', depth, false);
      case '"': return String();
      case 't': return Literal("true");
      case 'f': return Literal("false");
      case 'n': return Literal("null");
      default: return Number();
    }
  }

  const std::string& t_;
  size_t i_ = 0;
};

}  // namespace

bool JSON::WellFormed(const std::string& text) { return Syntax(text).WholeValue(); }

JSON JSON::Parse(const std::string& text) {
  unsigned pos = 0;
  return parse_next(text, pos, 0);
}

void JSON::consume_ws(const std::string& text, unsigned& pos) {
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
}

JSON JSON::parse_next(const std::string& text, unsigned& pos, unsigned depth) {
  consume_ws(text, pos);
  char c = At(text, pos);
  if (c == '"') return parse_string(text, pos);
  if (c == '[') return parse_array(text, pos, depth);
  if (c == '{') return parse_object(text, pos, depth);
  if (c == 't' || c == 'f') return parse_bool(text, pos);
  if (c == 'n') return parse_null(text, pos);
  if (IsDigit(c) || c == '-') return parse_number(text, pos);
  return JSON();
}

namespace {

// A container one level deeper than allowed: report it once and give up
// on the rest of the text.
bool TooDeep(const std::string& text, unsigned& pos, unsigned depth) {
  if (depth < JSON::MaxParseDepth) return false;
  Complain("ERROR: Nesting deeper than " + std::to_string(JSON::MaxParseDepth) + " levels at position " +
           std::to_string(pos) + "\n");
  pos = static_cast<unsigned>(text.size()) + 1;
  return true;
}

// Passes an opening bracket and the blanks after it; true when the closing
// bracket follows at once (then passed too): an empty container.
bool OpensEmpty(const std::string& text, unsigned& pos, char close) {
  ++pos;
  JSON::consume_ws(text, pos);
  if (At(text, pos) != close) return false;
  ++pos;
  return true;
}

}  // namespace

JSON JSON::parse_object(const std::string& text, unsigned& pos, unsigned depth) {
  JSON object(Object);
  if (TooDeep(text, pos, depth)) return JSON();
  if (OpensEmpty(text, pos, '}')) return object;
  // Where each key stands among the members, once there are more than a
  // few: a body of many keys must not cost a scan of the members per key.
  constexpr std::size_t kIndexFrom = 16;
  std::unordered_map<std::string, std::size_t> index;
  auto member = [&](std::string key) -> JSON& {
    auto& members = object.members_;
    if (members.size() < kIndexFrom) {
      for (auto& m : members)
        if (m.first == key) return m.second;
    } else {
      if (index.empty())
        for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
      auto found = index.find(key);
      if (found != index.end()) return members[found->second].second;
      index.emplace(key, members.size());
    }
    members.emplace_back(std::move(key), JSON());
    return members.back().second;
  };
  for (;;) {
    JSON key = parse_next(text, pos, depth + 1);
    if (Abandoned(text, pos)) return object;
    consume_ws(text, pos);
    if (At(text, pos) != ':') {
      Complain(Found("Error: Object: Expected colon, found '", std::string(1, At(text, pos))));
      return object;
    }
    ++pos;
    consume_ws(text, pos);
    JSON value = parse_next(text, pos, depth + 1);
    // A repeated key keeps the place of its first occurrence and the value
    // of its last, as operator[] gives.
    member(json_escape(key.text_)) = std::move(value);
    if (Abandoned(text, pos)) return object;
    consume_ws(text, pos);
    char c = At(text, pos);
    if (c == ',') {
      ++pos;
      continue;
    }
    if (c == '}') {
      ++pos;
      return object;
    }
    Complain(Found("ERROR: Object: Expected comma, found '", std::string(1, c)));
    return object;
  }
}

JSON JSON::parse_array(const std::string& text, unsigned& pos, unsigned depth) {
  JSON array(Array);
  if (TooDeep(text, pos, depth)) return JSON();
  if (OpensEmpty(text, pos, ']')) return array;
  for (;;) {
    array.append(parse_next(text, pos, depth + 1));
    if (Abandoned(text, pos)) return array;
    consume_ws(text, pos);
    if (At(text, pos) != ',') break;
    ++pos;
  }
  char c = At(text, pos);
  if (c == ']') {
    ++pos;
    return array;
  }
  Complain(Found("ERROR: Array: Expected ',' or ']', found '", std::string(1, c)));
  return JSON(Array);
}

JSON JSON::parse_string(const std::string& text, unsigned& pos) {
  std::string collected;
  collected.reserve(128);
  ++pos;
  while (pos < text.size() && text[pos] != '"') {
    collected += text[pos++];
    if (collected.back() == '\\' && pos < text.size()) collected += text[pos++];
  }
  if (pos < text.size()) {
    ++pos;
  } else {
    Complain("ERROR: String: Expected '\"', found end of text\n");
  }
  return JSON(JSON_unescape(collected));
}

JSON JSON::parse_number(const std::string& text, unsigned& pos) {
  const unsigned start = pos;
  std::string mantissa;
  bool fractional = false;

  // Reads the character at the position and passes it; the end of the text
  // reads as a zero character and is not passed.
  auto next = [&text, &pos]() -> char {
    if (pos >= text.size()) return '\0';
    return text[pos++];
  };
  auto atEndOfText = [&text, &pos]() { return pos >= text.size(); };

  char terminator;
  bool terminatorAtEnd;
  for (;;) {
    terminatorAtEnd = atEndOfText();
    terminator = next();
    if (terminatorAtEnd || !(IsDigit(terminator) || terminator == '-' || terminator == '.')) break;
    mantissa += terminator;
    if (terminator == '.') fractional = true;
  }

  bool hasExponent = false;
  bool negativeExponent = false;
  std::string exponentText;
  if (!terminatorAtEnd && (terminator == 'e' || terminator == 'E')) {
    hasExponent = true;
    char sign = At(text, pos);
    if (sign == '+' || sign == '-') {
      negativeExponent = sign == '-';
      ++pos;
    }
    while (IsDigit(At(text, pos))) exponentText += text[pos++];
    terminatorAtEnd = atEndOfText();
    terminator = next();
    bool closes = !terminatorAtEnd && (IsSpace(terminator) || terminator == ',' || terminator == ']' || terminator == '}');
    if (exponentText.empty() || !closes) {
      Complain(Found("ERROR: Number: Expected a number for exponent, found '", std::string(1, terminator)));
      return JSON();
    }
  } else if (!terminatorAtEnd && !(IsSpace(terminator) || terminator == ',' || terminator == ']' || terminator == '}')) {
    Complain("ERROR: Number: unexpected character '" + std::string(1, terminator) + "'(" +
             std::to_string(static_cast<unsigned char>(terminator)) + ")\n");
    return JSON();
  }

  if (!terminatorAtEnd) --pos;

  // A malformed token ("-", "--1") or one beyond the range of the number
  // types is reported like any other syntax fault and reads as null.
  auto invalid = [&]() {
    Complain("ERROR: Number: Invalid number '" + text.substr(start, pos - start) + "'\n");
    return JSON();
  };

  double scale = 1.0;
  if (hasExponent) {
    int64_t exponent = 0;
    if (!LeadingInteger(exponentText, exponent)) return invalid();
    scale = std::pow(10.0, static_cast<double>(negativeExponent ? -exponent : exponent));
  }
  if (fractional) {
    double number = 0;
    if (!LeadingDouble(mantissa, number)) return invalid();
    return JSON(number * scale);
  }
  int64_t number = 0;
  if (!LeadingInteger(mantissa, number)) return invalid();
  if (hasExponent) return JSON(static_cast<double>(number) * scale);
  return JSON(number);
}

JSON JSON::parse_bool(const std::string& text, unsigned& pos) {
  if (pos > text.size()) return JSON();
  if (text.compare(pos, 4, "true") == 0) {
    pos += 4;
    return JSON(true);
  }
  if (text.compare(pos, 5, "false") == 0) {
    pos += 5;
    return JSON(false);
  }
  Complain(Found("ERROR: Bool: Expected 'true' or 'false', found '", text.substr(pos, 5)));
  return JSON();
}

JSON JSON::parse_null(const std::string& text, unsigned& pos) {
  if (pos > text.size()) return JSON();
  if (text.compare(pos, 4, "null") == 0) {
    pos += 4;
    return JSON();
  }
  Complain(Found("ERROR: Null: Expected 'null', found '", text.substr(pos, 4)));
  return JSON();
}

}  // namespace Vandra
