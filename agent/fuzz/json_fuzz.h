// What the fuzz targets check of every JSON text the router writes: it is
// one JSON value, written exactly as the JSON library writes that value
// compactly (keys in ascending order, each once, numbers and strings in the
// library's forms). The router writes its texts directly, and the library's
// writing is what they replaced, byte for byte.
#pragma once

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "support/json_write.h"

namespace tessik::local_router::codec::fuzz {

inline void check_written_as_the_library_writes(std::string_view text) {
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) std::abort();
  if (support::json::compact(value) != text) std::abort();
}

}  // namespace tessik::local_router::codec::fuzz
