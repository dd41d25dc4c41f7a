#include "local_router/codec/openai_request.h"

#include <limits>

#include <fmt/format.h>

#include "local_router/codec/conversions.h"
#include "local_router/codec/json_text.h"
#include "local_router/codec/request_fields.h"
#include "support/json_write.h"
#include "support/text.h"

namespace tessik::local_router::codec::openai {

namespace {

using Texts = std::vector<std::string>;

// An object whose "type" is "function" and whose "function" is an object;
// returns that inner object.
const Json* function_of(const Json& entry) {
  const Json* type = member(entry, "type");
  const Json* function = member(entry, "function");
  if (type == nullptr || *type != "function" || function == nullptr || !function->is_object()) return nullptr;
  return function;
}

// A string-or-parts content field as its non-empty texts.
Outcome<Texts, CodecError> text_parts(const Json* value, const std::string& name) {
  Texts texts;
  if (!given(value)) return texts;
  if (value->is_string()) {
    if (!value->get_ref<const std::string&>().empty()) texts.push_back(value->get<std::string>());
    return texts;
  }
  if (!value->is_array()) return invalid("content must be a string or a list of parts.", name);
  for (std::size_t j = 0; j < value->size(); ++j) {
    const Json& part = (*value)[j];
    const std::string* type = string_member(part, "type");
    if (type == nullptr) return invalid("Each content part needs a type.", fmt::format("{}[{}]", name, j));
    const std::string* text = nullptr;
    if (*type == "text" || *type == "refusal") {
      text = string_member(part, "text");
      if (text == nullptr && !given(member(part, "text"))) text = string_member(part, "refusal");
    }
    if (text == nullptr)
      return unsupported(fmt::format("Content of type \"{}\" is not supported by this endpoint.", *type),
                         fmt::format("{}[{}]", name, j));
    if (!text->empty()) texts.push_back(*text);
  }
  return texts;
}

Outcome<ToolCall, CodecError> read_tool_call(const Json& entry, const std::string& path) {
  const Json* function = function_of(entry);
  if (function == nullptr) return unsupported("Only function tool calls are supported.", path);
  const std::string* id = string_member(entry, "id");
  if (!non_empty_string(id)) return invalid("A tool call needs an id.", path + ".id");
  const std::string* name = string_member(*function, "name");
  if (!non_empty_string(name)) return invalid("A tool call needs a function name.", path + ".function.name");
  const std::string arguments_path = path + ".function.arguments";
  const std::string* arguments = string_member(*function, "arguments");
  if (arguments == nullptr) return invalid("Tool call arguments must be a JSON string.", arguments_path);
  Json input = Json::object();
  if (!support::trim_unicode(*arguments).empty()) {
    auto parsed = parse_json(*arguments);
    if (!parsed) return invalid("Tool call arguments are not valid JSON.", arguments_path);
    if (!parsed->is_object()) return invalid("Tool call arguments must be a JSON object.", arguments_path);
    input = std::move(*parsed);
  }
  return ToolCall{sanitize_tool_call_id(*id), *name, std::move(input)};
}

std::optional<CodecError> read_assistant_calls(const Json& message, const std::string& path,
                                               std::vector<Part>& parts) {
  if (member(message, "function_call") != nullptr)
    return unsupported("The legacy function_call field is not supported; use tool_calls.", path + ".function_call");
  const Json* calls = member(message, "tool_calls");
  if (!given(calls)) return std::nullopt;
  if (!calls->is_array()) return invalid("tool_calls must be a list.", path + ".tool_calls");
  for (std::size_t k = 0; k < calls->size(); ++k) {
    auto call = read_tool_call((*calls)[k], fmt::format("{}.tool_calls[{}]", path, k));
    if (!call) return std::move(call).error();
    parts.emplace_back(std::move(*call));
  }
  return std::nullopt;
}

// The message loop: system and developer texts gather into `system`, tool
// answers become user messages, the rest merge through append_message.
std::optional<CodecError> translate_messages(const Json& list, Texts& system, std::vector<Message>& messages) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& message = list[i];
    const std::string path = fmt::format("messages[{}]", i);
    const std::string* role = string_member(message, "role");
    if (role == nullptr) return invalid("Each message needs a role.", path);
    const std::string content_path = path + ".content";
    const Json* content = member(message, "content");
    if (*role == "system" || *role == "developer") {
      auto texts = text_parts(content, content_path);
      if (!texts) return std::move(texts).error();
      for (auto& text : *texts) system.push_back(std::move(text));
    } else if (*role == "user") {
      auto texts = text_parts(content, content_path);
      if (!texts) return std::move(texts).error();
      append_message(messages, Role::User, texts_to_parts(std::move(*texts)));
    } else if (*role == "tool") {
      const std::string* id = string_member(message, "tool_call_id");
      if (!non_empty_string(id)) return invalid("A tool message needs a tool_call_id.", path + ".tool_call_id");
      auto texts = text_parts(content, content_path);
      if (!texts) return std::move(texts).error();
      std::vector<Part> parts;
      parts.emplace_back(ToolResult{sanitize_tool_call_id(*id), join(*texts, "\n"), false});
      append_message(messages, Role::User, std::move(parts));
    } else if (*role == "assistant") {
      auto texts = text_parts(content, content_path);
      if (!texts) return std::move(texts).error();
      auto parts = texts_to_parts(std::move(*texts));
      if (auto e = read_assistant_calls(message, path, parts)) return e;
      append_message(messages, Role::Assistant, std::move(parts));
    } else {
      return invalid(fmt::format("Message role \"{}\" is not supported.", *role), path + ".role");
    }
  }
  return std::nullopt;
}

