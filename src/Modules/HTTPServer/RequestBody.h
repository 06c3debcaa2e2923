#pragma once
// Reads the keys of a REST API setting request (a parsed JSON body) for the
// handlers that change settings: each read checks the key's JSON kind and
// range and keeps the first fault as the reason of the 400 refusal, so a
// handler reads every key first and changes nothing when `why` is set.
// Used on the event-loop thread inside one handler call; holds the body
// by reference.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "Vandra_JSON.h"

namespace Vandra_Module {

// The bytes a stored text may hold, by where it goes; `says` finishes the
// refusal's sentence.
struct TextRule {
  bool (*allowed)(unsigned char c);
  const char* says;
};

namespace text_rules {
inline bool Alnum(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }
inline bool Printable(unsigned char c) { return c >= 0x20 && c < 0x7F; }
}  // namespace text_rules

// A host name or a numeric address (":" for IPv6).
inline constexpr TextRule kHostText{
    [](unsigned char c) { return text_rules::Alnum(c) || c == '.' || c == '-' || c == '_' || c == ':'; },
    "a host takes letters, digits, '.', '-', '_' and ':'"};
// An NTRIP mount point: one segment of the request line's path.
inline constexpr TextRule kMountText{
    [](unsigned char c) { return text_rules::Alnum(c) || c == '.' || c == '-' || c == '_'; },
    "a mount point takes letters, digits, '.', '-' and '_'"};
// An NTRIP user name, sent as "user:password" in Basic authorization.
inline constexpr TextRule kUserText{[](unsigned char c) { return text_rules::Printable(c) && c != ':'; },
                                    "a user name takes printable ASCII but ':'"};
// Printable ASCII: passwords, RINEX header names, antenna models.
inline constexpr TextRule kPrintableText{text_rules::Printable, "it takes printable ASCII only"};

class RequestBody {
 public:
  explicit RequestBody(Vandra::JSON& root) : root(root) {}

  int Integer(const char* key, int64_t low, int64_t high) { return static_cast<int>(Long(key, low, high)); }
  int64_t Long(const char* key, int64_t low, int64_t high) {
    const Vandra::JSON& v = root[key];
    if (v.Kind() != Vandra::JSON::Integral) return Fault(key, "must be an integer"), 0;
    const int64_t n = v.To<int64_t>();
    if (n < low || n > high) return Fault(key, "is out of range"), 0;
    return n;
  }
  // A finite number from 0 up to (not including) high.
  double Number(const char* key, double high = 1e9) {
    const Vandra::JSON& v = root[key];
    if (v.Kind() != Vandra::JSON::Integral && v.Kind() != Vandra::JSON::Floating)
      return Fault(key, "must be a number"), 0;
    const double d = v.To<double>();
    if (!(d >= 0 && d < high)) return Fault(key, "is out of range"), 0;
    return d;
  }
  bool Flag(const char* key) {
    const Vandra::JSON& v = root[key];
    if (v.Kind() != Vandra::JSON::Boolean) return Fault(key, "must be true or false"), false;
    return v.To<bool>();
  }
  // Text without control bytes: these reach request lines and file headers.
  std::string Text(const char* key) {
    const Vandra::JSON& v = root[key];
    if (v.Kind() != Vandra::JSON::String) return Fault(key, "must be a text"), "";
    std::string t = v.To<std::string>();
    for (unsigned char c : t)
      if (c < 0x20 || c == 0x7F) return Fault(key, "holds a control character"), "";
    return t;
  }
  // A text kept in a field of at most `limit` bytes, each one that `rule`
  // allows. The text the setting holds now is taken back whatever it is,
  // so that a Set may always write back what its Get showed.
  std::string Field(const char* key, std::size_t limit, const TextRule& rule, const std::string& current) {
    const Vandra::JSON& v = root[key];
    if (v.Kind() == Vandra::JSON::String && v.To<std::string>() == current) return current;
    std::string t = Text(key);
    if (!why.empty()) return t;
    if (t.size() > limit)
      return Fault(key, ("holds " + std::to_string(t.size()) + " bytes: at most " + std::to_string(limit) + " fit")
                            .c_str()),
             "";
    for (unsigned char c : t) {
      if (rule.allowed(c)) continue;
      char shown[16];
      if (c == ' ') std::snprintf(shown, sizeof shown, "a blank");
      else if (c < 0x7F) std::snprintf(shown, sizeof shown, "'%c'", c);
      else std::snprintf(shown, sizeof shown, "byte 0x%02X", c);
      return Fault(key, (std::string("can't hold ") + shown + ": " + rule.says).c_str()), "";
    }
    return t;
  }
  bool Has(const char* key) { return root[key].NotNull(); }
  // The member as an object to read on its own; a fault when it is none.
  Vandra::JSON& Object(const char* key) {
    Vandra::JSON& v = root[key];
    if (v.Kind() != Vandra::JSON::Object) Fault(key, "must be an object");
    return v;
  }

  // The first fault: "\"Key\" must be ...".
  std::string why;

 protected:
  void Fault(const char* key, const char* what) {
    if (why.empty()) why = std::string("\"") + key + "\" " + what;
  }
  Vandra::JSON& root;
};

}  // namespace Vandra_Module
