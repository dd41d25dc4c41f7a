#include "local_router/codec/anthropic_request.h"

#include <fmt/format.h>

#include "local_router/codec/conversions.h"
#include "local_router/codec/request_fields.h"
#include "support/json_write.h"

namespace tessik::local_router::codec::anthropic {

namespace {

using Texts = std::vector<std::string>;

CodecError content_type_refused(std::string_view type, std::string param) {
  return unsupported(fmt::format("Content of type \"{}\" is not supported by this endpoint.", type), std::move(param));
}

// A string-or-blocks field (the system prompt, a tool result's content) as
// its non-empty texts.
Outcome<Texts, CodecError> text_blocks(const Json* value, const std::string& name) {
  Texts texts;
  if (!given(value)) return texts;
  if (value->is_string()) {
    if (!value->get_ref<const std::string&>().empty()) texts.push_back(value->get<std::string>());
    return texts;
  }
  if (!value->is_array())
    return invalid("content must be a string or a list of blocks.", name);
  for (std::size_t j = 0; j < value->size(); ++j) {
    const Json& block = (*value)[j];
    const std::string* type = string_member(block, "type");
    if (type == nullptr) return invalid("Each block needs a type.", fmt::format("{}[{}]", name, j));
    const std::string* text = string_member(block, "text");
    if (*type != "text" || text == nullptr) return content_type_refused(*type, fmt::format("{}[{}]", name, j));
    if (!text->empty()) texts.push_back(*text);
  }
  return texts;
}

// One block of an array content, appended to `parts` when it gives a part.
std::optional<CodecError> read_block(const Json& block, Role role, const std::string& path, std::vector<Part>& parts) {
  const std::string* type = string_member(block, "type");
  if (type == nullptr) return invalid("Each block needs a type.", path);
  if (*type == "text") {
    const std::string* text = string_member(block, "text");
    if (text == nullptr) return invalid("A text block needs text.", path + ".text");
    if (!text->empty()) parts.emplace_back(Text{*text});
    return std::nullopt;
  }
  if (*type == "tool_use") {
    if (role != Role::Assistant) return invalid("tool_use blocks belong to assistant messages.", path);
    const std::string* id = string_member(block, "id");
    const std::string* name = string_member(block, "name");
    if (!non_empty_string(id) || !non_empty_string(name))
      return invalid("A tool_use block needs an id and a name.", path);
    parts.emplace_back(ToolCall{*id, *name, input_object(member(block, "input"))});
    return std::nullopt;
  }
  if (*type == "tool_result") {
    if (role != Role::User) return invalid("tool_result blocks belong to user messages.", path);
    const std::string* id = string_member(block, "tool_use_id");
    if (!non_empty_string(id)) return invalid("A tool_result block needs a tool_use_id.", path + ".tool_use_id");
    auto texts = text_blocks(member(block, "content"), path + ".content");
    if (!texts) return std::move(texts).error();
    const Json* is_error = member(block, "is_error");
    parts.emplace_back(ToolResult{*id, join(*texts, "\n"), is_error != nullptr && *is_error == true});
    return std::nullopt;
  }
  if (*type == "thinking" || *type == "redacted_thinking") return std::nullopt;
  return content_type_refused(*type, path);
}

std::optional<CodecError> read_messages(const Json& list, std::vector<Message>& messages) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& message = list[i];
    const std::string path = fmt::format("messages[{}]", i);
    const std::string* role_name = string_member(message, "role");
    if (role_name == nullptr || (*role_name != "user" && *role_name != "assistant"))
      return invalid("Each message needs the role \"user\" or \"assistant\".", path + ".role");
    const Role role = *role_name == "user" ? Role::User : Role::Assistant;
    const std::string content_path = path + ".content";
    const Json* content = member(message, "content");
    std::vector<Part> parts;
    if (content != nullptr && content->is_string()) {
      if (!content->get_ref<const std::string&>().empty()) parts.emplace_back(Text{content->get<std::string>()});
    } else if (content != nullptr && content->is_array()) {
      parts.reserve(content->size());
      for (std::size_t j = 0; j < content->size(); ++j) {
        if (auto e = read_block((*content)[j], role, fmt::format("{}[{}]", content_path, j), parts)) return e;
      }
    } else {
      return invalid("content must be a string or a list of blocks.", content_path);
    }
    append_message(messages, role, std::move(parts));
  }
  tool_results_first(messages);
  return std::nullopt;
}

