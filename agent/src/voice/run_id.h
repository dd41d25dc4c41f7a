// The id the pages give each assistant reply ("run"), which tool calls and
// voice commands carry so that cancelling the reply stops its tool calls.
#pragma once

#include <string_view>

#include "support/result.h"

namespace tessik::voice {

// Longest run id accepted, in UTF-8 bytes.
inline constexpr std::size_t kMaxRunIdBytes = 100;

// Accepts an id that is not empty, not only white space, at most 100 bytes
// long and free of control characters (below U+0020 and U+007F to U+009F).
// The id is checked as given, never trimmed.
Status validate_run_id(std::string_view run_id);

}  // namespace tessik::voice
