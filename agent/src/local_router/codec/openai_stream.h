// Both directions of the Chat Completions chunk stream: the Decoder reads an
// OpenAI-compatible upstream's chunks (a cloud connection or the Ollama
// server) into neutral StreamEvents ending in one Finished, assembling tool
// calls from their numbered pieces; the ChunkEncoder writes neutral events as
// the "chat.completion.chunk" stream a client of /v1/chat/completions
// expects, closed by "data: [DONE]".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "local_router/codec/json_document.h"
#include "local_router/codec/neutral.h"
#include "local_router/codec/pooled_containers.h"
#include "local_router/codec/stream_limits.h"

namespace tessik::local_router::codec::openai {

// Makes the id of a tool call whose upstream sent none.
using CallIdSource = std::function<std::string()>;

// "call_" and 24 lower-case hexadecimal digits from the secure random source.
std::string random_call_id();

// Gathers the pieces of the tool calls by call index; a call is announced
// once its name is known and completed when the stream ends.
class ToolCallAssembler {
 public:
  // One piece as the chunk carries it; its texts are the chunk's.
  struct Piece {
    std::optional<std::uint64_t> index;
    std::optional<std::string_view> id;
    std::optional<std::string_view> name;
    std::optional<std::string_view> arguments;
  };

  explicit ToolCallAssembler(CallIdSource ids) : ids_source_(std::move(ids)) {}

  std::optional<DecodeError> push(const Piece& piece, AnswerBudget& budget, StreamEvents& out);
  // ToolCallComplete for every named call, by ascending index; a call that
  // never got a name is dropped. Empties the assembler.
  PooledVector<ToolCallComplete> finish();

 private:
  struct Pending {
    PooledString id;
    PooledString arguments;
    std::optional<PooledString> name;
    bool started = false;
  };

  CallIdSource ids_source_;
  PooledOrderedIndexMap<Pending> calls_;
  PooledTextMap<std::uint64_t> ids_;
  JsonDocument arguments_;  // a call's arguments, read when it completes
  std::uint64_t last_index_ = 0;
  std::uint64_t next_index_ = 0;
};

class Decoder {
 public:
  explicit Decoder(CallIdSource ids = random_call_id) : assembler_(std::move(ids)) {}

  // One data payload; appends the events it gives to `out`.
  std::optional<DecodeError> push(std::string_view payload, StreamEvents& out);
  // Appends the completed tool calls and the closing Finished event; fails
  // when neither "[DONE]" nor a finish reason came.
  std::optional<DecodeError> finish(StreamEvents& out);

  // What one chunk says, as views into the chunk being read: its choices,
  // each with its tool-call pieces, its usage and its error.
  struct Choice {
    bool has_delta = false;
    std::optional<std::string_view> content;
    std::size_t first_piece = 0, end_piece = 0;  // in `pieces`
    std::optional<std::string_view> finish_reason;
  };
  struct Chunk {
    PooledVector<Choice> choices;
    PooledVector<ToolCallAssembler::Piece> pieces;
    bool has_usage = false;
    std::optional<double> prompt_tokens, completion_tokens;
    bool has_error = false;
    std::optional<std::string_view> error_message;
  };

 private:
  Usage usage_;
  PooledString text_;
  std::optional<PooledString> finish_reason_;
  ToolCallAssembler assembler_;
  bool done_ = false;
  AnswerBudget budget_;
  JsonDocument payload_;  // the chunk being read, kept for the next
  Chunk chunk_;
};

class ChunkEncoder {
 public:
  explicit ChunkEncoder(ResponseMeta meta) : meta_(std::move(meta)) {}

  // Appends the frames for one event to `out`.
  void push(const StreamEvent& event, std::string& out);
  // Appends the closing chunk, the usage chunk when asked for, and
  // "data: [DONE]".
  void finish(bool include_usage, std::string& out);

 private:
  struct StreamedCall {
    std::uint64_t index = 0;
    bool arguments_sent = false;
  };

  void start(std::string& out);
  // One "chat.completion.chunk" frame around the delta the caller writes
  // between the two; the finish reason is JSON text.
  void begin_chunk(std::string& out);
  void end_chunk(std::string_view finish_reason, std::string& out);
  void open_call(std::string_view id, std::string_view name, std::string_view arguments, std::string& out);
  void arguments_chunk(std::uint64_t index, std::string_view arguments, std::string& out);

  ResponseMeta meta_;
  std::optional<StopReason> stop_reason_;  // of the last Finished event
  Usage usage_;                            // of the last Finished event
  PooledTextMap<StreamedCall> calls_;
  std::uint64_t next_index_ = 0;
  bool started_ = false;
  PooledString chunk_tail_;  // the chunk's text after the delta's finish reason
};

}  // namespace tessik::local_router::codec::openai
