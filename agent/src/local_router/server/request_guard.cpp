/*
 * Recycles request guards and closes the accounts of a request. start_request() takes a guard from
 * the thread's kept list or makes one, and start() resets its fields. When the GuardPtr lets go,
 * GuardEnd runs end(), which completes the record, charges the quota and submits the record, and
 * then keeps the guard for reuse or deletes it.
 */
#include "local_router/server/request_guard.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "local_router/server/router_shared.h"
#include "support/time.h"

namespace tessik::local_router::server {

namespace {
std::atomic<std::uint64_t> request_counter{0};
}

void append_request_id(std::string& out, std::uint64_t wall_ms) {
  // Only distinct numbers matter here, not ordering with other memory, so relaxed is enough. The
  // mask keeps four hex digits, so the counter part repeats after 65536 requests; wall_ms 255 with
  // n 10 gives "req-ff-000a".
  const auto n = request_counter.fetch_add(1, std::memory_order_relaxed) & 0xffff;
  fmt::format_to(std::back_inserter(out), "req-{:x}-{:04x}", wall_ms, n);
}

namespace {

// Guards whose requests are over, ready for the next ones on this thread.
constexpr std::size_t kKeptGuards = 64;

struct KeptGuards {
  std::vector<RequestGuard*> guards;
  ~KeptGuards() {
    for (auto* guard : guards) GuardEnd::destroy(guard);
  }
};

thread_local KeptGuards t_kept_guards;

}  // namespace

GuardPtr start_request(RouterShared& shared, std::string_view route) {
  auto& kept = t_kept_guards.guards;
  RequestGuard* guard = nullptr;
  if (!kept.empty()) {
    guard = kept.back();
    kept.pop_back();
  } else {
    guard = new RequestGuard();
  }
  guard->start(shared, route);
  return GuardPtr(guard);
}

void RequestGuard::start(RouterShared& shared, std::string_view route) {
  shared_ = &shared;
  // The duration is measured on the router's clock, which end() reads again; the id and at_ms use
  // support::now_ms(). The two time bases must not be mixed.
  started_ = shared.clock->now_ms();
  const auto wall = support::now_ms();
  // Assigned rather than built, so the texts keep their memory.
  record.input_tokens.reset();
  record.output_tokens.reset();
  record.id.clear();
  append_request_id(record.id, wall);
  record.model.assign("-");
  record.backend.assign("-");
  record.route.assign(route);
  record.at_ms = wall;
  record.attempts = 0;
  record.ms = 0;
  record.ended.reset();
  record.status = 0;
  tap.reset();
  usage_target.reset();
  finished = false;
  usage_in_body = false;
}

void GuardEnd::operator()(RequestGuard* guard) const noexcept {
  guard->end();
  auto& kept = t_kept_guards.guards;
  // The guard joins the list of the thread that ends it. Beyond 64 kept guards, or when push_back
  // throws, it is deleted instead.
  if (kept.size() < kKeptGuards) {
    try {
      kept.push_back(guard);
      return;
    } catch (...) {
    }
  }
  destroy(guard);
}

void GuardEnd::destroy(RequestGuard* guard) noexcept { delete guard; }

void RequestGuard::read_usage(std::string_view body) noexcept {
  if (!usage_in_body) return;
  // Cleared before parsing, so a second call does nothing even when the first one failed.
  usage_in_body = false;
  // Called while a reply is unwound too: a failure leaves the counts unknown.
  try {
    const auto counts = upstream::usage_from_text(body);
    record.input_tokens = counts.input;
    record.output_tokens = counts.output;
  } catch (...) {
  }
}

void RequestGuard::end() noexcept {
  // The record is completed in place; the queue copies it.
  auto& out = record;
  // Counts already read from the body win; the tap only fills those still missing.
  if (!out.input_tokens) out.input_tokens = tap.counts().input;
  if (!out.output_tokens) out.output_tokens = tap.counts().output;
  std::uint64_t now = started_;
  try {
    now = shared_->clock->now_ms();
  } catch (...) {
  }
  // If the clock throws, `now` is still started_ and the duration is 0; a clock that went
  // backwards gives 0 too, not a wrapped value.
  out.ms = now >= started_ ? now - started_ : 0;
  if (!out.ended && !finished) out.ended = "client_closed";
  try {
    if (usage_target) {
      const std::uint64_t in = out.input_tokens.value_or(0), output = out.output_tokens.value_or(0);
      // The sum saturates at UINT64_MAX, as a wrapped one would charge the quota too little.
      const std::uint64_t tokens = in > UINT64_MAX - output ? UINT64_MAX : in + output;
      shared_->quota.record_usage(usage_target->first, tokens, usage_target->second);
    }
    shared_->submit_record(out);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "local router: cannot write the request log: %s\n", e.what());
  }
}

}  // namespace tessik::local_router::server
