// The neutral chat model. The router's two client formats (Anthropic
// Messages, OpenAI Chat Completions) and its two upstream formats never
// translate into each other directly: every client body becomes one
// ChatRequest, every upstream stream becomes StreamEvents ending in one
// NeutralResult, and every answer is written from those.
//
// The model's texts and lists live and die with one request (or one
// stream), so they come from the router thread's frame pool. JSON values
// that pass through unread (a tool call's input, a tool's schema) are kept
// as the compact text the codecs write them in, object keys in ascending
// byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "local_router/frame_pool.h"

namespace tessik::local_router::codec {

enum class Role : std::uint8_t { User = 0, Assistant = 1 };

struct Text {
  PooledString text;
  friend bool operator==(const Text&, const Text&) = default;
};

// The input of a tool call: a JSON object, a string (an upstream's argument
// text that did not read as JSON is kept as such a string), or any other
// value, which no writer carries.
struct ToolInput {
  enum class Kind : std::uint8_t { Object, String, Other };
  Kind kind = Kind::Object;
  // Object and Other: the value's compact text; String: the string itself.
  PooledString text = "{}";

  static ToolInput object(std::string_view compact) { return {Kind::Object, PooledString(compact)}; }
  static ToolInput string(std::string_view text) { return {Kind::String, PooledString(text)}; }
  bool is_object() const { return kind == Kind::Object; }
  friend bool operator==(const ToolInput&, const ToolInput&) = default;
};

// A call of a tool by the model. `input` is an object whenever it came from a
// client body; from an upstream it is whatever the model produced.
struct ToolCall {
  PooledString id;
  PooledString name;
  ToolInput input;
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

struct ToolResult {
  PooledString tool_use_id;
  PooledString content;
  bool is_error = false;
  friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

using Part = std::variant<Text, ToolCall, ToolResult>;
using Parts = PooledVector<Part>;

// After parsing: never an empty part list, never two neighbours with the same
// role, and in user messages every ToolResult comes before the other parts.
struct Message {
  Role role = Role::User;
  Parts parts;
  friend bool operator==(const Message&, const Message&) = default;
};

// The schema a tool without a usable one of its own takes: any object.
inline constexpr std::string_view kAnyObjectSchema = R"({"properties":{},"type":"object"})";

struct ToolSpec {
  PooledString name;
  PooledString description;
  PooledString parameters{kAnyObjectSchema};  // the JSON Schema of the input: an object's compact text
  friend bool operator==(const ToolSpec&, const ToolSpec&) = default;
};

struct ToolChoice {
  enum class Kind : std::uint8_t { Auto, None, Required, Tool };
  Kind kind = Kind::Auto;
  PooledString name;  // for Kind::Tool
  friend bool operator==(const ToolChoice&, const ToolChoice&) = default;
};

enum class StopReason : std::uint8_t { EndTurn = 0, ToolUse = 1, MaxTokens = 2, Refusal = 3 };

// "end_turn", "tool_use", "max_tokens", "refusal".
std::string_view anthropic_stop_name(StopReason reason);
// "stop", "tool_calls", "length", "content_filter".
std::string_view openai_finish_name(StopReason reason);

struct Usage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::optional<std::uint64_t> cache_read_tokens;
  std::optional<std::uint64_t> cache_creation_tokens;
  friend bool operator==(const Usage&, const Usage&) = default;
};

using Texts = PooledVector<PooledString>;

struct ChatRequest {
  PooledString model;
  std::optional<std::uint64_t> max_tokens;
  std::optional<double> temperature;
  std::optional<double> top_p;
  PooledString system;  // every system text joined with "\n\n"
  PooledVector<Message> messages;
  PooledVector<ToolSpec> tools;
  std::optional<Texts> stop;  // 1 to 4 non-empty strings
  std::optional<ToolChoice> tool_choice;
  bool stream = false;
  bool include_usage = false;
  friend bool operator==(const ChatRequest&, const ChatRequest&) = default;
};

// A finished answer: only Text and ToolCall parts occur.
struct NeutralResult {
  Usage usage;
  Parts parts;
  StopReason stop_reason = StopReason::EndTurn;
  friend bool operator==(const NeutralResult&, const NeutralResult&) = default;
};

struct TextDelta {
  PooledString text;
  friend bool operator==(const TextDelta&, const TextDelta&) = default;
};
struct ToolCallStart {
  PooledString id;
  PooledString name;
  friend bool operator==(const ToolCallStart&, const ToolCallStart&) = default;
};
// A further piece of the argument JSON text of an open call.
struct ToolCallDelta {
  PooledString id;
  PooledString fragment;
  friend bool operator==(const ToolCallDelta&, const ToolCallDelta&) = default;
};
struct ToolCallComplete {
  PooledString id;
  PooledString name;
  ToolInput input;
  friend bool operator==(const ToolCallComplete&, const ToolCallComplete&) = default;
};
struct Finished {
  NeutralResult result;
  friend bool operator==(const Finished&, const Finished&) = default;
};

using StreamEvent = std::variant<TextDelta, ToolCallStart, ToolCallDelta, ToolCallComplete, Finished>;
using StreamEvents = PooledVector<StreamEvent>;

// The identity written into translated answers.
struct ResponseMeta {
  PooledString id;  // after "msg_" or "chatcmpl-"
  PooledString model;
  std::uint64_t created = 0;  // Unix seconds
};

enum class CodecErrorKind : std::uint8_t {
  Invalid,      // the body is malformed
  Unsupported,  // well formed, but asks for something the router does not offer
};

// Why a client body was refused.
struct CodecError {
  std::string message;
  std::optional<std::string> param;  // e.g. "messages[2].content[0].text"
  CodecErrorKind kind = CodecErrorKind::Invalid;
  friend bool operator==(const CodecError&, const CodecError&) = default;
};

// Why an upstream answer is unusable. `retryable`: the fault lies with this
// upstream's answer, so another candidate may be tried.
struct DecodeError {
  std::string message;
  bool retryable = false;
  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

// A client body translated once for candidates that speak the other format.
struct Translation {
  ChatRequest request;
  bool stream = false;
  bool include_usage = false;  // always false for Anthropic clients
};

}  // namespace tessik::local_router::codec
