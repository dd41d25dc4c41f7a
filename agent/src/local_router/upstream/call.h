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

#include "local_router/codec/json_document.h"
#include "local_router/codec/neutral.h"
#include "local_router/codec/outcome.h"
#include "local_router/codec/stream_translator.h"
#include "local_router/fallback_run.h"
#include "local_router/limits.h"
#include "local_router/task.h"
#include "local_router/upstream/resolve.h"
#include "local_router/upstream/runtime_config.h"
#include "local_router/upstream/upstream_client.h"

namespace tessik::local_router::upstream {

// The answer of the candidate that succeeded.
struct UpstreamReply {
  std::uint16_t status = 200;
  std::optional<PooledString> content_type;
  PooledString body;  // a whole answer
  // A streamed answer: the upstream response still being read, the bytes
  // already produced for the client, and the translator when the formats differ.
  UpstreamResponse response;
  PooledString first;
  std::unique_ptr<codec::StreamTranslator> translator;

  bool streamed() const { return static_cast<bool>(response); }
};

struct ForwardHeaders {
  std::optional<std::string> anthropic_version;
  std::optional<std::string> anthropic_beta;
};

using TranslationOutcome = codec::Outcome<codec::Translation, codec::CodecError>;

// What every attempt of one request shares.
struct CallContext {
  // The client's body as read. A pass-through sends it with "model" set to
  // each candidate's model in turn.
  codec::JsonRef body;
  ForwardHeaders forward;
  // The last translation failure an attempt ran into.
  std::optional<codec::CodecError> codec_error;
  std::string_view request_id;
  std::uint64_t created = 0;  // Unix seconds
  bool client_anthropic = false;
  bool stream = false;
  RouterLimits limits;
  // When the whole fallback run must be over; every wait of every attempt
  // ends by then at the latest.
  Deadline run_deadline = Deadline::max();
  std::shared_ptr<const RuntimeConfig> config;
  // The client of the thread the request runs on.
  UpstreamClient* client = nullptr;

  // Every connection's key, for redacting upstream texts.
  std::vector<std::string> secrets() const;

  // The client's body in the neutral model, translated the first time an
  // attempt needs it; the attempts of one request run one after another.
  const TranslationOutcome& translation();

 private:
  std::optional<TranslationOutcome> translation_;
};

using CallResult = AttemptResult<UpstreamReply>;

// An attempt at `candidate`, whose requests go to `destination`. It ends
// with RunTimedOut when a wait runs out of time because the whole run's
// time is up.
Task<CallResult> attempt(CallContext& context, const RouteCandidate& candidate, Destination destination);

enum class CollectError { TooLarge, Failed, TimedOut };

// The whole body, or TooLarge as soon as it would pass `cap` bytes, or
// TimedOut when it is not all there by `deadline`.
Task<std::variant<PooledString, CollectError>> collect_capped(UpstreamResponse& response, std::uint64_t cap,
                                                              Deadline deadline);

}  // namespace tessik::local_router::upstream
