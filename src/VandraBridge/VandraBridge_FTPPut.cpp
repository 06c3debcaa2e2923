/*
 * Hands files to an FTP upload and provides a small JSON value that can be built, parsed and
 * printed. A value holds one kind at a time; assigning or indexing it as another kind drops what
 * it held before. Text comes in through Load, which runs the Parser over it, and goes out through
 * dump. Parse errors are written to stderr and not returned, so a caller sees only the value that
 * resulted. dump and ToString share one escaping routine.
 */
#include "VandraBridge_FTPPut.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "Vandra_Sysroot.h"
#include "Vandra_Utilities.h"

// "/data/a.bin" gives "a.bin", a name without a slash is returned whole, and a path ending in a
// slash gives an empty name.
std::string pathtofilename(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

extern "C" void cFTPPut(const char* host, int port, const char* user, const char* password, const char* localFile,
                        const char* remoteDir) {
  // A null argument ends the call with no upload and no message.
  if (host == nullptr || user == nullptr || password == nullptr || localFile == nullptr || remoteDir == nullptr) return;
  // Directory and name are joined with nothing between, so remoteDir needs its trailing slash:
  // "/up/" and "a.bin" give "/up/a.bin". The remote name is taken from the path as the caller gave
  // it; only the local file goes through SysPath.
  Vandra::SystemCommand::FTPPut(host, port, user, password, Vandra::SysPath(localFile),
                                std::string(remoteDir) + pathtofilename(localFile));
}

namespace json {

// Bytes not listed are copied as they are, so UTF-8 text passes through unchanged.
std::string json_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c; break;
    }
  }
  return out;
}

JSON::JSON(const JSON& other) { *this = other; }

JSON::JSON(JSON&& other) noexcept { *this = std::move(other); }

// A deep copy: nested values are copied through their own copy constructors. The self-check
// matters because Clear would empty the source first.
JSON& JSON::operator=(const JSON& other) {
  if (this == &other) return *this;
  Clear();
  kind_ = other.kind_;
  if (other.map_) map_.reset(new std::map<std::string, JSON>(*other.map_));
  if (other.list_) list_.reset(new std::deque<JSON>(*other.list_));
  if (other.text_) text_.reset(new std::string(*other.text_));
  floating_ = other.floating_;
  integral_ = other.integral_;
  boolean_ = other.boolean_;
  return *this;
}

JSON& JSON::operator=(JSON&& other) noexcept {
  if (this == &other) return *this;
  kind_ = other.kind_;
  map_ = std::move(other.map_);
  list_ = std::move(other.list_);
  text_ = std::move(other.text_);
  floating_ = other.floating_;
  integral_ = other.integral_;
  boolean_ = other.boolean_;
  // The containers have moved away, so the source must give up its kind too; dump would otherwise
  // follow a null pointer.
  other.kind_ = Class::Null;
  return *this;
}

JSON::~JSON() = default;

void JSON::Clear() {
  map_.reset();
  list_.reset();
  text_.reset();
  floating_ = 0;
  integral_ = 0;
  boolean_ = false;
}

JSON JSON::Make(Class kind) {
  JSON value;
  value.SetType(kind);
  return value;
}

// Keeps the rule that an object, array or string has its container allocated. For the same kind
// nothing is cleared, which is what lets operator[] add to an existing object.
void JSON::SetType(Class kind) {
  if (kind == kind_) return;
  Clear();
  kind_ = kind;
  switch (kind) {
    case Class::Object: map_.reset(new std::map<std::string, JSON>()); break;
    case Class::Array: list_.reset(new std::deque<JSON>()); break;
    case Class::String: text_.reset(new std::string()); break;
    default: break;
  }
}

JSON& JSON::operator=(const std::string& text) {
  SetType(Class::String);
  *text_ = text;
  return *this;
}

JSON& JSON::operator=(const char* text) { return *this = std::string(text != nullptr ? text : ""); }

