// Relays an upstream's event stream to a client in the client's format while
// it arrives: event-stream parser, then the upstream format's decoder, then
// the client format's encoder. Serves all four pairings of formats alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "local_router/codec/anthropic_stream.h"
#include "local_router/codec/neutral.h"
#include "local_router/codec/openai_stream.h"
#include "local_router/codec/outcome.h"
#include "local_router/codec/sse_parser.h"

namespace tessik::local_router::codec {

class StreamTranslator {
 public:
  StreamTranslator(bool upstream_is_anthropic, bool client_is_anthropic, ResponseMeta meta, bool include_usage,
                   openai::CallIdSource call_ids = openai::random_call_id);

  // One upstream body chunk in; the client frames it completed appended to
  // `out` (often none). After an error the translator must not be used
  // again; nothing of the failing chunk is left in `out`.
  std::optional<DecodeError> feed(std::string_view bytes, std::string& out);

  // Once, after the last chunk: the remaining frames and the closing ones.
  std::optional<DecodeError> finish(std::string& out);

  // The finished answer, after a successful finish (its usage is what the
  // upstream reported).
  const std::optional<NeutralResult>& result() const { return result_; }

 private:
  std::optional<DecodeError> decode(const Payloads& payloads, StreamEvents& events);
  std::optional<DecodeError> finish_decoder(StreamEvents& events);
  void encode(StreamEvents& events, std::string& out);

  std::variant<anthropic::Decoder, openai::Decoder> decoder_;
  std::variant<anthropic::EventEncoder, openai::ChunkEncoder> encoder_;
  SseParser parser_;
  std::optional<NeutralResult> result_;
  bool include_usage_ = false;
  // Reused between calls so that a steady stream does not allocate per chunk.
  Payloads payloads_;
  StreamEvents events_;

 public:
  // From the thread's frame pool, like the rest of the answer.
  static void* operator new(std::size_t bytes) { return frame_allocate(bytes); }
  static void operator delete(void* block, std::size_t bytes) { frame_deallocate(block, bytes); }
};

}  // namespace tessik::local_router::codec
