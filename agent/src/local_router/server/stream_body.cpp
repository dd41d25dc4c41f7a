#include "local_router/server/stream_body.h"

#include "local_router/codec/client_errors.h"
#include "local_router/codec/json_text.h"
#include "local_router/server/responses.h"
#include "local_router/server/router_shared.h"
#include "support/async.h"

namespace tessik::local_router::server {

StreamBody::StreamBody(std::unique_ptr<RequestGuard> guard, upstream::UpstreamReply reply, std::string backend,
                       std::shared_ptr<RouterShared> shared, bool anthropic)
    : guard_(std::move(guard)),
      response_(std::move(reply.response)),
      translator_(std::move(reply.translator)),
      first_(std::move(reply.first)),
      backend_(std::move(backend)),
      shared_(std::move(shared)),
      anthropic_(anthropic) {}

// The upstream response goes before the guard, so its connection is closed
// by the time the request is recorded.
StreamBody::~StreamBody() {
  response_.reset();
  translator_.reset();
  guard_.reset();
}

std::string StreamBody::broken_stream() {
  shared_->breaker.record_failure(backend_, FailureKind::Counted);
  guard_->record.ended = "stream_error";
  guard_->finished = true;
  done_ = true;
  response_.reset();
  return codec::interrupted_stream_frame(anthropic_);
}

bool StreamBody::ready() const { return done_ || first_ || !response_ || response_->ended(); }

support::awaitable<std::optional<std::string>> StreamBody::next() {
  if (done_) co_return std::nullopt;
  if (first_) {
    auto first = std::move(*first_);
    first_.reset();
    if (!translator_) guard_->tap.feed(first);
    co_return first;
  }
  for (;;) {
    auto piece = co_await response_->read_some(std::chrono::steady_clock::now() + shared_->limits.stall_timeout);
    if (!piece) co_return broken_stream();
    if (auto& chunk = *piece) {
      if (!translator_) {
        guard_->tap.feed(*chunk);
        co_return std::move(*chunk);
      }
      auto out = translator_->feed(*chunk);
      if (!out) co_return broken_stream();
      if (out->empty()) continue;
      co_return std::move(out).value();
    }
    // The upstream's body ended.
    done_ = true;
    response_.reset();
    if (!translator_) {
      guard_->finished = true;
      co_return std::nullopt;
    }
    auto closing = translator_->finish();
    if (!closing) {
      done_ = false;
      co_return broken_stream();
    }
    if (const auto& result = translator_->result()) {
      const auto& usage = result->usage;
      std::uint64_t input = usage.input_tokens;
      for (const auto& extra : {usage.cache_read_tokens, usage.cache_creation_tokens})
        if (extra) input = input > UINT64_MAX - *extra ? UINT64_MAX : input + *extra;
      guard_->record.input_tokens = input;
      guard_->record.output_tokens = usage.output_tokens;
    }
    guard_->finished = true;
    co_return std::move(closing).value();
  }
}

Response success_response(std::shared_ptr<RouterShared> shared, std::unique_ptr<RequestGuard> guard,
                          upstream::UpstreamReply reply, const RouteCandidate& candidate, bool anthropic) {
  if (!reply.streamed()) {
    guard->usage_in_body = true;
    guard->record.status = reply.status;
    guard->finished = true;
    auto response =
        base_response(reply.status, reply.content_type.value_or(std::string("application/json")), std::move(reply.body));
    response.guard = std::move(guard);
    return response;
  }
  guard->record.status = reply.status;
  Response response;
  response.status = reply.status >= 100 && reply.status <= 999 ? reply.status : 200;
  const std::string type = reply.content_type.value_or(std::string("text/event-stream"));
  response.headers.emplace_back("content-type", is_header_value(type) ? type : "text/event-stream");
  response.headers.emplace_back("cache-control", "no-store");
  response.headers.emplace_back("x-content-type-options", "nosniff");
  response.stream =
      std::make_unique<StreamBody>(std::move(guard), std::move(reply), candidate.backend, std::move(shared), anthropic);
  return response;
}

}  // namespace tessik::local_router::server
