/*
 * Turns a failed attempt into its consequences. The status picks a failure kind, and the kind
 * decides whether the model is locked or the backend cools down before the breaker is told. The
 * run calls this after a failure, and asks for the shortest wait once no candidate has answered.
 */
#include "local_router/fallback_run.h"

#include <algorithm>

namespace tessik::local_router {

namespace {
constexpr std::uint64_t kMaxCooldownMs = 3'600'000;
constexpr std::uint64_t kDefaultCooldownMs = 60'000;
}  // namespace

FailureKind classify(const UpstreamFailure& failure) {
  if (!failure.status) return failure.retryable ? FailureKind::Counted : FailureKind::Other;
  const auto status = *failure.status;
  if (status == 401 || status == 402 || status == 403) return FailureKind::AuthRejected;
  if (status == 404) return FailureKind::ModelMissing;
  if (status == 429) return FailureKind::RateLimited;
  if (status >= 500 || status == 408) return FailureKind::Counted;
  return FailureKind::Other;
}

std::uint64_t rate_limit_cooldown_ms(const UpstreamFailure& failure) {
  // A retry-after of 7,200,000 ms becomes 3,600,000; a given 0 stays 0.
  return failure.retry_after_ms ? std::min(*failure.retry_after_ms, kMaxCooldownMs) : kDefaultCooldownMs;
}

FailureKind record_attempt_failure(const RouteCandidate& candidate, const UpstreamFailure& failure,
                                   CircuitBreaker& breaker, QuotaTracker& quota) {
  const auto kind = classify(failure);
  if (kind == FailureKind::ModelMissing) quota.lock_model(candidate.backend, candidate.model);
  if (kind == FailureKind::RateLimited) quota.set_cooldown(candidate.backend, rate_limit_cooldown_ms(failure));
  breaker.record_failure(candidate.backend, kind);
  return kind;
}

std::optional<std::uint64_t> shortest_wait(const std::vector<RouteCandidate>& candidates, CircuitBreaker& breaker,
                                           QuotaTracker& quota) {
  std::optional<std::uint64_t> shortest;
  for (const auto& c : candidates) {
    // A candidate is usable when both blocks are over, hence the larger: 2000 from the breaker and
    // 5000 from the quota wait 5000.
    const auto wait = std::max(breaker.retry_in_ms(c.backend), quota.blocked_for_ms(c.backend, c.model));
    if (wait != 0 && (!shortest || wait < *shortest)) shortest = wait;
  }
  return shortest;
}

}  // namespace tessik::local_router
