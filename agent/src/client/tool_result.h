// The outcome of one tool call as the cloud service and the pages receive it:
// the output, or one error sentence.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "support/result.h"

namespace tessik::client {

// Longest error text sent, in characters.
inline constexpr std::size_t kMaxErrorChars = 2000;

struct ToolResult {
  bool ok = false;
  std::string text;  // the output when ok, else the error

  // An output is kept whole however long it is; an error keeps its first
  // 2000 characters (never splitting one).
  static ToolResult from_outcome(const Result<std::string>& outcome);

  bool operator==(const ToolResult&) const = default;
};

// {"ok": true, "output": ...} or {"ok": false, "error": ...}.
nlohmann::ordered_json to_json(const ToolResult& result);

}  // namespace tessik::client
