// The hashes that bind a user's approval, and every audit line of a call, to
// one exact call: the tool name and its arguments in canonical JSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessik::approvals {

// Appends the canonical JSON of `value` (no white space, members sorted by
// their UTF-8 bytes, integers in decimal, other numbers in shortest form).
void canonical_json(const nlohmann::json& value, std::string& out);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// SHA-256 hex of the tool name, one zero byte and the canonical arguments.
std::string call_hash(std::string_view tool, const nlohmann::json& args);

// For the two script tools only: SHA-256 hex of the "script" argument with
// white space trimmed from both ends; no value for any other tool, or when
// the arguments hold no script text.
std::optional<std::string> script_hash(std::string_view tool, const nlohmann::json& args);

}  // namespace tessik::approvals
