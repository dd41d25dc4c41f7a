// Library JSON values for the texts the router reads whole and rarely (an
// upstream's error body, Ollama's model list): parsed with a bound on
// nesting, so that no deeply nested value can exhaust the stack later when
// it is copied, compared or written. Request bodies and stream events are
// read into a JsonDocument instead.
#pragma once

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "local_router/frame_pool.h"

namespace tessik::local_router::codec {

using Json = nlohmann::json;

// Arrays and objects may nest this deep; deeper text is refused as invalid.
inline constexpr std::size_t kMaxJsonDepth = 128;

// One JSON value (white space around it allowed), or nothing when the text is
// not JSON or nests deeper than kMaxJsonDepth.
std::optional<Json> parse_json(std::string_view text);

// A value written compactly, exactly as support::json::compact writes it,
// after what `out` holds; the writer takes no heap memory of its own.
template <class Value, class Text>
void append_compact(const Value& value, Text& out) {
  using Adapter = nlohmann::detail::output_string_adapter<char, Text>;
  nlohmann::detail::output_adapter_t<char> adapter = std::allocate_shared<Adapter>(FrameAllocator<Adapter>(), out);
  nlohmann::detail::serializer<Value> writer(adapter, ' ', nlohmann::detail::error_handler_t::replace);
  writer.dump(value, false, false, 0);
}

}  // namespace tessik::local_router::codec