Outcome<std::vector<ToolSpec>, CodecError> translate_tools(const Json* value) {
  std::vector<ToolSpec> tools;
  if (!given(value)) return tools;
  if (!value->is_array()) return invalid("tools must be a list.", "tools");
  tools.reserve(value->size());
  for (std::size_t i = 0; i < value->size(); ++i) {
    const std::string path = fmt::format("tools[{}]", i);
    const Json* function = function_of((*value)[i]);
    if (function == nullptr) return unsupported("Only function tools are supported.", path);
    tools.push_back(TESSIK_CODEC_TRY(tool_spec(*function, "parameters", path + ".function")));
  }
  return tools;
}

Outcome<std::optional<ToolChoice>, CodecError> translate_tool_choice(const Json* value) {
  using Choice = std::optional<ToolChoice>;
  if (!given(value)) return Choice{};
  if (value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    if (text == "auto") return Choice{ToolChoice{ToolChoice::Kind::Auto, {}}};
    if (text == "none") return Choice{ToolChoice{ToolChoice::Kind::None, {}}};
    if (text == "required") return Choice{ToolChoice{ToolChoice::Kind::Required, {}}};
  } else if (const Json* function = function_of(*value)) {
    if (const std::string* name = string_member(*function, "name"))
      return Choice{ToolChoice{ToolChoice::Kind::Tool, *name}};
  }
  return invalid("tool_choice must be \"auto\", \"none\", \"required\" or a function.", "tool_choice");
}

Json tool_choice_json(const ToolChoice& choice) {
  switch (choice.kind) {
    case ToolChoice::Kind::None:
      return "none";
    case ToolChoice::Kind::Required:
      return "required";
    case ToolChoice::Kind::Tool:
      return Json{{"type", "function"}, {"function", {{"name", choice.name}}}};
    case ToolChoice::Kind::Auto:
      break;
  }
  return "auto";
}

Json tool_call_json(const ToolCall& call, std::string arguments) {
  return Json{{"id", call.id},
              {"type", "function"},
              {"function", {{"name", call.name}, {"arguments", std::move(arguments)}}}};
}

