// Field readers shared by the two request parsers, with their validation
// rules and the exact sentences a client sees when a field is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_router/codec/neutral.h"
#include "local_router/codec/outcome.h"

namespace tessik::local_router::codec {

CodecError invalid(std::string message, std::string param);
CodecError unsupported(std::string message, std::string param);

// The value of `key` in `object`; nullptr when the key is missing or `object`
// is not an object. This is the "optional value" every reader below takes.
const Json* member(const Json& object, std::string_view key);

// The string value of `key`; nullptr when it is missing or not a string.
const std::string* string_member(const Json& object, std::string_view key);

inline bool non_empty_string(const std::string* text) { return text != nullptr && !text->empty(); }

// True for a present value that is not null.
inline bool given(const Json* value) { return value != nullptr && !value->is_null(); }

// The value when it is a non-negative integer (not a double).
std::optional<std::uint64_t> unsigned_integer(const Json& value);

// A tool from the object at `path` that holds its "name", "description" and
// its schema under `schema_key`; a tool without a usable schema takes any
// object.
Outcome<ToolSpec, CodecError> tool_spec(const Json& object, std::string_view schema_key, const std::string& path);

// A copy of the value when it is an object, otherwise an empty object.
Json input_object(const Json* value);

// A string or a list of up to 4 strings; empty strings are skipped and an
// empty result is no stop sequences.
Outcome<std::optional<std::vector<std::string>>, CodecError> stop_sequences(const Json* value,
                                                                             std::string_view name);

// A finite number with min <= x <= max, of any number kind.
Outcome<std::optional<double>, CodecError> optional_number(const Json* value, std::string_view name, double min,
                                                           double max);

// A non-zero unsigned integer, or a double that is a whole number up to 2^53 - 1.
Outcome<std::optional<std::uint64_t>, CodecError> optional_positive_int(const Json* value, std::string_view name);

}  // namespace tessik::local_router::codec
