// The per-tool rules and the persisted kill switch ("policy.json").
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "support/config_files.h"
#include "support/json_record.h"
#include "support/result.h"
#include "tool_policy/decision.h"
#include "tools/catalogue.h"

namespace tessik::tool_policy {

// The temporary file a save writes before it replaces "policy.json".
inline constexpr std::string_view kTempPrefix = support::config_temp_prefix("policy.json");

// A plain value: copied freely, guarded by whoever holds it.
struct ToolPolicy {
  // A tool without an entry has no rule.
  std::unordered_map<std::string, Decision> rules;
  // True refuses every tool call; the runtime enforces it.
  bool kill_switch = false;

  // Reads the file. A missing file gives the default policy (no rules, kill
  // switch off) and is not created. A rule that allows a destructive tool is
  // quietly weakened to ask. The file is never altered.
  static Result<ToolPolicy> load(const std::filesystem::path& path);

  // What the runtime holds when `load` fails: no rules and the kill switch on,
  // so every tool stays blocked until the user turns the switch off, which
  // saves a valid file over the unreadable one (left untouched until then).
  static ToolPolicy blocked() { return ToolPolicy{{}, true}; }

  // Replaces the file at once (temporary file in the same folder, owner-only,
  // synced, renamed); on failure the old file stays as it was.
  Status save(const std::filesystem::path& path) const;

  // Refuses a rule for a tool outside the catalogue and an allow rule for a
  // destructive tool; the first failing rule in the map's order is reported.
  Status validate_rules() const;

  // The effective decision for one call of `tool`, whose catalogue risk the
  // caller looked up. Never looks at the kill switch.
  Decision decide(std::string_view tool, tools::Risk risk) const;

  bool operator==(const ToolPolicy&) const = default;
};

inline auto json_schema(support::json::Tag<ToolPolicy>) {
  namespace json = support::json;
  return json::record<ToolPolicy>("ToolPolicy", {}, json::field_or_default("rules", &ToolPolicy::rules),
                                  json::field_or_default("killSwitch", &ToolPolicy::kill_switch));
}

// {"rules": {...}, "killSwitch": bool}, rules in the map's iteration order.
nlohmann::ordered_json to_json(const ToolPolicy& policy);

// The compact reply body the pages receive.
std::string reply_body(const ToolPolicy& policy);

}  // namespace tessik::tool_policy
