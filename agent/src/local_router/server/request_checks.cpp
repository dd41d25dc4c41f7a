/*
 * Checks and reads header values before the router acts on them. Values with control characters or
 * non-ASCII bytes are turned down before trimming, and a value that fails yields false or no value
 * instead of an error.
 */
#include "local_router/server/request_checks.h"

#include "local_router/settings_validation.h"
#include "support/text.h"

namespace tessik::local_router::server {

namespace {

bool visible(std::string_view value) {
  for (char c : value)
    if (!((c >= 32 && c <= 126) || c == '\t')) return false;
  return true;
}

}  // namespace

bool host_allowed(const Headers& headers, std::uint16_t port) {
  // Two Host headers are refused as none is, which also makes the dereference below valid. The
  // port is required: with port 8080, "LOCALHOST:8080" passes and "localhost" does not.
  if (headers.count("host") != 1) return false;
  const auto value = *headers.first("host");
  if (!visible(value)) return false;
  const auto host = support::trim_ascii_space(value);
  const auto suffix = ":" + std::to_string(port);
  return equals_ignoring_case(host, "127.0.0.1" + suffix) || equals_ignoring_case(host, "localhost" + suffix);
}

std::optional<std::uint64_t> declared_length(const Headers& headers) {
  auto value = headers.first("content-length");
  if (!value || !visible(*value)) return std::nullopt;
  auto text = support::trim_ascii_space(*value);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With n at 1844674407370955161, a next digit 5 gives
    // exactly UINT64_MAX and is accepted; a 6 lowers the limit to 1844674407370955160 and is
    // refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::optional<std::string> forward_header(const Headers& headers, std::string_view name) {
  auto value = headers.first(name);
  if (!value || !visible(*value)) return std::nullopt;
  const auto text = support::trim_ascii_space(*value);
  if (text.empty() || text.size() > 512) return std::nullopt;
  return std::string(text);
}

std::string_view log_model_name(std::string_view model) { return is_valid_model_name(model) ? model : "invalid"; }

}  // namespace tessik::local_router::server
