// What the router says about an upstream that failed: the failure builders
// for an HTTP error status, a network-level problem and an answer that could
// not be translated, and the small readers they need. Every text that comes
// from an upstream is redacted against all configured keys and cut short
// before it can reach a client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_router/codec/neutral.h"
#include "local_router/fallback_run.h"

namespace tessik::local_router::upstream {

inline constexpr std::size_t kMaxShownUpstreamChars = 300;
inline constexpr std::size_t kMaxErrorBodyBytes = 65536;

// Who failed, as failure sentences name it; views into the configuration
// the request runs under.
struct Who {
  std::string_view label;       // the connection's label, or "Ollama"
  bool is_ollama = false;       // network failures of Ollama use its own sentence
  std::string_view ollama_url;  // for that sentence
};

// "retry-after" in whole seconds (an optional "+", digits), as milliseconds
// capped at an hour; no value for anything else (dates, fractions, signs).
std::optional<std::uint64_t> retry_after_ms(std::optional<std::string_view> header);

// The upstream's own error text at "/error/message", if it is a string.
std::optional<std::string> upstream_message(std::string_view body);

// Every occurrence of each secret of 8 bytes or more becomes "[redacted]";
// control characters become spaces; at most 300 characters are kept.
std::string redact(std::string_view text, const std::vector<std::string>& secrets);

std::string ollama_unreachable(std::string_view ollama_url);
std::string ollama_empty_message();

// A non-2xx answer. `body` is what could be read of it (up to 64 KiB), no
// value when it was not read (401, 403) or could not be.
UpstreamFailure http_failure(const Who& who, std::uint16_t status, std::optional<std::string_view> retry_after,
                             const std::optional<std::string>& body, const std::vector<std::string>& secrets);

// An upstream status that is neither an answer nor an error (1xx, 204, 205,
// 3xx): "{} answered with HTTP {}", which the client gets as 502; retryable.
UpstreamFailure unusable_status(const Who& who, std::uint16_t status);

// A failure without an HTTP status ("could not be reached", "did not answer in time", ...).
UpstreamFailure network_failure(const Who& who, std::string_view phrase);

UpstreamFailure decode_failure(const Who& who, const codec::DecodeError& error,
                               const std::vector<std::string>& secrets);

}  // namespace tessik::local_router::upstream
