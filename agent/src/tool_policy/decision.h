// The user's standing rule for one tool.
#pragma once

#include <string_view>

#include "support/json_record.h"

namespace tessik::tool_policy {

// Allow: run without asking; Ask: the user confirms each call; Deny: refused.
enum class Decision { Allow, Ask, Deny };

inline auto json_schema(support::json::Tag<Decision>) {
  return support::json::enumeration<Decision>(
      "Decision", {{"allow", Decision::Allow}, {"ask", Decision::Ask}, {"deny", Decision::Deny}});
}

// "allow", "ask" or "deny".
inline std::string_view json_name(Decision decision) { return support::json::variant_name(decision); }

}  // namespace tessik::tool_policy
