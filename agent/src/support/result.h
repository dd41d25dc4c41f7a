// Errors as values: every fallible operation returns either its value or one
// user-facing sentence. No exception crosses a module boundary.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace tessik::support {

// A user-facing sentence describing why an operation failed.
struct Error {
  std::string message;
};

// Builds an Error from a format string: `return fail("cannot read {}: {}", path, why);`
template <class... Args>
Error fail(fmt::format_string<Args...> format, Args&&... args) {
  return Error{fmt::format(format, std::forward<Args>(args)...)};
}

// The value, or the error `E`: an Error, or a typed error where callers act
// on the kind of failure rather than on its sentence (http_target.h's
// HttpError, the cloud client's ClientError, the codecs' errors). `error()`
// is the sentence, for an `E` that has a `message`; `failure()` is the whole
// error.
template <class T, class E = Error>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<T, E>);

 public:
  using value_type = T;

  Result(const T& value) : state_(std::in_place_index<0>, value) {}
  Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
             !std::is_same_v<std::remove_cvref_t<U>, Error> && !std::is_same_v<std::remove_cvref_t<U>, E> &&
             !std::is_same_v<std::remove_cvref_t<U>, Result>)
  Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

  const std::string& error() const { return std::get<1>(state_).message; }
  // The whole error, for what it holds besides the sentence.
  const E& failure() const { return std::get<1>(state_); }
  E take_error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const {}
  const std::string& error() const { return error_->message; }
  const E& failure() const { return *error_; }
  E take_error() && { return *std::move(error_); }

 private:
  std::optional<E> error_;
};

using Status = Result<void>;

inline Status ok() { return {}; }

}  // namespace tessik::support

namespace tessik {
using support::Error;
using support::fail;
using support::Result;
using support::Status;
}  // namespace tessik

// Evaluates a Result expression; on failure returns its error from the
// enclosing function, otherwise yields the value.
#define TESSIK_TRY(expr)                                              \
  ({                                                                  \
    auto&& tessik_try_result_ = (expr);                               \
    if (!tessik_try_result_.ok())                                     \
      return std::move(tessik_try_result_).take_error();              \
    std::move(tessik_try_result_).value();                            \
  })

// The same for coroutines; values that own memory are fine (a test runs such
// coroutines under AddressSanitizer). GCC 12 cannot compile a co_await inside
// the expression (an internal compiler error): await into a named Result,
// then pass that.
#define TESSIK_CO_TRY(expr)                                           \
  ({                                                                  \
    auto&& tessik_try_result_ = (expr);                               \
    if (!tessik_try_result_.ok())                                     \
      co_return std::move(tessik_try_result_).take_error();           \
    std::move(tessik_try_result_).value();                            \
  })
