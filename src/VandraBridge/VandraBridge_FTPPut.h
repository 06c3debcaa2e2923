#pragma once
// The bridge's small self-contained pieces for the older recorder: the
// plain FTP upload of one file, the path-to-name helper it uses, and a
// minimal JSON value (namespace json) with its parser and printer. The
// running station uses the framework's JSON value and cJSON; json::JSON is
// kept as a small standalone value for code that wants no framework.
//
// cFTPPut: callable from any thread; it returns at once and reports nothing.
// json::JSON: a plain value, one thread at a time; the parser reports each
// syntax fault on standard error and never reads outside its text.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <ostream>
#include <string>

extern "C" {

// Uploads `localFile` to host:port as `remoteDir` directly followed by the
// local file's name, so `remoteDir` ends with "/" ("/" for the top). Null
// texts are ignored. The upload runs through the framework's own FTP client
// on a detached thread of its own: no program is started, so the password
// never shows in the process list. The local path is a board path behind
// the system root.
void cFTPPut(const char* host, int port, const char* user, const char* password, const char* localFile,
             const char* remoteDir);

}  // extern "C"

// The part of `path` after its last "/" (the whole path when it has none).
std::string pathtofilename(const std::string& path);

namespace json {

// Backspace, tab, newline, form feed, carriage return, quote and backslash
// written as their two-character escapes; every other byte unchanged.
std::string json_escape(const std::string& text);

class JSON {
 public:
  enum class Class { Null = 0, Object = 1, Array = 2, String = 3, Floating = 4, Integral = 5, Boolean = 6 };

  // Nesting the parser accepts, as the framework's JSON does.
  static constexpr unsigned MaxParseDepth = 512;

  JSON() = default;
  JSON(const JSON& other);
  JSON(JSON&& other) noexcept;
  JSON& operator=(const JSON& other);
  JSON& operator=(JSON&& other) noexcept;
  ~JSON();

  // An empty value of the kind.
  static JSON Make(Class kind);
  // Parses one value from the start of `text`.
  static JSON Load(const std::string& text);

  // The kind changes first, which frees what was held.
  JSON& operator=(const std::string& text);
  JSON& operator=(const char* text);
  JSON& operator=(double value);
  JSON& operator=(long value);
  JSON& operator=(int value);  // as a long
  JSON& operator=(bool value);

  // Turns the value into an Object and returns the member, adding a Null
  // one when absent.
  JSON& operator[](const std::string& key);
  // Turns the value into an Array and returns the element, growing the
  // array with Nulls to index + 1 first.
  JSON& operator[](unsigned index);

  // Nothing when the kind is unchanged; else the empty content of `kind`.
  void SetType(Class kind);
  Class JSONType() const { return kind_; }

  // A String's text, escaped, with ok true; "" with ok false otherwise.
  std::string ToString() const;
  std::string ToString(bool& ok) const;
  // A Boolean's value with ok true; false with ok false otherwise.
  bool ToBool() const;
  bool ToBool(bool& ok) const;

  // The text form: Objects one member a line after `depth` tabs, members in
  // the order of their names; Arrays on one line; Floating as "%f".
  std::string dump(int depth = 1, const std::string& tab = "  ") const;

 private:
  struct Parser;
  void Clear();

  Class kind_ = Class::Null;
  std::unique_ptr<std::map<std::string, JSON>> map_;
  std::unique_ptr<std::deque<JSON>> list_;
  std::unique_ptr<std::string> text_;
  double floating_ = 0;
  long integral_ = 0;
  bool boolean_ = false;
};

JSON Array();
JSON Object();

// dump(1, "  ").
std::ostream& operator<<(std::ostream& out, const JSON& value);

}  // namespace json

// Builds the Object {"hello": "world"} and writes it, then a newline, to
// standard output.
void json_demo();
