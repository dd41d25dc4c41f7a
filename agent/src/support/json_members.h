// An object written from members that are already JSON text, in the order
// given: for records whose files keep a fixed key order.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tessik::support::json {

using WrittenMember = std::pair<std::string_view, std::string>;

// Pretty is the settings files' form (two-space indentation, "key": value,
// no newline at the end); otherwise no white space at all.
std::string object_from_members(std::span<const WrittenMember> members, bool pretty);

}  // namespace tessik::support::json
