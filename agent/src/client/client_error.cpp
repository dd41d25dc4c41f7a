/*
 * Turns a client error into its display text: the kind picks the sentence, and only an API error
 * shows its status.
 */
#include "client/client_error.h"

#include <fmt/format.h>

namespace tessik::client {

std::string ClientError::display() const {
  switch (kind) {
    case Kind::Unauthorized:
      return "device token rejected (revoked or invalid)";
    case Kind::Api:
      return fmt::format("API returned {}: {}", status, text);
    case Kind::Network:
      break;
  }
  return fmt::format("network error: {}", text);
}

}  // namespace tessik::client
