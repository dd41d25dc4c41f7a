// A whole answer for a client that did not ask for a stream. The router
// always asks its upstreams for an event stream; this reads the whole
// streamed body with the same decoders and writes one answer in the client's
// format.
#pragma once

#include <string_view>

#include "local_router/codec/neutral.h"
#include "local_router/codec/openai_stream.h"
#include "local_router/codec/outcome.h"

namespace tessik::local_router::codec {

// Appends the answer (an Anthropic "message" or an OpenAI "chat.completion")
// to `out` and returns its usage as the upstream reported it. Fails with the
// decoders' errors, with "The backend sent no answer." when decoding gave no
// finished answer, and with "The backend returned malformed tool
// arguments." when a tool call's arguments are not a JSON object: a whole
// answer never goes out with arguments it could not carry. Nothing is
// appended on failure.
Outcome<Usage, DecodeError> complete_response(bool upstream_is_anthropic, bool client_is_anthropic,
                                              const ResponseMeta& meta, std::string_view body, PooledString& out,
                                              openai::CallIdSource call_ids = openai::random_call_id);

}  // namespace tessik::local_router::codec
