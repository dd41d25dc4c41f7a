// What every request fuzz target checks: a client body is either refused
// with a sentence and a place, or read into a request whose upstream bodies
// in both formats are written as the library writes them and are themselves
// accepted by the parser of that format; the body passed through with a
// candidate's model is the library's too.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json_fuzz.h"
#include "local_router/codec/anthropic_request.h"
#include "local_router/codec/client_errors.h"
#include "local_router/codec/json_document.h"
#include "local_router/codec/json_out.h"
#include "local_router/codec/openai_request.h"

namespace tessik::local_router::codec::fuzz {

inline void check_request(bool client_is_anthropic, const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  JsonDocument body;
  if (!body.read(text)) return;
  if (body.root().is_object()) {
    PooledString passed;
    append_canonical_with(body.root(), "model", "m", passed);
    auto expected = nlohmann::json::parse(text);
    expected["model"] = "m";
    if (support::json::compact(expected) != std::string_view(passed)) std::abort();
  }
  auto request =
      client_is_anthropic ? anthropic::request_from_body(body.root()) : openai::request_from_body(body.root());
  if (!request.ok()) {
    if (request.failure().message.empty() || !request.failure().param) std::abort();
    (void)support::json::compact(error_body(request.error(), client_is_anthropic));
    return;
  }
  PooledString anthropic_body, openai_body;
  anthropic::upstream_body(*request, "m", anthropic_body);
  openai::upstream_body(*request, "m", true, openai_body);
  check_written_as_the_library_writes(anthropic_body);
  check_written_as_the_library_writes(openai_body);
  if (request->messages.empty()) return;  // a body needs at least one message
  JsonDocument again;
  if (!again.read(openai_body) || !openai::request_from_body(again.root()).ok()) std::abort();
  // The OpenAI format allows what the Anthropic one refuses: temperatures up
  // to 2 and a named tool choice with an empty name.
  const bool anthropic_range = request->temperature.value_or(0) <= 1 &&
                               !(request->tool_choice && request->tool_choice->kind == ToolChoice::Kind::Tool &&
                                 request->tool_choice->name.empty());
  if (anthropic_range && (!again.read(anthropic_body) || !anthropic::request_from_body(again.root()).ok()))
    std::abort();
}

}  // namespace tessik::local_router::codec::fuzz
