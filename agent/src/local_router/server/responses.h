// Every reply the router writes itself: plain JSON replies, error bodies in
// the client's own style (Anthropic or OpenAI), the replies for a fallback
// run that found no answer, and the relay of a whole upstream answer.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "local_router/codec/neutral.h"
#include "local_router/fallback_run.h"
#include "local_router/server/http_message.h"

namespace tessik::local_router::server {

// "invalid_request_error", "authentication_error", ... by HTTP status.
std::string_view error_type(std::uint16_t status);

// A whole reply with "content-type" (application/json when the given type is
// not valid header text), "cache-control: no-store" and
// "x-content-type-options: nosniff"; a status outside 100-999 becomes 500.
Response base_response(std::uint16_t status, std::string_view content_type, PooledString body);
// The value written compactly, keys in ascending byte order.
Response json_response(std::uint16_t status, const nlohmann::json& value);
// Adds or replaces a header; a value with a control character (tab aside)
// leaves the reply unchanged.
Response with_header(Response response, std::string_view name, std::string_view value);

// Anthropic: {"error":{"message","type"},"type":"error"}; OpenAI:
// {"error":{"code","message","param":null,"type"}}.
Response error_response(std::uint16_t status, bool anthropic, std::string_view code, std::string_view message);
Response codec_response(const codec::CodecError& error, bool anthropic);
// 502 "upstream_rejected"/"upstream_failed" or 503 "no_provider_available"
// with "retry-after"; each with "x-tessik-fallback-attempts".
Response exhausted_response(const RouterExhausted& exhausted, bool anthropic);

// The seconds a 503 asks the client to wait: the delay rounded up, at least
// 1; 60 when no delay is known.
std::uint64_t retry_after_seconds(const std::optional<std::uint64_t>& delay_ms);

bool is_header_value(std::string_view value);

}  // namespace tessik::local_router::server
