// Reading the request head: the Host check, the declared body length, the
// Anthropic headers passed on to Anthropic-format upstreams, and the model
// name as the request record shows it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "local_router/server/http_message.h"

namespace tessik::local_router::server {

// Exactly one Host header naming "127.0.0.1:{port}" or "localhost:{port}"
// (trimmed, ASCII case ignored).
bool host_allowed(const Headers& headers, std::uint16_t port);

// The first Content-Length as a decimal number (an optional "+" allowed);
// no value when it is absent or not such a number.
std::optional<std::uint64_t> declared_length(const Headers& headers);

// The first value of the header, trimmed, when it is visible ASCII (or tab),
// not empty and at most 512 bytes.
std::optional<std::string> forward_header(const Headers& headers, std::string_view name);

// The requested model when it is a valid model name, else "invalid".
std::string_view log_model_name(std::string_view model);

}  // namespace tessik::local_router::server
