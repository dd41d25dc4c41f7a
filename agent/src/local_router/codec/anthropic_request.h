// The Anthropic Messages wire format outside streaming: the client body of
// POST /v1/messages read into a ChatRequest, the request body sent to an
// Anthropic connection and a whole answer as a "message" object, both
// written as text, and the usage object the stream encoder writes too.
#pragma once

#include <string_view>

#include "local_router/codec/json_document.h"
#include "local_router/codec/json_out.h"
#include "local_router/codec/neutral.h"
#include "local_router/codec/outcome.h"

namespace tessik::local_router::codec::anthropic {

// Reads a client body; the first refusal ends reading. Unknown keys are
// ignored.
Outcome<ChatRequest, CodecError> request_from_body(JsonRef body);

// Appends the body for an Anthropic upstream; it always asks for a stream.
void upstream_body(const ChatRequest& request, std::string_view upstream_model, PooledString& out);

// Appends a whole answer.
void message(const NeutralResult& result, const ResponseMeta& meta, PooledString& out);

// All four counters, an absent cache counter as 0; keys in ascending order.
template <class Out>
void usage_json(const Usage& usage, Out& out) {
  out += "{\"cache_creation_input_tokens\":";
  append_number(usage.cache_creation_tokens.value_or(0), out);
  out += ",\"cache_read_input_tokens\":";
  append_number(usage.cache_read_tokens.value_or(0), out);
  out += ",\"input_tokens\":";
  append_number(usage.input_tokens, out);
  out += ",\"output_tokens\":";
  append_number(usage.output_tokens, out);
  out += '}';
}

}  // namespace tessik::local_router::codec::anthropic
