/*
 * Words the messages of the strict record reader in json_record.h: what was found, which names
 * were expected and which position to show.
 */
#include "support/json_record.h"

#include "support/json_write.h"

namespace tessik::support::json::detail {

std::string describe_unexpected(const Node& node) {
  switch (node.kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return node.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned:
      return "integer `" + std::to_string(node.unsigned_value) + "`";
    case Kind::Signed:
      return "integer `" + std::to_string(node.signed_value) + "`";
    case Kind::Float:
      return "floating point `" + format_float(node.float_value) + "`";
    case Kind::String:
      return "string " + quote(node.text);
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

std::string one_of(const std::string_view* names, std::size_t count) {
  auto tick = [](std::string_view s) { return "`" + std::string(s) + "`"; };
  if (count == 1) return tick(names[0]);
  if (count == 2) return tick(names[0]) + " or " + tick(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += tick(names[i]);
  }
  return out;
}

Position type_error_position(const Node& node) {
  // An array or object is reported at its opening bracket, because its end may be many lines
  // further on. For `[1]` at the start of a text this gives column 1, not 3. A parsed scalar has
  // the same start and end.
  return node.kind == Kind::Array || node.kind == Kind::Object ? node.start : node.end;
}

}  // namespace tessik::support::json::detail
