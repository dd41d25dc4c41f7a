/*
 * Checks a combo against the naming, size and connection rules and builds the copy to be stored.
 * validate_combo stops at the first broken rule, looking at the name, then the number of steps,
 * then the steps in order. The combo passed in stays unchanged.
 */
#include "local_router/combo_rules.h"

#include "local_router/settings_validation.h"
#include "support/text.h"

namespace tessik::local_router {

namespace {

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

bool is_valid_combo_name(std::string_view name) {
  // The empty test must come first, since front() on an empty view is undefined.
  if (name.empty() || name.size() > kMaxComboNameChars || !is_lower_or_digit(name.front())) return false;
  for (char c : name)
    if (!is_lower_or_digit(c) && c != '-') return false;
  return true;
}

Result<Combo> validate_combo(const Combo& combo, const std::vector<CloudConnection>& connections) {
  if (!is_valid_combo_name(combo.name))
    return fail(
        "combo names use lowercase letters, digits and \"-\", start with a letter or digit and have at most {} "
        "characters",
        kMaxComboNameChars);
  if (combo.steps.empty() || combo.steps.size() > kMaxComboSteps) return fail("a combo has 1-{} steps", kMaxComboSteps);
  Combo out{combo.name, combo.strategy, {}};
  for (std::size_t i = 0; i < combo.steps.size(); ++i) {
    const auto& step = combo.steps[i];
    const bool known = step.connection_id == kOllamaConnectionId ||
                       std::any_of(connections.begin(), connections.end(),
                                   [&](const CloudConnection& c) { return c.id == step.connection_id; });
    // Connection ids are compared exactly, without trimming. Messages count steps from 1, so index
    // 0 is reported as step 1.
    if (!known)
      return fail("step {} uses a connection that does not exist; pick Ollama or one of your cloud connections", i + 1);
    const auto model = support::trim_unicode(step.model);
    // The trimmed name is both checked and stored, so " llama3 " passes as "llama3".
    if (!is_valid_model_name(model))
      return fail("step {}: model names may use letters, digits and . _ : / @ + - (1-100 characters)", i + 1);
    out.steps.push_back({step.connection_id, std::string(model)});
  }
  return out;
}

// The pointer refers into `combos` and is good only while that vector lives and is not changed.
const Combo* combo_using_connection(const std::vector<Combo>& combos, std::string_view id) {
  for (const auto& combo : combos)
    for (const auto& step : combo.steps)
      if (step.connection_id == id) return &combo;
  return nullptr;
}

}  // namespace tessik::local_router
