/*
 * Converts Anthropic's event stream to neutral events and back. The decoder takes one payload per
 * push(), passes pieces on as they come and also collects them by block, so that finish() can hand
 * out the whole result; finish() accepts only a stream that reached message_stop. The encoder
 * numbers its blocks itself, writes the opening frame before anything else and holds back the stop
 * reason and usage until its own finish(). Both expect finish() once, after the last push().
 */
#include "local_router/codec/anthropic_stream.h"

#include <fmt/format.h>

#include "local_router/codec/anthropic_request.h"
#include "local_router/codec/conversions.h"
#include "local_router/codec/json_out.h"
#include "local_router/codec/request_fields.h"
#include "support/text.h"

namespace tessik::local_router::codec::anthropic {

namespace {

std::string_view string_or_empty(JsonRef object, std::string_view key) {
  return string_member(object, key).value_or(std::string_view());
}

DecodeError malformed_arguments() { return {"The backend returned malformed tool arguments.", false}; }

// Any other name, such as "end_turn" or "stop_sequence", counts as a normal end.
StopReason stop_reason_of(std::string_view name) {
  if (name == "tool_use") return StopReason::ToolUse;
  if (name == "max_tokens") return StopReason::MaxTokens;
  if (name == "refusal") return StopReason::Refusal;
  return StopReason::EndTurn;
}

}  // namespace

std::optional<DecodeError> Decoder::push(std::string_view payload, StreamEvents& out) {
  if (!event_.read(payload)) return DecodeError{"The backend sent a malformed stream event.", false};
  const JsonRef event = event_.root();
  const auto type = string_member(event, "type");
  // An event without a type is ignored and does not end the stream.
  if (!type) return std::nullopt;
  // A missing or unusable index is read as block 0.
  const std::uint64_t index = unsigned_integer(event.member("index")).value_or(0);

  if (*type == "content_block_delta") return block_delta(event, index, out);
  if (*type == "content_block_start") return start_block(event, index, out);
  if (*type == "content_block_stop") return stop_block(index, out);
  if (*type == "message_start") {
    // Usage comes in two events, at the start and near the end; update_usage() merges them.
    update_usage(event.member("message").member("usage"));
  } else if (*type == "message_delta") {
    if (const auto reason = string_member(event.member("delta"), "stop_reason")) stop_reason_ = stop_reason_of(*reason);
    update_usage(event.member("usage"));
  } else if (*type == "message_stop") {
    stopped_ = true;
  } else if (*type == "error") {
    const auto message = string_member(event.member("error"), "message");
    const std::string_view text = message ? *message : "The model server reported an error.";
    // Only the first 300 characters of the backend's own message are kept.
    return DecodeError{"The backend reported an error: " + std::string(support::take_chars(text, 300)), true};
  }
  return std::nullopt;
}

std::optional<DecodeError> Decoder::start_block(JsonRef event, std::uint64_t index, StreamEvents& out) {
  // Blocks of unknown types use up the part budget too, so a stream cannot grow blocks_ without
  // limit by sending them.
  if (!budget_.add_part()) return answer_too_large();
  const JsonRef content = event.member("content_block");
  const auto type = string_member(content, "type");
  // Blocks that are neither text nor tool calls are still recorded. Their index then leads to an
  // OtherBlock, which ignores tool fragments and gives no part in finish().
  Block block = OtherBlock{};
  if (type && *type == "text") {
    const std::string_view text = string_or_empty(content, "text");
    if (!budget_.add_bytes(text.size())) return answer_too_large();
    block = TextBlock{PooledString(text)};
  } else if (type && *type == "tool_use") {
    ToolUseBlock tool{
        PooledString(string_or_empty(content, "id")), PooledString(string_or_empty(content, "name")), {}, std::nullopt};
    if (!budget_.add_bytes(tool.id.size() + tool.name.size())) return answer_too_large();
    // Must come before the move below, which empties `tool`.
    out.emplace_back(ToolCallStart{tool.id, tool.name});
    block = std::move(tool);
  }
  blocks_.emplace_back(index, std::move(block));
  // If an index is used twice, later deltas go to the newer block, while the older one stays in
  // blocks_ and still reaches the result.
  positions_[index] = blocks_.size() - 1;
  return std::nullopt;
}

std::optional<DecodeError> Decoder::block_delta(JsonRef event, std::uint64_t index, StreamEvents& out) {
  const JsonRef delta = event.member("delta");
  const auto type = string_member(delta, "type");
  if (!type) return std::nullopt;
  if (*type == "text_delta") {
    const std::string_view text = string_or_empty(delta, "text");
    if (auto* block = std::get_if<TextBlock>(block_mut(index))) {
      if (!budget_.add_bytes(text.size())) return answer_too_large();
      block->text += text;
    }
    out.emplace_back(TextDelta{PooledString(text)});
  } else if (*type == "input_json_delta") {
    // block_mut() gives null for an unknown index, and std::get_if takes null as no match, so a
    // fragment without its tool block is dropped.
    if (auto* block = std::get_if<ToolUseBlock>(block_mut(index))) {
      const std::string_view fragment = string_or_empty(delta, "partial_json");
      if (!budget_.add_bytes(fragment.size())) return answer_too_large();
      block->json += fragment;
      out.emplace_back(ToolCallDelta{block->id, PooledString(fragment)});
    }
  }
  return std::nullopt;
}

std::optional<DecodeError> Decoder::stop_block(std::uint64_t index, StreamEvents& out) {
  auto* block = std::get_if<ToolUseBlock>(block_mut(index));
  // A stop for a text block, an unknown index or a tool that is already complete does nothing, so
  // ToolCallComplete is sent at most once per block.
  if (block == nullptr || block->input) return std::nullopt;
  // Fragments are not valid JSON one by one, so the arguments are parsed only now that the block
  // has ended.
  auto input = read_arguments(block->json, arguments_);
  if (!input) return malformed_arguments();
  // The block keeps a copy, so finish() need not parse again; the original is moved into the event
  // afterwards.
  block->input = *input;
  out.emplace_back(ToolCallComplete{block->id, block->name, std::move(*input)});
  return std::nullopt;
}

void Decoder::update_usage(JsonRef usage) {
  if (!usage.is_object()) return;
  // Counters are running totals, so a new value replaces the old one and an absent one leaves it
  // alone. Input 25 from message_start stays 25 when message_delta brings only output 12.
  if (auto n = unsigned_integer(usage.member("input_tokens"))) usage_.input_tokens = *n;
  if (auto n = unsigned_integer(usage.member("output_tokens"))) usage_.output_tokens = *n;
  if (auto n = unsigned_integer(usage.member("cache_read_input_tokens"))) usage_.cache_read_tokens = *n;
  if (auto n = unsigned_integer(usage.member("cache_creation_input_tokens"))) usage_.cache_creation_tokens = *n;
}

Decoder::Block* Decoder::block_mut(std::uint64_t index) {
  const auto found = positions_.find(index);
  if (found == positions_.end() || found->second >= blocks_.size()) return nullptr;
  return &blocks_[found->second].second;
}

std::optional<DecodeError> Decoder::finish(StreamEvents& out) {
  if (!stopped_) return DecodeError{"The backend closed the stream before the response finished.", true};
  NeutralResult result;
  result.parts.reserve(blocks_.size());
  // Parts follow the order in which the blocks started, not their index numbers. Texts and ids are
  // moved out, which leaves the blocks empty afterwards.
  for (auto& [index, block] : blocks_) {
    if (auto* text = std::get_if<TextBlock>(&block)) {
      result.parts.emplace_back(Text{std::move(text->text)});
    } else if (auto* tool = std::get_if<ToolUseBlock>(&block)) {
      ToolInput input;
      if (tool->input) {
        input = std::move(*tool->input);
      } else if (auto read = read_arguments(tool->json, arguments_)) {
        // The upstream never closed the block; its arguments count when they
        // are complete.
        input = std::move(*read);
      } else {
        // Kept as the raw text so that a whole answer can refuse it instead
        // of sending the call without its arguments.
        input = ToolInput::string(tool->json);
      }
      result.parts.emplace_back(ToolCall{std::move(tool->id), std::move(tool->name), std::move(input)});
    }
  }
  result.stop_reason = stop_reason_.value_or(StopReason::EndTurn);
  result.usage = usage_;
  // The result reports an absent cache counter as 0.
  result.usage.cache_read_tokens = usage_.cache_read_tokens.value_or(0);
  result.usage.cache_creation_tokens = usage_.cache_creation_tokens.value_or(0);
  out.emplace_back(Finished{std::move(result)});
  return std::nullopt;
}

// ---- encoder ----

void EventEncoder::push(const StreamEvent& event, std::string& out) {
  // Whatever the event is, the opening frame goes out first, even when the event itself writes
  // nothing.
  start(out);
  if (const auto* text = std::get_if<TextDelta>(&event)) {
    if (text->text.empty()) return;
    // A text block is opened only by the first non-empty text, so no empty block is sent.
    if (!open_text_) {
      open_text_ = next_index_++;
      out += "event: content_block_start\ndata: {\"content_block\":{\"text\":\"\",\"type\":\"text\"},\"index\":";
      append_number(*open_text_, out);
      out += ",\"type\":\"content_block_start\"}\n\n";
    }
    delta(*open_text_, "text", text->text, "text_delta", out);
  } else if (const auto* call = std::get_if<ToolCallStart>(&event)) {
    // Ends the running text before the tool's block begins. Text, a tool call and more text get
    // the indexes 0, 1 and 2.
    close_text(out);
    open_tool(call->id, call->name, out);
  } else if (const auto* piece = std::get_if<ToolCallDelta>(&event)) {
    OpenTool* tool = first_open_tool(piece->id);
    if (tool == nullptr || piece->fragment.empty()) return;
    // Remembered so that the completed call does not send the same arguments a second time.
    tool->streamed = true;
    delta(tool->index, "partial_json", piece->fragment, "input_json_delta", out);
  } else if (const auto* complete = std::get_if<ToolCallComplete>(&event)) {
    OpenTool* tool = first_open_tool(complete->id);
    // A call that arrives whole, without a start, gets its block opened here and closed below.
    if (tool == nullptr) {
      close_text(out);
      tool = &open_tool(complete->id, complete->name, out);
    }
    tool->closed = true;
    // The lookup cannot fail: the tool was found through this queue or has just been put in it.
    // Removing it lets the next call with the same id move up.
    open_by_id_.find(complete->id)->second.pop_front();
    // If no fragment was sent, the full arguments go out as one delta.
    if (!tool->streamed) delta(tool->index, "partial_json", tool_arguments(complete->input), "input_json_delta", out);
    block_stop(tool->index, out);
  } else if (const auto* finished = std::get_if<Finished>(&event)) {
    // Only stored here, because the format carries both in message_delta, after the last block has
    // closed.
    stop_reason_ = finished->result.stop_reason;
    usage_ = finished->result.usage;
  }
}

// Blocks still open are closed before message_delta, as the protocol expects. With no push()
// before it, this still writes a complete, empty message.
void EventEncoder::finish(std::string& out) {
  start(out);
  close_text(out);
  for (const auto& tool : open_tools_) {
    if (!tool.closed) block_stop(tool.index, out);
  }
  open_tools_.clear();
  open_by_id_.clear();
  const StopReason reason = stop_reason_.value_or(StopReason::EndTurn);
  out += "event: message_delta\ndata: {\"delta\":{\"stop_reason\":";
  append_string(anthropic_stop_name(reason), out);
  out += ",\"stop_sequence\":null},\"type\":\"message_delta\",\"usage\":";
  usage_json(usage_, out);
  out += "}\n\nevent: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
}

void EventEncoder::start(std::string& out) {
  if (started_) return;
  started_ = true;
  out += "event: message_start\ndata: {\"message\":{\"content\":[],\"id\":";
  append_prefixed_string("msg_", meta_.id, out);
  out += ",\"model\":";
  append_string(meta_.model, out);
  out += ",\"role\":\"assistant\",\"stop_reason\":null,\"stop_sequence\":null,\"type\":\"message\",\"usage\":";
  // The real counts are not known yet, so a default Usage fills the field until finish() writes
  // the final one.
  usage_json(Usage{}, out);
  out += "},\"type\":\"message_start\"}\n\n";
}

void EventEncoder::close_text(std::string& out) {
  if (!open_text_) return;
  block_stop(*open_text_, out);
  open_text_.reset();
}

EventEncoder::OpenTool& EventEncoder::open_tool(std::string_view id, std::string_view name, std::string& out) {
  const std::uint64_t index = next_index_++;
  auto found = open_by_id_.find(id);
  if (found == open_by_id_.end()) found = open_by_id_.emplace(PooledString(id), PooledDeque<std::size_t>()).first;
  // Takes the size before the push below, which makes it the new tool's position in open_tools_.
  found->second.push_back(open_tools_.size());
  open_tools_.push_back(OpenTool{index, false, false});
  out += "event: content_block_start\ndata: {\"content_block\":{\"id\":";
  append_string(id, out);
  out += ",\"input\":{},\"name\":";
  append_string(name, out);
  out += ",\"type\":\"tool_use\"},\"index\":";
  append_number(index, out);
  out += ",\"type\":\"content_block_start\"}\n\n";
  return open_tools_.back();
}

EventEncoder::OpenTool* EventEncoder::first_open_tool(std::string_view id) {
  const auto found = open_by_id_.find(id);
  if (found == open_by_id_.end() || found->second.empty()) return nullptr;
  // Calls that share an id are served oldest first: with two open under "a", fragments and the
  // completion go to the first, and only then to the second.
  return &open_tools_[found->second.front()];
}

// The frames are written directly: keys in ascending order. Their texts are
// valid UTF-8 (the router's own, or read from JSON), which is written as it
// is.

void EventEncoder::delta(std::uint64_t index, std::string_view key, std::string_view value, std::string_view type,
                         std::string& out) {
  // `key` and `type` are written unescaped, so they must be plain literals as in push(); only
  // `value` is escaped.
  out += "event: content_block_delta\ndata: {\"delta\":{\"";
  out += key;
  out += "\":";
  append_string(value, out);
  out += ",\"type\":\"";
  out += type;
  out += "\"},\"index\":";
  append_number(index, out);
  out += ",\"type\":\"content_block_delta\"}\n\n";
}

void EventEncoder::block_stop(std::uint64_t index, std::string& out) {
  out += "event: content_block_stop\ndata: {\"index\":";
  append_number(index, out);
  // The empty line ends the frame; a client would otherwise join it with the next event.
  out += ",\"type\":\"content_block_stop\"}\n\n";
}

}  // namespace tessik::local_router::codec::anthropic
