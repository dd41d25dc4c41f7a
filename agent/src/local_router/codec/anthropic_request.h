// The Anthropic Messages wire format outside streaming: the client body of
// POST /v1/messages read into a ChatRequest, the request body sent to an
// Anthropic connection, a whole answer as a "message" object, and the usage
// object and event frame the stream encoder writes with.
#pragma once

#include <string>
#include <string_view>

#include "local_router/codec/neutral.h"
#include "local_router/codec/outcome.h"

namespace tessik::local_router::codec::anthropic {

// Reads a client body; the first refusal ends reading. Unknown keys are
// ignored.
Outcome<ChatRequest, CodecError> request_from_body(const Json& body);

// The body for an Anthropic upstream; always asks for a stream.
Json upstream_body(const ChatRequest& request, std::string_view upstream_model);

// A whole answer.
Json message(const NeutralResult& result, const ResponseMeta& meta);

// All four counters, an absent cache counter as 0.
Json usage_json(const Usage& usage);

// "event: {event}\ndata: {json}\n\n" where the JSON is {"type": event} with
// the entries of `data` (when it is an object) added.
std::string frame(std::string_view event, const Json& data);

}  // namespace tessik::local_router::codec::anthropic
