// JSON writers: the pretty form of settings files, the compact form of wire
// records, and the canonical form that call hashes and audit lines rely on.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/json_escape.h"

namespace tessik::support::json {

// Two-space indentation, "key": value, empty containers as {} and [], no
// newline at the end. Key order is the value's own (use ordered_json where a
// record fixes it).
std::string pretty(const nlohmann::json& value);
std::string pretty(const nlohmann::ordered_json& value);

// No white space at all; key order is the value's own.
std::string compact(const nlohmann::json& value);
std::string compact(const nlohmann::ordered_json& value);

// Canonical form: no white space, object members sorted by their names as
// UTF-8 byte strings, integers in plain decimal, other numbers in their
// shortest round-trip form (see format_float), strings escaped by `quote`.
std::string canonical(const nlohmann::json& value);
void append_canonical(const nlohmann::json& value, std::string& out);

// A JSON string literal, as `append_quoted` writes it.
std::string quote(std::string_view text);

// Shortest digits that read back to the same double; plain notation with at
// least one digit after the point when the decimal exponent is -5..15
// ("1.0", "0.00001"), otherwise "1e+16", "1.5e-7". Zero is "0.0".
std::string format_float(double value);

}  // namespace tessik::support::json
