// The codecs need more than a sentence to describe a failure (a request
// refusal carries its place and kind, a decoding failure whether another
// backend may be tried), so they return a typed error.
#pragma once

#include "support/result.h"

namespace tessik::local_router::codec {

template <class T, class E>
using Outcome = support::Result<T, E>;

}  // namespace tessik::local_router::codec

// Evaluates an Outcome expression; on failure returns its error from the
// enclosing function, otherwise yields the value.
#define TESSIK_CODEC_TRY(expr) TESSIK_TRY(expr)
