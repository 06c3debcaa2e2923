#pragma once
// Reads the keys of a REST API setting request (a parsed JSON body) for the
// handlers that change settings: each read checks the key's JSON kind and
// range and keeps the first fault as the reason of the 400 refusal, so a
// handler reads every key first and changes nothing when `why` is set.
// Used on the event-loop thread inside one handler call; holds the body
// by reference.

#include <cmath>
#include <cstdint>
#include <string>

#include "Vandra_JSON.h"

namespace Vandra_Module {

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
