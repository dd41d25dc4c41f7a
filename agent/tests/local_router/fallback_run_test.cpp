#include "local_router/fallback_run.h"

#include <gtest/gtest.h>

#include "test_support/run_async.h"

namespace tessik::local_router {
namespace {

using support::awaitable;
using Result_ = FallbackResult<std::string>;

RouteCandidate candidate(std::string backend, std::string model) {
  return {std::nullopt, std::move(backend), std::move(model), 0, false};
}

class FallbackRunTest : public ::testing::Test {
 protected:
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>(1'000'000);
  CircuitBreaker breaker{clock};
  QuotaTracker quota{clock};
  support::Runtime runtime{1};
  std::vector<std::string> tried;

  // Each model name says how its attempt ends: "ok", or a status ("503"), or
  // "net" (a retryable failure without status), or "bad" (not retryable), or
  // "late" (the whole run's time ran out).
  Result_ run(const std::vector<RouteCandidate>& candidates) {
    Attempt<std::string> attempt = [this](const RouteCandidate& candidate) -> awaitable<AttemptResult<std::string>> {
      const std::string backend = candidate.backend, model = candidate.model;
      tried.push_back(backend + "/" + model);
      clock->advance(10);
      if (model == "ok") co_return std::string("answer from " + backend);
      if (model == "late") co_return RunTimedOut{};
      UpstreamFailure failure;
      failure.message = backend + " failed";
      if (model == "net") {
        failure.retryable = true;
      } else if (model != "bad") {
        failure.status = static_cast<std::uint16_t>(std::stoi(model));
        failure.retryable = *failure.status >= 500;
        if (model == "429") failure.retry_after_ms = 7'200'000;
      }
      co_return failure;
    };
    return test::run_async(runtime, run_with_fallback<std::string>(candidates, breaker, quota, *clock, std::move(attempt)));
  }
};

TEST_F(FallbackRunTest, FirstSuccessWinsAfterFailures) {
  auto result = run({candidate("a", "503"), candidate("b", "ok"), candidate("c", "ok")});
  auto& success = std::get<FallbackSuccess<std::string>>(result);
  EXPECT_EQ(success.reply, "answer from b");
  EXPECT_EQ(success.candidate.backend, "b");
  ASSERT_EQ(success.attempts.size(), 1u);
  EXPECT_EQ(success.attempts[0].kind, FailureKind::Counted);
  EXPECT_EQ(success.attempts[0].elapsed_ms, 10u);
  EXPECT_EQ(tried, (std::vector<std::string>{"a/503", "b/ok"}));
}

TEST_F(FallbackRunTest, ClassifiesAndRemembersFailures) {
  auto result = run({candidate("a", "429"), candidate("b", "404"), candidate("c", "401"), candidate("c", "ok"),
                     candidate("d", "408"), candidate("e", "net")});
  auto& exhausted = std::get<RouterExhausted>(result);
  std::vector<FailureKind> kinds;
  for (const auto& a : exhausted.attempts) kinds.push_back(a.kind);
  EXPECT_EQ(kinds, (std::vector<FailureKind>{FailureKind::RateLimited, FailureKind::ModelMissing,
                                             FailureKind::AuthRejected, FailureKind::Counted, FailureKind::Counted}));
  // Four more attempts of 10 ms each ran after a's, three after b's.
  EXPECT_EQ(quota.blocked_for_ms("a", "any"), 3'600'000u - 40) << "a 429 cools down for at most an hour";
  EXPECT_EQ(quota.blocked_for_ms("b", "404"), 600'000u - 30) << "a 404 locks that model";
  EXPECT_EQ(quota.blocked_for_ms("b", "other"), 0u);
  EXPECT_FALSE(exhausted.rejected);
  // The 401 opened c's breaker at once, so the later candidate on c was skipped.
  EXPECT_EQ(tried, (std::vector<std::string>{"a/429", "b/404", "c/401", "d/408", "e/net"}));
  EXPECT_EQ(exhausted.retry_after_ms, 600'000u - 30);
}

TEST_F(FallbackRunTest, RejectedOnlyWhenEveryFailureIsOther) {
  auto result = run({candidate("a", "400"), candidate("b", "bad")});
  auto& exhausted = std::get<RouterExhausted>(result);
  ASSERT_TRUE(exhausted.rejected);
  EXPECT_EQ(exhausted.rejected->message, "a failed");
  EXPECT_EQ(std::get<RouterExhausted>(run({})).attempts.size(), 0u);
  EXPECT_FALSE(std::get<RouterExhausted>(run({})).retry_after_ms);
}

TEST_F(FallbackRunTest, BlockedCandidatesAreSkippedAndGiveTheWait) {
  quota.set_cooldown("a", 5000);
  auto result = run({candidate("a", "ok")});
  auto& exhausted = std::get<RouterExhausted>(result);
  EXPECT_TRUE(exhausted.attempts.empty());
  EXPECT_EQ(exhausted.retry_after_ms, 5000u);
  EXPECT_TRUE(tried.empty());
}

TEST_F(FallbackRunTest, DroppedRunReleasesTheProbe) {
  for (int i = 0; i < 3; ++i) breaker.record_failure("a", FailureKind::Counted);
  clock->advance(CircuitBreaker::kBaseOpenMs);
  ASSERT_TRUE(breaker.can_attempt("a"));  // the probe is ours
  {
    ProbeGuard probe(breaker, "a");  // the run is dropped while its attempt is in flight
  }
  EXPECT_EQ(breaker.state("a"), BreakerState::HalfOpen);
  EXPECT_TRUE(breaker.can_attempt("a")) << "the next request may probe again";
}

TEST_F(FallbackRunTest, RunOutOfTimeEndsAtOnceAndReleasesTheProbe) {
  for (int i = 0; i < 3; ++i) breaker.record_failure("a", FailureKind::Counted);
  clock->advance(CircuitBreaker::kBaseOpenMs);
  auto result = run({candidate("a", "late"), candidate("b", "ok")});
  EXPECT_TRUE(std::holds_alternative<RunTimedOut>(result));
  EXPECT_EQ(tried, (std::vector<std::string>{"a/late"})) << "no candidate is tried after the time is up";
  EXPECT_EQ(breaker.state("a"), BreakerState::HalfOpen);
  EXPECT_TRUE(breaker.can_attempt("a")) << "the probe the run held is released";
  EXPECT_EQ(quota.blocked_for_ms("a", "late"), 0u);
}

}  // namespace
}  // namespace tessik::local_router
