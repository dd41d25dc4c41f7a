// A chat request, in its four steps: read and check the body, resolve the
// requested model to the candidates to try, call them in turn, and answer.
#include <map>

#include "local_router/codec/json_document.h"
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

// The client's body, read once: the checks, the pass-through and the
// translation all read it where it lies.
struct ChatBody {
  codec::JsonDocument document;
  std::string_view model;  // in the document
  bool stream = false;
};

// The candidates to try, in order, and the configuration that says where
// each one's requests go.
struct Candidates {
  std::shared_ptr<const upstream::RuntimeConfig> config;
  std::vector<RouteCandidate> list;
};

using Run = FallbackResult<upstream::UpstreamReply>;

// An error reply that ends the guard's work; the guard is recorded once the
// reply is written.
Response refuse(GuardPtr guard, std::uint16_t status, bool anthropic, std::string_view code, std::string_view message) {
  guard->record.status = status;
  guard->finished = true;
  auto response = error_response(status, anthropic, code, message);
  response.guard = std::move(guard);
  return response;
}

// Reads the body within the size and time limits, and checks what the router
// itself needs of it: an object with a "model" name and a boolean "stream".
// A refusal when it is not so.
Task<std::optional<Response>> read_and_check(const RouterShared& shared, const Request& request, bool anthropic,
                                             GuardPtr& guard, ChatBody& body) {
  const auto& limits = shared.limits;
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
  if (!body.document.read(std::get<std::string_view>(read)) || !body.document.root().is_object())
    co_return refuse(std::move(guard), 400, anthropic, "invalid_request_error", "Request body must be a JSON object.");
  const auto root = body.document.root();
  const auto model = root.member("model");
  if (!model.is_string() || model.text().empty() || support::count_chars(model.text()) > kMaxRequestedModelChars)
    co_return refuse(std::move(guard), 400, anthropic, "invalid_request_error",
                     "The request needs a \"model\" string (use \"auto\" to let the router choose).");
  body.model = model.text();
  if (const auto stream = root.member("stream"); stream && !stream.is_null()) {
    if (!stream.is_bool())
      co_return refuse(std::move(guard), 400, anthropic, "invalid_request_error", "\"stream\" must be true or false.");
    body.stream = stream.is_true();
  }
  guard->record.model.assign(log_model_name(body.model));
  co_return std::nullopt;
}

// The requested model as the candidates to try, in the route's order and
// within its cap, each with its destination; a refusal when nothing serves it.
Task<std::optional<Response>> resolve(const ServerCtx& ctx, std::string_view model, bool anthropic, GuardPtr& guard,
                                      Candidates& out) {
  RouterShared& shared = *ctx.shared;
  out.config = shared.config(ctx.thread);
  const auto ollama = co_await shared.ollama_models(*out.config, ctx.thread);
  auto resolved = upstream::resolve_candidates(*out.config, *ollama, model);
  if (auto* error = std::get_if<upstream::RouteError>(&resolved))
    co_return refuse(std::move(guard), upstream::route_error_status(error->kind), anthropic,
                     upstream::route_error_code(error->kind), error->message);
  auto& route = std::get<upstream::Route>(resolved);

  std::map<std::string, QuotaLimits, std::less<>> quota_limits;
  for (const auto& b : out.config->backends)
    if (b.connection.limits.any_set()) quota_limits[b.connection.id] = b.connection.limits;
  out.list =
      order_candidates(route.candidates, route.ordering, {shared.quota, shared.cursor, route.label, quota_limits});
  if (route.max_candidates && out.list.size() > *route.max_candidates) out.list.resize(*route.max_candidates);
  co_return std::nullopt;
}

// Tries the candidates in turn until one answers. The run's time limit is a
// deadline every wait inside it keeps to, rather than a timer racing the run.
Task<Run> call(RouterShared& shared, const Candidates& candidates, upstream::CallContext& context) {
  const auto now = std::chrono::steady_clock::now();
  const auto total = context.limits.total_timeout;
  if (total < std::chrono::duration_cast<std::chrono::milliseconds>(upstream::Deadline::max() - now))
    context.run_deadline = now + total;
  Attempt<upstream::UpstreamReply, IoExecutor> attempt = [&](const RouteCandidate& candidate) {
    return upstream::attempt(context, candidate,
                             upstream::destination_of(*candidates.config, candidate, context.client_anthropic));
  };
  co_return co_await run_with_fallback<upstream::UpstreamReply, IoExecutor>(
      candidates.list, shared.breaker, shared.quota, *shared.clock, std::move(attempt));
}

// The reply: the answer of the candidate that succeeded with the router's
// headers, or why none did.
Response answer(RouterShared& shared, GuardPtr guard, Run run, const upstream::CallContext& context, bool anthropic) {
  if (std::holds_alternative<RunTimedOut>(run))
    return refuse(std::move(guard), 504, anthropic, "upstream_timeout",
                  "No backend answered before the request timed out.");
  if (auto* success = std::get_if<FallbackSuccess<upstream::UpstreamReply>>(&run)) {
    const auto failed = std::to_string(success->attempts.size());
    guard->record.backend = success->candidate.backend;
    guard->record.attempts = success->attempts.size();
    guard->usage_target = std::make_pair(success->candidate.backend, success->elapsed_ms);
    auto response =
        success_response(shared, std::move(guard), std::move(success->reply), success->candidate, anthropic);
    response = with_header(std::move(response), "x-tessik-provider", success->candidate.backend);
    response = with_header(std::move(response), "x-tessik-model", success->candidate.model);
    return with_header(std::move(response), "x-tessik-fallback-attempts", failed);
  }
  const auto& exhausted = std::get<RouterExhausted>(run);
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
  return response;
}

}  // namespace

Task<Response> chat(const ServerCtx& ctx, const Request& request, std::string_view route, bool anthropic) {
  RouterShared& shared = *ctx.shared;
  auto guard = start_request(shared, route);
  ChatBody body;
  if (auto refused = co_await read_and_check(shared, request, anthropic, guard, body)) co_return std::move(*refused);
  Candidates candidates;
  if (auto refused = co_await resolve(ctx, body.model, anthropic, guard, candidates)) co_return std::move(*refused);

  upstream::CallContext context;
  context.body = body.document.root();
  context.forward = {forward_header(request.headers, "anthropic-version"),
                     forward_header(request.headers, "anthropic-beta")};
  context.request_id = guard->record.id;
  context.created = guard->record.at_ms / 1000;
  context.client_anthropic = anthropic;
  context.stream = body.stream;
  context.limits = shared.limits;
  context.config = candidates.config;
  context.client = ctx.upstream;
  auto run = co_await call(shared, candidates, context);
  co_return answer(shared, std::move(guard), std::move(run), context, anthropic);
}

}  // namespace tessik::local_router::server
