#include "tool_policy/tool_policy.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "support/files.h"
#include "support/json_tree.h"
#include "support/json_write.h"
#include "support/text.h"

namespace tessik::tool_policy {

namespace {

namespace fs = std::filesystem;

// Tool names from outside can be of any length; messages show a bounded prefix.
constexpr std::size_t kShownNameChars = 60;

std::string_view shown_name(std::string_view name) { return support::take_chars(name, kShownNameChars); }

// Rules for tools this version does not know, in the file's order.
using UnknownRules = std::vector<std::pair<std::string, Decision>>;

// A file read as far as this version can.
struct FileRules {
  ToolPolicy policy;           // the rules it may use; allow on a destructive tool weakened to ask
  UnknownRules unknown;        // the rest
  std::vector<std::string> notes;  // one per unknown rule: what it is and where
};

// No value for a missing file.
Result<std::optional<FileRules>> read_rules_file(const fs::path& path) {
  auto read = support::read_file_if_exists(path);
  if (!read) return fail("cannot read policy: {}", read.error());
  if (!read->has_value()) return std::optional<FileRules>{};
  const std::string& text = **read;
  if (!support::is_utf8(text)) return fail("cannot read policy: stream did not contain valid UTF-8");

  auto node = support::json::parse(text);
  if (!node) return fail("policy file is invalid: {}", node.error());
  auto parsed = support::json::read<ToolPolicy>(*node);
  if (!parsed) return fail("policy file is invalid: {}", parsed.error());
  FileRules file{std::move(*parsed), {}, {}};

  // A name this version does not know (a typing slip, or a tool of a newer
  // version) costs only its own rule: the others stand.
  for (const auto& member : node->members) {
    if (member.key != "rules") continue;
    for (const auto& rule : member.value.members) {
      if (tools::tool_risk(rule.key)) continue;
      const auto found = file.policy.rules.find(rule.key);
      if (found == file.policy.rules.end()) continue;
      file.unknown.emplace_back(found->first, found->second);
      file.notes.push_back(fmt::format("unknown tool \"{}\" in policy{}", shown_name(rule.key),
                                       support::json::position_suffix(rule.key_end)));
      file.policy.rules.erase(found);
    }
  }

  // An allow on a destructive tool cannot stand; in the file it is weakened
  // rather than refused so that a hand-edited file still loads.
  for (auto& [tool, decision] : file.policy.rules) {
    if (decision == Decision::Allow && tools::tool_risk(tool) == tools::Risk::Destructive) decision = Decision::Ask;
  }
  return std::optional<FileRules>(std::move(file));
}

// Keeps the bytes of a file that did not read under a name of its own, in
// the same folder: "policy.json.unread", else the first free
// "policy.json.unread-N". A second name of the same file, so the file never
// goes missing from its own name meanwhile.
Status set_aside(const fs::path& path) {
  constexpr int kMostKept = 100;
  for (int n = 1; n <= kMostKept; ++n) {
    fs::path aside = path;
    aside += n == 1 ? std::string(".unread") : fmt::format(".unread-{}", n);
    if (::link(path.c_str(), aside.c_str()) == 0) return {};
    if (errno != EEXIST)
      return fail("cannot save policy: {} could not be read, and could not be kept aside: {}", path.string(),
                  support::system_error_text(errno));
  }
  return fail("cannot save policy: {} could not be read, and {} unread copies are kept beside it already",
              path.string(), kMostKept);
}

// What a save must keep of the file it replaces: the rules this version does
// not know, to write back; a file that does not read is set aside first.
Result<UnknownRules> keep_what_is_there(const fs::path& path) {
  std::error_code error;
  // Only a file holds rules; whatever else stands there is the rename's
  // to refuse or replace.
  if (!fs::is_regular_file(fs::status(path, error))) return UnknownRules{};
  auto read = read_rules_file(path);
  if (!read) {
    TESSIK_TRY(set_aside(path));
    return UnknownRules{};
  }
  return *read ? std::move((*read)->unknown) : UnknownRules{};
}

nlohmann::ordered_json rules_json(const ToolPolicy& policy, const UnknownRules& unknown) {
  nlohmann::ordered_json rules = nlohmann::ordered_json::object();
  for (const auto& [tool, decision] : policy.rules) rules[tool] = json_name(decision);
  for (const auto& [tool, decision] : unknown)
    if (!rules.contains(tool)) rules[tool] = json_name(decision);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["rules"] = std::move(rules);
  out["killSwitch"] = policy.kill_switch;
  return out;
}

}  // namespace

Result<ToolPolicy> ToolPolicy::load(const fs::path& path) {
  auto read = TESSIK_TRY(read_rules_file(path));
  if (!read) return ToolPolicy{};
  ToolPolicy policy = std::move(read->policy);
  if (!read->notes.empty()) policy.report = FileReport{path.string(), std::nullopt, std::move(read->notes)};
  TESSIK_TRY(policy.validate_rules());
  return policy;
}

ToolPolicy ToolPolicy::blocked(const fs::path& file, std::string why) {
  return ToolPolicy{{}, true, FileReport{file.string(), std::move(why), {}}};
}

Status ToolPolicy::save(const fs::path& path) const {
  // The rules in force are none of the person's: saving them would put an
  // empty rule set in the place of theirs.
  if (report && report->unread) return fail("{} could not be read, so it is kept as it is: {}", report->file, *report->unread);
  const UnknownRules unknown = TESSIK_TRY(keep_what_is_there(path));
  const auto failure =
      support::replace_file(path, support::json::pretty(rules_json(*this, unknown)),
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
  nlohmann::ordered_json out = rules_json(policy, {});
  if (policy.report) {
    nlohmann::ordered_json file = nlohmann::ordered_json::object();
    file["path"] = policy.report->file;
    file["unread"] = policy.report->unread ? nlohmann::ordered_json(*policy.report->unread) : nullptr;
    file["unknownTools"] = policy.report->unknown_tools;
    out["policyFile"] = std::move(file);
  }
  return out;
}

std::string reply_body(const ToolPolicy& policy) { return support::json::compact(to_json(policy)); }

}  // namespace tessik::tool_policy
