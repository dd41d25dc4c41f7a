/*
 * Turns the upstream's reply into the response the client gets. success_response either wraps a
 * whole answer at once or moves the guard and the reply into a StreamBody, whose next() is then
 * called until it returns false. Each call that returns true has appended bytes to the caller's
 * buffer, taken from the first piece already held, from the upstream directly or from the
 * translator. The guard travels with the answer, and its finished flag and record are filled in on
 * the way out.
 */
#include "local_router/server/stream_body.h"

#include "local_router/codec/client_errors.h"
#include "local_router/server/responses.h"
#include "local_router/server/router_shared.h"

namespace tessik::local_router::server {

// The shared state is held by reference, so it must outlive the body.
StreamBody::StreamBody(GuardPtr guard, upstream::UpstreamReply reply, std::string backend, RouterShared& shared,
                       bool anthropic)
    : guard_(std::move(guard)),
      response_(std::move(reply.response)),
      translator_(std::move(reply.translator)),
      first_(std::move(reply.first)),
      backend_(std::move(backend)),
      shared_(shared),
      anthropic_(anthropic) {}

// The upstream response goes before the guard, so its connection is closed
// (or back in its pool) by the time the request is recorded.
StreamBody::~StreamBody() {
  response_ = upstream::UpstreamResponse();
  translator_.reset();
  guard_.reset();
}

// Callers return true after this, so that the error frame is still sent; done_ then makes the
// following next() return false. The frame goes after whatever out already holds.
void StreamBody::broken_stream(std::string& out) {
  shared_.breaker.record_failure(backend_, FailureKind::Counted);
  guard_->record.ended = "stream_error";
  guard_->finished = true;
  done_ = true;
  response_ = upstream::UpstreamResponse();
  out += codec::interrupted_stream_frame(anthropic_);
}

// True when next() has something to act on without waiting for more upstream bytes.
bool StreamBody::ready() const { return done_ || first_ || !response_ || response_.ended(); }

Task<bool> StreamBody::next(std::string& out) {
  if (done_) co_return false;
  if (first_) {
    // With a translator, the first piece is appended as it stands and not translated again; only
    // passed-through bytes go to the tap.
    if (!translator_) guard_->tap.feed(*first_);
    out += *first_;
    first_.reset();
    co_return true;
  }
  for (;;) {
    // Each wait for the upstream has the stall limit.
    const auto deadline = std::chrono::steady_clock::now() + shared_.limits.stall_timeout;
    if (!translator_) {
      // Passed through: the upstream's bytes go straight into the output.
      const std::size_t start = out.size();
      auto piece = co_await response_.read_some(out, deadline);
      if (!piece) {
        broken_stream(out);
        co_return true;
      }
      if (*piece) {
        // out may hold earlier bytes, so the tap gets only what was appended from start onwards.
        guard_->tap.feed(std::string_view(out).substr(start));
        co_return true;
      }
    } else {
      piece_.clear();
      auto piece = co_await response_.read_some(piece_, deadline);
      if (!piece) {
        broken_stream(out);
        co_return true;
      }
      if (*piece) {
        const std::size_t before = out.size();
        if (translator_->feed(piece_, out)) {
          broken_stream(out);
          co_return true;
        }
        // The translator took the piece in but produced no output yet, so the loop reads on, with
        // a new deadline, instead of reporting a frame that is not there.
        if (out.size() == before) continue;
        co_return true;
      }
    }
    // The upstream's body ended.
    done_ = true;
    response_ = upstream::UpstreamResponse();
    if (!translator_) {
      guard_->finished = true;
      co_return false;
    }
    if (translator_->finish(out)) {
      done_ = false;
      broken_stream(out);
      co_return true;
    }
    if (const auto& result = translator_->result()) {
      const auto& usage = result->usage;
      std::uint64_t input = usage.input_tokens;
      // Cached tokens count as input, and the sum stops at UINT64_MAX instead of wrapping. With
      // 100 input tokens, 40 read from the cache and no creation count, the record gets 140.
      for (const auto& extra : {usage.cache_read_tokens, usage.cache_creation_tokens})
        if (extra) input = input > UINT64_MAX - *extra ? UINT64_MAX : input + *extra;
      guard_->record.input_tokens = input;
      guard_->record.output_tokens = usage.output_tokens;
    }
    guard_->finished = true;
    co_return true;
  }
}

Response success_response(RouterShared& shared, GuardPtr guard, upstream::UpstreamReply reply,
                          const RouteCandidate& candidate, bool anthropic) {
  if (!reply.streamed()) {
    guard->usage_in_body = true;
    guard->record.status = reply.status;
    guard->finished = true;
    const std::string_view type = reply.content_type ? std::string_view(*reply.content_type) : "application/json";
    auto response = base_response(reply.status, type, std::move(reply.body));
    response.guard = std::move(guard);
    return response;
  }
  guard->record.status = reply.status;
  Response response;
  // A status outside 100 to 999 is sent as 200, while the record keeps the number the upstream
  // reply carried.
  response.status = reply.status >= 100 && reply.status <= 999 ? reply.status : 200;
  const std::string_view type = reply.content_type ? std::string_view(*reply.content_type) : "text/event-stream";
  // type may point into reply, so it is used before reply is moved into the body below.
  response.headers.emplace_back("content-type", is_header_value(type) ? type : "text/event-stream");
  response.headers.emplace_back("cache-control", "no-store");
  response.headers.emplace_back("x-content-type-options", "nosniff");
  response.stream =
      std::make_unique<StreamBody>(std::move(guard), std::move(reply), candidate.backend, shared, anthropic);
  return response;
}

}  // namespace tessik::local_router::server
