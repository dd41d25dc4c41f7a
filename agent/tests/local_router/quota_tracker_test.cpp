/*
 * Checks how a quota tracker turns recorded calls, cool-downs and model locks into waiting times,
 * smoothed latencies and a headroom fraction. Time comes from a manual clock that the tests share
 * with the tracker, so windows and blocks expire only when a test advances it. Each test builds on
 * the state left by its earlier steps, so the order of calls matters.
 */
#include "local_router/quota_tracker.h"

#include <gtest/gtest.h>

namespace tessik::local_router {
namespace {

class QuotaTrackerTest : public ::testing::Test {
 protected:
  // Starts at 600,000 ms, exactly on a minute boundary, so advancing by 60,000 lands on the start
  // of the next minute. It must be declared before the tracker, whose initializer uses it.
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>(10 * 60'000);
  QuotaTracker quota{clock};
};

TEST_F(QuotaTrackerTest, CooldownsOnlyGrowAndModelLocksAreKeptApart) {
  EXPECT_EQ(quota.blocked_for_ms("b", "m"), 0u);
  quota.set_cooldown("b", 60'000);
  quota.set_cooldown("b", 10'000);  // a shorter cool-down does not cut the longer one
  EXPECT_EQ(quota.blocked_for_ms("b", "m"), 60'000u);
  EXPECT_EQ(quota.blocked_for_ms("other", "m"), 0u);

  quota.lock_model("b", "m");
  EXPECT_EQ(quota.blocked_for_ms("b", "m"), 600'000u);  // the later of the two ends
  EXPECT_EQ(quota.blocked_for_ms("b", "n"), 60'000u);

  clock->advance(60'000);
  EXPECT_EQ(quota.blocked_for_ms("b", "n"), 0u);
  // The lock ran for 600,000 ms and 60,000 have passed. The cool-down ended in the same step, so
  // the lock alone blocks now.
  EXPECT_EQ(quota.blocked_for_ms("b", "m"), 540'000u);
  quota.lock_model("b", "m");  // a new lock replaces the old one
  EXPECT_EQ(quota.blocked_for_ms("b", "m"), 600'000u);
  clock->advance(600'000);
  EXPECT_EQ(quota.blocked_for_ms("b", "m"), 0u);

  quota.set_cooldown("b", std::numeric_limits<std::uint64_t>::max());  // saturates
  // The end of the block stops at the largest value instead of wrapping into the past, so the wait
  // is that value minus the current time.
  EXPECT_EQ(quota.blocked_for_ms("b", "m"), std::numeric_limits<std::uint64_t>::max() - clock->now_ms());
}

TEST_F(QuotaTrackerTest, LatencyIsSmoothedPerBackend) {
  EXPECT_FALSE(quota.latency_ewma_ms("a"));
  quota.record_usage("a", 10, 100);
  EXPECT_DOUBLE_EQ(*quota.latency_ewma_ms("a"), 100);
  quota.record_usage("a", 10, 200);
  // The newest sample weighs one fifth: 0.8 * 100 + 0.2 * 200 = 120. The first sample was taken as
  // it is.
  EXPECT_DOUBLE_EQ(*quota.latency_ewma_ms("a"), 120);
  EXPECT_FALSE(quota.latency_ewma_ms("b"));
}

TEST_F(QuotaTrackerTest, Headroom) {
  EXPECT_DOUBLE_EQ(quota.headroom("a", std::nullopt), 1.0);
  EXPECT_DOUBLE_EQ(quota.headroom("a", QuotaLimits{10, 100, 1000}), 1.0);  // nothing used yet

  for (int i = 0; i < 5; ++i) quota.record_usage("a", 10, 50);
  EXPECT_DOUBLE_EQ(quota.headroom("a", QuotaLimits{10, std::nullopt, std::nullopt}), 0.5);
  EXPECT_DOUBLE_EQ(quota.headroom("a", QuotaLimits{10, 200, std::nullopt}), 0.5);
  // The tightest limit decides: requests leave 0.5, but 50 of 60 tokens leave about 0.17.
  EXPECT_DOUBLE_EQ(quota.headroom("a", QuotaLimits{10, 60, std::nullopt}), 1.0 - 50.0 / 60.0);
  EXPECT_DOUBLE_EQ(quota.headroom("a", QuotaLimits{0, 0, 0}), 1.0);  // 0 means no limit
  EXPECT_DOUBLE_EQ(quota.headroom("a", QuotaLimits{2, std::nullopt, std::nullopt}), 0.0);  // never below 0
  EXPECT_DOUBLE_EQ(quota.headroom("b", QuotaLimits{10, 10, 10}), 1.0);  // counted per backend

  // The per-minute counts start again the next minute; the day keeps counting.
  clock->advance(60'000);
  EXPECT_DOUBLE_EQ(quota.headroom("a", QuotaLimits{10, 60, std::nullopt}), 1.0);
  quota.record_usage("a", 1450, 50);
  EXPECT_DOUBLE_EQ(quota.headroom("a", QuotaLimits{std::nullopt, std::nullopt, 1000}), 0.0);  // 1500 of 1000
  EXPECT_DOUBLE_EQ(quota.headroom("a", QuotaLimits{std::nullopt, std::nullopt, 3000}), 0.5);

  // 24 hours after the first minute its tokens leave the day's window.
  clock->advance(1439 * 60'000);
  // The first minute's 50 tokens are gone, leaving 1450 of 2900.
  EXPECT_DOUBLE_EQ(quota.headroom("a", QuotaLimits{std::nullopt, std::nullopt, 2900}), 0.5);
  clock->advance(60'000);
  EXPECT_DOUBLE_EQ(quota.headroom("a", QuotaLimits{std::nullopt, std::nullopt, 2900}), 1.0);
}

TEST_F(QuotaTrackerTest, CountsSaturate) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  quota.record_usage("a", kMax, 1);
  quota.record_usage("a", kMax, 1);
  EXPECT_DOUBLE_EQ(quota.headroom("a", QuotaLimits{std::nullopt, kMax, std::nullopt}), 0.0);
}

}  // namespace
}  // namespace tessik::local_router
