/*
 * Reads JSON text into a pooled value by having scan_json drive a JsonBuilder, and empties such a
 * value from the inside out.
 */
#include "local_router/codec/pooled_json.h"

#include "local_router/codec/json_scan.h"

namespace tessik::local_router::codec {

std::optional<PooledJson> parse_pooled_json(std::string_view text) {
  PooledJson value;
  JsonBuilder<PooledJson> builder(value);
  PooledString scratch;
  if (!scan_json(text, builder, scratch)) return std::nullopt;
  return value;
}

void empty_pooled(PooledJson& value) noexcept {
  if (value.is_array()) {
    auto& items = value.get_ref<PooledJson::array_t&>();
    for (auto& item : items) empty_pooled(item);
    // The elements hold no children by now, so clearing destroys just scalars, texts and empty
    // containers.
    items.clear();
  } else if (value.is_object()) {
    auto& members = value.get_ref<PooledJson::object_t&>();
    for (auto& [name, member] : members) empty_pooled(member);
    members.clear();
  }
}

}  // namespace tessik::local_router::codec
