/*
 * Reads an OpenAI-format chat body into a ChatRequest, and writes the neutral types back out as an
 * upstream request or a finished answer. Reading starts at request_from_body, which passes each
 * field to a reader that gives a value or a CodecError, and the first error ends the read. Writing
 * appends to the caller's text piece by piece with the keys in ascending order, so the order of
 * the appends is part of the format. Tool messages become ToolResult parts of user messages on the
 * way in and are separate messages again on the way out.
 */
#include "local_router/codec/openai_request.h"

#include <fmt/format.h>

#include "local_router/codec/body_writing.h"
#include "local_router/codec/conversions.h"
#include "local_router/codec/request_fields.h"
#include "support/text.h"

namespace tessik::local_router::codec::openai {

namespace {

// An object whose "type" is "function" and whose "function" is an object;
// returns that inner object.
JsonRef function_of(JsonRef entry) {
  const JsonRef function = entry.member("function");
  // A missing function, another type and a function that is not an object all give the same empty
  // reference, which callers test for truth before they look up a name.
  if (!entry.member("type").equals("function") || !function.is_object()) return {};
  return function;
}

// A string-or-parts content field as its non-empty texts; `name` makes the
// field's place, for a refusal.
template <class Name>
Outcome<Texts, CodecError> text_parts(JsonRef value, const Name& name) {
  Texts texts;
  // A field that is not given is an empty list, not an error; an assistant message that holds only
  // tool calls depends on this.
  if (!given(value)) return texts;
  if (value.is_string()) {
    if (!value.text().empty()) texts.emplace_back(value.text());
    return texts;
  }
  if (!value.is_array()) return invalid("content must be a string or a list of parts.", name());
  std::size_t j = 0;
  for (const JsonRef part : value.items()) {
    const auto type = string_member(part, "type");
    if (!type) return invalid("Each content part needs a type.", fmt::format("{}[{}]", name(), j));
    std::optional<std::string_view> text;
    if (*type == "text" || *type == "refusal") {
      text = string_member(part, "text");
      // A refusal part keeps its words under "refusal", so {"type":"refusal","refusal":"No"}
      // yields "No". The second lookup happens only when "text" is not given, so a "text" of the
      // wrong kind is still refused.
      if (!text && !given(part.member("text"))) text = string_member(part, "refusal");
    }
    if (!text)
      return unsupported(fmt::format("Content of type \"{}\" is not supported by this endpoint.", *type),
                         fmt::format("{}[{}]", name(), j));
    if (!text->empty()) texts.emplace_back(*text);
    // Parts whose text is empty are counted too, so the index in a refusal is the part's place in
    // the client's own list.
    ++j;
  }
  return texts;
}

// messages[i].tool_calls[k]; `arguments` reads the call's argument text.
Outcome<ToolCall, CodecError> read_tool_call(JsonRef entry, std::size_t i, std::size_t k, JsonDocument& arguments) {
  const auto path = [&](std::string_view rest = {}) {
    return fmt::format("messages[{}].tool_calls[{}]{}", i, k, rest);
  };
  const JsonRef function = function_of(entry);
  if (!function) return unsupported("Only function tool calls are supported.", path());
  const auto id = string_member(entry, "id");
  if (!non_empty_string(id)) return invalid("A tool call needs an id.", path(".id"));
  const auto name = string_member(function, "name");
  if (!non_empty_string(name)) return invalid("A tool call needs a function name.", path(".function.name"));
  const auto text = string_member(function, "arguments");
  if (!text) return invalid("Tool call arguments must be a JSON string.", path(".function.arguments"));
  ToolInput input;
  // Blank argument text counts as a call without arguments: `input` keeps its default, the empty
  // object.
  if (!support::trim_unicode(*text).empty()) {
    if (!arguments.read(*text)) return invalid("Tool call arguments are not valid JSON.", path(".function.arguments"));
    if (!arguments.root().is_object())
      return invalid("Tool call arguments must be a JSON object.", path(".function.arguments"));
    // The input must be taken out before the next call is read, because the same document is used
    // again for that call's arguments.
    input = input_object(arguments.root());
  }
  // The tool_call_id of a tool message goes through the same sanitizing, so a call and its answer
  // still carry matching ids afterwards.
  return ToolCall{sanitize_tool_call_id(*id), PooledString(*name), std::move(input)};
}

// Appends the calls behind whatever `parts` already holds, in the client's order, and returns
// nothing on success. After an error `parts` may hold the calls read before the bad one, so the
// caller must give it up.
std::optional<CodecError> read_assistant_calls(JsonRef message, std::size_t i, JsonDocument& arguments, Parts& parts) {
  if (message.member("function_call"))
    return unsupported("The legacy function_call field is not supported; use tool_calls.",
                       fmt::format("messages[{}].function_call", i));
  const JsonRef calls = message.member("tool_calls");
  if (!given(calls)) return std::nullopt;
  if (!calls.is_array()) return invalid("tool_calls must be a list.", fmt::format("messages[{}].tool_calls", i));
  std::size_t k = 0;
  for (const JsonRef entry : calls.items()) {
    auto call = read_tool_call(entry, i, k++, arguments);
    if (!call) return std::move(call).take_error();
    parts.emplace_back(std::move(*call));
  }
  return std::nullopt;
}

// The message loop: system and developer texts gather into `system`, tool
// answers become user messages, the rest merge through append_message.
std::optional<CodecError> read_messages(JsonRef list, Texts& system, PooledVector<Message>& messages) {
  // One document serves the argument texts of all calls in the conversation, one after the other.
  JsonDocument arguments;
  std::size_t i = 0;
  for (const JsonRef message : list.items()) {
    // This is a callable so that the path is formatted only when text_parts refuses something. A
    // bad second part in the third message is reported at "messages[2].content[1]".
    const auto content_path = [i] { return fmt::format("messages[{}].content", i); };
    const auto role = string_member(message, "role");
    if (!role) return invalid("Each message needs a role.", fmt::format("messages[{}]", i));
    const JsonRef content = message.member("content");
    if (*role == "system" || *role == "developer") {
      auto texts = text_parts(content, content_path);
      if (!texts) return std::move(texts).take_error();
      // The texts leave their place in the conversation: system "A", a user message and then
      // developer "B" give the system texts "A" and "B", wherever the user message stood.
      for (auto& text : *texts) system.push_back(std::move(text));
    } else if (*role == "user") {
      auto texts = text_parts(content, content_path);
      if (!texts) return std::move(texts).take_error();
      append_message(messages, Role::User, texts_to_parts(std::move(*texts)));
    } else if (*role == "tool") {
      const auto id = string_member(message, "tool_call_id");
      if (!non_empty_string(id))
        return invalid("A tool message needs a tool_call_id.", fmt::format("messages[{}].tool_call_id", i));
      auto texts = text_parts(content, content_path);
      if (!texts) return std::move(texts).take_error();
      Parts parts;
      // A tool message always gives one ToolResult, with empty content if it had no text, so that
      // its call does not stay unanswered. No field of the message is read for is_error, hence the
      // fixed false.
      parts.emplace_back(ToolResult{sanitize_tool_call_id(*id), join(*texts, "\n"), false});
      append_message(messages, Role::User, std::move(parts));
    } else if (*role == "assistant") {
      auto texts = text_parts(content, content_path);
      if (!texts) return std::move(texts).take_error();
      auto parts = texts_to_parts(std::move(*texts));
      // The texts are already in `parts`, so the calls come after them in the neutral message.
      if (auto e = read_assistant_calls(message, i, arguments, parts)) return e;
      append_message(messages, Role::Assistant, std::move(parts));
    } else {
      return invalid(fmt::format("Message role \"{}\" is not supported.", *role), fmt::format("messages[{}].role", i));
    }
    ++i;
  }
  return std::nullopt;
}

// Reads the whole list or refuses it: the first bad entry ends the read, and a bad third tool is
// reported at "tools[2]". A field that is not given yields an empty list.
Outcome<PooledVector<ToolSpec>, CodecError> read_tools(JsonRef value) {
  PooledVector<ToolSpec> tools;
  if (!given(value)) return tools;
  if (!value.is_array()) return invalid("tools must be a list.", "tools");
  tools.reserve(static_cast<std::size_t>(value.size()));
  std::size_t i = 0;
  for (const JsonRef entry : value.items()) {
    const JsonRef function = function_of(entry);
    if (!function) return unsupported("Only function tools are supported.", fmt::format("tools[{}]", i));
    auto spec = tool_spec(function, "parameters");
    if (!spec) return tool_needs_name(fmt::format("tools[{}].function", i));
    tools.push_back(std::move(*spec));
    ++i;
  }
  return tools;
}

Outcome<std::optional<ToolChoice>, CodecError> read_tool_choice(JsonRef value) {
  using Choice = std::optional<ToolChoice>;
  // The empty optional inside a successful outcome means that the client made no choice, which
  // stays distinct from an explicit "auto".
  if (!given(value)) return Choice{};
  if (value.is_string()) {
    const auto text = value.text();
    if (text == "auto") return Choice{ToolChoice{ToolChoice::Kind::Auto, {}}};
    if (text == "none") return Choice{ToolChoice{ToolChoice::Kind::None, {}}};
    if (text == "required") return Choice{ToolChoice{ToolChoice::Kind::Required, {}}};
  } else if (const JsonRef function = function_of(value)) {
    if (const auto name = string_member(function, "name"))
      return Choice{ToolChoice{ToolChoice::Kind::Tool, PooledString(*name)}};
  }
  // Reached by any other string, by an object that is not a function choice, and by a function
  // without a name.
  return invalid("tool_choice must be \"auto\", \"none\", \"required\" or a function.", "tool_choice");
}

// ---- writing; every object's keys in ascending order ----

void write_tool_choice(const ToolChoice& choice, PooledString& out) {
  // Each case writes one complete JSON value; Auto leaves by break and is written by the last
  // line.
  switch (choice.kind) {
    case ToolChoice::Kind::None:
      out += R"("none")";
      return;
    case ToolChoice::Kind::Required:
      out += R"("required")";
      return;
    case ToolChoice::Kind::Tool:
      out += R"({"function":{"name":)";
      append_string(choice.name, out);
      out += R"(},"type":"function"})";
      return;
    case ToolChoice::Kind::Auto:
      break;
  }
  out += R"("auto")";
}

// {"function":{"arguments","name"},"id","type"}
void write_tool_call(const ToolCall& call, std::string_view arguments, PooledString& out) {
  out += R"({"function":{"arguments":)";
  // The arguments are JSON text carried inside a JSON string, so they are escaped once more:
  // {"a":1} goes out as "{\"a\":1}".
  append_string(arguments, out);
  out += R"(,"name":)";
  append_string(call.name, out);
  out += R"(},"id":)";
  append_string(call.id, out);
  out += R"(,"type":"function"})";
}

// The texts of the Text parts joined with `separator`, as one string; none
// when that text is empty.
bool write_joined_text(const Parts& parts, std::string_view separator, PooledString& out) {
  // The first pass only measures, separators included: "ab" and "c" joined with a one-byte
  // separator make 2 + 1 + 1 = 4. Two empty texts still count as 1 with that separator, but as 0
  // with an empty one.
  std::size_t count = 0, bytes = 0;
  for (const auto& part : parts)
    if (const auto* text = std::get_if<Text>(&part)) {
      bytes += text->text.size() + (count != 0 ? separator.size() : 0);
      ++count;
    }
  // Nothing has been appended at this point, so the caller can put another value in place of the
  // text or take back what it wrote before.
  if (bytes == 0) return false;
  out += '"';
  bool first = true;
  for (const auto& part : parts)
    if (const auto* text = std::get_if<Text>(&part)) {
      // The separator is escaped like the texts, because a raw line break is not allowed inside a
      // JSON string.
      if (!first) support::json::append_escaped(separator, out);
      support::json::append_escaped(text->text, out);
      first = false;
    }
  out += '"';
  return true;
}

// The assistant's message of an answer or a conversation: {"content","role",
// "tool_calls"}; `arguments` gives each call's argument text.
template <class Arguments>
void write_assistant_message(const Parts& parts, std::string_view separator, const Arguments& arguments,
                             PooledString& out) {
  // The calls are looked for before anything is written, because "content" precedes "tool_calls"
  // and depends on them: without text it is null beside calls and an empty string otherwise.
  bool has_calls = false;
  for (const auto& part : parts) has_calls = has_calls || std::holds_alternative<ToolCall>(part);
  out += R"({"content":)";
  if (!write_joined_text(parts, separator, out)) out += has_calls ? "null" : R"("")";
  out += R"(,"role":"assistant")";
  if (has_calls) {
    out += R"(,"tool_calls":[)";
    bool first = true;
    for (const auto& part : parts)
      if (const auto* call = std::get_if<ToolCall>(&part)) {
        if (!first) out += ',';
        first = false;
        write_tool_call(*call, arguments(call->input), out);
      }
    out += ']';
  }
  out += '}';
}

// A user message: each tool result as a "tool" message ({"content","role",
// "tool_call_id"}), then the text as a "user" one.
void write_user_messages(const Parts& parts, bool& first, PooledString& out) {
  // `first` belongs to the whole messages array and is shared with the caller, so each element
  // written here must clear it. Tool results go first because the format wants a call's answers
  // right after the assistant message that made it.
  for (const auto& part : parts)
    if (const auto* result = std::get_if<ToolResult>(&part)) {
      if (!first) out += ',';
      first = false;
      out += R"({"content":)";
      append_string(result->content, out);
      out += R"(,"role":"tool","tool_call_id":)";
      append_string(result->tool_use_id, out);
      out += '}';
    }
  // Whether there is any text is known only after the opening has been written, so the length is
  // kept to cut it off again. A message of tool results alone ends that way, with `first` left as
  // the results set it.
  const std::size_t at = out.size();
  out += first ? R"({"content":)" : R"(,{"content":)";
  if (!write_joined_text(parts, "\n", out)) {
    out.resize(at);
    return;
  }
  out += R"(,"role":"user"})";
  first = false;
}

void write_messages(const ChatRequest& request, PooledString& out) {
  out += '[';
  bool first = true;
  if (!request.system.empty()) {
    out += R"({"content":)";
    append_string(request.system, out);
    out += R"(,"role":"system"})";
    first = false;
  }
  for (const auto& message : request.messages) {
    if (message.role == Role::Assistant) {
      if (!first) out += ',';
      first = false;
      // A conversation's calls carry objects; anything else goes as no arguments.
      write_assistant_message(
          message.parts, "\n",
          [](const ToolInput& input) {
            return input.is_object() ? std::string_view(input.text) : std::string_view("{}");
          },
          out);
    } else {
      // The comma is left to the callee, since one neutral message can become several elements or
      // none: two results and a text make three.
      write_user_messages(message.parts, first, out);
    }
  }
  out += ']';
}

// {"function":{"description","name","parameters"},"type":"function"}; the
// description always goes, also when empty.
void write_tools(const PooledVector<ToolSpec>& tools, PooledString& out) {
  out += '[';
  for (std::size_t i = 0; i < tools.size(); ++i) {
    if (i != 0) out += ',';
    out += R"({"function":{"description":)";
    append_string(tools[i].description, out);
    out += R"(,"name":)";
    append_string(tools[i].name, out);
    out += R"(,"parameters":)";
    // The schema is already compact JSON text and goes in as it is; append_string would turn the
    // object into a quoted string.
    out += tools[i].parameters;
    out += R"(},"type":"function"})";
  }
  out += ']';
}

}  // namespace

// The checks run in a fixed order and only the first failure is reported: a body with no model and
// n = 2 is refused for the model. Fields that are not looked up here are dropped without an error.
Outcome<ChatRequest, CodecError> request_from_body(JsonRef body) {
  if (!body.is_object()) return invalid("The request body must be a JSON object.", "body");
  ChatRequest request;
  const auto model = string_member(body, "model");
  if (!non_empty_string(model)) return invalid("model is required.", "model");
  request.model = *model;

  const JsonRef n = body.member("n");
  // The comparison is by numeric value, so both 1 and 1.0 pass, while 2 or the string "1" is
  // refused.
  if (given(n) && !(n.is_number() && n.number() == 1.0)) return unsupported("Only n = 1 is supported.", "n");
  if (body.member("logprobs").is_true()) return unsupported("logprobs are not supported.", "logprobs");
  if (given(body.member("audio"))) return unsupported("Audio output is not supported.", "audio");
  for (const JsonRef item : body.member("modalities").items())
    if (!item.equals("text")) return unsupported("Only text output is supported.", "modalities");
  if (body.member("functions"))
    return unsupported("The legacy functions field is not supported; use tools.", "functions");
  // Only an object is examined, so a null format passes as if it were absent, while
  // {"type":"json_object"} is refused.
  if (const JsonRef format = body.member("response_format"); format.is_object()) {
    if (!format.member("type").equals("text"))
      return unsupported("Only response_format \"text\" is supported.", "response_format");
  }

  const JsonRef messages = body.member("messages");
  if (!messages.is_array() || messages.size() == 0) return invalid("messages must be a non-empty list.", "messages");
  Texts system;
  if (auto e = read_messages(messages, system, request.messages)) return std::move(*e);
  request.system = join(system, "\n\n");
  // This has to wait until all messages are merged: a user text followed by a tool message becomes
  // one user message with the text first, and the result must then move ahead of it.
  tool_results_first(request.messages);

  request.tools = TESSIK_CODEC_TRY(read_tools(body.member("tools")));
  // The newer field wins, and max_tokens is then not even checked: 100 here beside a max_tokens of
  // -1 gives 100.
  if (const JsonRef max_completion = body.member("max_completion_tokens"); given(max_completion)) {
    request.max_tokens = TESSIK_CODEC_TRY(optional_positive_int(max_completion, "max_completion_tokens"));
  } else {
    request.max_tokens = TESSIK_CODEC_TRY(optional_positive_int(body.member("max_tokens"), "max_tokens"));
  }
  request.temperature = TESSIK_CODEC_TRY(optional_number(body.member("temperature"), "temperature", 0, 2));
  request.top_p = TESSIK_CODEC_TRY(optional_number(body.member("top_p"), "top_p", 0, 1));
  request.stop = TESSIK_CODEC_TRY(stop_sequences(body.member("stop"), "stop"));
  request.tool_choice = TESSIK_CODEC_TRY(read_tool_choice(body.member("tool_choice")));
  // Only a literal true switches these flags on; a missing stream_options or a value such as 1
  // leaves them false.
  request.include_usage = body.member("stream_options").member("include_usage").is_true();
  request.stream = body.member("stream").is_true();
  return request;
}

// {"max_tokens","messages","model","stop","stream","stream_options",
// "temperature","tool_choice","tools","top_p"}
void upstream_body(const ChatRequest& request, std::string_view upstream_model, bool include_usage, PooledString& out) {
  out += '{';
  if (request.max_tokens) {
    out += R"("max_tokens":)";
    append_number(*request.max_tokens, out);
    // "max_tokens" is the only optional key ahead of "messages", so it brings its comma behind it.
    // The optional keys after "messages", which is always written, bring theirs in front.
    out += ',';
  }
  out += R"("messages":)";
  write_messages(request, out);
  out += R"(,"model":)";
  // The name written is the upstream's own, not the one the client asked for in request.model.
  append_string(upstream_model, out);
  if (request.stop && !request.stop->empty()) {
    out += R"(,"stop":)";
    write_string_list(*request.stop, out);
  }
  // The upstream is asked to stream whatever request.stream says, and usage reporting follows the
  // parameter, not the request's own include_usage.
  out += include_usage ? R"(,"stream":true,"stream_options":{"include_usage":true})" : R"(,"stream":true)";
  // Writes the remaining keys and the closing brace; the two writers are handed over because they
  // hold this format's way of writing tool choices and tools.
  write_body_end(request, write_tool_choice, write_tools, out);
}

// {"choices":[{"finish_reason","index","message"}],"created","id","model",
// "object","usage"}
void completion(const NeutralResult& result, const ResponseMeta& meta, PooledString& out) {
  out += R"({"choices":[{"finish_reason":)";
  append_string(openai_finish_name(result.stop_reason), out);
  out += R"(,"index":0,"message":)";
  // Text parts are joined without a separator here, unlike in a conversation, so nothing is added
  // to the model's words. The input may be something other than an object, so it goes through
  // tool_arguments and is not replaced by "{}".
  write_assistant_message(
      result.parts, "", [](const ToolInput& input) { return tool_arguments(input); }, out);
  out += R"(}],"created":)";
  append_number(meta.created, out);
  out += R"(,"id":)";
  // meta.id holds only the part after the prefix: "abc" is written as "chatcmpl-abc".
  append_prefixed_string("chatcmpl-", meta.id, out);
  out += R"(,"model":)";
  append_string(meta.model, out);
  out += R"(,"object":"chat.completion","usage":)";
  usage_json(result.usage, out);
  out += '}';
}

}  // namespace tessik::local_router::codec::openai
