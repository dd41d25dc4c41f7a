/*
 * Reshapes messages, call ids and tool arguments on their way between the wire formats and the
 * neutral form. A list built only through append_message never has two neighbours of the same
 * role, and tool_results_first reorders parts within a message without changing that.
 * read_arguments parses text and hands the value to tool_input_of, while tool_arguments goes back
 * to text. No state is kept here; the scratch document belongs to the caller.
 */
#include "local_router/codec/conversions.h"

#include <algorithm>

#include "local_router/codec/json_out.h"
#include "support/text.h"

namespace tessik::local_router::codec {

void append_message(PooledVector<Message>& messages, Role role, Parts parts) {
  if (parts.empty()) return;
  if (!messages.empty() && messages.back().role == role) {
    auto& into = messages.back().parts;
    into.insert(into.end(), std::make_move_iterator(parts.begin()), std::make_move_iterator(parts.end()));
    return;
  }
  messages.push_back(Message{role, std::move(parts)});
}

void tool_results_first(PooledVector<Message>& messages) {
  for (auto& message : messages) {
    if (message.role != Role::User) continue;
    const auto is_result = [](const Part& part) { return std::holds_alternative<ToolResult>(part); };
    // The library's stable partition takes heap memory even for a list in
    // order already, which is nearly always the case.
    if (std::is_partitioned(message.parts.begin(), message.parts.end(), is_result)) continue;
    // Stable, so [text A, result 1, text B, result 2] becomes [result 1, result 2, text A, text
    // B].
    std::stable_partition(message.parts.begin(), message.parts.end(), is_result);
  }
}

// Different ids can end up equal: "a.b" and "a:b" both give "a_b".
PooledString sanitize_tool_call_id(std::string_view id) {
  PooledString out;
  out.reserve(id.size());
  for (const char ch : id) {
    const auto c = static_cast<unsigned char>(ch);
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-';
    if (kept) {
      out += ch;
    } else if ((c & 0xC0) != 0x80) {
      // One "_" per character: the lead byte of a multi-byte character
      // stands for it, its continuation bytes are skipped.
      out += '_';
    }
  }
  return out;
}

// For strings and objects the view points into `input`, which must outlive it.
std::string_view tool_arguments(const ToolInput& input) {
  if (input.kind == ToolInput::Kind::Other) return "{}";
  return input.text;
}

ToolInput tool_input_of(JsonRef value) {
  if (value.is_string()) return ToolInput::string(value.text());
  ToolInput input{value.is_object() ? ToolInput::Kind::Object : ToolInput::Kind::Other, {}};
  // Keys come out sorted, with the last value of a repeated one: {"b":1,"a":2,"b":3} is stored as
  // {"a":2,"b":3}.
  append_canonical(value, input.text);
  return input;
}

std::optional<ToolInput> read_arguments(std::string_view text, JsonDocument& scratch) {
  if (support::trim_unicode(text).empty()) return ToolInput{};
  if (!scratch.read(text)) return std::nullopt;
  return tool_input_of(scratch.root());
}

PooledString joined_text(const Parts& parts, std::string_view separator) {
  PooledString out;
  // A flag rather than a test for empty output, so an empty first text still counts: "" and "x"
  // joined with "," give ",x".
  bool first = true;
  for (const auto& part : parts) {
    const auto* text = std::get_if<Text>(&part);
    if (text == nullptr) continue;
    if (!first) out += separator;
    out += text->text;
    first = false;
  }
  return out;
}

Parts texts_to_parts(Texts texts) {
  Parts parts;
  parts.reserve(texts.size());
  for (auto& text : texts) parts.emplace_back(Text{std::move(text)});
  return parts;
}

PooledString join(const Texts& texts, std::string_view separator) {
  PooledString out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) out += separator;
    out += texts[i];
  }
  return out;
}

}  // namespace tessik::local_router::codec
