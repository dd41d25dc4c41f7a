// Small element conversions that both codecs apply to every item of a list:
// message merging, tool-result ordering, tool-call id cleaning, argument
// text and the texts of a part list.
#pragma once

#include <string_view>

#include "local_router/codec/json_document.h"
#include "local_router/codec/neutral.h"

namespace tessik::local_router::codec {

// Appends a message, merging it into the last one when the roles match; a
// message without parts is dropped.
void append_message(PooledVector<Message>& messages, Role role, Parts parts);

// In every user message, moves the ToolResult parts in front of the others,
// each group keeping its order.
void tool_results_first(PooledVector<Message>& messages);

// Every character other than an ASCII letter, digit, "_" or "-" becomes one
// "_"; the length in characters is unchanged.
PooledString sanitize_tool_call_id(std::string_view id);

// A call's input as argument JSON text: a string is taken to be that text
// already, an object is its compact text, anything else is "{}".
std::string_view tool_arguments(const ToolInput& input);

// A value read from an upstream's argument text as a call's input.
ToolInput tool_input_of(JsonRef value);

// The input an upstream's argument text gives: an empty object for text that
// is blank, else the value it reads as (with `scratch`); nothing when it is
// not JSON.
std::optional<ToolInput> read_arguments(std::string_view text, JsonDocument& scratch);

// The texts of the Text parts joined with `separator`; other parts skipped.
PooledString joined_text(const Parts& parts, std::string_view separator);

// One Text part per text, in order.
Parts texts_to_parts(Texts texts);

// Joins texts with a separator.
PooledString join(const Texts& texts, std::string_view separator);

}  // namespace tessik::local_router::codec
