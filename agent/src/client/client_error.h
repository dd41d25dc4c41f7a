// The one error type of the cloud API client, and the result that carries it.
// Callers tell the cases apart (a rejected token ends the agent loop; other
// failures are retried) and show every error only through `display()`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tessik::client {

struct ClientError {
  enum class Kind {
    // Any 401 answer: the device token (or, for pairing, the request) was refused.
    Unauthorized,
    // Any other answer outside 200 to 299.
    Api,
    // Nothing usable came back: the request could not be sent, no answer
    // arrived in time, or a successful answer could not be read or decoded.
    Network,
  };

  Kind kind = Kind::Network;
  std::uint16_t status = 0;  // Api only
  // Api: at most the first 500 characters of the answer's body.
  // Network: the one-line description of the failure.
  std::string text;

  static ClientError unauthorized() { return {Kind::Unauthorized, 0, {}}; }
  static ClientError api(std::uint16_t status, std::string body) { return {Kind::Api, status, std::move(body)}; }
  static ClientError network(std::string description) { return {Kind::Network, 0, std::move(description)}; }

  bool is_unauthorized() const { return kind == Kind::Unauthorized; }

  // "device token rejected (revoked or invalid)", "API returned {status}: {body}"
  // or "network error: {description}".
  std::string display() const;

  bool operator==(const ClientError&) const = default;
};

// A decoded answer or the client's error.
template <class T>
class [[nodiscard]] ApiResult {
 public:
  ApiResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  ApiResult(ClientError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const ClientError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, ClientError> state_;
};

template <>
class [[nodiscard]] ApiResult<void> {
 public:
  ApiResult() = default;
  ApiResult(ClientError error) : error_(std::move(error)) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const ClientError& error() const { return *error_; }

 private:
  std::optional<ClientError> error_;
};

}  // namespace tessik::client