JSON& JSON::operator=(double value) {
  SetType(Class::Floating);
  floating_ = value;
  return *this;
}

JSON& JSON::operator=(long value) {
  SetType(Class::Integral);
  integral_ = value;
  return *this;
}

JSON& JSON::operator=(int value) { return *this = static_cast<long>(value); }

JSON& JSON::operator=(bool value) {
  SetType(Class::Boolean);
  boolean_ = value;
  return *this;
}

// Not a plain lookup: a missing key is inserted, and a value of another kind loses its content and
// becomes an object.
JSON& JSON::operator[](const std::string& key) {
  SetType(Class::Object);
  return (*map_)[key];
}

JSON& JSON::operator[](unsigned index) {
  SetType(Class::Array);
  // Index 3 on an empty array makes four elements. Widening before the addition keeps the largest
  // unsigned index from wrapping where size_t is wider.
  if (index >= list_->size()) list_->resize(static_cast<std::size_t>(index) + 1);
  return (*list_)[index];
}

std::string JSON::ToString() const {
  bool ok = false;
  return ToString(ok);
}

// Gives the escaped form, so a line feed comes back as a backslash and an n. Another kind gives an
// empty text with ok false.
std::string JSON::ToString(bool& ok) const {
  ok = kind_ == Class::String;
  return ok ? json_escape(*text_) : std::string();
}

bool JSON::ToBool() const {
  bool ok = false;
  return ToBool(ok);
}

bool JSON::ToBool(bool& ok) const {
  ok = kind_ == Class::Boolean;
  return ok && boolean_;
}

// depth is the indentation level of an object's members, 1 at the top when called from the stream
// operator. Arrays stay on one line but still raise it for their elements.
std::string JSON::dump(int depth, const std::string& tab) const {
  switch (kind_) {
    case Class::Null:
      return "null";
    case Class::Boolean:
      return boolean_ ? "true" : "false";
    case Class::Integral: {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%ld", integral_);
      return buffer;
    }
    case Class::Floating: {
      // "%f" of a large double runs to hundreds of digits.
      const int n = std::snprintf(nullptr, 0, "%f", floating_);
      // One byte more than the text, for the terminator snprintf writes, and cut off again below:
      // 1.5 prints as 1.500000, so n is 8 and the buffer 9.
      std::string text(static_cast<std::size_t>(n) + 1, '\0');
      std::snprintf(&text[0], text.size(), "%f", floating_);
      text.resize(static_cast<std::size_t>(n));
      return text;
    }
    case Class::String:
      return "\"" + json_escape(*text_) + "\"";
    case Class::Array: {
      std::string out = "[";
      bool first = true;
      for (const JSON& element : *list_) {
        if (!first) out += ", ";
        out += element.dump(depth + 1, tab);
        first = false;
      }
      return out + "]";
    }
    case Class::Object: {
      std::string pad;
      for (int i = 0; i < depth; ++i) pad += tab;
      std::string out = "{\n";
      bool first = true;
      for (const auto& member : *map_) {
        if (!first) out += ",\n";
        // The key is printed as stored. Keys from the parser were already escaped by ToString, and
        // escaping them here would do it twice.
        out += pad + "\"" + member.first + "\" : " + member.second.dump(depth + 1, tab);
        first = false;
      }
      // The closing brace stands one level left of the members; two characters match the two-space
      // tab of the stream operator. With an empty pad nothing is erased.
      return out + "\n" + pad.erase(0, 2) + "}";
    }
  }
  return "";
}

// One recursive descent over the text. A text that ends inside a value, or
// nests deeper than MaxParseDepth, stops the whole parse: the error is
// written once and every enclosing value returns as it would after an error
// of its own, without reading further.
struct JSON::Parser {
  // A reference, so the text must outlive the parser; Load keeps both within one call.
  const std::string& text;
  std::size_t offset = 0;
  bool stopped = false;

