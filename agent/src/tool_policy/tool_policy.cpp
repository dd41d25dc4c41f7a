#include "tool_policy/tool_policy.h"

#include "support/files.h"
#include "support/json_write.h"
#include "support/text.h"

namespace tessik::tool_policy {

namespace {

// Tool names from outside can be of any length; messages show a bounded prefix.
constexpr std::size_t kShownNameChars = 60;

std::string_view shown_name(std::string_view name) { return support::take_chars(name, kShownNameChars); }

}  // namespace

Result<ToolPolicy> ToolPolicy::load(const std::filesystem::path& path) {
  auto read = support::read_file_if_exists(path);
  if (!read) return fail("cannot read policy: {}", read.error());
  if (!read->has_value()) return ToolPolicy{};
  const std::string& text = **read;
  if (!support::is_utf8(text)) return fail("cannot read policy: stream did not contain valid UTF-8");

  auto parsed = support::json::read_text<ToolPolicy>(text);
  if (!parsed) return fail("policy file is invalid: {}", parsed.error());
  ToolPolicy policy = std::move(*parsed);

  // An allow on a destructive tool cannot stand; in the file it is weakened
  // rather than refused so that a hand-edited file still loads.
  for (auto& [tool, decision] : policy.rules) {
    if (decision == Decision::Allow && tools::tool_risk(tool) == tools::Risk::Destructive) decision = Decision::Ask;
  }
  TESSIK_TRY(policy.validate_rules());
  return policy;
}

Status ToolPolicy::save(const std::filesystem::path& path) const {
  const auto failure =
      support::replace_file(path, support::json::pretty(to_json(*this)),
                            {.temp_prefix = std::string(kTempPrefix), .mode = 0600, .create_folder = true});
  if (!failure) return {};
  switch (failure->stage) {
    case support::ReplaceStage::NoParent:
      return fail("policy path has no parent folder");
    case support::ReplaceStage::CreateFolder:
      return fail("cannot create policy folder: {}", failure->system_text);
    case support::ReplaceStage::CreateTemp:
    case support::ReplaceStage::Write:
    case support::ReplaceStage::Rename:
      break;
  }
  return fail("cannot save policy: {}", failure->system_text);
}

Status ToolPolicy::validate_rules() const {
  for (const auto& [tool, decision] : rules) {
    const auto risk = tools::tool_risk(tool);
    if (!risk) return fail("unknown tool \"{}\" in policy", shown_name(tool));
    if (*risk == tools::Risk::Destructive && decision == Decision::Allow)
      return fail("\"{}\" can change or send things that are hard to undo, so it always asks first", shown_name(tool));
  }
  return {};
}

Decision ToolPolicy::decide(std::string_view tool, tools::Risk risk) const {
  const auto rule = rules.find(std::string(tool));
  if (rule == rules.end()) return risk == tools::Risk::Read ? Decision::Allow : Decision::Ask;
  switch (rule->second) {
    case Decision::Allow:
      return risk == tools::Risk::Destructive ? Decision::Ask : Decision::Allow;
    case Decision::Ask:
      return Decision::Ask;
    case Decision::Deny:
      return Decision::Deny;
  }
  return Decision::Deny;
}

nlohmann::ordered_json to_json(const ToolPolicy& policy) {
  nlohmann::ordered_json rules = nlohmann::ordered_json::object();
  for (const auto& [tool, decision] : policy.rules) rules[tool] = json_name(decision);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["rules"] = std::move(rules);
  out["killSwitch"] = policy.kill_switch;
  return out;
}

std::string reply_body(const ToolPolicy& policy) { return support::json::compact(to_json(policy)); }

}  // namespace tessik::tool_policy
