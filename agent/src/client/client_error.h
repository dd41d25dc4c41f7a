// The one error type of the cloud API client, and the result that carries it.
// Callers tell the cases apart (a rejected token ends the agent loop; other
// failures are retried) and show every error only through `display()`.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "support/result.h"

namespace tessik::client {

struct ClientError {
  enum class Kind {
    // Any 401 answer: the device token (or, for pairing, the request) was
    // refused.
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

  // "device token rejected (revoked or invalid)", "API returned {status}:
  // {body}" or "network error: {description}".
  std::string display() const;

  bool operator==(const ClientError&) const = default;
};

// A decoded answer or the client's error.
template <class T>
using ApiResult = support::Result<T, ClientError>;

}  // namespace tessik::client