  bool AtEnd() const { return offset >= text.size(); }
  char Peek() const { return text[offset]; }
  void SkipSpace() {
    while (!AtEnd() && std::isspace(static_cast<unsigned char>(Peek()))) ++offset;
  }
  // What was found, for an error line.
  std::string Found() const { return AtEnd() ? std::string("end of text") : "'" + std::string(1, Peek()) + "'"; }
  // Stops the parse only at the end of the text. After an error further in, an enclosing value
  // goes on from the current offset.
  void Fail(const std::string& line) {
    std::cerr << line << "\n";
    if (AtEnd()) stopped = true;
  }

  JSON Next(unsigned depth) {
    SkipSpace();
    if (AtEnd()) {
      Fail("ERROR: Parse: Unexpected end of text");
      return JSON();
    }
    const char c = Peek();
    // depth is the number of containers already open, so the limit bounds the recursion. Only
    // containers are refused: a number at the limit is still read.
    if ((c == '[' || c == '{') && depth >= MaxParseDepth) {
      std::cerr << "ERROR: Parse: Nesting deeper than " << MaxParseDepth << " levels\n";
      stopped = true;
      return JSON();
    }
    if (c == '"') return String();
    if (c == '[') return List(depth + 1);
    if (c == '{') return Members(depth + 1);
    if (c == 't' || c == 'f') return Bool();
    if (c == 'n') return Null();
    if (c == '-' || (c >= '0' && c <= '9')) return Number();
    Fail("ERROR: Parse: Unknown starting character " + Found());
    return JSON();
  }

  JSON Members(unsigned depth) {
    JSON object = Make(Class::Object);
    ++offset;
    SkipSpace();
    if (!AtEnd() && Peek() == '}') {
      ++offset;
      return object;
    }
    for (;;) {
      JSON key = Next(depth);
      if (stopped) return object;
      SkipSpace();
      if (AtEnd() || Peek() != ':') {
        // The object keeps the members read so far, whereas List gives an empty array after an
        // error.
        Fail("Error: Object: Expected colon, found " + Found());
        return object;
      }
      ++offset;
      JSON value = Next(depth);
      if (stopped) return object;
      // A repeated key overwrites the earlier value.
      object[key.ToString()] = std::move(value);
      SkipSpace();
      if (!AtEnd() && Peek() == ',') {
        ++offset;
        continue;
      }
      if (!AtEnd() && Peek() == '}') {
        ++offset;
        return object;
      }
      Fail("ERROR: Object: Expected comma, found " + Found());
      return object;
    }
  }

  JSON List(unsigned depth) {
    JSON array = Make(Class::Array);
    ++offset;
    SkipSpace();
    if (!AtEnd() && Peek() == ']') {
      ++offset;
      return array;
    }
    for (unsigned index = 0;; ++index) {
      JSON element = Next(depth);
      if (stopped) return Make(Class::Array);
      array[index] = std::move(element);
      SkipSpace();
      if (!AtEnd() && Peek() == ',') {
        ++offset;
        continue;
      }
      if (!AtEnd() && Peek() == ']') {
        ++offset;
        return array;
      }
      Fail("ERROR: Array: Expected ',' or ']', found " + Found());
      return Make(Class::Array);
    }
  }

  JSON String() {
    std::string value;
    ++offset;
    while (!AtEnd() && Peek() != '"') {
      char c = text[offset++];
      if (c != '\\') {
        value += c;
        continue;
      }
      // A backslash as the last character leaves the loop and ends in the closing-quote error
      // below.
      if (AtEnd()) break;
      c = text[offset++];
      switch (c) {
        case '"': value += '"'; break;
        case '/': value += '/'; break;
        case 'b': value += '\b'; break;
        case 'f': value += '\f'; break;
        case 'n': value += '\n'; break;
        case 'r': value += '\r'; break;
        case 't': value += '\t'; break;
        case 'u':
          value += "\\u";
          for (int i = 0; i < 4; ++i) {
            if (AtEnd() || !std::isxdigit(static_cast<unsigned char>(Peek()))) {
              Fail("ERROR: String: Expected hex character in unicode escape, found " + Found());
              return Make(Class::String);
            }
            value += text[offset++];
          }
          break;
        default: value += '\\'; break;
      }
    }
    if (AtEnd()) {
      Fail("ERROR: String: Expected closing '\"', found end of text");
      return Make(Class::String);
    }
    ++offset;
    JSON out;
    out = value;
    return out;
  }

