#include "local_router/codec/openai_stream.h"

#include <openssl/rand.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "local_router/codec/conversions.h"
#include "local_router/codec/json_text.h"
#include "local_router/codec/openai_request.h"
#include "support/crypto.h"
#include "support/json_record.h"
#include "support/json_write.h"
#include "support/text.h"

namespace tessik::local_router::codec::openai {

// The chunk records, read leniently: every field optional (null counts as
// missing), unknown keys ignored, an array of the field values in order
// accepted in place of an object, but a value of the wrong kind fails.
namespace wire {

namespace json = support::json;

struct FnDelta {
  std::optional<std::string> name;
  std::optional<std::string> arguments;
};
inline auto json_schema(json::Tag<FnDelta>) {
  return json::record<FnDelta>("FnDelta", {.array_form = true, .ignore_unknown = true},
                               json::field("name", &FnDelta::name), json::field("arguments", &FnDelta::arguments));
}

struct ToolDelta {
  std::optional<std::uint64_t> index;
  std::optional<std::string> id;
  std::optional<FnDelta> function;
};
inline auto json_schema(json::Tag<ToolDelta>) {
  return json::record<ToolDelta>("ToolDelta", {.array_form = true, .ignore_unknown = true},
                                 json::field("index", &ToolDelta::index), json::field("id", &ToolDelta::id),
                                 json::field("function", &ToolDelta::function));
}

struct Delta {
  std::optional<std::string> content;
  std::optional<std::vector<ToolDelta>> tool_calls;
};
inline auto json_schema(json::Tag<Delta>) {
  return json::record<Delta>("Delta", {.array_form = true, .ignore_unknown = true},
                             json::field("content", &Delta::content), json::field("tool_calls", &Delta::tool_calls));
}

struct Choice {
  std::optional<Delta> delta;
  std::optional<std::string> finish_reason;
};
inline auto json_schema(json::Tag<Choice>) {
  return json::record<Choice>("Choice", {.array_form = true, .ignore_unknown = true},
                              json::field("delta", &Choice::delta),
                              json::field("finish_reason", &Choice::finish_reason));
}

struct UsageChunk {
  std::optional<double> prompt_tokens;
  std::optional<double> completion_tokens;
};
inline auto json_schema(json::Tag<UsageChunk>) {
  return json::record<UsageChunk>("UsageChunk", {.array_form = true, .ignore_unknown = true},
                                  json::field("prompt_tokens", &UsageChunk::prompt_tokens),
                                  json::field("completion_tokens", &UsageChunk::completion_tokens));
}

// Either a plain string or an object with an optional "message"; the schema
// is that of the object form.
struct ErrorField {
  std::optional<std::string> message;
};
inline auto json_schema(json::Tag<ErrorField>) {
  return json::record<ErrorField>("ErrorField", {.array_form = false, .ignore_unknown = true},
                                  json::field("message", &ErrorField::message));
}

json::Check read_error_field(const json::Node& node, std::optional<ErrorField>& out) {
  switch (node.kind) {
    case json::Kind::Null:
      out.reset();
      return std::nullopt;
    case json::Kind::String:
      out = ErrorField{node.text};
      return std::nullopt;
    case json::Kind::Object: {
      ErrorField object;
      if (auto e = json::detail::read_into(node, object)) return e;
      out = std::move(object);
      return std::nullopt;
    }
    default:
      return json::ReadError{"data did not match any variant of untagged enum ErrorField", node.end};
  }
}

struct Chunk {
  std::optional<std::vector<Choice>> choices;
  std::optional<UsageChunk> usage;
  std::optional<ErrorField> error;
};
inline auto json_schema(json::Tag<Chunk>) {
  return json::record<Chunk>("Chunk", {.array_form = true, .ignore_unknown = true},
                             json::field("choices", &Chunk::choices), json::field("usage", &Chunk::usage),
                             json::field_with("error", &Chunk::error, &read_error_field));
}

}  // namespace wire

namespace {

// A token count as an upstream may write it: any finite non-negative number,
// its fraction dropped.
std::optional<std::uint64_t> token_count(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value) || *value < 0) return std::nullopt;
  constexpr double kTwoTo64 = 18446744073709551616.0;
  if (*value >= kTwoTo64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(*value);
}

std::uint64_t saturating_increment(std::uint64_t n) {
  return n == std::numeric_limits<std::uint64_t>::max() ? n : n + 1;
}

Json parse_arguments(const std::string& arguments) {
  if (support::trim_unicode(arguments).empty()) return Json::object();
  if (auto parsed = parse_json(arguments)) return std::move(*parsed);
  // Kept as the text it was: a stream still shows it to the client as sent,
  // and a whole answer refuses it rather than dropping the arguments.
  return arguments;
}

}  // namespace

