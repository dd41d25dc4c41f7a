/*
 * Builds the router's own replies in layers. base_response() sets the status, the common headers
 * and the body; json_response() serializes a value into it; error_response() and codec_response()
 * choose the client's error format. exhausted_response() turns a failed fallback run into one of
 * these and adds its headers through with_header().
 */
#include "local_router/server/responses.h"

#include <fmt/format.h>

#include "local_router/codec/client_errors.h"
#include "local_router/codec/json_text.h"

namespace tessik::local_router::server {

std::string_view error_type(std::uint16_t status) {
  switch (status) {
    case 400:
    case 405:
    case 408:
    case 413:
      return "invalid_request_error";
    case 401:
      return "authentication_error";
    case 403:
      return "permission_error";
    case 404:
      return "not_found_error";
    // Statuses not listed above land here, 429 and 502 among them.
    default:
      return "api_error";
  }
}

bool is_header_value(std::string_view value) {
  // The unsigned type matters: bytes from 128 up pass, whereas as negative chars they would
  // compare below 32 and be refused.
  for (unsigned char c : value)
    if ((c < 32 && c != '\t') || c == 127) return false;
  return true;
}

Response base_response(std::uint16_t status, std::string_view content_type, PooledString body) {
  Response r;
  r.status = status >= 100 && status <= 999 ? status : 500;
  // Three headers are set here; the spare room serves those with_header() adds, two of them on a
  // 503 from exhausted_response().
  r.headers.reserve(6);
  r.headers.emplace_back("content-type", is_header_value(content_type) ? content_type : "application/json");
  r.headers.emplace_back("cache-control", "no-store");
  r.headers.emplace_back("x-content-type-options", "nosniff");
  r.body = std::move(body);
  return r;
}

Response json_response(std::uint16_t status, const nlohmann::json& value) {
  PooledString text;
  codec::append_compact(value, text);
  return base_response(status, "application/json", std::move(text));
}

Response with_header(Response response, std::string_view name, std::string_view value) {
  if (!is_header_value(value)) return response;
  for (auto& [n, v] : response.headers)
    if (equals_ignoring_case(n, name)) {
      // Replacing the first header of that name, whatever its case, keeps with_header() from
      // adding a second one.
      v.assign(value);
      return response;
    }
  response.headers.emplace_back(name, value);
  return response;
}

Response error_response(std::uint16_t status, bool anthropic, std::string_view code, std::string_view message) {
  if (anthropic)
    return json_response(status, {{"type", "error"}, {"error", {{"type", error_type(status)}, {"message", message}}}});
  return json_response(
      status, {{"error", {{"message", message}, {"type", error_type(status)}, {"param", nullptr}, {"code", code}}}});
}

Response codec_response(const codec::CodecError& error, bool anthropic) {
  return json_response(400, codec::error_body(error, anthropic));
}

std::uint64_t retry_after_seconds(const std::optional<std::uint64_t>& delay_ms) {
  if (!delay_ms) return 60;
  // Rounds up without adding to the delay first, which could overflow: 1500 ms gives 1 + 1 = 2
  // seconds, 1000 ms gives 1. A delay of 0 is raised to 1 below.
  const auto seconds = *delay_ms / 1000 + (*delay_ms % 1000 != 0 ? 1 : 0);
  return seconds == 0 ? 1 : seconds;
}

Response exhausted_response(const RouterExhausted& exhausted, bool anthropic) {
  const auto attempts = std::to_string(exhausted.attempts.size());
  // The order of the cases matters. A rejection decides the reply even when other attempts failed,
  // and keeps its upstream status, or 502 if it has none. Next come failed attempts, with their
  // messages joined by "; ".
  if (exhausted.rejected) {
    const std::uint16_t status = exhausted.rejected->status.value_or(502);
    return with_header(error_response(status, anthropic, "upstream_rejected", exhausted.rejected->message),
                       "x-tessik-fallback-attempts", attempts);
  }
  if (!exhausted.attempts.empty()) {
    std::string details;
    for (const auto& a : exhausted.attempts) {
      if (!details.empty()) details += "; ";
      details += a.message;
    }
    return with_header(error_response(502, anthropic, "upstream_failed",
                                      fmt::format("All {} backend(s) failed: {}", exhausted.attempts.size(), details)),
                       "x-tessik-fallback-attempts", attempts);
  }
  // Reached only when no backend was tried, hence the attempts header of "0" below. The message
  // and retry-after share one number so that they agree.
  const auto seconds = std::to_string(retry_after_seconds(exhausted.retry_after_ms));
  auto reply = error_response(
      503, anthropic, "no_provider_available",
      fmt::format("Every backend is cooling down or failing right now. Try again in {} seconds.", seconds));
  reply = with_header(std::move(reply), "retry-after", seconds);
  return with_header(std::move(reply), "x-tessik-fallback-attempts", "0");
}

}  // namespace tessik::local_router::server
