/*
 * Tests the service that runs the marker logic as an actor, with a clock moved by hand and a sink
 * that records what it is told to do. An answer to show means only that the request was accepted;
 * the effects follow once time has moved on. The usual order is therefore show, advance, wait for
 * a number of effects, then compare. That number is the total since the start, not since the last
 * wait.
 */
#include "pointer/pointer_service.h"

#include <gtest/gtest.h>

#include "test_support/manual_timeline.h"
#include "test_support/recording_pointer_sink.h"
#include "test_support/run_async.h"

namespace tessik::pointer {
namespace {

using test::RecordingPointerSink;

class PointerServiceTest : public ::testing::Test {
 protected:
  // The same timeline is passed for both time arguments, so they cannot drift apart.
  PointerService start() { return PointerService::start_with_hold(async.executor(), sink, timeline, hold, timeline); }
  Status show(const PointerService& service, std::string label, double x, double y) {
    return test::run_async(async, service.show(std::move(label), x, y));
  }
  // Moves time on once the actor is parked on its timer.
  void advance(std::uint64_t ms) {
    // If time moved before the actor slept, its timer would be set from the later time and the
    // step would be lost.
    ASSERT_TRUE(timeline->wait_for_sleeper());
    timeline->advance(ms);
  }

  // Declared first and so destroyed last, after the test's handles to the sink, the timeline and
  // the setting.
  support::Runtime async{2};
  std::shared_ptr<RecordingPointerSink> sink = std::make_shared<RecordingPointerSink>();
  std::shared_ptr<test::ManualTimeline> timeline = std::make_shared<test::ManualTimeline>();
  std::shared_ptr<HoldSetting> hold = std::make_shared<HoldSetting>(8000);
};

TEST_F(PointerServiceTest, ABurstShowsOneMarkerThatTimesOut) {
  const auto service = start();
  ASSERT_TRUE(show(service, "first", 10, 20));
  // 100 + 150 makes 250 ms from the first request, which is when the marker is due; the second
  // request does not restart the wait.
  advance(100);
  ASSERT_TRUE(show(service, "second", 30, 40));
  advance(150);
  ASSERT_TRUE(sink->wait_for_effects(2));
  EXPECT_EQ(sink->effects(), (std::vector<Effect>{EscapeRegister{}, ShowMarker{"second", 1, 30, 40, 8000}}));
  // Each point is checked when requested, even the first, which is never drawn.
  EXPECT_EQ(sink->checks(), (std::vector<test::CheckCall>{{10, 20}, {30, 40}}));

  advance(8000);
  ASSERT_TRUE(sink->wait_for_effects(4));
  EXPECT_EQ(sink->effects()[2], Effect(ClearMarker{1, ClearReason::Timeout}));
  EXPECT_EQ(sink->effects()[3], Effect(EscapeRelease{}));
}

TEST_F(PointerServiceTest, TheHoldSettingIsReadWhenTheMarkerIsShown) {
  const auto service = start();
  // Stored after the service started, yet it is used: 60000 is cut to the upper limit of 30000.
  hold->store(60000);
  ASSERT_TRUE(show(service, "m", 1, 1));
  advance(250);
  ASSERT_TRUE(sink->wait_for_effects(2));
  EXPECT_EQ(sink->effects()[1], Effect(ShowMarker{"m", 1, 1, 1, 30000}));
}

TEST_F(PointerServiceTest, AFailedCheckIsAnsweredAndNotCounted) {
  const auto service = start();
  sink->refuse_next_check("that place is not on a connected display");
  EXPECT_EQ(show(service, "m", -5, 0).error(), "that place is not on a connected display");
  // All twenty places are still free after the failed check, and only the next request meets the
  // limit.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(show(service, "m", i, 0)) << i;
  EXPECT_EQ(show(service, "m", 0, 0).error(),
            "too many markers in the last minute; describe the place in words instead");
}

TEST_F(PointerServiceTest, AClearBeforeTheMarkerIsDueCallsNothing) {
  const auto service = start();
  // The timeline never moves in this test, so no marker comes due. An effect could come only from
  // the clears, and a pending request needs none.
  ASSERT_TRUE(show(service, "m", 1, 1));
  service.clear(ClearReason::Dismissed);
  // Commands are served in order: once this one is answered the clear is done.
  ASSERT_TRUE(show(service, "later", 2, 2));
  service.clear(ClearReason::Dismissed);
  ASSERT_TRUE(show(service, "last", 3, 3));
  EXPECT_TRUE(sink->effects().empty());
}

TEST_F(PointerServiceTest, ClearingAShownMarkerReleasesEsc) {
  const auto service = start();
  ASSERT_TRUE(show(service, "m", 1, 1));
  advance(250);
  ASSERT_TRUE(sink->wait_for_effects(2));
  service.clear(ClearReason::Escape);
  // Two effects from showing the marker and two from clearing it.
  ASSERT_TRUE(sink->wait_for_effects(4));
  EXPECT_EQ(sink->effects()[2], Effect(ClearMarker{1, ClearReason::Escape}));
  EXPECT_EQ(sink->effects()[3], Effect(EscapeRelease{}));
}

TEST_F(PointerServiceTest, AMarkerThatCannotBeDrawnReleasesEscAndTheNextRegistersAgain) {
  const auto service = start();
  // The failed show is still recorded, but no ClearMarker follows because nothing was drawn. Its
  // id is not used again: the next marker gets 2.
  sink->fail_show(1);
  ASSERT_TRUE(show(service, "m", 1, 1));
  advance(250);
  ASSERT_TRUE(sink->wait_for_effects(3));
  ASSERT_TRUE(show(service, "n", 2, 2));
  advance(250);
  ASSERT_TRUE(sink->wait_for_effects(5));
  EXPECT_EQ(sink->effects(), (std::vector<Effect>{EscapeRegister{}, ShowMarker{"m", 1, 1, 1, 8000}, EscapeRelease{},
                                                  EscapeRegister{}, ShowMarker{"n", 2, 2, 2, 8000}}));
}

TEST_F(PointerServiceTest, TheLastHandleGoneClearsTheMarker) {
  {
    // This is the only handle, so the end of the block shuts the service down. The marker is
    // cleared without a call to clear and without time moving.
    const auto service = start();
    ASSERT_TRUE(show(service, "m", 1, 1));
    advance(250);
    ASSERT_TRUE(sink->wait_for_effects(2));
  }
  ASSERT_TRUE(sink->wait_for_effects(4));
  EXPECT_EQ(sink->effects()[2], Effect(ClearMarker{1, ClearReason::KillSwitch}));
  EXPECT_EQ(sink->effects()[3], Effect(EscapeRelease{}));
}

}  // namespace
}  // namespace tessik::pointer