std::string random_call_id() {
  unsigned char bytes[12] = {};
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // Not a secret: without the secure source, the clock still tells calls apart.
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos =
        since_epoch.count() < 0
            ? 0u
            : static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() %
                                         1000000000);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(nanos >> (24 - 8 * i));
  }
  return "call_" + support::to_hex(bytes, sizeof bytes);
}

// ---- assembler ----

std::optional<DecodeError> ToolCallAssembler::push(Piece piece, AnswerBudget& budget, std::vector<StreamEvent>& out) {
  const bool has_id = piece.id && !piece.id->empty();
  std::uint64_t index = last_index_;
  if (piece.index) {
    index = *piece.index;
  } else if (has_id) {
    const auto known = ids_.find(*piece.id);
    index = known != ids_.end() ? known->second : next_index_;
  }
  last_index_ = index;
  next_index_ = std::max(next_index_, saturating_increment(index));

  auto found = calls_.find(index);
  if (found == calls_.end()) {
    if (!budget.add_part()) return answer_too_large();
    std::string id = has_id ? std::move(*piece.id) : ids_source_();
    if (!budget.add_bytes(id.size())) return answer_too_large();
    ids_[id] = index;
    found = calls_.emplace(index, Pending{std::move(id), {}, std::nullopt, false}).first;
  }
  Pending& call = found->second;
  if (piece.name && !piece.name->empty() && !call.name) {
    if (!budget.add_bytes(piece.name->size())) return answer_too_large();
    call.name = std::move(*piece.name);
  }
  std::string_view fragment;
  if (piece.arguments) {
    if (!budget.add_bytes(piece.arguments->size())) return answer_too_large();
    fragment = *piece.arguments;
    call.arguments += fragment;
  }
  if (!call.name) return std::nullopt;  // pieces wait for the name
  if (call.started) {
    if (!fragment.empty()) out.emplace_back(ToolCallDelta{call.id, std::string(fragment)});
    return std::nullopt;
  }
  call.started = true;
  out.emplace_back(ToolCallStart{call.id, *call.name});
  if (!call.arguments.empty()) out.emplace_back(ToolCallDelta{call.id, call.arguments});
  return std::nullopt;
}

std::vector<ToolCallComplete> ToolCallAssembler::finish() {
  std::vector<ToolCallComplete> complete;
  complete.reserve(calls_.size());
  for (auto& [index, call] : calls_) {
    if (!call.name) continue;
    complete.push_back(ToolCallComplete{std::move(call.id), std::move(*call.name), parse_arguments(call.arguments)});
  }
  calls_.clear();
  ids_.clear();
  return complete;
}

// ---- decoder ----

std::optional<DecodeError> Decoder::push(std::string_view payload, std::vector<StreamEvent>& out) {
  if (done_) return std::nullopt;
  if (payload == "[DONE]") {
    done_ = true;
    return std::nullopt;
  }
  const auto parsed = parse_node(payload);
  if (!parsed) return DecodeError{"The backend sent a malformed stream event.", false};
  auto chunk = support::json::read<wire::Chunk>(*parsed);
  if (!chunk) return DecodeError{"The backend sent an unexpected stream event.", false};

  if (chunk->error) {
    const std::string_view message =
        chunk->error->message ? std::string_view(*chunk->error->message) : "The model server reported an error.";
    return DecodeError{"The backend reported an error: " + std::string(support::take_chars(message, 300)), false};
  }
  if (chunk->usage) {
    if (auto n = token_count(chunk->usage->prompt_tokens)) usage_.input_tokens = *n;
    if (auto n = token_count(chunk->usage->completion_tokens)) usage_.output_tokens = *n;
  }
  if (!chunk->choices) return std::nullopt;
  for (auto& choice : *chunk->choices) {
    if (choice.delta) {
      auto& delta = *choice.delta;
      if (delta.content && !delta.content->empty()) {
        if (!budget_.add_bytes(delta.content->size())) return answer_too_large();
        text_ += *delta.content;
        out.emplace_back(TextDelta{std::move(*delta.content)});
      }
      if (delta.tool_calls) {
        for (auto& call : *delta.tool_calls) {
          ToolCallAssembler::Piece piece{call.index, std::move(call.id), std::nullopt, std::nullopt};
          if (call.function) {
            piece.name = std::move(call.function->name);
            piece.arguments = std::move(call.function->arguments);
          }
          if (auto e = assembler_.push(std::move(piece), budget_, out)) return e;
        }
      }
    }
    if (choice.finish_reason && !choice.finish_reason->empty()) finish_reason_ = std::move(*choice.finish_reason);
  }
  return std::nullopt;
}

