/*
 * Each chunk passes through parser, decoder and encoder in turn, with payloads_ and events_
 * carrying the results from one stage to the next. The constructor fixes one decoder and one
 * encoder, and std::visit picks them on each call. Both keep their own state, so chunks must be
 * fed in order and finish comes last. The result is stored when a Finished event passes through
 * encode.
 */
#include "local_router/codec/stream_translator.h"

namespace tessik::local_router::codec {

namespace {

std::variant<anthropic::Decoder, openai::Decoder> make_decoder(bool anthropic, openai::CallIdSource ids) {
  if (anthropic) return anthropic::Decoder{};
  return openai::Decoder{std::move(ids)};
}

std::variant<anthropic::EventEncoder, openai::ChunkEncoder> make_encoder(bool anthropic, ResponseMeta meta) {
  if (anthropic) return anthropic::EventEncoder{std::move(meta)};
  return openai::ChunkEncoder{std::move(meta)};
}

}  // namespace

StreamTranslator::StreamTranslator(bool upstream_is_anthropic, bool client_is_anthropic, ResponseMeta meta,
                                   bool include_usage, openai::CallIdSource call_ids)
    : decoder_(make_decoder(upstream_is_anthropic, std::move(call_ids))),
      encoder_(make_encoder(client_is_anthropic, std::move(meta))),
      include_usage_(include_usage) {}

std::optional<DecodeError> StreamTranslator::feed(std::string_view bytes, std::string& out) {
  payloads_.clear();
  events_.clear();
  if (auto e = parser_.push(bytes, payloads_)) return e;
  if (auto e = decode(payloads_, events_)) return e;
  // Encoding waits until the whole chunk has been parsed and decoded, so a failure in either stage
  // returns before `out` is touched.
  encode(events_, out);
  return std::nullopt;
}

std::optional<DecodeError> StreamTranslator::finish(std::string& out) {
  payloads_.clear();
  events_.clear();
  if (auto e = parser_.end(payloads_)) return e;
  if (auto e = decode(payloads_, events_)) return e;
  // The decoder's closing events join the same list behind those of the last payloads, so the
  // encoder sees them in stream order.
  if (auto e = finish_decoder(events_)) return e;
  encode(events_, out);
  std::visit(
      [&](auto& encoder) {
        // The two finish functions take different arguments, so the choice is made at compile
        // time; include_usage_ matters to the OpenAI client format alone.
        if constexpr (std::is_same_v<std::decay_t<decltype(encoder)>, anthropic::EventEncoder>) {
          encoder.finish(out);
        } else {
          encoder.finish(include_usage_, out);
        }
      },
      encoder_);
  return std::nullopt;
}

std::optional<DecodeError> StreamTranslator::decode(const Payloads& payloads, StreamEvents& events) {
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    auto e = std::visit([&](auto& decoder) { return decoder.push(payloads[i], events); }, decoder_);
    if (e) return e;
  }
  return std::nullopt;
}

std::optional<DecodeError> StreamTranslator::finish_decoder(StreamEvents& events) {
  return std::visit([&](auto& decoder) { return decoder.finish(events); }, decoder_);
}

void StreamTranslator::encode(StreamEvents& events, std::string& out) {
  for (auto& event : events) {
    std::visit([&](auto& encoder) { encoder.push(event, out); }, encoder_);
    // The encoder gets the event first, because this move empties the result inside it.
    if (auto* finished = std::get_if<Finished>(&event)) result_ = std::move(finished->result);
  }
}

}  // namespace tessik::local_router::codec
