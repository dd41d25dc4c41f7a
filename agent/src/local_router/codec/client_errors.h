// What a client sees when the codecs fail it, in the client's own format: the
// body of the 400 reply to a refused request, and the last frame of a stream
// whose upstream broke off after the client had started receiving it.
#pragma once

#include <string>

#include "local_router/codec/json_text.h"
#include "local_router/codec/neutral.h"

namespace tessik::local_router::codec {

// Anthropic: {"error":{"message":"{message} ({param})","type":"invalid_request_error"},"type":"error"}.
// OpenAI: {"error":{"code":"invalid_body"|"unsupported_content","message","param","type":"invalid_request_error"}}.
Json error_body(const CodecError& error, bool client_is_anthropic);

// "event: error\ndata: {...}\n\n" for Anthropic clients, "data: {...}\n\n"
// (with no "[DONE]" after it) for OpenAI clients.
std::string interrupted_stream_frame(bool client_is_anthropic);

}  // namespace tessik::local_router::codec
