#pragma once
// Vandra::JSON is the station's one JSON value: the configuration file, the
// module settings, the REST API bodies and the structured log lines are all
// built, read and written through it.
//
// A value owns every part it holds (copies are deep) and has no lock: one
// thread at a time. Object members keep the order in which their keys were
// first added, and the printer writes them in that order, so the text forms
// of `dump(1, "  ", "\n")` (pretty) and `dumpMinify()` are stable and are
// the system's JSON text format. `Parse` never throws: a malformed text is
// reported on standard error and yields what was read before the fault.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace Vandra {

class JSON {
 public:
  // The numbering is also the order of kinds under operator<.
  enum Class : int32_t {
    Null = 0,
    Object = 1,
    Array = 2,
    String = 3,
    Floating = 4,
    Integral = 5,
    Boolean = 6,
  };

  // Nested containers deeper than this are refused by the parser: the parser,
  // the printer and the destructor recurse once per level, and a hostile
  // body must not be able to exhaust the stack.
  static constexpr unsigned MaxParseDepth = 512;

 private:
  template <typename T>
  using Decayed = std::remove_cv_t<std::remove_reference_t<T>>;
  template <typename T>
  static constexpr bool IsText = std::is_convertible<T, std::string>::value;
  template <typename T>
  static constexpr bool IsFloat = std::is_floating_point<Decayed<T>>::value;
  template <typename T>
  static constexpr bool IsBool = std::is_same<Decayed<T>, bool>::value;
  template <typename T>
  static constexpr bool IsInteger = std::is_integral<Decayed<T>>::value && !IsBool<T>;
  template <typename T>
  static constexpr bool IsEnum = std::is_enum<Decayed<T>>::value && !std::is_same<Decayed<T>, Class>::value;

  static std::string TextOf(const std::string& s) { return s; }
  static std::string TextOf(const char* s) { return s ? std::string(s) : std::string(); }

 public:
  JSON() = default;
  JSON(Class kind) : kind_(kind) {}
  JSON(const JSON&) = default;
  JSON(JSON&&) = default;
  JSON& operator=(const JSON&) = default;
  JSON& operator=(JSON&&) = default;
  ~JSON() = default;

  template <typename T, std::enable_if_t<IsText<T> && !IsInteger<T> && !IsBool<T>, int> = 0>
  JSON(const T& text) : text_(TextOf(text)), kind_(String) {}

  // A float is printed as the shortest text that reads back as that float
  // (1.6f as 1.6): its double expansion would show digits nobody set.
  template <typename T, std::enable_if_t<IsFloat<T>, int> = 0>
  JSON(T number)
      : floating_(static_cast<double>(number)), single_(std::is_same<Decayed<T>, float>::value), kind_(Floating) {}

  template <typename T, std::enable_if_t<IsInteger<T>, int> = 0>
  JSON(T number) : integral_(static_cast<int64_t>(number)), kind_(Integral) {}

  template <typename T, std::enable_if_t<IsBool<T>, int> = 0>
  JSON(T flag) : boolean_(flag), kind_(Boolean) {}

  template <typename T, std::enable_if_t<IsEnum<T>, int> = 0>
  JSON(T value)
      : integral_(static_cast<int64_t>(static_cast<std::underlying_type_t<T>>(value))), kind_(Integral) {}

  Class Kind() const { return kind_; }
  bool IsNull() const { return kind_ == Null; }
  bool NotNull() const { return kind_ != Null; }

  // Typed read-out. It does not check the kind: it reads the part that
  // belongs to the requested type (zero, false or "" when that part was
  // never set).
  template <typename T>
  T To() const {
    using U = Decayed<T>;
    if constexpr (std::is_same<U, bool>::value) {
      return boolean_;
    } else if constexpr (std::is_same<U, std::string>::value) {
      return std::string(text_.c_str());
    } else if constexpr (std::is_same<U, const char*>::value) {
      return text_.c_str();
    } else if constexpr (std::is_floating_point<U>::value) {
      return static_cast<U>(kind_ == Floating ? floating_ : static_cast<double>(integral_));
    } else if constexpr (std::is_enum<U>::value) {
      return static_cast<U>(static_cast<int32_t>(integral_));
    } else if constexpr (std::is_integral<U>::value) {
      return static_cast<U>(integral_);
    } else {
      static_assert(sizeof(U) == 0, "JSON::To: unsupported type");
    }
  }

