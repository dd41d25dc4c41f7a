// Translating a client body once into the neutral model, for the candidates
// that speak the other wire format.
#pragma once

#include "local_router/codec/json_document.h"
#include "local_router/codec/neutral.h"
#include "local_router/codec/outcome.h"

namespace tessik::local_router::codec {

// Reads the body with the parser of the client's format.
Outcome<Translation, CodecError> translate_request(JsonRef body, bool client_is_anthropic);

}  // namespace tessik::local_router::codec
