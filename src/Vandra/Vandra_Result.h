#pragma once
// The outcome of an operation: either Ok with a value or Err with an error
// value. Both parts are always constructed; the ok flag says which one counts,
// and the other keeps its default (an empty text). A plain value type, safe to
// copy between threads.
//
// In use: Result<std::string, void> (a text on success, nothing on failure)
// and Result<void, std::string> (nothing on success, a reason on failure; a
// function of that type fails by returning its reason text).

#include <string>
#include <type_traits>

namespace Vandra {
namespace VandraResult {

template <typename T>
class ResVal;

template <>
class ResVal<void> {};

template <>
class ResVal<std::string> {
 public:
  ResVal() = default;
  ResVal(const std::string& text) : value(text) {}
  ResVal(const char* text) : value(text != nullptr ? text : "") {}

  std::string value;
};

template <typename T>
class Ok {
 public:
  Ok() = default;
  Ok(const ResVal<T>& v) : val(v) {}

  ResVal<T> val;
};

template <typename E>
class Err {
 public:
  Err() = default;
  Err(const ResVal<E>& v) : val(v) {}

  ResVal<E> val;
};

template <typename T, typename E>
class Result {
 public:
  Result(const Ok<T>& o) : ok(true), okv(o) {}
  Result(const Err<E>& e) : ok(false), errv(e) {}
  // A failure given as its reason text (only where the error is a text).
  template <typename U = E, typename = std::enable_if_t<std::is_same<U, std::string>::value>>
  Result(const char* reason) : ok(false), errv(ResVal<std::string>(reason)) {}

  bool isOk() const { return ok; }
  bool isErr() const { return !ok; }

  // The success value; the empty text on a failed result.
  template <typename U = T, typename = std::enable_if_t<!std::is_void<U>::value>>
  std::string get() const {
    return okv.val.value;
  }
  // The error value; the empty text on a successful result.
  template <typename U = E, typename = std::enable_if_t<!std::is_void<U>::value>>
  std::string getErr() const {
    return errv.val.value;
  }

 private:
  bool ok;
  Ok<T> okv;
  Err<E> errv;
};

}  // namespace VandraResult
}  // namespace Vandra