  // The fallback when the value is null, otherwise what To<T> gives. Taken
  // by value so that a text literal reads back as a character pointer.
  template <typename T>
  T Def(T fallback) const {
    return kind_ == Null ? fallback : To<T>();
  }

  // Makes the value an Object (whatever it held) and returns the member
  // `key`, appending a null member when there is none. The reference lasts
  // until the next member is added to this value.
  JSON& operator[](const std::string& key);

  // Makes the value an Array (whatever it held) and appends `value`.
  void append(JSON value);

  // The array elements; an empty range for every value without elements.
  JSON* begin() { return elements_.data(); }
  JSON* end() { return elements_.data() + elements_.size(); }
  const JSON* begin() const { return elements_.data(); }
  const JSON* end() const { return elements_.data() + elements_.size(); }

  // The members of an Object in their order (none for other values).
  const std::vector<std::pair<std::string, JSON>>& Members() const {
    static const std::vector<std::pair<std::string, JSON>> none;
    return kind_ == Object ? members_ : none;
  }

  bool operator==(const JSON& other) const;
  bool operator!=(const JSON& other) const { return !(*this == other); }
  bool operator<(const JSON& other) const;

  // The value as JSON text: `depth` indent units before each member of an
  // Object, `newline` around them; arrays stay on one line.
  std::string dump(int depth = 1, const std::string& indent = "  ", const std::string& newline = "\n") const;
  std::string dumpMinify() const { return dump(0, "", ""); }

  // The one printer behind dump, with what a log line of an outside value
  // needs besides the layout: members of one key left out at any depth (a
  // password), and a stop once `out` holds `limit` bytes, so that the time
  // spent grows with the limit and not with the value.
  struct PrintOptions {
    int depth = 1;
    std::string_view indent = "  ";
    std::string_view newline = "\n";
    std::size_t limit = SIZE_MAX;
    const char* omitKey = nullptr;  // null: every member is written
  };
  // Appends the text to `out`; false when the text is longer than the
  // limit and was stopped there (`out` may then hold a few bytes more than
  // the limit: the caller cuts).
  bool Print(std::string& out, const PrintOptions& options) const;

  // Reads one value from the start of `text`; what follows it is ignored.
  static JSON Parse(const std::string& text);
  // True when the text is exactly one JSON value, with nothing but blanks
  // around it, no deeper than MaxParseDepth: what Parse reads whole. Texts
  // that a damaged or cut file would give (where Parse keeps a part) fail.
  static bool WellFormed(const std::string& text);

  static std::string json_escape(const std::string& text);
  static std::string JSON_unescape(const std::string& text);

  // The parser's steps. Each reads at `pos` and moves it past what it read.
  // `depth` counts the containers around the position.
  static JSON parse_next(const std::string& text, unsigned& pos, unsigned depth = 0);
  static void consume_ws(const std::string& text, unsigned& pos);
  static JSON parse_object(const std::string& text, unsigned& pos, unsigned depth = 0);
  static JSON parse_array(const std::string& text, unsigned& pos, unsigned depth = 0);
  static JSON parse_string(const std::string& text, unsigned& pos);
  static JSON parse_number(const std::string& text, unsigned& pos);
  static JSON parse_bool(const std::string& text, unsigned& pos);
  static JSON parse_null(const std::string& text, unsigned& pos);

 private:
  // Negative, zero or positive as `left` orders before, with or after `right`.
  static int Compare(const JSON& left, const JSON& right);
  // Print at `depth` indent units.
  bool PrintAt(std::string& out, int depth, const PrintOptions& options) const;

  std::vector<JSON> elements_;
  std::vector<std::pair<std::string, JSON>> members_;
  std::string text_;
  double floating_ = 0.0;
  bool single_ = false;  // floating_ holds a float's value
  int64_t integral_ = 0;
  bool boolean_ = false;
  Class kind_ = Null;
};

}  // namespace Vandra