Outcome<std::vector<ToolSpec>, CodecError> translate_tools(const Json* value) {
  std::vector<ToolSpec> tools;
  if (!given(value)) return tools;
  if (!value->is_array()) return invalid("tools must be a list.", "tools");
  tools.reserve(value->size());
  for (std::size_t i = 0; i < value->size(); ++i) {
    const Json& tool = (*value)[i];
    const std::string path = fmt::format("tools[{}]", i);
    if (!tool.is_object()) return invalid("A tool must be an object.", path);
    const Json* type = member(tool, "type");
    if (given(type) && *type != "custom") {
      // Server-side tools (web search, code execution, ...) cannot run elsewhere.
      const std::string shown = type->is_string() ? type->get<std::string>() : support::json::compact(*type);
      return unsupported(
          fmt::format("Tools of type \"{}\" run on Anthropic's servers and are not supported here.", shown), path);
    }
    tools.push_back(TESSIK_CODEC_TRY(tool_spec(tool, "input_schema", path)));
  }
  return tools;
}

Outcome<std::optional<ToolChoice>, CodecError> translate_tool_choice(const Json* value) {
  using Choice = std::optional<ToolChoice>;
  if (!given(value)) return Choice{};
  if (value->is_object()) {
    const std::string* type = string_member(*value, "type");
    if (type != nullptr) {
      if (*type == "auto") return Choice{ToolChoice{ToolChoice::Kind::Auto, {}}};
      if (*type == "any") return Choice{ToolChoice{ToolChoice::Kind::Required, {}}};
      if (*type == "none") return Choice{ToolChoice{ToolChoice::Kind::None, {}}};
      const std::string* name = string_member(*value, "name");
      if (*type == "tool" && non_empty_string(name)) return Choice{ToolChoice{ToolChoice::Kind::Tool, *name}};
    }
  }
  return invalid("tool_choice must be of type \"auto\", \"any\", \"none\" or \"tool\".", "tool_choice");
}

Json tool_choice_json(const ToolChoice& choice) {
  switch (choice.kind) {
    case ToolChoice::Kind::None:
      return Json{{"type", "none"}};
    case ToolChoice::Kind::Required:
      return Json{{"type", "any"}};
    case ToolChoice::Kind::Tool:
      return Json{{"type", "tool"}, {"name", choice.name}};
    case ToolChoice::Kind::Auto:
      break;
  }
  return Json{{"type", "auto"}};
}

Json text_block(const std::string& text) { return Json{{"type", "text"}, {"text", text}}; }

Json tool_use_block(const ToolCall& call) {
  return Json{{"type", "tool_use"},
              {"id", call.id},
              {"name", call.name},
              {"input", call.input.is_object() ? call.input : Json::object()}};
}

Json to_anthropic_message(const Message& message) {
  Json blocks = Json::array();
  for (const auto& part : message.parts) {
    if (const auto* text = std::get_if<Text>(&part)) {
      blocks.push_back(text_block(text->text));
    } else if (const auto* call = std::get_if<ToolCall>(&part)) {
      if (message.role == Role::Assistant) blocks.push_back(tool_use_block(*call));
    } else if (const auto* result = std::get_if<ToolResult>(&part)) {
      if (message.role == Role::User)
        blocks.push_back(Json{{"type", "tool_result"},
                              {"tool_use_id", result->tool_use_id},
                              {"content", result->content},
                              {"is_error", result->is_error}});
    }
  }
  return Json{{"role", message.role == Role::User ? "user" : "assistant"}, {"content", std::move(blocks)}};
}

Json to_anthropic_messages(const std::vector<Message>& messages) {
  Json list = Json::array();
  for (const auto& message : messages) list.push_back(to_anthropic_message(message));
  return list;
}

Json ephemeral() { return Json{{"type", "ephemeral"}}; }

}  // namespace

