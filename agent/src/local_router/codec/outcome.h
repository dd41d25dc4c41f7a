// The codecs need more than a sentence to describe a failure (a request
// refusal carries its place and kind, a decoding failure whether another
// backend may be tried), so they return a typed error instead of
// support::Result.
#pragma once

#include "support/expected.h"

namespace tessik::local_router::codec {

template <class T, class E>
using Outcome = support::Expected<T, E>;

}  // namespace tessik::local_router::codec

// Evaluates an Outcome expression; on failure returns its error from the
// enclosing function, otherwise yields the value.
#define TESSIK_CODEC_TRY(expr)                                                  \
  ({                                                                            \
    auto&& codec_try_outcome_ = (expr);                                         \
    if (!codec_try_outcome_.ok()) return std::move(codec_try_outcome_).error(); \
    std::move(codec_try_outcome_).value();                                      \
  })