std::optional<DecodeError> Decoder::finish(std::vector<StreamEvent>& out) {
  if (!done_ && !finish_reason_)
    return DecodeError{"The backend closed the stream before the response finished.", true};
  auto calls = assembler_.finish();
  NeutralResult result;
  result.usage = usage_;
  if (!text_.empty()) result.parts.emplace_back(Text{std::move(text_)});
  for (const auto& call : calls) result.parts.emplace_back(ToolCall{call.id, call.name, call.input});
  if (!calls.empty()) {
    result.stop_reason = StopReason::ToolUse;
  } else if (finish_reason_ == "length") {
    result.stop_reason = StopReason::MaxTokens;
  } else if (finish_reason_ == "content_filter") {
    result.stop_reason = StopReason::Refusal;
  } else {
    result.stop_reason = StopReason::EndTurn;
  }
  for (auto& call : calls) out.emplace_back(std::move(call));
  out.emplace_back(Finished{std::move(result)});
  return std::nullopt;
}

// ---- encoder ----

void ChunkEncoder::push(const StreamEvent& event, std::string& out) {
  start(out);
  if (const auto* text = std::get_if<TextDelta>(&event)) {
    if (text->text.empty()) return;
    std::string delta = "{\"content\":";
    support::json::append_quoted(text->text, delta);
    delta += '}';
    chunk(delta, "null", out);
  } else if (const auto* call = std::get_if<ToolCallStart>(&event)) {
    open_call(call->id, call->name, {}, out);
  } else if (const auto* piece = std::get_if<ToolCallDelta>(&event)) {
    const auto found = calls_.find(piece->id);
    if (found == calls_.end() || piece->fragment.empty()) return;
    found->second.arguments_sent = true;
    arguments_chunk(found->second.index, piece->fragment, out);
  } else if (const auto* complete = std::get_if<ToolCallComplete>(&event)) {
    const auto found = calls_.find(complete->id);
    if (found == calls_.end()) {
      open_call(complete->id, complete->name, tool_arguments(complete->input), out);
    } else if (!found->second.arguments_sent) {
      found->second.arguments_sent = true;
      arguments_chunk(found->second.index, tool_arguments(complete->input), out);
    }
  } else if (const auto* finished = std::get_if<Finished>(&event)) {
    stop_reason_ = finished->result.stop_reason;
    usage_ = finished->result.usage;
  }
}

void ChunkEncoder::finish(bool include_usage, std::string& out) {
  start(out);
  std::string reason;
  support::json::append_quoted(openai_finish_name(stop_reason_.value_or(StopReason::EndTurn)), reason);
  chunk("{}", reason, out);
  if (include_usage) {
    const Json usage = {{"choices", Json::array()}, {"created", meta_.created},          {"id", "chatcmpl-" + meta_.id},
                        {"model", meta_.model},     {"object", "chat.completion.chunk"}, {"usage", usage_json(usage_)}};
    out += "data: ";
    out += support::json::compact(usage);
    out += "\n\n";
  }
  out += "data: [DONE]\n\n";
}

void ChunkEncoder::start(std::string& out) {
  if (started_) return;
  started_ = true;
  // What follows the delta in every chunk never changes within an answer.
  chunk_tail_ = ",\"index\":0}],\"created\":" + std::to_string(meta_.created) + ",\"id\":";
  support::json::append_quoted("chatcmpl-" + meta_.id, chunk_tail_);
  chunk_tail_ += ",\"model\":";
  support::json::append_quoted(meta_.model, chunk_tail_);
  chunk_tail_ += ",\"object\":\"chat.completion.chunk\"}\n\n";
  chunk(R"({"content":"","role":"assistant"})", "null", out);
}

// Written directly rather than through a JSON tree, with the keys in
// ascending order: "choices" (its element: "delta", "finish_reason",
// "index"), "created", "id", "model", "object".
void ChunkEncoder::chunk(std::string_view delta, std::string_view finish_reason, std::string& out) {
  out += "data: {\"choices\":[{\"delta\":";
  out += delta;
  out += ",\"finish_reason\":";
  out += finish_reason;
  out += chunk_tail_;
}

void ChunkEncoder::open_call(const std::string& id, const std::string& name, std::string arguments, std::string& out) {
  // A counter rather than the map's size: an id seen twice must not give two
  // calls the same client index.
  const std::uint64_t index = next_index_++;
  calls_[id] = StreamedCall{index, !arguments.empty()};
  const Json entry = {{"function", {{"arguments", std::move(arguments)}, {"name", name}}},
                      {"id", id},
                      {"index", index},
                      {"type", "function"}};
  chunk(support::json::compact(Json{{"tool_calls", Json::array({entry})}}), "null", out);
}

void ChunkEncoder::arguments_chunk(std::uint64_t index, std::string_view arguments, std::string& out) {
  std::string delta = "{\"tool_calls\":[{\"function\":{\"arguments\":";
  support::json::append_quoted(arguments, delta);
  delta += "},\"index\":" + std::to_string(index) + "}]}";
  chunk(delta, "null", out);
}

}  // namespace tessik::local_router::codec::openai
