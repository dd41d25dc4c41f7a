// The OpenAI Chat Completions wire format outside streaming: the client body
// of POST /v1/chat/completions read into a ChatRequest, the request body sent
// to an OpenAI-compatible connection or the Ollama server and a whole answer
// as a "chat.completion" object, both written as text, and the usage object
// the chunk encoder writes too.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

#include "local_router/codec/json_document.h"
#include "local_router/codec/json_out.h"
#include "local_router/codec/neutral.h"
#include "local_router/codec/outcome.h"

namespace tessik::local_router::codec::openai {

// Reads a client body; the first refusal ends reading. Unknown keys are
// ignored.
Outcome<ChatRequest, CodecError> request_from_body(JsonRef body);

// Appends the body for an OpenAI-compatible upstream; it always asks for a
// stream, and with `include_usage` for a usage report inside it.
void upstream_body(const ChatRequest& request, std::string_view upstream_model, bool include_usage, PooledString& out);

// Appends a whole answer.
void completion(const NeutralResult& result, const ResponseMeta& meta, PooledString& out);

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The prompt count includes both cache counters; keys in ascending order.
template <class Out>
void usage_json(const Usage& usage, Out& out) {
  const std::uint64_t cache_read = usage.cache_read_tokens.value_or(0);
  const std::uint64_t prompt =
      saturating_add(saturating_add(usage.input_tokens, cache_read), usage.cache_creation_tokens.value_or(0));
  out += "{\"completion_tokens\":";
  append_number(usage.output_tokens, out);
  out += ",\"prompt_tokens\":";
  append_number(prompt, out);
  out += ",\"prompt_tokens_details\":{\"cached_tokens\":";
  append_number(cache_read, out);
  out += "},\"total_tokens\":";
  append_number(saturating_add(prompt, usage.output_tokens), out);
  out += '}';
}

}  // namespace tessik::local_router::codec::openai
