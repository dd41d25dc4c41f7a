/*
 * Converts between the neutral model and JSON, and loads the fixture files that tests compare it
 * with. The to_json overloads build on one another: a request or result goes through parts_json to
 * part_json, and from there to the overload for a tool call's input, while a Finished event nests
 * a whole result. result_from_json walks the same shape backwards through part_from_json, input_of
 * and stop_from_name, so a key renamed on one side has to be renamed on the other. Unset optional
 * counts and settings are left out rather than written as zero. Nothing here catches exceptions,
 * so a malformed fixture ends the calling test with the library's error.
 */
#include "neutral_json.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/json_write.h"

namespace tessik::local_router::codec::test {

namespace {

std::string plain(const PooledString& text) { return std::string(text); }

// get_ref throws when the value is not a string, so a fixture with a number for an id fails
// instead of being converted.
PooledString pooled(const Json& text) { return PooledString(text.get_ref<const std::string&>()); }

Json part_json(const Part& part) {
  if (const auto* text = std::get_if<Text>(&part)) return Json{{"text", plain(text->text)}};
  if (const auto* call = std::get_if<ToolCall>(&part))
    return Json{{"tool_call", {{"id", plain(call->id)}, {"name", plain(call->name)}, {"input", to_json(call->input)}}}};
  // Reached when the part is neither Text nor ToolCall; std::get throws if the variant ever holds
  // some further type, so a new kind of part needs its own branch above.
  const auto& result = std::get<ToolResult>(part);
  return Json{{"tool_result",
               {{"tool_use_id", plain(result.tool_use_id)},
                {"content", plain(result.content)},
                {"is_error", result.is_error}}}};
}

// The key that is present picks the type, tried in the order text, tool_call, tool_result. A part
// with none of them throws at the at("tool_result") lookup.
Part part_from_json(const Json& value) {
  if (value.contains("text")) return Text{pooled(value.at("text"))};
  if (value.contains("tool_call")) {
    const auto& call = value.at("tool_call");
    return ToolCall{pooled(call.at("id")), pooled(call.at("name")), input_of(call.at("input"))};
  }
  const auto& result = value.at("tool_result");
  return ToolResult{pooled(result.at("tool_use_id")), pooled(result.at("content")), result.at("is_error").get<bool>()};
}

Json parts_json(const Parts& parts) {
  // Starts as an explicit array because a default Json is null: a message without parts must give
  // [] and not null.
  Json list = Json::array();
  for (const auto& part : parts) list.push_back(part_json(part));
  return list;
}

// Finds the reason by comparing names from anthropic_stop_name, the function that to_json writes
// them with, so the two directions cannot drift apart. A new StopReason must be added to this list
// or its name throws.
StopReason stop_from_name(const std::string& name) {
  for (auto reason : {StopReason::EndTurn, StopReason::ToolUse, StopReason::MaxTokens, StopReason::Refusal})
    if (anthropic_stop_name(reason) == name) return reason;
  throw std::runtime_error("unknown stop reason " + name);
}

}  // namespace

// A String input holds raw text and becomes a JSON string, even if that text looks like broken
// JSON. Other kinds hold JSON text, which is parsed so that it nests as a document; malformed text
// throws.
Json to_json(const ToolInput& input) {
  if (input.kind == ToolInput::Kind::String) return Json(plain(input.text));
  return Json::parse(input.text);
}

// Inverse of to_json(ToolInput). A string is kept without quotes, {"a":1} becomes Object, and
// other values such as [1] or null become Other, both with their compact JSON text.
ToolInput input_of(const Json& value) {
  if (value.is_string()) return ToolInput::string(value.get_ref<const std::string&>());
  return ToolInput{value.is_object() ? ToolInput::Kind::Object : ToolInput::Kind::Other,
                   PooledString(support::json::compact(value))};
}

Json to_json(const ChatRequest& request) {
  Json out = {{"model", plain(request.model)},
              {"system", plain(request.system)},
              {"stream", request.stream},
              {"include_usage", request.include_usage}};
  // An absent key means the setting was not given, which keeps an unset temperature apart from a
  // temperature of 0.
  if (request.max_tokens) out["max_tokens"] = *request.max_tokens;
  if (request.temperature) out["temperature"] = *request.temperature;
  if (request.top_p) out["top_p"] = *request.top_p;
  // A stop list that is set but empty still writes "stop":[], unlike an unset one.
  if (request.stop) {
    Json stops = Json::array();
    for (const auto& stop : *request.stop) stops.push_back(plain(stop));
    out["stop"] = std::move(stops);
  }
  Json messages = Json::array();
  for (const auto& message : request.messages)
    messages.push_back({{"role", message.role == Role::User ? "user" : "assistant"}, {"parts", parts_json(message.parts)}});
  out["messages"] = std::move(messages);
  Json tools = Json::array();
  for (const auto& tool : request.tools)
    tools.push_back({{"name", plain(tool.name)},
                     {"description", plain(tool.description)},
                     {"parameters", Json::parse(tool.parameters)}});
  out["tools"] = std::move(tools);
  if (request.tool_choice) {
    // The three modes are plain strings while a named tool is an object, so a tool called "auto"
    // gives {"tool":"auto"} and cannot be mistaken for the mode.
    switch (request.tool_choice->kind) {
      case ToolChoice::Kind::Auto:
        out["tool_choice"] = "auto";
        break;
      case ToolChoice::Kind::None:
        out["tool_choice"] = "none";
        break;
      case ToolChoice::Kind::Required:
        out["tool_choice"] = "required";
        break;
      case ToolChoice::Kind::Tool:
        out["tool_choice"] = {{"tool", plain(request.tool_choice->name)}};
        break;
    }
  }
  return out;
}

Json to_json(const Usage& usage) {
  Json out = {{"input_tokens", usage.input_tokens}, {"output_tokens", usage.output_tokens}};
  if (usage.cache_read_tokens) out["cache_read_tokens"] = *usage.cache_read_tokens;
  if (usage.cache_creation_tokens) out["cache_creation_tokens"] = *usage.cache_creation_tokens;
  return out;
}

Json to_json(const NeutralResult& result) {
  return Json{{"usage", to_json(result.usage)},
              {"parts", parts_json(result.parts)},
              {"stop_reason", anthropic_stop_name(result.stop_reason)}};
}

// Unlike the optional request fields, an unset param is written as null, so an expected error has
// to state the key.
Json to_json(const CodecError& error) {
  return Json{{"message", error.message},
              {"param", error.param ? Json(*error.param) : Json(nullptr)},
              {"kind", error.kind == CodecErrorKind::Invalid ? "invalid" : "unsupported"}};
}

Json to_json(const DecodeError& error) { return Json{{"message", error.message}, {"retryable", error.retryable}}; }

Json to_json(const StreamEvent& event) {
  if (const auto* e = std::get_if<TextDelta>(&event)) return Json{{"text_delta", plain(e->text)}};
  if (const auto* e = std::get_if<ToolCallStart>(&event))
    return Json{{"tool_call_start", {{"id", plain(e->id)}, {"name", plain(e->name)}}}};
  if (const auto* e = std::get_if<ToolCallDelta>(&event))
    return Json{{"tool_call_delta", {{"id", plain(e->id)}, {"fragment", plain(e->fragment)}}}};
  if (const auto* e = std::get_if<ToolCallComplete>(&event))
    return Json{{"tool_call_complete", {{"id", plain(e->id)}, {"name", plain(e->name)}, {"input", to_json(e->input)}}}};
  return Json{{"finished", to_json(std::get<Finished>(event).result)}};
}

// Usage, parts and stop_reason are required and throw when missing; the two cache counts stay
// unset when their keys are absent.
NeutralResult result_from_json(const Json& value) {
  NeutralResult result;
  const auto& usage = value.at("usage");
  result.usage.input_tokens = usage.at("input_tokens").get<std::uint64_t>();
  result.usage.output_tokens = usage.at("output_tokens").get<std::uint64_t>();
  if (usage.contains("cache_read_tokens")) result.usage.cache_read_tokens = usage.at("cache_read_tokens").get<std::uint64_t>();
  if (usage.contains("cache_creation_tokens"))
    result.usage.cache_creation_tokens = usage.at("cache_creation_tokens").get<std::uint64_t>();
  for (const auto& part : value.at("parts")) result.parts.push_back(part_from_json(part));
  result.stop_reason = stop_from_name(value.at("stop_reason").get<std::string>());
  return result;
}

std::filesystem::path fixture_dir() { return std::filesystem::path(TESSIK_TEST_DATA_DIR) / "local_router" / "codec"; }

std::string read_file(const std::filesystem::path& path) {
  // Binary mode keeps line endings as they are in the file, which matters for fixtures compared
  // byte for byte.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Json read_json(const std::filesystem::path& path) { return Json::parse(read_file(path)); }

// Increments before formatting, so a counter starting at 0 gives an id ending in 1 first. The
// caller owns the counter and resets it to repeat a sequence.
std::string counting_call_ids_next(int& counter) { return fmt::format("call_{:024d}", ++counter); }

}  // namespace tessik::local_router::codec::test
