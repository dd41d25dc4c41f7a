// The per-tool rules and the persisted kill switch ("policy.json").
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/config_files.h"
#include "support/json_record.h"
#include "support/result.h"
#include "tool_policy/decision.h"
#include "tools/catalogue.h"

namespace tessik::tool_policy {

// The rules file's name in the configuration folder.
inline constexpr std::string_view kPolicyFileName = "policy.json";

// The temporary file a save writes before it replaces "policy.json".
inline constexpr std::string_view kTempPrefix = support::config_temp_prefix("policy.json");

// What the person must be told about the file the rules came from: the
// rules in force are not all of it.
struct FileReport {
  std::string file;  // the file's path
  // Why it was not read at all: none of its rules is in force, and it is
  // never written over (see `ToolPolicy::save`).
  std::optional<std::string> unread;
  // Its rules for tools this version does not know, each with its place in
  // the file: kept in the file, used by nothing.
  std::vector<std::string> unknown_tools;

  bool operator==(const FileReport&) const = default;
};

// A plain value: copied freely, guarded by whoever holds it.
struct ToolPolicy {
  // A tool without an entry has no rule.
  std::unordered_map<std::string, Decision> rules;
  // True refuses every tool call; the runtime enforces it.
  bool kill_switch = false;
  // Set only when the file was not read whole.
  std::optional<FileReport> report = std::nullopt;

  // Reads the file. A missing file gives the default policy (no rules, kill
  // switch off) and is not created. A rule that allows a destructive tool is
  // quietly weakened to ask; a rule for a tool this version does not know is
  // left out and named in the report, the other rules stand. The file is
  // never altered. Errors: "cannot read policy: {}" and "policy file is
  // invalid: {}" (with the line and column).
  static Result<ToolPolicy> load(const std::filesystem::path& path);

  // What the runtime holds when `load` of `file` fails with `why`: no rules
  // and the kill switch on, so every tool stays blocked. The report names the
  // file and why; nothing this policy becomes by a change of its switch is
  // ever saved over the file (the rules in force are not the person's).
  static ToolPolicy blocked(const std::filesystem::path& file, std::string why);

  // Replaces the file at once (temporary file in the same folder, owner-only,
  // synced, renamed); on failure the old file stays as it was. The person's
  // file is never lost: a policy that is blocked on an unread file refuses
  // to save; a file there that does not read is first set aside under a new
  // name ("policy.json.unread", then "policy.json.unread-2" ...); the rules
  // the file holds for tools this version does not know are written back.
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

// The reply the pages receive: {"rules": {...}, "killSwitch": bool}, rules
// in the map's iteration order; with a report, a third key "policyFile":
// {"path": text, "unread": text or null, "unknownTools": [text, ...]}.
nlohmann::ordered_json to_json(const ToolPolicy& policy);

// The same, compact.
std::string reply_body(const ToolPolicy& policy);

}  // namespace tessik::tool_policy
