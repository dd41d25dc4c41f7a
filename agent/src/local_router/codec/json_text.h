// Parsing JSON text that arrives from outside (stream payloads, argument
// strings) with a bound on nesting, so that no deeply nested value can
// exhaust the stack later when it is copied, compared or written.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "local_router/codec/neutral.h"
#include "support/json_tree.h"

namespace tessik::local_router::codec {

// Arrays and objects may nest this deep; deeper text is refused as invalid.
inline constexpr std::size_t kMaxJsonDepth = 128;

// One JSON value (white space around it allowed), or nothing when the text is
// not JSON or nests deeper than kMaxJsonDepth.
std::optional<Json> parse_json(std::string_view text);

// The same text read straight into the record reader's tree (without
// positions), for reading a record with no library value in between. A
// repeated key keeps its last value, as in parse_json's value.
std::optional<support::json::Node> parse_node(std::string_view text);

}  // namespace tessik::local_router::codec
