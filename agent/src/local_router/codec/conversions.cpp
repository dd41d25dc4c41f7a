#include "local_router/codec/conversions.h"

#include <algorithm>

#include "support/json_write.h"

namespace tessik::local_router::codec {

void append_message(std::vector<Message>& messages, Role role, std::vector<Part> parts) {
  if (parts.empty()) return;
  if (!messages.empty() && messages.back().role == role) {
    auto& into = messages.back().parts;
    into.insert(into.end(), std::make_move_iterator(parts.begin()), std::make_move_iterator(parts.end()));
    return;
  }
  messages.push_back(Message{role, std::move(parts)});
}

void tool_results_first(std::vector<Message>& messages) {
  for (auto& message : messages) {
    if (message.role != Role::User) continue;
    std::stable_partition(message.parts.begin(), message.parts.end(),
                          [](const Part& part) { return std::holds_alternative<ToolResult>(part); });
  }
}

std::string sanitize_tool_call_id(std::string_view id) {
  std::string out;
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

std::string tool_arguments(const Json& input) {
  if (input.is_string()) return input.get<std::string>();
  if (input.is_object()) return support::json::compact(input);
  return "{}";
}

Json anthropic_tool_entries(const std::vector<ToolSpec>& tools, const Json& cache_marker) {
  Json entries = Json::array();
  for (std::size_t i = 0; i < tools.size(); ++i) {
    const auto& tool = tools[i];
    Json entry = {{"name", tool.name}, {"description", tool.description}, {"input_schema", tool.parameters}};
    if (i + 1 == tools.size()) entry["cache_control"] = cache_marker;
    entries.push_back(std::move(entry));
  }
  return entries;
}

Json openai_tool_entries(const std::vector<ToolSpec>& tools) {
  Json entries = Json::array();
  for (const auto& tool : tools) {
    entries.push_back(
        {{"type", "function"},
         {"function", {{"name", tool.name}, {"description", tool.description}, {"parameters", tool.parameters}}}});
  }
  return entries;
}

std::string joined_text(const std::vector<Part>& parts, std::string_view separator) {
  std::string out;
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

std::vector<Part> texts_to_parts(std::vector<std::string> texts) {
  std::vector<Part> parts;
  parts.reserve(texts.size());
  for (auto& text : texts) parts.emplace_back(Text{std::move(text)});
  return parts;
}

std::string join(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) out += separator;
    out += texts[i];
  }
  return out;
}

}  // namespace tessik::local_router::codec
