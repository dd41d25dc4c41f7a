// What every request fuzz target checks: a client body is either refused
// with a sentence and a place, or read into a request whose upstream bodies
// in both formats are themselves accepted by the parser of that format.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "local_router/codec/anthropic_request.h"
#include "local_router/codec/client_errors.h"
#include "local_router/codec/json_text.h"
#include "local_router/codec/openai_request.h"
#include "support/json_write.h"

namespace tessik::local_router::codec::fuzz {

inline void check_request(bool client_is_anthropic, const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto body = parse_json(text);
  if (!body) return;
  auto request = client_is_anthropic ? anthropic::request_from_body(*body) : openai::request_from_body(*body);
  if (!request.ok()) {
    if (request.error().message.empty() || !request.error().param) std::abort();
    (void)support::json::compact(error_body(request.error(), client_is_anthropic));
    return;
  }
  const Json anthropic_body = anthropic::upstream_body(*request, "m");
  const Json openai_body = openai::upstream_body(*request, "m", true);
  (void)support::json::compact(anthropic_body);
  (void)support::json::compact(openai_body);
  if (request->messages.empty()) return;  // a body needs at least one message
  if (!openai::request_from_body(openai_body).ok()) std::abort();
  // The OpenAI format allows what the Anthropic one refuses: temperatures up
  // to 2 and a named tool choice with an empty name.
  const bool anthropic_range = request->temperature.value_or(0) <= 1 &&
                               !(request->tool_choice && request->tool_choice->kind == ToolChoice::Kind::Tool &&
                                 request->tool_choice->name.empty());
  if (anthropic_range && !anthropic::request_from_body(anthropic_body).ok()) std::abort();
}

}  // namespace tessik::local_router::codec::fuzz
