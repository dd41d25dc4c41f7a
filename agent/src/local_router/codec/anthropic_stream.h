// Both directions of the Anthropic Messages event stream: the Decoder reads
// an Anthropic upstream's event payloads into neutral StreamEvents ending in
// one Finished; the EventEncoder writes neutral events as the event stream a
// client of /v1/messages expects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "local_router/codec/json_document.h"
#include "local_router/codec/neutral.h"
#include "local_router/codec/pooled_containers.h"
#include "local_router/codec/stream_limits.h"

namespace tessik::local_router::codec::anthropic {

class Decoder {
 public:
  // One data payload; appends the events it gives to `out`.
  std::optional<DecodeError> push(std::string_view payload, StreamEvents& out);
  // Appends the closing Finished event; fails when "message_stop" never came.
  std::optional<DecodeError> finish(StreamEvents& out);

 private:
  struct TextBlock {
    PooledString text;
  };
  struct ToolUseBlock {
    PooledString id;
    PooledString name;
    PooledString json;               // the argument fragments so far
    std::optional<ToolInput> input;  // set once, when the block stops
  };
  struct OtherBlock {};
  using Block = std::variant<TextBlock, ToolUseBlock, OtherBlock>;

  Block* block_mut(std::uint64_t index);
  std::optional<DecodeError> start_block(JsonRef event, std::uint64_t index, StreamEvents& out);
  std::optional<DecodeError> block_delta(JsonRef event, std::uint64_t index, StreamEvents& out);
  std::optional<DecodeError> stop_block(std::uint64_t index, StreamEvents& out);
  void update_usage(JsonRef usage);

  JsonDocument event_;      // the payload being read, kept for the next
  JsonDocument arguments_;  // a stopped block's arguments, read
  Usage usage_;
  PooledVector<std::pair<std::uint64_t, Block>> blocks_;  // in the order the upstream opened them
  PooledIndexMap<std::size_t> positions_;                 // wire index to the latest block with it
  std::optional<StopReason> stop_reason_;
  bool stopped_ = false;
  AnswerBudget budget_;
};

class EventEncoder {
 public:
  explicit EventEncoder(ResponseMeta meta) : meta_(std::move(meta)) {}

  // Appends the frames for one event to `out`.
  void push(const StreamEvent& event, std::string& out);
  // Appends the closing frames: open blocks stopped, "message_delta" with the
  // stop reason and usage, "message_stop".
  void finish(std::string& out);

 private:
  struct OpenTool {
    std::uint64_t index = 0;
    bool streamed = false;  // a non-empty argument fragment was written
    bool closed = false;
  };

  void start(std::string& out);
  void close_text(std::string& out);
  OpenTool& open_tool(std::string_view id, std::string_view name, std::string& out);
  OpenTool* first_open_tool(std::string_view id);
  // "content_block_delta" with {key: value, "type": type} as its delta.
  void delta(std::uint64_t index, std::string_view key, std::string_view value, std::string_view type,
             std::string& out);
  void block_stop(std::uint64_t index, std::string& out);

  ResponseMeta meta_;
  std::optional<std::uint64_t> open_text_;
  std::optional<StopReason> stop_reason_;               // of the last Finished event
  Usage usage_;                                         // of the last Finished event
  PooledVector<OpenTool> open_tools_;                   // in the order they were opened
  PooledTextMap<PooledDeque<std::size_t>> open_by_id_;  // positions in open_tools_
  std::uint64_t next_index_ = 0;
  bool started_ = false;
};

}  // namespace tessik::local_router::codec::anthropic
