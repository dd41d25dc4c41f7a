#include "desktop/platform/motion_pacer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessik::desktop::platform {
namespace {

constexpr MotionPacer::Timing kTiming{.interval_ms = 250, .still_ms = 80};

// Drives a pacer (interval 250 ms, still after 80 ms) the way the shell
// does: moves at the given times, the held move handed on when due or
// before another event. Returns the times at which moves reached the view.
struct Step {
  std::int64_t at;
  char what;  // 'm' a move, 'd' a move with a button held, 'o' another event
};

std::vector<std::int64_t> reached(const std::vector<Step>& steps, std::int64_t until) {
  MotionPacer pacer(kTiming);
  std::vector<std::int64_t> out;
  const auto run_due = [&](std::int64_t now) {
    while (const auto due = pacer.due()) {
      if (*due > now) return;
      pacer.handed_on(*due);
      out.push_back(*due);
    }
  };
  for (const auto& step : steps) {
    run_due(step.at);
    if (step.what == 'o') {
      if (pacer.holding()) {
        pacer.handed_on(step.at);
        out.push_back(step.at);
      }
      continue;
    }
    if (pacer.on_move(step.at, step.what == 'd')) out.push_back(step.at);
  }
  run_due(until);
  return out;
}

// Moves every `every` ms from `from` until before `to`.
std::vector<Step> moving(std::int64_t from, std::int64_t to, std::int64_t every, char what = 'm') {
  std::vector<Step> steps;
  for (std::int64_t t = from; t < to; t += every) steps.push_back({t, what});
  return steps;
}

TEST(MotionPacerTest, HandsOnWhereThePointerArrivesNotEveryPointItPasses) {
  const struct {
    std::string name;
    std::vector<Step> steps;
    std::vector<std::int64_t> expected;
  } cases[] = {
      {"a single move goes through at once", {{1000, 'm'}}, {1000}},
      {"moves far apart all go through at once", {{0, 'm'}, {300, 'm'}, {900, 'm'}}, {0, 300, 900}},
      // 20 moves a second for 1 s: once per 250 ms, the latest place.
      {"a pointer that keeps moving", moving(0, 1000, 50), {0, 250, 500, 750, 1000}},
      // 60 moves a second: the same beat.
      {"a fast pointer", moving(0, 500, 16), {0, 250, 500}},
      // Where it stops goes through 80 ms after the last move.
      {"a pointer that stops between beats", moving(0, 150, 50), {0, 180}},
      // Every move of a drag goes through.
      {"a held button", moving(0, 200, 50, 'd'), {0, 50, 100, 150}},
      // A press, a scroll or leaving first hands on the held move.
      {"another event", {{0, 'm'}, {40, 'm'}, {60, 'o'}, {70, 'm'}}, {0, 60, 150}},
      {"another event with nothing held", {{0, 'm'}, {60, 'o'}}, {0}},
  };
  for (const auto& c : cases) EXPECT_EQ(reached(c.steps, 10'000), c.expected) << c.name;
}

TEST(MotionPacerTest, AHeldMoveIsDueAtTheEarlierOfTheBeatAndTheStop) {
  MotionPacer pacer(kTiming);
  EXPECT_FALSE(pacer.due());
  ASSERT_TRUE(pacer.on_move(0, false));
  EXPECT_FALSE(pacer.due());
  ASSERT_FALSE(pacer.on_move(100, false));
  EXPECT_EQ(pacer.due(), 180);
  // A later move replaces the held one and moves its stop on.
  ASSERT_FALSE(pacer.on_move(200, false));
  EXPECT_EQ(pacer.due(), 250);
  pacer.handed_on(250);
  EXPECT_FALSE(pacer.due());
  EXPECT_FALSE(pacer.holding());
}

}  // namespace
}  // namespace tessik::desktop::platform
