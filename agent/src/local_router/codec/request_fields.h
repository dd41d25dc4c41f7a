// Field readers shared by the two request parsers, with their validation
// rules and the exact sentences a client sees when a field is refused. A
// field is read from the client's body where it lies, in its JsonDocument.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "local_router/codec/json_document.h"
#include "local_router/codec/neutral.h"
#include "local_router/codec/outcome.h"

namespace tessik::local_router::codec {

CodecError invalid(std::string message, std::string param);
CodecError unsupported(std::string message, std::string param);

// The string value of `key`; nothing when it is missing or not a string.
std::optional<std::string_view> string_member(JsonRef object, std::string_view key);

inline bool non_empty_string(const std::optional<std::string_view>& text) { return text && !text->empty(); }

// True for a present value that is not null. A missing member (of
// `JsonRef::member`) is the "optional value" every reader here takes.
inline bool given(JsonRef value) { return value && !value.is_null(); }

// The value when it is a non-negative integer (not a double).
std::optional<std::uint64_t> unsigned_integer(JsonRef value);

// A tool from an object that holds its "name", "description" and its schema
// under `schema_key`; a tool without a usable schema takes any object.
// Nothing when it has no name: the caller refuses it with tool_needs_name.
std::optional<ToolSpec> tool_spec(JsonRef object, std::string_view schema_key);
// The refusal of a tool without a name; `path` is the tool's place.
CodecError tool_needs_name(const std::string& path);

// The value when it is an object, otherwise an empty object.
ToolInput input_object(JsonRef value);

// A string or a list of up to 4 strings; empty strings are skipped and an
// empty result is no stop sequences.
Outcome<std::optional<Texts>, CodecError> stop_sequences(JsonRef value, std::string_view name);

// A finite number with min <= x <= max, of any number kind.
Outcome<std::optional<double>, CodecError> optional_number(JsonRef value, std::string_view name, double min,
                                                           double max);

// A non-zero unsigned integer, or a double that is a whole number up to 2^53 - 1.
Outcome<std::optional<std::uint64_t>, CodecError> optional_positive_int(JsonRef value, std::string_view name);

}  // namespace tessik::local_router::codec
