/*
 * Drives the marker timing logic with made-up times; the core reads no clock and draws nothing
 * itself. A request is held for 250 ms, tick returns the effects that have become due, and
 * deadline tells when the next tick is needed. A shown marker stays until its hold runs out, a
 * newer one replaces it or clear removes it. The tests compare whole effect lists, so the order of
 * effects counts as well.
 */
#include "pointer/marker_core.h"

#include <gtest/gtest.h>

namespace tessik::pointer {
namespace {

constexpr std::uint64_t kStart = 1'000'000;
constexpr std::string_view kTooMany = "too many markers in the last minute; describe the place in words instead";

// Builds the expected effect; 8000 is the hold of a core whose set_hold was not called.
ShowMarker marker(std::string label, std::uint64_t id, double x, double y, std::uint64_t hold = 8000) {
  return ShowMarker{std::move(label), id, x, y, hold};
}

TEST(MarkerCoreTest, ABurstBecomesOneMarkerAtTheLastPoint) {
  Core core;
  ASSERT_TRUE(core.request(kStart, "first", 1, 2));
  ASSERT_TRUE(core.request(kStart + 100, "second", 3, 4));
  // The wait runs from the first request, not the second, so a steady stream of requests cannot
  // put the marker off.
  EXPECT_EQ(core.deadline(), kStart + 250);
  EXPECT_TRUE(core.tick(kStart + 249).empty());
  // Esc is registered before the marker appears. The id is 1 although two requests were made,
  // because ids go to markers shown.
  EXPECT_EQ(core.tick(kStart + 250), (std::vector<Effect>{EscapeRegister{}, marker("second", 1, 3, 4)}));
  EXPECT_EQ(core.deadline(), kStart + 250 + 8000);
}

// Each step is a request (label set) or a tick at an offset from the start;
// the effects are those of that step.
struct Step {
  std::uint64_t at;
  std::string label;  // empty: a tick
  std::vector<Effect> effects;
};

// In the last case "a" expires at 250 + 8000 = 8250 and "b" is due at 8100 + 250 = 8350. The tick
// at 9000 finds both past, so "a" ends by timeout and Esc is released before "b" registers it
// anew. In the second case "a" is still up at 1250, so Esc stays registered.
TEST(MarkerCoreTest, Timelines) {
  const struct {
    std::string name;
    std::vector<Step> steps;
  } cases[] = {
      {"expires after the hold",
       {{0, "a", {}},
        {250, "", {EscapeRegister{}, marker("a", 1, 0, 0)}},
        {8249, "", {}},
        {8250, "", {ClearMarker{1, ClearReason::Timeout}, EscapeRelease{}}}}},
      {"a newer marker replaces the shown one without Esc calls",
       {{0, "a", {}},
        {250, "", {EscapeRegister{}, marker("a", 1, 0, 0)}},
        {1000, "b", {}},
        {1250, "", {ClearMarker{1, ClearReason::Replaced}, marker("b", 2, 0, 0)}}}},
      {"expiry and due time together release and register Esc again",
       {{0, "a", {}},
        {250, "", {EscapeRegister{}, marker("a", 1, 0, 0)}},
        {8100, "b", {}},
        {9000, "", {ClearMarker{1, ClearReason::Timeout}, EscapeRelease{}, EscapeRegister{}, marker("b", 2, 0, 0)}}}},
  };
  for (const auto& c : cases) {
    Core core;
    for (const auto& step : c.steps) {
      if (step.label.empty()) {
        EXPECT_EQ(core.tick(kStart + step.at), step.effects) << c.name << " at " << step.at;
      } else {
        // A request returns no effects, so the empty list in such a step is not compared.
        EXPECT_TRUE(core.request(kStart + step.at, step.label, 0, 0)) << c.name;
      }
    }
  }
}

TEST(MarkerCoreTest, ClearDropsThePendingRequestAndTheShownMarker) {
  Core core;
  ASSERT_TRUE(core.request(kStart, "a", 0, 0));
  // Esc is registered only when a marker is shown, so dropping a pending request leaves nothing to
  // release.
  EXPECT_TRUE(core.clear(ClearReason::Dismissed).empty()) << "nothing was shown yet";
  EXPECT_TRUE(core.tick(kStart + 1000).empty());
  EXPECT_EQ(core.deadline(), std::nullopt);

  ASSERT_TRUE(core.request(kStart + 2000, "b", 0, 0));
  (void)core.tick(kStart + 2250);
  ASSERT_TRUE(core.request(kStart + 3000, "c", 0, 0));
  // The shown marker "b" has id 1, since "a" was dropped before it got one. The request for "c"
  // would have been due at 3250.
  EXPECT_EQ(core.clear(ClearReason::Escape),
            (std::vector<Effect>{ClearMarker{1, ClearReason::Escape}, EscapeRelease{}}));
  EXPECT_TRUE(core.tick(kStart + 20000).empty()) << "the pending request went with it";
}

TEST(MarkerCoreTest, TwentyRequestsInAnyMinute) {
  Core core;
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(core.request(kStart + i * 10, "m", 0, 0)) << i;
  // The requests were made at 0 to 190 ms, so all twenty still count. This refused one takes no
  // place, or the request at 60'000 would fail too.
  const auto refused = core.request(kStart + 59'999, "m", 0, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kTooMany);
  // The oldest was made at kStart: a minute later it no longer counts.
  EXPECT_TRUE(core.request(kStart + 60'000, "m", 0, 0));
  // The oldest counted request is now the one at 10 ms, which stops counting at 60'010.
  EXPECT_FALSE(core.request(kStart + 60'005, "m", 0, 0));
  EXPECT_TRUE(core.request(kStart + 60'010, "m", 0, 0));
}

TEST(MarkerCoreTest, ARefusedRequestChangesNothing) {
  Core core;
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(core.request(kStart, i == 0 ? "kept" : "later", i, 0));
  EXPECT_FALSE(core.request(kStart + 1, "refused", 99, 99));
  // The last accepted request had x = 19. Label, point and due time are all as they were before
  // the refusal.
  EXPECT_EQ(core.tick(kStart + 250), (std::vector<Effect>{EscapeRegister{}, marker("later", 1, 19, 0)}));
}

TEST(MarkerCoreTest, HoldIsKeptWithinItsLimits) {
  // Settings are limited to 8000 through 30000, both ends included; 12345 lies between and is
  // kept.
  const struct {
    std::uint64_t setting, hold;
  } cases[] = {{0, 8000}, {5000, 8000}, {8000, 8000}, {30000, 30000}, {60000, 30000}, {12345, 12345}};
  for (const auto& c : cases) {
    Core core;
    core.set_hold(c.setting);
    ASSERT_TRUE(core.request(kStart, "m", 0, 0));
    EXPECT_EQ(core.tick(kStart + 250), (std::vector<Effect>{EscapeRegister{}, marker("m", 1, 0, 0, c.hold)}))
        << c.setting;
    EXPECT_EQ(core.deadline(), kStart + 250 + c.hold);
  }
}

TEST(MarkerCoreTest, TimesNearTheEndOfTheClockSaturate) {
  Core core;
  // Adding the 250 ms wait would wrap around to 149, a time long past, so the deadline stops at
  // the largest value.
  const std::uint64_t late = std::numeric_limits<std::uint64_t>::max() - 100;
  ASSERT_TRUE(core.request(late, "m", 0, 0));
  EXPECT_EQ(core.deadline(), std::numeric_limits<std::uint64_t>::max());
  // A request stamped before the previous one counts as made just now.
  Core back;
  // Plain unsigned subtraction would make these requests look immensely old and drop them from the
  // count. Taken as new, 1 + 19 fill the limit and the next is refused.
  ASSERT_TRUE(back.request(kStart + 1000, "m", 0, 0));
  for (int i = 0; i < 19; ++i) ASSERT_TRUE(back.request(kStart, "m", 0, 0));
  EXPECT_FALSE(back.request(kStart, "m", 0, 0));
}

}  // namespace
}  // namespace tessik::pointer
