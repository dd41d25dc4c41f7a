/*
 * Translates between Anthropic's JSON and the neutral request and result types, in both
 * directions. Reading goes from request_from_body() through one helper per field; each helper
 * gives a value or a refusal that names the place in the client's body. Writing appends JSON text
 * straight to the output string, so the order of the statements is the order of the keys. The
 * block writers are shared by the upstream request and the whole answer, which keeps text and tool
 * calls in the same form in both.
 */
#include "local_router/codec/anthropic_request.h"

#include <fmt/format.h>

#include "local_router/codec/body_writing.h"
#include "local_router/codec/conversions.h"
#include "local_router/codec/request_fields.h"

namespace tessik::local_router::codec::anthropic {

namespace {

// `param` is the path of the refused block, such as messages[0].content[2].
CodecError content_type_refused(std::string_view type, std::string param) {
  return unsupported(fmt::format("Content of type \"{}\" is not supported by this endpoint.", type), std::move(param));
}

// A string-or-blocks field (the system prompt, a tool result's content) as
// its non-empty texts joined with `separator`. `name` is the field's place,
// for a refusal.
template <class Name>
Outcome<PooledString, CodecError> joined_blocks(JsonRef value, std::string_view separator, const Name& name) {
  PooledString joined;
  bool first = true;
  const auto add = [&](std::string_view text) {
    // Leaves before the separator is written, so "a", "" and "b" joined with "\n" give "a\nb" and
    // not two breaks in a row.
    if (text.empty()) return;
    if (!first) joined += separator;
    joined += text;
    first = false;
  };
  if (!given(value)) return joined;
  if (value.is_string()) {
    add(value.text());
    return joined;
  }
  // `name` is a callable and runs only on a refusal, so a body that reads well never pays for
  // formatting paths.
  if (!value.is_array()) return invalid("content must be a string or a list of blocks.", name());
  std::size_t j = 0;
  for (const JsonRef block : value.items()) {
    const auto type = string_member(block, "type");
    if (!type) return invalid("Each block needs a type.", fmt::format("{}[{}]", name(), j));
    const auto text = string_member(block, "text");
    // A text block whose text is missing or not a string is refused in the same way as a block of
    // another type.
    if (*type != "text" || !text) return content_type_refused(*type, fmt::format("{}[{}]", name(), j));
    add(*text);
    ++j;
  }
  return joined;
}

// One block of an array content, appended to `parts` when it gives a part;
// the block is content[j] of messages[i].
std::optional<CodecError> read_block(JsonRef block, Role role, std::size_t i, std::size_t j, Parts& parts) {
  // Called only when something is refused; for i = 1, j = 2 and ".text" it gives
  // messages[1].content[2].text.
  const auto path = [&](std::string_view rest = {}) { return fmt::format("messages[{}].content[{}]{}", i, j, rest); };
  const auto type = string_member(block, "type");
  if (!type) return invalid("Each block needs a type.", path());
  if (*type == "text") {
    const auto text = string_member(block, "text");
    if (!text) return invalid("A text block needs text.", path(".text"));
    // An empty text is accepted but gives no part.
    if (!text->empty()) parts.emplace_back(Text{PooledString(*text)});
    return std::nullopt;
  }
  if (*type == "tool_use") {
    // The role is checked before the fields, because write_message() leaves out a tool call that
    // is not in an assistant message; refusing here keeps such a call from vanishing unnoticed.
    if (role != Role::Assistant) return invalid("tool_use blocks belong to assistant messages.", path());
    const auto id = string_member(block, "id");
    const auto name = string_member(block, "name");
    if (!non_empty_string(id) || !non_empty_string(name))
      return invalid("A tool_use block needs an id and a name.", path());
    parts.emplace_back(ToolCall{PooledString(*id), PooledString(*name), input_object(block.member("input"))});
    return std::nullopt;
  }
  if (*type == "tool_result") {
    if (role != Role::User) return invalid("tool_result blocks belong to user messages.", path());
    const auto id = string_member(block, "tool_use_id");
    if (!non_empty_string(id)) return invalid("A tool_result block needs a tool_use_id.", path(".tool_use_id"));
    // The blocks inside the result are joined by line breaks into one string, since ToolResult
    // holds a single text. A non-text block in there is refused with a nested path such as
    // messages[1].content[0].content[2].
    auto content = joined_blocks(block.member("content"), "\n", [&] { return path(".content"); });
    if (!content) return std::move(content).take_error();
    parts.emplace_back(ToolResult{PooledString(*id), std::move(*content), block.member("is_error").is_true()});
    return std::nullopt;
  }
  // Earlier reasoning has no neutral part, so it is dropped without a refusal and a conversation
  // that carries it can still be read.
  if (*type == "thinking" || *type == "redacted_thinking") return std::nullopt;
  return content_type_refused(*type, path());
}

// Returns nothing on success. On a refusal `messages` may already hold the earlier messages, so
// the caller must give up the whole request.
std::optional<CodecError> read_messages(JsonRef list, PooledVector<Message>& messages) {
  std::size_t i = 0;
  for (const JsonRef message : list.items()) {
    const auto role_name = string_member(message, "role");
    if (!role_name || (*role_name != "user" && *role_name != "assistant"))
      return invalid("Each message needs the role \"user\" or \"assistant\".", fmt::format("messages[{}].role", i));
    const Role role = *role_name == "user" ? Role::User : Role::Assistant;
    const JsonRef content = message.member("content");
    Parts parts;
    if (content.is_string()) {
      if (!content.text().empty()) parts.emplace_back(Text{PooledString(content.text())});
    } else if (content.is_array()) {
      // Each block gives at most one part, so the block count is enough room.
      parts.reserve(static_cast<std::size_t>(content.size()));
      std::size_t j = 0;
      for (const JsonRef block : content.items()) {
        // j advances for blocks that give no part too, so a path in a refusal counts as the
        // client's own list does.
        if (auto e = read_block(block, role, i, j++, parts)) return e;
      }
    } else {
      return invalid("content must be a string or a list of blocks.", fmt::format("messages[{}].content", i));
    }
    append_message(messages, role, std::move(parts));
    ++i;
  }
  // Runs once over the complete list, after every message has been appended.
  tool_results_first(messages);
  return std::nullopt;
}

Outcome<PooledVector<ToolSpec>, CodecError> read_tools(JsonRef value) {
  PooledVector<ToolSpec> tools;
  if (!given(value)) return tools;
  if (!value.is_array()) return invalid("tools must be a list.", "tools");
  tools.reserve(static_cast<std::size_t>(value.size()));
  std::size_t i = 0;
  for (const JsonRef tool : value.items()) {
    const auto path = [&] { return fmt::format("tools[{}]", i); };
    if (!tool.is_object()) return invalid("A tool must be an object.", path());
    const JsonRef type = tool.member("type");
    // A tool without a type counts as "custom", the kind the client runs itself.
    if (given(type) && !type.equals("custom")) {
      // Server-side tools (web search, code execution, ...) cannot run elsewhere.
      std::string shown;
      // A string type is shown without its JSON quotes; any other value is shown as JSON text.
      if (type.is_string()) {
        shown = type.text();
      } else {
        append_canonical(type, shown);
      }
      return unsupported(
          fmt::format("Tools of type \"{}\" run on Anthropic's servers and are not supported here.", shown), path());
    }
    // The schema is looked up under "input_schema", this format's key for it. An empty result is
    // reported as a missing name.
    auto spec = tool_spec(tool, "input_schema");
    if (!spec) return tool_needs_name(path());
    tools.push_back(std::move(*spec));
    ++i;
  }
  return tools;
}

// The optional inside the outcome keeps two cases apart: an empty Choice is a success where the
// client made no choice, while an error refuses the request.
Outcome<std::optional<ToolChoice>, CodecError> read_tool_choice(JsonRef value) {
  using Choice = std::optional<ToolChoice>;
  if (!given(value)) return Choice{};
  if (value.is_object()) {
    if (const auto type = string_member(value, "type")) {
      if (*type == "auto") return Choice{ToolChoice{ToolChoice::Kind::Auto, {}}};
      if (*type == "any") return Choice{ToolChoice{ToolChoice::Kind::Required, {}}};
      if (*type == "none") return Choice{ToolChoice{ToolChoice::Kind::None, {}}};
      // A "tool" choice without a usable name falls through to the refusal below, as does an
      // unknown type or a value that is not an object.
      const auto name = string_member(value, "name");
      if (*type == "tool" && non_empty_string(name))
        return Choice{ToolChoice{ToolChoice::Kind::Tool, PooledString(*name)}};
    }
  }
  return invalid("tool_choice must be of type \"auto\", \"any\", \"none\" or \"tool\".", "tool_choice");
}

// ---- writing; every object's keys in ascending order ----

void write_tool_choice(const ToolChoice& choice, PooledString& out) {
  // Required is written as "any", the reverse of the mapping in read_tool_choice().
  switch (choice.kind) {
    case ToolChoice::Kind::None:
      out += R"({"type":"none"})";
      return;
    case ToolChoice::Kind::Required:
      out += R"({"type":"any"})";
      return;
    case ToolChoice::Kind::Tool:
      out += R"({"name":)";
      append_string(choice.name, out);
      out += R"(,"type":"tool"})";
      return;
    case ToolChoice::Kind::Auto:
      break;
  }
  out += R"({"type":"auto"})";
}

// {"text","type"}
void write_text_block(std::string_view text, PooledString& out) {
  out += R"({"text":)";
  append_string(text, out);
  out += R"(,"type":"text"})";
}

// {"id","input","name","type"}
void write_tool_use_block(const ToolCall& call, PooledString& out) {
  out += R"({"id":)";
  append_string(call.id, out);
  out += R"(,"input":)";
  // The input is already JSON text and is copied as it stands. Anything but an object becomes {},
  // because the API takes only an object here.
  out += call.input.is_object() ? std::string_view(call.input.text) : std::string_view("{}");
  out += R"(,"name":)";
  append_string(call.name, out);
  out += R"(,"type":"tool_use"})";
}

// {"content","is_error","tool_use_id","type"}
void write_tool_result_block(const ToolResult& result, PooledString& out) {
  out += R"({"content":)";
  append_string(result.content, out);
  out += result.is_error ? R"(,"is_error":true,"tool_use_id":)" : R"(,"is_error":false,"tool_use_id":)";
  append_string(result.tool_use_id, out);
  out += R"(,"type":"tool_result"})";
}

// {"content","role"}: a tool call only from the assistant, a tool result
// only from the user.
void write_message(const Message& message, PooledString& out) {
  out += R"({"content":[)";
  bool first = true;
  // Called only once a part is sure to be written, so a part skipped for its role leaves no stray
  // comma.
  const auto next = [&] {
    if (!first) out += ',';
    first = false;
  };
  for (const auto& part : message.parts) {
    if (const auto* text = std::get_if<Text>(&part)) {
      next();
      write_text_block(text->text, out);
    } else if (const auto* call = std::get_if<ToolCall>(&part)) {
      if (message.role != Role::Assistant) continue;
      next();
      write_tool_use_block(*call, out);
    } else if (const auto* result = std::get_if<ToolResult>(&part)) {
      if (message.role != Role::User) continue;
      next();
      write_tool_result_block(*result, out);
    }
  }
  out += message.role == Role::User ? R"(],"role":"user"})" : R"(],"role":"assistant"})";
}

// {"cache_control"(the last tool only),"description","input_schema","name"}
void write_tools(const PooledVector<ToolSpec>& tools, PooledString& out) {
  out += '[';
  for (std::size_t i = 0; i < tools.size(); ++i) {
    const auto& tool = tools[i];
    if (i != 0) out += ',';
    // The API caches the prompt up to a marked block, so one mark on the last tool covers the
    // whole list.
    out += i + 1 == tools.size() ? R"({"cache_control":{"type":"ephemeral"},"description":)" : R"({"description":)";
    append_string(tool.description, out);
    out += R"(,"input_schema":)";
    // Inserted unescaped, so `parameters` must hold valid JSON text.
    out += tool.parameters;
    out += R"(,"name":)";
    append_string(tool.name, out);
    out += '}';
  }
  out += ']';
}

}  // namespace

Outcome<ChatRequest, CodecError> request_from_body(JsonRef body) {
  if (!body.is_object()) return invalid("The request body must be a JSON object.", "body");
  ChatRequest request;
  const auto model = string_member(body, "model");
  if (!non_empty_string(model)) return invalid("model is required.", "model");
  request.model = *model;

  request.max_tokens = TESSIK_CODEC_TRY(optional_positive_int(body.member("max_tokens"), "max_tokens"));
  // The shared reader treats the number as optional; this format requires it, so an absent one is
  // refused here.
  if (!request.max_tokens) return invalid("max_tokens is required.", "max_tokens");

  // System blocks "A" and "B" become "A\n\nB"; an absent prompt becomes an empty string, which
  // upstream_body() then leaves out.
  request.system = TESSIK_CODEC_TRY(joined_blocks(body.member("system"), "\n\n", [] { return std::string("system"); }));

  const JsonRef messages = body.member("messages");
  if (!messages.is_array() || messages.size() == 0) return invalid("messages must be a non-empty list.", "messages");
  if (auto e = read_messages(messages, request.messages)) return std::move(*e);

  request.tools = TESSIK_CODEC_TRY(read_tools(body.member("tools")));
  // This format's temperature ends at 1, and a value outside 0 to 1 is refused.
  request.temperature = TESSIK_CODEC_TRY(optional_number(body.member("temperature"), "temperature", 0, 1));
  request.top_p = TESSIK_CODEC_TRY(optional_number(body.member("top_p"), "top_p", 0, 1));
  request.stop = TESSIK_CODEC_TRY(stop_sequences(body.member("stop_sequences"), "stop_sequences"));
  request.tool_choice = TESSIK_CODEC_TRY(read_tool_choice(body.member("tool_choice")));
  request.stream = body.member("stream").is_true();
  request.include_usage = false;
  return request;
}

// {"max_tokens","messages","model","stop_sequences","stream","system",
// "temperature","tool_choice","tools","top_p"}
void upstream_body(const ChatRequest& request, std::string_view upstream_model, PooledString& out) {
  constexpr std::uint64_t kDefaultMaxTokens = 16000;  // the Anthropic API requires a limit
  out += R"({"max_tokens":)";
  // Requests read by request_from_body() always carry a limit, so the default serves requests
  // built in another way.
  append_number(request.max_tokens.value_or(kDefaultMaxTokens), out);
  out += R"(,"messages":[)";
  for (std::size_t i = 0; i < request.messages.size(); ++i) {
    if (i != 0) out += ',';
    write_message(request.messages[i], out);
  }
  out += R"(],"model":)";
  // The name comes from the argument; request.model is not sent.
  append_string(upstream_model, out);
  if (request.stop && !request.stop->empty()) {
    out += R"(,"stop_sequences":)";
    write_string_list(*request.stop, out);
  }
  out += R"(,"stream":true)";
  if (!request.system.empty()) {
    // Written as a list with one block instead of a plain string, because cache_control can only
    // be attached to a block.
    out += R"(,"system":[{"cache_control":{"type":"ephemeral"},"text":)";
    append_string(request.system, out);
    out += R"(,"type":"text"}])";
  }
  // Writes the keys that sort after "system" and closes the object, using the two writers passed
  // in for this format's tool fields. Keys added above must therefore sort before "temperature".
  write_body_end(request, write_tool_choice, write_tools, out);
}

// {"content","id","model","role","stop_reason","stop_sequence","type","usage"}
void message(const NeutralResult& result, const ResponseMeta& meta, PooledString& out) {
  out += R"({"content":[)";
  bool first = true;
  for (const auto& part : result.parts) {
    if (const auto* text = std::get_if<Text>(&part)) {
      // Skips before the comma and before `first` changes, so an empty text followed by a tool
      // call gives a list with just the call.
      if (text->text.empty()) continue;
      if (!first) out += ',';
      write_text_block(text->text, out);
    } else if (const auto* call = std::get_if<ToolCall>(&part)) {
      if (!first) out += ',';
      write_tool_use_block(*call, out);
    } else {
      continue;
    }
    first = false;
  }
  out += R"(],"id":)";
  // Prefix and id form one JSON string: the id "7" is written as "msg_7".
  append_prefixed_string("msg_", meta.id, out);
  out += R"(,"model":)";
  append_string(meta.model, out);
  out += R"(,"role":"assistant","stop_reason":)";
  append_string(anthropic_stop_name(result.stop_reason), out);
  out += R"(,"stop_sequence":null,"type":"message","usage":)";
  usage_json(result.usage, out);
  out += '}';
}

}  // namespace tessik::local_router::codec::anthropic