Json to_openai_messages(const std::string& system, const std::vector<Message>& messages) {
  Json list = Json::array();
  if (!system.empty()) list.push_back(Json{{"role", "system"}, {"content", system}});
  for (const auto& message : messages) {
    if (message.role == Role::Assistant) {
      Json calls = Json::array();
      for (const auto& part : message.parts) {
        if (const auto* call = std::get_if<ToolCall>(&part))
          calls.push_back(tool_call_json(*call, call->input.is_object() ? support::json::compact(call->input) : "{}"));
      }
      std::string text = joined_text(message.parts, "\n");
      Json out = {{"role", "assistant"}};
      if (!text.empty()) {
        out["content"] = std::move(text);
      } else if (calls.empty()) {
        out["content"] = "";
      } else {
        out["content"] = nullptr;
      }
      if (!calls.empty()) out["tool_calls"] = std::move(calls);
      list.push_back(std::move(out));
      continue;
    }
    for (const auto& part : message.parts) {
      if (const auto* result = std::get_if<ToolResult>(&part))
        list.push_back(Json{{"role", "tool"}, {"tool_call_id", result->tool_use_id}, {"content", result->content}});
    }
    std::string text = joined_text(message.parts, "\n");
    if (!text.empty()) list.push_back(Json{{"role", "user"}, {"content", std::move(text)}});
  }
  return list;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

Outcome<ChatRequest, CodecError> request_from_body(const Json& body) {
  if (!body.is_object()) return invalid("The request body must be a JSON object.", "body");
  ChatRequest request;
  const std::string* model = string_member(body, "model");
  if (!non_empty_string(model)) return invalid("model is required.", "model");
  request.model = *model;

  const Json* n = member(body, "n");
  if (given(n) && !(n->is_number() && n->get<double>() == 1.0)) return unsupported("Only n = 1 is supported.", "n");
  const Json* logprobs = member(body, "logprobs");
  if (logprobs != nullptr && *logprobs == true) return unsupported("logprobs are not supported.", "logprobs");
  if (given(member(body, "audio"))) return unsupported("Audio output is not supported.", "audio");
  if (const Json* modalities = member(body, "modalities"); modalities != nullptr && modalities->is_array()) {
    for (const auto& item : *modalities)
      if (item != "text") return unsupported("Only text output is supported.", "modalities");
  }
  if (member(body, "functions") != nullptr)
    return unsupported("The legacy functions field is not supported; use tools.", "functions");
  if (const Json* format = member(body, "response_format"); format != nullptr && format->is_object()) {
    const Json* type = member(*format, "type");
    if (type == nullptr || *type != "text")
      return unsupported("Only response_format \"text\" is supported.", "response_format");
  }

  const Json* messages = member(body, "messages");
  if (messages == nullptr || !messages->is_array() || messages->empty())
    return invalid("messages must be a non-empty list.", "messages");
  Texts system;
  if (auto e = translate_messages(*messages, system, request.messages)) return std::move(*e);
  request.system = join(system, "\n\n");
  tool_results_first(request.messages);

  request.tools = TESSIK_CODEC_TRY(translate_tools(member(body, "tools")));
  const Json* max_completion = member(body, "max_completion_tokens");
  if (given(max_completion)) {
    request.max_tokens = TESSIK_CODEC_TRY(optional_positive_int(max_completion, "max_completion_tokens"));
  } else {
    request.max_tokens = TESSIK_CODEC_TRY(optional_positive_int(member(body, "max_tokens"), "max_tokens"));
  }
  request.temperature = TESSIK_CODEC_TRY(optional_number(member(body, "temperature"), "temperature", 0, 2));
  request.top_p = TESSIK_CODEC_TRY(optional_number(member(body, "top_p"), "top_p", 0, 1));
  request.stop = TESSIK_CODEC_TRY(stop_sequences(member(body, "stop"), "stop"));
  request.tool_choice = TESSIK_CODEC_TRY(translate_tool_choice(member(body, "tool_choice")));
  const Json* options = member(body, "stream_options");
  const Json* include_usage = options != nullptr ? member(*options, "include_usage") : nullptr;
  request.include_usage = include_usage != nullptr && *include_usage == true;
  const Json* stream = member(body, "stream");
  request.stream = stream != nullptr && *stream == true;
  return request;
}

Json upstream_body(const ChatRequest& request, std::string_view upstream_model, bool include_usage) {
  Json body = {{"model", upstream_model},
               {"messages", to_openai_messages(request.system, request.messages)},
               {"stream", true}};
  if (request.max_tokens) body["max_tokens"] = *request.max_tokens;
  if (request.temperature) body["temperature"] = *request.temperature;
  if (request.top_p) body["top_p"] = *request.top_p;
  if (request.stop && !request.stop->empty()) body["stop"] = *request.stop;
  if (!request.tools.empty()) {
    body["tools"] = openai_tool_entries(request.tools);
    if (request.tool_choice) body["tool_choice"] = tool_choice_json(*request.tool_choice);
  }
  if (include_usage) body["stream_options"] = Json{{"include_usage", true}};
  return body;
}

Json completion(const NeutralResult& result, const ResponseMeta& meta) {
  Json calls = Json::array();
  for (const auto& part : result.parts) {
    if (const auto* call = std::get_if<ToolCall>(&part)) calls.push_back(tool_call_json(*call, tool_arguments(call->input)));
  }
  std::string text = joined_text(result.parts, "");
  Json message = {{"role", "assistant"}};
  if (!text.empty()) {
    message["content"] = std::move(text);
  } else if (calls.empty()) {
    message["content"] = "";
  } else {
    message["content"] = nullptr;
  }
  if (!calls.empty()) message["tool_calls"] = std::move(calls);
  Json choice = {{"index", 0},
                 {"message", std::move(message)},
                 {"finish_reason", openai_finish_name(result.stop_reason)}};
  return Json{{"id", "chatcmpl-" + meta.id},
              {"object", "chat.completion"},
              {"created", meta.created},
              {"model", meta.model},
              {"choices", Json::array({std::move(choice)})},
              {"usage", usage_json(result.usage)}};
}

Json usage_json(const Usage& usage) {
  const std::uint64_t cache_read = usage.cache_read_tokens.value_or(0);
  const std::uint64_t prompt =
      saturating_add(saturating_add(usage.input_tokens, cache_read), usage.cache_creation_tokens.value_or(0));
  return Json{{"prompt_tokens", prompt},
              {"completion_tokens", usage.output_tokens},
              {"total_tokens", saturating_add(prompt, usage.output_tokens)},
              {"prompt_tokens_details", {{"cached_tokens", cache_read}}}};
}

}  // namespace tessik::local_router::codec::openai
