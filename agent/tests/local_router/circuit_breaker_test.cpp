#include "local_router/circuit_breaker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tessik::local_router {
namespace {

class CircuitBreakerTest : public ::testing::Test {
 protected:
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>(1'000'000);
  CircuitBreaker breaker{clock};

  // One step of a timeline: move the clock, act, then look.
  enum class Act { None, Counted, Auth, RateLimited, ModelMissing, Other, Success, Attempt };
  struct Step {
    std::uint64_t advance_ms;
    Act act;
    std::uint64_t retry_in_ms;  // what retry_in_ms gives afterwards
    bool attempt_result = true;  // for Act::Attempt: what can_attempt gave
  };

  void run(const std::vector<Step>& steps) {
    int n = 0;
    for (const auto& s : steps) {
      ++n;
      clock->advance(s.advance_ms);
      switch (s.act) {
        case Act::None:
          break;
        case Act::Counted:
          breaker.record_failure("b", FailureKind::Counted);
          break;
        case Act::Auth:
          breaker.record_failure("b", FailureKind::AuthRejected);
          break;
        case Act::RateLimited:
          breaker.record_failure("b", FailureKind::RateLimited);
          break;
        case Act::ModelMissing:
          breaker.record_failure("b", FailureKind::ModelMissing);
          break;
        case Act::Other:
          breaker.record_failure("b", FailureKind::Other);
          break;
        case Act::Success:
          breaker.record_success("b");
          break;
        case Act::Attempt:
          EXPECT_EQ(breaker.can_attempt("b"), s.attempt_result) << "step " << n;
          break;
      }
      EXPECT_EQ(breaker.retry_in_ms("b"), s.retry_in_ms) << "step " << n;
    }
  }
};

TEST_F(CircuitBreakerTest, ThirdCountedFailureOpensAndProbesFollow) {
  run({
      {0, Act::Counted, 0},
      {0, Act::Counted, 0},
      {0, Act::Attempt, 0, true},  // still closed after two
      {0, Act::Counted, 60'000},
      {0, Act::Attempt, 60'000, false},
      {59'999, Act::None, 1},
      {1, Act::None, 0},               // lazily half-open once the time has passed
      {0, Act::Attempt, 60'000, true},  // the probe
      {0, Act::Attempt, 60'000, false},  // a second caller waits for it
      {20'000, Act::Attempt, 40'000, false},
      {40'000, Act::None, 0},           // a probe that never reported is given up
      {0, Act::Attempt, 60'000, true},  // and another probe is granted
  });
}

TEST_F(CircuitBreakerTest, FailedProbesDoubleTheOpenTimeUpToFifteenMinutes) {
  std::vector<Step> steps = {{0, Act::Counted, 0}, {0, Act::Counted, 0}, {0, Act::Counted, 60'000}};
  std::uint64_t open = 60'000;
  for (std::uint64_t expected : {120'000u, 240'000u, 480'000u, 900'000u, 900'000u, 900'000u}) {
    steps.push_back({open, Act::Attempt, 60'000, true});
    steps.push_back({0, Act::Counted, expected});
    open = expected;
  }
  run(steps);
}

TEST_F(CircuitBreakerTest, CountedFailureWhileOpenChangesNothing) {
  run({
      {0, Act::Counted, 0},
      {0, Act::Counted, 0},
      {0, Act::Counted, 60'000},
      {10'000, Act::Counted, 50'000},
      // Once due, any counted failure counts as a failed probe.
      {50'000, Act::Counted, 120'000},
  });
}

TEST_F(CircuitBreakerTest, AuthenticationFailureOpensAtOnceForFifteenMinutes) {
  run({{0, Act::Auth, 900'000}, {900'000, Act::Attempt, 60'000, true}, {0, Act::Auth, 900'000}});
  // From half-open, too.
  run({{900'000, Act::None, 0}, {0, Act::Auth, 900'000}});
}

TEST_F(CircuitBreakerTest, OtherKindsOnlyReleaseAProbe) {
  for (auto act : {Act::RateLimited, Act::ModelMissing, Act::Other}) {
    breaker.record_success("b");
    // Without an entry nothing happens: three of them do not open the breaker.
    run({{0, act, 0}, {0, act, 0}, {0, act, 0}, {0, Act::Attempt, 0, true}});
    run({{0, Act::Counted, 0}, {0, Act::Counted, 0}, {0, Act::Counted, 60'000},
         {60'000, Act::Attempt, 60'000, true},
         {0, act, 0},  // the probe came back without a verdict: probe again at once
         {0, Act::Attempt, 60'000, true}});
  }
}

TEST_F(CircuitBreakerTest, OtherFailuresBetweenCountedOnesDoNotResetTheCount) {
  run({{0, Act::Counted, 0}, {0, Act::RateLimited, 0}, {0, Act::Counted, 0}, {0, Act::Other, 0},
       {0, Act::Counted, 60'000}});
}

TEST_F(CircuitBreakerTest, SuccessForgetsEverything) {
  run({
      {0, Act::Counted, 0},
      {0, Act::Counted, 0},
      {0, Act::Counted, 60'000},
      {60'000, Act::Attempt, 60'000, true},
      {0, Act::Success, 0},
      {0, Act::Counted, 0},
      {0, Act::Counted, 0},
      {0, Act::Counted, 60'000},  // back to the base open time, not 120 s
  });
  EXPECT_EQ(breaker.retry_in_ms("other-backend"), 0u);  // backends are kept apart
}

TEST_F(CircuitBreakerTest, ExactlyOneConcurrentCallerBecomesTheProbe) {
  for (int i = 0; i < 3; ++i) breaker.record_failure("b", FailureKind::Counted);
  clock->advance(60'000);
  std::atomic<int> granted{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      if (breaker.can_attempt("b")) ++granted;
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(granted, 1);
  EXPECT_EQ(breaker.state("b"), BreakerState::HalfOpen);
}

}  // namespace
}  // namespace tessik::local_router
