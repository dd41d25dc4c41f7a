#include "local_router/codec/complete_response.h"

#include "local_router/codec/anthropic_request.h"
#include "local_router/codec/anthropic_stream.h"
#include "local_router/codec/openai_request.h"
#include "local_router/codec/sse_parser.h"

namespace tessik::local_router::codec {

namespace {

// The same steps as a translated stream, so that both fail alike. Only
// finishing gives the Finished event, so the events of the payloads before
// it are let go as they come.
template <class Decoder>
std::optional<DecodeError> decode_all(Decoder& decoder, std::string_view body, StreamEvents& events) {
  SseParser parser;
  Payloads payloads;
  const auto decode = [&]() -> std::optional<DecodeError> {
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      if (auto e = decoder.push(payloads[i], events)) return e;
      events.clear();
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

// An upstream's tool arguments that did not read (or read as something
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

Outcome<Usage, DecodeError> complete_response(bool upstream_is_anthropic, bool client_is_anthropic,
                                              const ResponseMeta& meta, std::string_view body, PooledString& out,
                                              openai::CallIdSource call_ids) {
  StreamEvents events;
  std::optional<DecodeError> error;
  if (upstream_is_anthropic) {
    anthropic::Decoder decoder;
    error = decode_all(decoder, body, events);
  } else {
    openai::Decoder decoder(std::move(call_ids));
    error = decode_all(decoder, body, events);
  }
  if (error) return std::move(*error);

  for (const auto& event : events) {
    const auto* finished = std::get_if<Finished>(&event);
    if (finished == nullptr) continue;
    if (!arguments_usable(finished->result))
      return DecodeError{"The backend returned malformed tool arguments.", false};
    if (client_is_anthropic) {
      anthropic::message(finished->result, meta, out);
    } else {
      openai::completion(finished->result, meta, out);
    }
    return finished->result.usage;
  }
  return DecodeError{"The backend sent no answer.", true};
}

}  // namespace tessik::local_router::codec
