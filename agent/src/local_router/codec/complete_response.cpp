#include "local_router/codec/complete_response.h"

#include "local_router/codec/anthropic_request.h"
#include "local_router/codec/anthropic_stream.h"
#include "local_router/codec/openai_request.h"
#include "local_router/codec/sse_parser.h"

namespace tessik::local_router::codec {

namespace {

// The same steps as a translated stream, so that both fail alike.
template <class Decoder>
std::optional<DecodeError> decode_all(Decoder& decoder, std::string_view body, std::vector<StreamEvent>& events) {
  SseParser parser;
  std::vector<std::string> payloads;
  const auto decode = [&]() -> std::optional<DecodeError> {
    for (const auto& payload : payloads) {
      if (auto e = decoder.push(payload, events)) return e;
    }
    payloads.clear();
    return std::nullopt;
  };
  if (auto e = parser.push(body, payloads)) return e;
  if (auto e = decode()) return e;
  if (auto e = parser.end(payloads)) return e;
  if (auto e = decode()) return e;
  return decoder.finish(events);
}

// An upstream's tool arguments that did not parse (or parsed to something
// other than an object) cannot be written as a call's input; writing {} in
// their place would hand the client a call it never made.
bool arguments_usable(const NeutralResult& result) {
  for (const auto& part : result.parts) {
    const auto* call = std::get_if<ToolCall>(&part);
    if (call != nullptr && !call->input.is_object()) return false;
  }
  return true;
}

}  // namespace

Outcome<CompleteAnswer, DecodeError> complete_response(bool upstream_is_anthropic, bool client_is_anthropic,
                                                       const ResponseMeta& meta, std::string_view body,
                                                       openai::CallIdSource call_ids) {
  std::vector<StreamEvent> events;
  std::optional<DecodeError> error;
  if (upstream_is_anthropic) {
    anthropic::Decoder decoder;
    error = decode_all(decoder, body, events);
  } else {
    openai::Decoder decoder(std::move(call_ids));
    error = decode_all(decoder, body, events);
  }
  if (error) return std::move(*error);

  for (auto& event : events) {
    auto* finished = std::get_if<Finished>(&event);
    if (finished == nullptr) continue;
    if (!arguments_usable(finished->result)) return DecodeError{"The backend returned malformed tool arguments.", false};
    Json answer = client_is_anthropic ? anthropic::message(finished->result, meta)
                                      : openai::completion(finished->result, meta);
    return CompleteAnswer{std::move(answer), finished->result.usage};
  }
  return DecodeError{"The backend sent no answer.", true};
}

}  // namespace tessik::local_router::codec
