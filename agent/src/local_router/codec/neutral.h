// The neutral chat model. The router's two client formats (Anthropic
// Messages, OpenAI Chat Completions) and its two upstream formats never
// translate into each other directly: every client body becomes one
// ChatRequest, every upstream stream becomes StreamEvents ending in one
// NeutralResult, and every answer is written from those.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessik::local_router::codec {

// Objects are std::maps, so every object the codecs write comes out with its
// keys in ascending byte order.
using Json = nlohmann::json;

enum class Role : std::uint8_t { User = 0, Assistant = 1 };

struct Text {
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};

// A call of a tool by the model. `input` is an object whenever it came from a
// client body; from an upstream it is whatever the model produced.
struct ToolCall {
  std::string id;
  std::string name;
  Json input;
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

struct ToolResult {
  std::string tool_use_id;
  std::string content;
  bool is_error = false;
  friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

using Part = std::variant<Text, ToolCall, ToolResult>;

// After parsing: never an empty part list, never two neighbours with the same
// role, and in user messages every ToolResult comes before the other parts.
struct Message {
  Role role = Role::User;
  std::vector<Part> parts;
  friend bool operator==(const Message&, const Message&) = default;
};

struct ToolSpec {
  std::string name;
  std::string description;
  Json parameters;  // the JSON Schema of the input, always an object
  friend bool operator==(const ToolSpec&, const ToolSpec&) = default;
};

struct ToolChoice {
  enum class Kind : std::uint8_t { Auto, None, Required, Tool };
  Kind kind = Kind::Auto;
  std::string name;  // for Kind::Tool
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

struct ChatRequest {
  std::string model;
  std::optional<std::uint64_t> max_tokens;
  std::optional<double> temperature;
  std::optional<double> top_p;
  std::string system;  // every system text joined with "\n\n"
  std::vector<Message> messages;
  std::vector<ToolSpec> tools;
  std::optional<std::vector<std::string>> stop;  // 1 to 4 non-empty strings
  std::optional<ToolChoice> tool_choice;
  bool stream = false;
  bool include_usage = false;
  friend bool operator==(const ChatRequest&, const ChatRequest&) = default;
};

// A finished answer: only Text and ToolCall parts occur.
struct NeutralResult {
  Usage usage;
  std::vector<Part> parts;
  StopReason stop_reason = StopReason::EndTurn;
  friend bool operator==(const NeutralResult&, const NeutralResult&) = default;
};

struct TextDelta {
  std::string text;
  friend bool operator==(const TextDelta&, const TextDelta&) = default;
};
struct ToolCallStart {
  std::string id;
  std::string name;
  friend bool operator==(const ToolCallStart&, const ToolCallStart&) = default;
};
// A further piece of the argument JSON text of an open call.
struct ToolCallDelta {
  std::string id;
  std::string fragment;
  friend bool operator==(const ToolCallDelta&, const ToolCallDelta&) = default;
};
struct ToolCallComplete {
  std::string id;
  std::string name;
  Json input;
  friend bool operator==(const ToolCallComplete&, const ToolCallComplete&) = default;
};
struct Finished {
  NeutralResult result;
  friend bool operator==(const Finished&, const Finished&) = default;
};

using StreamEvent = std::variant<TextDelta, ToolCallStart, ToolCallDelta, ToolCallComplete, Finished>;

// The identity written into translated answers.
struct ResponseMeta {
  std::string id;  // after "msg_" or "chatcmpl-"
  std::string model;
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
