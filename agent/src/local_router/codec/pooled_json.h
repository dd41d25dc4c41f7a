// JSON values that live and die with one request on a router thread: the
// same values as the JSON library's, with their objects, arrays and texts in
// the thread's frame pool. The client's body is read into one to be checked
// and passed through, without a heap allocation for its members.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_router/frame_pool.h"

namespace tessik::local_router::codec {

using PooledJson = nlohmann::basic_json<std::map, std::vector, PooledString, bool, std::int64_t, std::uint64_t, double,
                                        FrameAllocator>;

// The value of `text`, read as parse_json reads it; nothing when it is not
// JSON or nests too deep.
std::optional<PooledJson> parse_pooled_json(std::string_view text);

// A value written compactly, exactly as support::json::compact writes it,
// after what `out` holds; the writer takes no heap memory of its own.
template <class Json, class Text>
void append_compact(const Json& value, Text& out) {
  using Adapter = nlohmann::detail::output_string_adapter<char, Text>;
  nlohmann::detail::output_adapter_t<char> adapter = std::allocate_shared<Adapter>(FrameAllocator<Adapter>(), out);
  nlohmann::detail::serializer<Json> writer(adapter, ' ', nlohmann::detail::error_handler_t::replace);
  writer.dump(value, false, false, 0);
}

}  // namespace tessik::local_router::codec
