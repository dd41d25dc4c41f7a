/*
 * Picks the request parser by the client's format and passes its refusal on unchanged.
 */
#include "local_router/codec/translation.h"

#include "local_router/codec/anthropic_request.h"
#include "local_router/codec/openai_request.h"

namespace tessik::local_router::codec {

Outcome<Translation, CodecError> translate_request(JsonRef body, bool client_is_anthropic) {
  auto request = client_is_anthropic ? anthropic::request_from_body(body) : openai::request_from_body(body);
  if (!request) return std::move(request).take_error();
  // The flags are copied out first: the braces below are evaluated left to right, so the move
  // comes before them.
  const bool stream = request->stream;
  const bool include_usage = request->include_usage;
  return Translation{std::move(request).value(), stream, include_usage};
}

}  // namespace tessik::local_router::codec
