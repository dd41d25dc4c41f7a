// The helpers every tool uses on its JSON arguments: the record reader with
// the tools' error prefix, and the text checks and cuts. Lengths are counted
// in characters (Unicode scalar values), never in bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/json_record.h"
#include "support/result.h"

namespace tessik::tools {

// Reads a tool's argument record. Records accept the object form and, where
// their schema allows it, the array of fields in declaration order; JSON null
// is refused even for records without fields. Every refusal is the reader's
// message after "invalid arguments: ".
template <class T>
Result<T> parse(const nlohmann::json& arguments) {
  auto record = support::json::read_value<T>(arguments);
  if (!record) return fail("invalid arguments: {}", record.error());
  return record;
}

// A required text: trimmed of white space at both ends, then not empty, at
// most `max_chars` characters and free of NUL. Returns the trimmed text.
Result<std::string> bounded(std::string_view field, std::string_view value, std::size_t max_chars);

// A text that may be empty, checked as given: at most `max_chars` characters
// and free of NUL (the length is reported first).
Status capped(std::string_view field, std::string_view value, std::size_t max_chars);

// The first `max_chars` characters, followed by "\n… [truncated N characters]"
// when anything was cut.
std::string truncate_chars(std::string_view text, std::size_t max_chars);

}  // namespace tessik::tools
