// Small element conversions that both codecs apply to every item of a list:
// message merging, tool-result ordering, tool-call id cleaning, argument
// text, the tool definitions sent upstream and the texts of a part list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "local_router/codec/neutral.h"

namespace tessik::local_router::codec {

// Appends a message, merging it into the last one when the roles match; a
// message without parts is dropped.
void append_message(std::vector<Message>& messages, Role role, std::vector<Part> parts);

// In every user message, moves the ToolResult parts in front of the others,
// each group keeping its order.
void tool_results_first(std::vector<Message>& messages);

// Every character other than an ASCII letter, digit, "_" or "-" becomes one
// "_"; the length in characters is unchanged.
std::string sanitize_tool_call_id(std::string_view id);

// A call's input as argument JSON text: a string is taken to be that text
// already, an object is written compactly, anything else is "{}".
std::string tool_arguments(const Json& input);

// The tools as an Anthropic upstream takes them; the last one carries the
// prompt-cache marker.
Json anthropic_tool_entries(const std::vector<ToolSpec>& tools, const Json& cache_marker);

// The tools as an OpenAI-compatible upstream takes them; the description is
// always sent, also when empty.
Json openai_tool_entries(const std::vector<ToolSpec>& tools);

// The texts of the Text parts joined with `separator`; other parts skipped.
std::string joined_text(const std::vector<Part>& parts, std::string_view separator);

// One Text part per text, in order.
std::vector<Part> texts_to_parts(std::vector<std::string> texts);

// Joins texts with a separator.
std::string join(const std::vector<std::string>& texts, std::string_view separator);

}  // namespace tessik::local_router::codec