Outcome<ChatRequest, CodecError> request_from_body(const Json& body) {
  if (!body.is_object()) return invalid("The request body must be a JSON object.", "body");
  ChatRequest request;
  const std::string* model = string_member(body, "model");
  if (!non_empty_string(model)) return invalid("model is required.", "model");
  request.model = *model;

  const Json* max_tokens = member(body, "max_tokens");
  request.max_tokens = TESSIK_CODEC_TRY(optional_positive_int(max_tokens, "max_tokens"));
  if (!request.max_tokens) return invalid("max_tokens is required.", "max_tokens");

  request.system = join(TESSIK_CODEC_TRY(text_blocks(member(body, "system"), "system")), "\n\n");

  const Json* messages = member(body, "messages");
  if (messages == nullptr || !messages->is_array() || messages->empty())
    return invalid("messages must be a non-empty list.", "messages");
  if (auto e = read_messages(*messages, request.messages)) return std::move(*e);

  request.tools = TESSIK_CODEC_TRY(translate_tools(member(body, "tools")));
  request.temperature = TESSIK_CODEC_TRY(optional_number(member(body, "temperature"), "temperature", 0, 1));
  request.top_p = TESSIK_CODEC_TRY(optional_number(member(body, "top_p"), "top_p", 0, 1));
  request.stop = TESSIK_CODEC_TRY(stop_sequences(member(body, "stop_sequences"), "stop_sequences"));
  request.tool_choice = TESSIK_CODEC_TRY(translate_tool_choice(member(body, "tool_choice")));
  const Json* stream = member(body, "stream");
  request.stream = stream != nullptr && *stream == true;
  request.include_usage = false;
  return request;
}

Json upstream_body(const ChatRequest& request, std::string_view upstream_model) {
  constexpr std::uint64_t kDefaultMaxTokens = 16000;  // the Anthropic API requires a limit
  Json body = {{"model", upstream_model},
               {"max_tokens", request.max_tokens.value_or(kDefaultMaxTokens)},
               {"messages", to_anthropic_messages(request.messages)},
               {"stream", true}};
  if (request.temperature) body["temperature"] = *request.temperature;
  if (request.top_p) body["top_p"] = *request.top_p;
  if (request.stop && !request.stop->empty()) body["stop_sequences"] = *request.stop;
  if (!request.system.empty())
    body["system"] = Json::array({{{"type", "text"}, {"text", request.system}, {"cache_control", ephemeral()}}});
  if (!request.tools.empty()) {
    body["tools"] = anthropic_tool_entries(request.tools, ephemeral());
    if (request.tool_choice) body["tool_choice"] = tool_choice_json(*request.tool_choice);
  }
  return body;
}

Json message(const NeutralResult& result, const ResponseMeta& meta) {
  Json content = Json::array();
  for (const auto& part : result.parts) {
    if (const auto* text = std::get_if<Text>(&part)) {
      if (!text->text.empty()) content.push_back(text_block(text->text));
    } else if (const auto* call = std::get_if<ToolCall>(&part)) {
      content.push_back(tool_use_block(*call));
    }
  }
  return Json{{"content", std::move(content)},
              {"id", "msg_" + meta.id},
              {"model", meta.model},
              {"role", "assistant"},
              {"stop_reason", anthropic_stop_name(result.stop_reason)},
              {"stop_sequence", nullptr},
              {"type", "message"},
              {"usage", usage_json(result.usage)}};
}

Json usage_json(const Usage& usage) {
  return Json{{"input_tokens", usage.input_tokens},
              {"output_tokens", usage.output_tokens},
              {"cache_creation_input_tokens", usage.cache_creation_tokens.value_or(0)},
              {"cache_read_input_tokens", usage.cache_read_tokens.value_or(0)}};
}

std::string frame(std::string_view event, const Json& data) {
  Json object = {{"type", event}};
  if (data.is_object()) {
    for (const auto& [key, value] : data.items()) object[key] = value;
  }
  std::string out = "event: ";
  out += event;
  out += "\ndata: ";
  out += support::json::compact(object);
  out += "\n\n";
  return out;
}

}  // namespace tessik::local_router::codec::anthropic
