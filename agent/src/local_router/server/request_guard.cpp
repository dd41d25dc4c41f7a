#include "local_router/server/request_guard.h"

#include <atomic>

#include <fmt/format.h>

#include "local_router/server/router_shared.h"
#include "support/time.h"

namespace tessik::local_router::server {

namespace {
std::atomic<std::uint64_t> request_counter{0};
}

std::string new_request_id(std::uint64_t wall_ms) {
  const auto n = request_counter.fetch_add(1, std::memory_order_relaxed) & 0xffff;
  return fmt::format("req-{:x}-{:04x}", wall_ms, n);
}

RequestGuard::RequestGuard(std::shared_ptr<RouterShared> shared, std::string_view route)
    : shared_(std::move(shared)), started_(shared_->clock->now_ms()) {
  const auto wall = support::now_ms();
  record.id = new_request_id(wall);
  record.model = "-";
  record.backend = "-";
  record.route = std::string(route);
  record.at_ms = wall;
}

void RequestGuard::read_usage(std::string_view body) noexcept {
  if (!usage_in_body) return;
  usage_in_body = false;
  // Called while a reply is unwound too: a failure leaves the counts unknown.
  try {
    const auto counts = upstream::usage_from_text(body);
    record.input_tokens = counts.input;
    record.output_tokens = counts.output;
  } catch (...) {
  }
}

RequestGuard::~RequestGuard() {
  RequestRecord out = std::move(record);
  if (!out.input_tokens) out.input_tokens = tap.counts().input;
  if (!out.output_tokens) out.output_tokens = tap.counts().output;
  const auto now = shared_->clock->now_ms();
  out.ms = now >= started_ ? now - started_ : 0;
  if (!out.ended && !finished) out.ended = "client_closed";
  if (usage_target) {
    const std::uint64_t in = out.input_tokens.value_or(0), output = out.output_tokens.value_or(0);
    const std::uint64_t tokens = in > UINT64_MAX - output ? UINT64_MAX : in + output;
    shared_->quota.record_usage(usage_target->first, tokens, usage_target->second);
  }
  shared_->submit_record(std::move(out));
}

}  // namespace tessik::local_router::server
