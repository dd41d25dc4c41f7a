// One entry of the activity list: something the shell or the agent loop did.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tessik::desktop::state {

struct Activity {
  std::uint64_t at_ms = 0;  // wall clock, milliseconds since the Unix epoch
  std::string kind;         // "executed", "stopped", "kill-switch", ...
  std::optional<std::string> tool;
  std::optional<bool> ok;
  std::string detail;
};

// {"atMs", "kind", "tool", "ok", "detail"}, in that order; a missing tool or
// outcome is written as null.
nlohmann::ordered_json to_json(const Activity& activity);

}  // namespace tessik::desktop::state
