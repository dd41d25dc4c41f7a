// The fallback run: tries a request's ordered candidates one after another,
// skipping those the breaker or the quota tracker block, until one answers.
// It knows nothing of HTTP: the attempt turns one candidate into a reply or
// an UpstreamFailure, which the run classifies for the breaker and the quota
// tracker, or says that the whole run's time is up.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "local_router/circuit_breaker.h"
#include "local_router/quota_tracker.h"
#include "local_router/strategies.h"
#include "support/awaitable.h"
#include "support/time.h"

namespace tessik::local_router {

// Why one attempt failed; any upstream text in `message` is already redacted.
struct UpstreamFailure {
  std::optional<std::uint64_t> retry_after_ms;
  std::string message;
  std::optional<std::uint16_t> status;  // absent when no HTTP status was received
  bool retryable = false;
};

// One failed attempt, in attempt order.
struct FallbackAttempt {
  std::string backend;
  std::string model;
  std::string message;
  std::uint64_t elapsed_ms = 0;
  std::optional<std::uint16_t> status;
  FailureKind kind = FailureKind::Other;
};

// No candidate answered.
struct RouterExhausted {
  std::optional<std::uint64_t> retry_after_ms;  // the shortest wait until some candidate is usable
  std::optional<UpstreamFailure> rejected;      // the first failure, when every failure was `Other`
  std::vector<FallbackAttempt> attempts;
};

// The whole run's time ran out during an attempt: the run ends there, as if
// it had been dropped (the attempt is neither recorded nor reported).
struct RunTimedOut {};

template <class Reply>
struct FallbackSuccess {
  Reply reply;
  RouteCandidate candidate;
  std::vector<FallbackAttempt> attempts;  // the failures before it
  std::uint64_t elapsed_ms = 0;
};

// How a failure counts for the breaker.
FailureKind classify(const UpstreamFailure& failure);

// Milliseconds of cool-down for a 429: its retry-after capped at an hour, or
// a minute when it gave none.
std::uint64_t rate_limit_cooldown_ms(const UpstreamFailure& failure);

// Releases a half-open probe that never reported: armed while an attempt is
// in flight, it records an `Other` failure when the run is dropped mid-way
// or its time runs out.
class ProbeGuard {
 public:
  ProbeGuard(CircuitBreaker& breaker, std::string backend) : breaker_(&breaker), backend_(std::move(backend)) {}
  ~ProbeGuard() {
    if (breaker_) breaker_->record_failure(backend_, FailureKind::Other);
  }
  ProbeGuard(const ProbeGuard&) = delete;
  ProbeGuard& operator=(const ProbeGuard&) = delete;
  void disarm() { breaker_ = nullptr; }

 private:
  CircuitBreaker* breaker_;
  std::string backend_;
};

template <class Reply>
using AttemptResult = std::variant<Reply, UpstreamFailure, RunTimedOut>;

// The attempt runs on the caller's kind of executor: the router's own
// threads name theirs directly.
template <class Reply, class Executor = support::asio::any_io_executor>
using Attempt =
    std::function<support::asio::awaitable<AttemptResult<Reply>, Executor>(const RouteCandidate& candidate)>;

template <class Reply>
using FallbackResult = std::variant<FallbackSuccess<Reply>, RouterExhausted, RunTimedOut>;

// Records a failed attempt with the breaker and the quota tracker, and
// returns how it was classified.
FailureKind record_attempt_failure(const RouteCandidate& candidate, const UpstreamFailure& failure,
                                   CircuitBreaker& breaker, QuotaTracker& quota);

// The shortest non-zero wait over the candidates, as things stand now.
std::optional<std::uint64_t> shortest_wait(const std::vector<RouteCandidate>& candidates, CircuitBreaker& breaker,
                                           QuotaTracker& quota);

template <class Reply, class Executor = support::asio::any_io_executor>
support::asio::awaitable<FallbackResult<Reply>, Executor> run_with_fallback(
    const std::vector<RouteCandidate>& candidates, CircuitBreaker& breaker, QuotaTracker& quota,
    const support::Clock& clock, Attempt<Reply, Executor> attempt) {
  std::vector<FallbackAttempt> attempts;
  std::vector<UpstreamFailure> failures;
  bool all_other = true;
  for (const auto& candidate : candidates) {
    if (breaker.retry_in_ms(candidate.backend) != 0 || quota.blocked_for_ms(candidate.backend, candidate.model) != 0)
      continue;
    if (!breaker.can_attempt(candidate.backend)) continue;
    const auto start = clock.now_ms();
    ProbeGuard probe(breaker, candidate.backend);
    auto result = co_await attempt(candidate);
    // Still armed, the probe guard releases the backend as for a dropped run.
    if (std::holds_alternative<RunTimedOut>(result)) co_return RunTimedOut{};
    probe.disarm();
    const auto end = clock.now_ms();
    const std::uint64_t elapsed = end >= start ? end - start : 0;
    if (auto* reply = std::get_if<Reply>(&result)) {
      breaker.record_success(candidate.backend);
      co_return FallbackSuccess<Reply>{std::move(*reply), candidate, std::move(attempts), elapsed};
    }
    auto& failure = std::get<UpstreamFailure>(result);
    const auto kind = record_attempt_failure(candidate, failure, breaker, quota);
    if (kind != FailureKind::Other) all_other = false;
    attempts.push_back({candidate.backend, candidate.model, failure.message, elapsed, failure.status, kind});
    failures.push_back(std::move(failure));
  }
  RouterExhausted exhausted;
  if (!failures.empty() && all_other) exhausted.rejected = failures.front();
  exhausted.retry_after_ms = shortest_wait(candidates, breaker, quota);
  exhausted.attempts = std::move(attempts);
  co_return exhausted;
}

}  // namespace tessik::local_router
