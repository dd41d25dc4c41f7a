// A value or a typed error. The codecs need more than a sentence to describe
// a failure (a request refusal carries its place and kind, a decoding failure
// whether another backend may be tried), so they return this instead of
// support::Result.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace tessik::local_router::codec {

template <class T, class E>
class [[nodiscard]] Outcome {
  static_assert(!std::is_same_v<T, E>);

 public:
  Outcome(const T& value) : state_(std::in_place_index<0>, value) {}
  Outcome(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
  Outcome(const E& error) : state_(std::in_place_index<1>, error) {}
  Outcome(E&& error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { return std::get<1>(state_); }
  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

}  // namespace tessik::local_router::codec

// Evaluates an Outcome expression; on failure returns its error from the
// enclosing function, otherwise yields the value.
#define TESSIK_CODEC_TRY(expr)                          \
  ({                                                    \
    auto&& codec_try_outcome_ = (expr);                 \
    if (!codec_try_outcome_.ok())                       \
      return std::move(codec_try_outcome_).error();     \
    std::move(codec_try_outcome_).value();              \
  })
