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

}  // namespace tessik::local_router::codec
