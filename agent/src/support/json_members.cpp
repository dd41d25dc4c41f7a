/*
 * Joins ready-made JSON members into one object text, quoting the keys but not touching the
 * values.
 */
#include "support/json_members.h"

#include "support/json_write.h"

namespace tessik::support::json {

std::string object_from_members(std::span<const WrittenMember> members, bool pretty) {
  std::string out = pretty ? "{\n" : "{";
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) out += pretty ? ",\n" : ",";
    first = false;
    if (pretty) out += "  ";
    append_quoted(key, out);
    out += pretty ? ": " : ":";
    // Copied as is: the inner lines of a nested value must already be indented.
    out += value;
  }
  out += pretty ? "\n}" : "}";
  return out;
}

}  // namespace tessik::support::json
