/*
 * Builds a tool result from an outcome and writes it as JSON, where the ok flag decides which key
 * carries the text.
 */
#include "client/tool_result.h"

#include "support/text.h"

namespace tessik::client {

ToolResult ToolResult::from_outcome(const Result<std::string>& outcome) {
  if (outcome) return {true, *outcome};
  return {false, std::string(support::take_chars(outcome.error(), kMaxErrorChars))};
}

nlohmann::ordered_json to_json(const ToolResult& result) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["ok"] = result.ok;
  out[result.ok ? "output" : "error"] = result.text;
  return out;
}

}  // namespace tessik::client