  static bool EndsNumber(char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == ']' || c == '}';
  }

  JSON Number() {
    std::string mantissa;
    bool floating = false;
    while (!AtEnd() && (Peek() == '-' || Peek() == '.' || (Peek() >= '0' && Peek() <= '9'))) {
      if (Peek() == '.') floating = true;
      mantissa += text[offset++];
    }
    bool hasExponent = false;
    long exponent = 0;
    if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
      hasExponent = true;
      ++offset;
      std::string digits;
      if (!AtEnd() && (Peek() == '-' || Peek() == '+')) digits += text[offset++];
      // Marks where the digits begin, so a sign with no digit after it is refused.
      const std::size_t first = digits.size();
      while (!AtEnd() && Peek() >= '0' && Peek() <= '9') digits += text[offset++];
      if (digits.size() == first || (!AtEnd() && !EndsNumber(Peek()))) {
        Fail("ERROR: Number: Expected a number for exponent, found " + Found());
        return JSON();
      }
      exponent = std::strtol(digits.c_str(), nullptr, 10);
    } else if (!AtEnd() && !EndsNumber(Peek())) {
      Fail("ERROR: Number: unexpected character " + Found());
      return JSON();
    }
    JSON out;
    if (floating) {
      // "1.5e2" is 1.5 times 100, so 150. Without an exponent the factor is 1.
      out = std::strtod(mantissa.c_str(), nullptr) * std::pow(10.0, static_cast<double>(exponent));
    } else if (!hasExponent) {
      // Only a number with neither point nor exponent stays integral; strtol holds one that is too
      // large at the limit of long. "2e3" takes the branch below and becomes a floating 2000.
      out = std::strtol(mantissa.c_str(), nullptr, 10);
    } else {
      out = static_cast<double>(std::strtol(mantissa.c_str(), nullptr, 10)) *
            std::pow(10.0, static_cast<double>(exponent));
    }
    return out;
  }

  JSON Bool() {
    JSON out;
    if (text.compare(offset, 4, "true") == 0) {
      out = true;
      offset += 4;
    } else if (text.compare(offset, 5, "false") == 0) {
      out = false;
      offset += 5;
    } else {
      // offset is not moved and the result is null, so an enclosing container meets the same
      // character where it expects a separator, and ends there.
      std::cerr << "ERROR: Bool: Expected 'true' or 'false', found '" << text.substr(offset, 5) << "'\n";
    }
    return out;
  }

  JSON Null() {
    if (text.compare(offset, 4, "null") == 0) {
      offset += 4;
    } else {
      std::cerr << "ERROR: Null: Expected 'null', found '" << text.substr(offset, 4) << "'\n";
    }
    return JSON();
  }
};

JSON JSON::Load(const std::string& text) {
  Parser parser{text};
  // One value is read; text after it is not looked at.
  return parser.Next(0);
}

JSON Array() { return JSON::Make(JSON::Class::Array); }
JSON Object() { return JSON::Make(JSON::Class::Object); }

std::ostream& operator<<(std::ostream& out, const JSON& value) { return out << value.dump(1, "  "); }

}  // namespace json

void json_demo() {
  json::JSON value;
  // Indexing turns the new value into an object. It prints as an opening brace, the line "hello" :
  // "world" indented by two spaces, and a closing brace at the margin.
  value["hello"] = "world";
  std::cout << value << std::endl;
}
