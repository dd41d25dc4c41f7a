// The OpenAI Chat Completions wire format outside streaming: the client body
// of POST /v1/chat/completions read into a ChatRequest, the request body sent
// to an OpenAI-compatible connection or the Ollama server, a whole answer as a
// "chat.completion" object, and the usage object the chunk encoder writes.
#pragma once

#include <string_view>

#include "local_router/codec/neutral.h"
#include "local_router/codec/outcome.h"

namespace tessik::local_router::codec::openai {

// Reads a client body; the first refusal ends reading. Unknown keys are
// ignored.
Outcome<ChatRequest, CodecError> request_from_body(const Json& body);

// The body for an OpenAI-compatible upstream; always asks for a stream, and
// with `include_usage` for a usage report inside it.
Json upstream_body(const ChatRequest& request, std::string_view upstream_model, bool include_usage);

// A whole answer.
Json completion(const NeutralResult& result, const ResponseMeta& meta);

// The prompt count includes both cache counters.
Json usage_json(const Usage& usage);

}  // namespace tessik::local_router::codec::openai
