// Both directions of the Chat Completions chunk stream: the Decoder reads an
// OpenAI-compatible upstream's chunks (a cloud connection or the Ollama
// server) into neutral StreamEvents ending in one Finished, assembling tool
// calls from their numbered pieces; the ChunkEncoder writes neutral events as
// the "chat.completion.chunk" stream a client of /v1/chat/completions
// expects, closed by "data: [DONE]".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "local_router/codec/neutral.h"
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
  struct Piece {
    std::optional<std::uint64_t> index;
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> arguments;
  };

  explicit ToolCallAssembler(CallIdSource ids) : ids_source_(std::move(ids)) {}

  std::optional<DecodeError> push(Piece piece, AnswerBudget& budget, std::vector<StreamEvent>& out);
  // ToolCallComplete for every named call, by ascending index; a call that
  // never got a name is dropped. Empties the assembler.
  std::vector<ToolCallComplete> finish();

 private:
  struct Pending {
    std::string id;
    std::string arguments;
    std::optional<std::string> name;
    bool started = false;
  };

  CallIdSource ids_source_;
  std::map<std::uint64_t, Pending> calls_;
  std::unordered_map<std::string, std::uint64_t> ids_;
  std::uint64_t last_index_ = 0;
  std::uint64_t next_index_ = 0;
};

class Decoder {
 public:
  explicit Decoder(CallIdSource ids = random_call_id) : assembler_(std::move(ids)) {}

  // One data payload; appends the events it gives to `out`.
  std::optional<DecodeError> push(std::string_view payload, std::vector<StreamEvent>& out);
  // Appends the completed tool calls and the closing Finished event; fails
  // when neither "[DONE]" nor a finish reason came.
  std::optional<DecodeError> finish(std::vector<StreamEvent>& out);

 private:
  Usage usage_;
  std::string text_;
  std::optional<std::string> finish_reason_;
  ToolCallAssembler assembler_;
  bool done_ = false;
  AnswerBudget budget_;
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
  // One "chat.completion.chunk" frame; the delta and finish reason are JSON text.
  void chunk(std::string_view delta, std::string_view finish_reason, std::string& out);
  void open_call(const std::string& id, const std::string& name, std::string arguments, std::string& out);
  void arguments_chunk(std::uint64_t index, std::string_view arguments, std::string& out);

  ResponseMeta meta_;
  std::optional<StopReason> stop_reason_;  // of the last Finished event
  Usage usage_;                            // of the last Finished event
  std::unordered_map<std::string, StreamedCall> calls_;
  std::uint64_t next_index_ = 0;
  bool started_ = false;
  std::string chunk_tail_;  // the chunk's text after the delta's finish reason
};

}  // namespace tessik::local_router::codec::openai
