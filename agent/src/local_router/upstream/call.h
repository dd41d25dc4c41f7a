// One attempt at one candidate: the client's request sent to the Ollama
// server or a cloud connection, passed through with only "model" replaced
// when the backend speaks the client's format, otherwise translated there and
// back. A streamed answer is committed to the candidate only once it produced
// the first bytes for the client; until then every problem is a failure the
// fallback run may move past.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_router/codec/neutral.h"
#include "local_router/codec/outcome.h"
#include "local_router/codec/stream_translator.h"
#include "local_router/fallback_run.h"
#include "local_router/limits.h"
#include "local_router/upstream/runtime_config.h"
#include "support/awaitable.h"
#include "support/http_client.h"

namespace tessik::local_router::upstream {

// The answer of the candidate that succeeded.
struct UpstreamReply {
  std::uint16_t status = 200;
  std::optional<std::string> content_type;
  std::string body;  // a whole answer
  // A streamed answer: the upstream response still being read, the bytes
  // already produced for the client, and the translator when the formats differ.
  std::unique_ptr<support::HttpResponse> response;
  std::string first;
  std::unique_ptr<codec::StreamTranslator> translator;

  bool streamed() const { return response != nullptr; }
};

struct ForwardHeaders {
  std::optional<std::string> anthropic_version;
  std::optional<std::string> anthropic_beta;
};

using TranslationOutcome = codec::Outcome<codec::Translation, codec::CodecError>;

// Thrown out of an attempt when the whole run's time is up: the run ends
// there, as if it had been cancelled, and the request is answered 504.
struct RunTimedOut {};

// What every attempt of one request shares.
struct CallContext {
  // The client's body. A pass-through sends it with "model" set to each
  // candidate's model in turn, so attempts write that one field in place.
  nlohmann::json* body = nullptr;
  ForwardHeaders forward;
  const std::optional<TranslationOutcome>* translation = nullptr;
  // The last translation failure an attempt ran into.
  std::optional<codec::CodecError> codec_error;
  std::string request_id;
  std::uint64_t created = 0;  // Unix seconds
  bool client_anthropic = false;
  bool stream = false;
  std::vector<std::string> secrets;  // every connection's key, for redaction
  RouterLimits limits;
  // When the whole fallback run must be over; every wait of every attempt
  // ends by then at the latest.
  support::HttpDeadline run_deadline = support::HttpDeadline::max();
  std::shared_ptr<const RuntimeConfig> config;
  const support::HttpClient* ollama_client = nullptr;
  const support::HttpClient* cloud_client = nullptr;
};

using CallResult = AttemptResult<UpstreamReply>;

support::awaitable<CallResult> attempt(CallContext& context, std::string backend, std::string model);

enum class CollectError { TooLarge, Failed, TimedOut };

// The whole body, or TooLarge as soon as it would pass `cap` bytes, or
// TimedOut when it is not all there by `deadline`.
support::awaitable<std::variant<std::string, CollectError>> collect_capped(support::HttpResponse& response,
                                                                           std::uint64_t cap,
                                                                           support::HttpDeadline deadline);

}  // namespace tessik::local_router::upstream
