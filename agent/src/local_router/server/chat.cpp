#include <map>

#include "local_router/codec/json_text.h"
#include "local_router/codec/translation.h"
#include "local_router/server/handlers.h"
#include "local_router/server/request_checks.h"
#include "local_router/server/request_guard.h"
#include "local_router/server/responses.h"
#include "local_router/server/router_shared.h"
#include "local_router/server/stream_body.h"
#include "local_router/upstream/call.h"
#include "local_router/upstream/resolve.h"
#include "support/text.h"

namespace tessik::local_router::server {

namespace {

constexpr std::size_t kMaxRequestedModelChars = 200;

// An error reply that ends the guard's work; the guard is recorded once the
// reply is written.
Response refuse(GuardPtr guard, std::uint16_t status, bool anthropic, std::string_view code, std::string_view message) {
  guard->record.status = status;
  guard->finished = true;
  auto response = error_response(status, anthropic, code, message);
  response.guard = std::move(guard);
  return response;
}

bool speaks_anthropic(const upstream::RuntimeConfig& config, const RouteCandidate& candidate, bool client_anthropic) {
  for (const auto& b : config.backends)
    if (b.connection.id == candidate.backend) return b.connection.kind == ConnectionKind::Anthropic;
  return client_anthropic;  // the Ollama server is spoken to in the client's format
}

}  // namespace

Task<Response> chat(const ServerCtx& ctx, const Request& request, std::string_view route, bool anthropic) {
  RouterShared* const shared = ctx.shared;
  auto guard = start_request(*shared, route);
  const auto& limits = shared->limits;

  if (auto declared = declared_length(request.headers); declared && *declared > limits.max_body_bytes)
    co_return refuse(std::move(guard), 413, anthropic, "request_too_large", "Request body is too large.");
  auto read = co_await request.body->read_all(limits.max_body_bytes, limits.body_timeout);
  if (auto* error = std::get_if<BodyError>(&read)) {
    switch (*error) {
      case BodyError::TimedOut:
        co_return refuse(std::move(guard), 408, anthropic, "request_timeout", "The request body arrived too slowly.");
      case BodyError::TooLarge:
        co_return refuse(std::move(guard), 413, anthropic, "request_too_large", "Request body is too large.");
      case BodyError::Failed:
        co_return refuse(std::move(guard), 400, anthropic, "invalid_request_error",
                         "The request body could not be read.");
    }
  }
  const auto text = std::get<std::string_view>(read);
  auto body = codec::parse_pooled_json(text);
  struct Emptied {
    std::optional<codec::PooledJson>& body;
    ~Emptied() {
      if (body) codec::empty_pooled(*body);
    }
  } emptied{body};
  if (!body || !body->is_object())
    co_return refuse(std::move(guard), 400, anthropic, "invalid_request_error", "Request body must be a JSON object.");
  const auto model_it = body->find("model");
  if (model_it == body->end() || !model_it->is_string() || model_it->get_ref<const PooledString&>().empty() ||
      support::count_chars(model_it->get_ref<const PooledString&>()) > kMaxRequestedModelChars)
    co_return refuse(std::move(guard), 400, anthropic, "invalid_request_error",
                     "The request needs a \"model\" string (use \"auto\" to let the router choose).");
  // Kept apart: attempts write each candidate's model into the body.
  const PooledString model = model_it->get_ref<const PooledString&>();
  bool stream = false;
  if (auto s = body->find("stream"); s != body->end() && !s->is_null()) {
    if (!s->is_boolean())
      co_return refuse(std::move(guard), 400, anthropic, "invalid_request_error", "\"stream\" must be true or false.");
    stream = s->get<bool>();
  }
  guard->record.model = log_model_name(model);
  const auto config = shared->config(ctx.thread);

  const auto ollama = co_await shared->ollama_models(*config, ctx.thread);
  auto resolved = upstream::resolve_candidates(*config, *ollama, model);
  if (auto* error = std::get_if<upstream::RouteError>(&resolved))
    co_return refuse(std::move(guard), upstream::route_error_status(error->kind), anthropic,
                     upstream::route_error_code(error->kind), error->message);
  auto& route = std::get<upstream::Route>(resolved);

  std::map<std::string, QuotaLimits, std::less<>> quota_limits;
  for (const auto& b : config->backends)
    if (b.connection.limits.any_set()) quota_limits[b.connection.id] = b.connection.limits;
  auto candidates =
      order_candidates(route.candidates, route.ordering, {shared->quota, shared->cursor, route.label, quota_limits});
  if (route.max_candidates && candidates.size() > *route.max_candidates) candidates.resize(*route.max_candidates);

  // Translated once, and only when some candidate speaks the other format.
  std::optional<upstream::TranslationOutcome> translation;
  for (const auto& c : candidates)
    if (speaks_anthropic(*config, c, anthropic) != anthropic) {
      // The codecs read the library's own values: the text is read again
      // (it was read as JSON already, so it reads the same).
      const auto full = codec::parse_json(text);
      translation.emplace(codec::translate_request(full ? *full : codec::Json::object(), anthropic));
      break;
    }

  upstream::CallContext context;
  context.body = &*body;
  context.forward = {forward_header(request.headers, "anthropic-version"),
                     forward_header(request.headers, "anthropic-beta")};
  context.translation = &translation;
  context.request_id = guard->record.id;
  context.created = guard->record.at_ms / 1000;
  context.client_anthropic = anthropic;
  context.stream = stream;
  context.limits = limits;
  context.config = config;
  context.client = ctx.upstream;

  // The run's time limit is a deadline every wait inside it keeps to, rather
  // than a timer racing the run.
  const auto now = std::chrono::steady_clock::now();
  if (limits.total_timeout < std::chrono::duration_cast<std::chrono::milliseconds>(upstream::Deadline::max() - now))
    context.run_deadline = now + limits.total_timeout;

  Attempt<upstream::UpstreamReply, IoExecutor> attempt = [&context](std::string backend, std::string model_name) {
    return upstream::attempt(context, std::move(backend), std::move(model_name));
  };
  std::optional<FallbackResult<upstream::UpstreamReply>> run;
  try {
    run.emplace(co_await run_with_fallback<upstream::UpstreamReply, IoExecutor>(
        candidates, shared->breaker, shared->quota, *shared->clock, std::move(attempt)));
  } catch (const upstream::RunTimedOut&) {
  }
  if (!run)
    co_return refuse(std::move(guard), 504, anthropic, "upstream_timeout",
                     "No backend answered before the request timed out.");

  if (auto* success = std::get_if<FallbackSuccess<upstream::UpstreamReply>>(&*run)) {
    const auto failed = std::to_string(success->attempts.size());
    guard->record.backend = success->candidate.backend;
    guard->record.attempts = success->attempts.size();
    guard->usage_target = std::make_pair(success->candidate.backend, success->elapsed_ms);
    auto response =
        success_response(*shared, std::move(guard), std::move(success->reply), success->candidate, anthropic);
    response = with_header(std::move(response), "x-tessik-provider", success->candidate.backend);
    response = with_header(std::move(response), "x-tessik-model", success->candidate.model);
    co_return with_header(std::move(response), "x-tessik-fallback-attempts", failed);
  }

  const auto& exhausted = std::get<RouterExhausted>(*run);
  guard->record.attempts = exhausted.attempts.size();
  guard->finished = true;
  Response response;
  if (exhausted.rejected && context.codec_error) {
    response = with_header(codec_response(*context.codec_error, anthropic), "x-tessik-fallback-attempts",
                           std::to_string(exhausted.attempts.size()));
  } else {
    response = exhausted_response(exhausted, anthropic);
  }
  guard->record.status = response.status;
  response.guard = std::move(guard);
  co_return response;
}

}  // namespace tessik::local_router::server
