#include "local_router/codec/anthropic_stream.h"

#include <fmt/format.h>

#include "local_router/codec/anthropic_request.h"
#include "local_router/codec/conversions.h"
#include "local_router/codec/json_text.h"
#include "local_router/codec/request_fields.h"
#include "support/json_write.h"
#include "support/text.h"

namespace tessik::local_router::codec::anthropic {

namespace {

const std::string* string_at(const Json* object, std::string_view key) {
  if (object == nullptr) return nullptr;
  const Json* value = member(*object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::string string_or_empty(const Json* object, std::string_view key) {
  const std::string* text = string_at(object, key);
  return text != nullptr ? *text : std::string();
}

DecodeError malformed_arguments() { return {"The backend returned malformed tool arguments.", false}; }

// A stopped block's arguments: nothing at all means no arguments.
std::optional<Json> parse_arguments(const std::string& json) {
  if (support::trim_unicode(json).empty()) return Json::object();
  return parse_json(json);
}

StopReason stop_reason_of(const std::optional<std::string>& name) {
  if (name == "tool_use") return StopReason::ToolUse;
  if (name == "max_tokens") return StopReason::MaxTokens;
  if (name == "refusal") return StopReason::Refusal;
  return StopReason::EndTurn;
}

}  // namespace

std::optional<DecodeError> Decoder::push(std::string_view payload, std::vector<StreamEvent>& out) {
  const auto parsed = parse_json(payload);
  if (!parsed) return DecodeError{"The backend sent a malformed stream event.", false};
  const Json& event = *parsed;
  const std::string* type = string_at(&event, "type");
  if (type == nullptr) return std::nullopt;
  const Json* index_value = member(event, "index");
  const std::uint64_t index = index_value != nullptr ? unsigned_integer(*index_value).value_or(0) : 0;

  if (*type == "content_block_delta") return block_delta(event, index, out);
  if (*type == "content_block_start") return start_block(event, index, out);
  if (*type == "content_block_stop") return stop_block(index, out);
  if (*type == "message_start") {
    const Json* message = member(event, "message");
    update_usage(message != nullptr ? member(*message, "usage") : nullptr);
  } else if (*type == "message_delta") {
    if (const std::string* reason = string_at(member(event, "delta"), "stop_reason")) stop_reason_ = *reason;
    update_usage(member(event, "usage"));
  } else if (*type == "message_stop") {
    stopped_ = true;
  } else if (*type == "error") {
    const std::string* message = string_at(member(event, "error"), "message");
    const std::string_view text =
        message != nullptr ? std::string_view(*message) : "The model server reported an error.";
    return DecodeError{"The backend reported an error: " + std::string(support::take_chars(text, 300)), true};
  }
  return std::nullopt;
}

std::optional<DecodeError> Decoder::start_block(const Json& event, std::uint64_t index, std::vector<StreamEvent>& out) {
  if (!budget_.add_part()) return answer_too_large();
  const Json* content = member(event, "content_block");
  const std::string* type = string_at(content, "type");
  Block block = OtherBlock{};
  if (type != nullptr && *type == "text") {
    std::string text = string_or_empty(content, "text");
    if (!budget_.add_bytes(text.size())) return answer_too_large();
    block = TextBlock{std::move(text)};
  } else if (type != nullptr && *type == "tool_use") {
    ToolUseBlock tool{string_or_empty(content, "id"), string_or_empty(content, "name"), {}, std::nullopt};
    if (!budget_.add_bytes(tool.id.size() + tool.name.size())) return answer_too_large();
    out.emplace_back(ToolCallStart{tool.id, tool.name});
    block = std::move(tool);
  }
  blocks_.emplace_back(index, std::move(block));
  positions_[index] = blocks_.size() - 1;
  return std::nullopt;
}

std::optional<DecodeError> Decoder::block_delta(const Json& event, std::uint64_t index, std::vector<StreamEvent>& out) {
  const Json* delta = member(event, "delta");
  const std::string* type = string_at(delta, "type");
  if (type == nullptr) return std::nullopt;
  if (*type == "text_delta") {
    std::string text = string_or_empty(delta, "text");
    if (auto* block = std::get_if<TextBlock>(block_mut(index))) {
      if (!budget_.add_bytes(text.size())) return answer_too_large();
      block->text += text;
    }
    out.emplace_back(TextDelta{std::move(text)});
  } else if (*type == "input_json_delta") {
    if (auto* block = std::get_if<ToolUseBlock>(block_mut(index))) {
      std::string fragment = string_or_empty(delta, "partial_json");
      if (!budget_.add_bytes(fragment.size())) return answer_too_large();
      block->json += fragment;
      out.emplace_back(ToolCallDelta{block->id, std::move(fragment)});
    }
  }
  return std::nullopt;
}

std::optional<DecodeError> Decoder::stop_block(std::uint64_t index, std::vector<StreamEvent>& out) {
  auto* block = std::get_if<ToolUseBlock>(block_mut(index));
  if (block == nullptr || block->input) return std::nullopt;
  auto input = parse_arguments(block->json);
  if (!input) return malformed_arguments();
  block->input = *input;
  out.emplace_back(ToolCallComplete{block->id, block->name, std::move(*input)});
  return std::nullopt;
}

void Decoder::update_usage(const Json* usage) {
  if (usage == nullptr || !usage->is_object()) return;
  const auto take = [&](std::string_view key) -> std::optional<std::uint64_t> {
    const Json* value = member(*usage, key);
    return value != nullptr ? unsigned_integer(*value) : std::nullopt;
  };
  if (auto n = take("input_tokens")) usage_.input_tokens = *n;
  if (auto n = take("output_tokens")) usage_.output_tokens = *n;
  if (auto n = take("cache_read_input_tokens")) usage_.cache_read_tokens = *n;
  if (auto n = take("cache_creation_input_tokens")) usage_.cache_creation_tokens = *n;
}

Decoder::Block* Decoder::block_mut(std::uint64_t index) {
  const auto found = positions_.find(index);
  if (found == positions_.end() || found->second >= blocks_.size()) return nullptr;
  return &blocks_[found->second].second;
}

std::optional<DecodeError> Decoder::finish(std::vector<StreamEvent>& out) {
  if (!stopped_) return DecodeError{"The backend closed the stream before the response finished.", true};
  NeutralResult result;
  result.parts.reserve(blocks_.size());
  for (auto& [index, block] : blocks_) {
    if (auto* text = std::get_if<TextBlock>(&block)) {
      result.parts.emplace_back(Text{std::move(text->text)});
    } else if (auto* tool = std::get_if<ToolUseBlock>(&block)) {
      Json input;
      if (tool->input) {
        input = std::move(*tool->input);
      } else if (auto parsed = parse_arguments(tool->json)) {
        // The upstream never closed the block; its arguments count when they
        // are complete.
        input = std::move(*parsed);
      } else {
        // Kept as the raw text so that a whole answer can refuse it instead
        // of sending the call without its arguments.
        input = std::move(tool->json);
      }
      result.parts.emplace_back(ToolCall{std::move(tool->id), std::move(tool->name), std::move(input)});
    }
  }
  result.stop_reason = stop_reason_of(stop_reason_);
  result.usage = usage_;
  result.usage.cache_read_tokens = usage_.cache_read_tokens.value_or(0);
  result.usage.cache_creation_tokens = usage_.cache_creation_tokens.value_or(0);
  out.emplace_back(Finished{std::move(result)});
  return std::nullopt;
}

// ---- encoder ----

void EventEncoder::push(const StreamEvent& event, std::string& out) {
  start(out);
  if (const auto* text = std::get_if<TextDelta>(&event)) {
    if (text->text.empty()) return;
    if (!open_text_) {
      open_text_ = next_index_++;
      out += "event: content_block_start\ndata: {\"content_block\":{\"text\":\"\",\"type\":\"text\"},\"index\":";
      out += std::to_string(*open_text_);
      out += ",\"type\":\"content_block_start\"}\n\n";
    }
    delta(*open_text_, "text", text->text, "text_delta", out);
  } else if (const auto* call = std::get_if<ToolCallStart>(&event)) {
    close_text(out);
    open_tool(call->id, call->name, out);
  } else if (const auto* piece = std::get_if<ToolCallDelta>(&event)) {
    OpenTool* tool = first_open_tool(piece->id);
    if (tool == nullptr || piece->fragment.empty()) return;
    tool->streamed = true;
    delta(tool->index, "partial_json", piece->fragment, "input_json_delta", out);
  } else if (const auto* complete = std::get_if<ToolCallComplete>(&event)) {
    OpenTool* tool = first_open_tool(complete->id);
    if (tool == nullptr) {
      close_text(out);
      tool = &open_tool(complete->id, complete->name, out);
    }
    tool->closed = true;
    open_by_id_[complete->id].pop_front();
    if (!tool->streamed) delta(tool->index, "partial_json", tool_arguments(complete->input), "input_json_delta", out);
    block_stop(tool->index, out);
  } else if (const auto* finished = std::get_if<Finished>(&event)) {
    stop_reason_ = finished->result.stop_reason;
    usage_ = finished->result.usage;
  }
}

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
  support::json::append_quoted(anthropic_stop_name(reason), out);
  out += ",\"stop_sequence\":null},\"type\":\"message_delta\",\"usage\":";
  append_usage(usage_, out);
  out += "}\n\nevent: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
}

void EventEncoder::start(std::string& out) {
  if (started_) return;
  started_ = true;
  out += "event: message_start\ndata: {\"message\":{\"content\":[],\"id\":";
  support::json::append_quoted("msg_" + meta_.id, out);
  out += ",\"model\":";
  support::json::append_quoted(meta_.model, out);
  out += ",\"role\":\"assistant\",\"stop_reason\":null,\"stop_sequence\":null,\"type\":\"message\",\"usage\":";
  append_usage(Usage{}, out);
  out += "},\"type\":\"message_start\"}\n\n";
}

void EventEncoder::close_text(std::string& out) {
  if (!open_text_) return;
  block_stop(*open_text_, out);
  open_text_.reset();
}

EventEncoder::OpenTool& EventEncoder::open_tool(const std::string& id, const std::string& name, std::string& out) {
  const std::uint64_t index = next_index_++;
  open_by_id_[id].push_back(open_tools_.size());
  open_tools_.push_back(OpenTool{index, false, false});
  out += "event: content_block_start\ndata: {\"content_block\":{\"id\":";
  support::json::append_quoted(id, out);
  out += ",\"input\":{},\"name\":";
  support::json::append_quoted(name, out);
  out += ",\"type\":\"tool_use\"},\"index\":";
  out += std::to_string(index);
  out += ",\"type\":\"content_block_start\"}\n\n";
  return open_tools_.back();
}

EventEncoder::OpenTool* EventEncoder::first_open_tool(const std::string& id) {
  const auto found = open_by_id_.find(id);
  if (found == open_by_id_.end() || found->second.empty()) return nullptr;
  return &open_tools_[found->second.front()];
}

// The frames are written directly rather than through a JSON tree: keys in
// ascending order, as `frame` would write them. Their texts are valid UTF-8
// (the router's own, or read from JSON), which is written as it is.
void EventEncoder::append_usage(const Usage& usage, std::string& out) {
  fmt::format_to(std::back_inserter(out),
                 "{{\"cache_creation_input_tokens\":{},\"cache_read_input_tokens\":{},\"input_tokens\":{},"
                 "\"output_tokens\":{}}}",
                 usage.cache_creation_tokens.value_or(0), usage.cache_read_tokens.value_or(0), usage.input_tokens,
                 usage.output_tokens);
}

void EventEncoder::delta(std::uint64_t index, std::string_view key, std::string_view value, std::string_view type,
                         std::string& out) {
  out += "event: content_block_delta\ndata: {\"delta\":{\"";
  out += key;
  out += "\":";
  support::json::append_quoted(value, out);
  out += ",\"type\":\"";
  out += type;
  out += "\"},\"index\":";
  out += std::to_string(index);
  out += ",\"type\":\"content_block_delta\"}\n\n";
}

void EventEncoder::block_stop(std::uint64_t index, std::string& out) {
  out += "event: content_block_stop\ndata: {\"index\":";
  out += std::to_string(index);
  out += ",\"type\":\"content_block_stop\"}\n\n";
}

}  // namespace tessik::local_router::codec::anthropic
