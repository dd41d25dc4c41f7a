/*
 * Drives the playback queue, and the player built around it, with a fake engine and a hand-moved
 * clock, so event order and output level can be checked without a sound device. The queue tests
 * call on_played themselves and read the resulting events straight from the receiver. The player
 * tests let the engine's reports travel through the player's own thread, so they wait on an event
 * log instead. Both rely on the generation rule: a stop moves the number on, and audio offered
 * under a number that is not current is refused.
 */
#include "voice/playback/scheduled_player.h"

#include <gtest/gtest.h>

#include <cmath>

#include "test_support/event_log.h"
#include "test_support/fake_playback_engine.h"
#include "test_support/thread_names.h"
#include "voice/playback/audio_output.h"

namespace tessik::voice {
namespace {

// Takes what is waiting without blocking, so each call returns just the events since the call
// before. Tests also call it and ignore the result to discard events they do not want to compare.
std::vector<PlayerEvent> scheduled_events(Receiver<PlayerEvent>& events) {
  std::vector<PlayerEvent> out;
  while (auto e = events.try_recv()) out.push_back(std::move(*e));
  return out;
}

class ScheduledQueueTest : public ::testing::Test {
 protected:
  // Declaration order matters here: create() uses the engine and the clock, and the two references
  // below point into the pair it returns.
  std::shared_ptr<test::FakePlaybackEngine> engine = std::make_shared<test::FakePlaybackEngine>();
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>(1000);
  std::pair<std::shared_ptr<ScheduledQueue>, Receiver<PlayerEvent>> made = ScheduledQueue::create(engine, clock);
  ScheduledQueue& queue = *made.first;
  Receiver<PlayerEvent>& events = made.second;
};

TEST_F(ScheduledQueueTest, AnEndMarkerAloneFinishesAtOnce) {
  ASSERT_TRUE(queue.enqueue(0, "u", {}, true));
  EXPECT_EQ(scheduled_events(events), (std::vector{PlayerEvent::finished("u")}));
  EXPECT_FALSE(queue.has_live());
  EXPECT_TRUE(engine->scheduled().empty());  // a marker never reaches the engine
}

TEST_F(ScheduledQueueTest, StartsWhenAtTheHeadAndFinishesWhenHeard) {
  ASSERT_TRUE(queue.enqueue(0, "a", {0.5f}, true));
  EXPECT_EQ(scheduled_events(events), (std::vector{PlayerEvent::started("a")}));  // nothing ahead of it
  ASSERT_TRUE(queue.enqueue(0, "b", {0.5f}, false));
  // The marker is accepted but adds no engine buffer, which is why two ids are expected below for
  // three enqueues.
  ASSERT_TRUE(queue.enqueue(0, "b", {}, true));
  EXPECT_TRUE(scheduled_events(events).empty());  // b waits behind a
  const auto ids = engine->scheduled();
  ASSERT_EQ(ids.size(), 2u);
  queue.on_played(ids[0].id);
  EXPECT_EQ(scheduled_events(events), (std::vector{PlayerEvent::finished("a"), PlayerEvent::started("b")}));
  queue.on_played(ids[0].id);  // stale: ignored
  queue.on_played(ids[1].id);  // b's marker then reaches the head
  EXPECT_EQ(scheduled_events(events), (std::vector{PlayerEvent::finished("b")}));
}

TEST_F(ScheduledQueueTest, APlayedReportCoversEverythingBeforeIt) {
  // Three buffers are scheduled, at indexes 0 to 2. Reporting index 2 alone must finish both
  // replies. No started event is expected for "b", because it goes from waiting to fully heard in
  // one report.
  queue.enqueue(0, "a", {0.1f}, true);
  queue.enqueue(0, "b", {0.1f}, false);
  queue.enqueue(0, "b", {0.1f}, true);
  scheduled_events(events);
  queue.on_played(engine->scheduled()[2].id);  // the first two were never reported
  EXPECT_EQ(scheduled_events(events), (std::vector{PlayerEvent::finished("a"), PlayerEvent::finished("b")}));
  EXPECT_FALSE(queue.has_live());
}

TEST_F(ScheduledQueueTest, StopCancelsInOrderAndAdvancesTheGeneration) {
  // The queue begins at generation 0, and stop() returns the new current number, here 1. The calls
  // that follow must use that number to be accepted.
  EXPECT_EQ(queue.stop(), 1u);  // nothing live: still flushed
  EXPECT_EQ(engine->flushes(), 1);
  EXPECT_TRUE(scheduled_events(events).empty());

  // begin() makes a reply live before it has any audio, so "first" is cancelled by the stop
  // although it never reached the engine.
  queue.begin(1, "first");
  queue.enqueue(1, "second", {0.2f}, false);
  scheduled_events(events);
  EXPECT_EQ(queue.stop(), 2u);
  EXPECT_EQ(engine->flushes(), 2);
  EXPECT_EQ(scheduled_events(events), (std::vector{PlayerEvent::cancelled("first"), PlayerEvent::cancelled("second")}));
  // The second stop moved the generation to 2, so work still carrying 1 is turned away with false
  // and adds nothing to the engine.
  EXPECT_FALSE(queue.enqueue(1, "second", {0.2f}, true));
  EXPECT_FALSE(queue.begin(1, "third"));
  // The fake keeps flushed buffers in its list, so the one entry is the 0.2 buffer from before the
  // stop, and its id can still be used for a late report.
  EXPECT_EQ(engine->scheduled().size(), 1u);
  queue.on_played(engine->scheduled()[0].id);  // a report for a flushed buffer
  EXPECT_TRUE(scheduled_events(events).empty());
}

TEST_F(ScheduledQueueTest, OutputLevelFollowsThePlayingBufferThenDecays) {
  EXPECT_EQ(queue.output_rms(), 0.0f);
  // A constant signal has an RMS equal to its amplitude, so 100 samples of 0.2 give a level of
  // exactly 0.2.
  queue.enqueue(0, "u", std::vector<float>(100, 0.2f), true);
  EXPECT_FLOAT_EQ(queue.output_rms(), 0.2f);
  queue.on_played(engine->scheduled()[0].id);
  // The clock has not moved since the buffer ended, so the fade is still at its starting value.
  // After 150 ms it has fallen by a factor of e.
  EXPECT_FLOAT_EQ(queue.output_rms(), 0.2f);
  clock->advance(150);
  EXPECT_NEAR(queue.output_rms(), 0.2f * std::exp(-1.0f), 1e-6);  // about 0.074
  // A stop fades from the buffer that was playing.
  queue.enqueue(0, "v", std::vector<float>(100, 0.5f), true);
  queue.stop();
  EXPECT_FLOAT_EQ(queue.output_rms(), 0.5f);
}

class ScheduledPlayerTest : public ::testing::Test {
 protected:
  Result<ScheduledPlayer> make() {
    return ScheduledPlayer::create(engine, engine->take_reports(), "Speakers", log.sink(), clock);
  }
  // The engine runs at 48 kHz, so audio at 16 kHz has to be resampled while audio at 48 kHz keeps
  // its length.
  std::shared_ptr<test::FakePlaybackEngine> engine = std::make_shared<test::FakePlaybackEngine>(48000);
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>();
  test::EventLog<PlayerEvent> log;
};

TEST_F(ScheduledPlayerTest, PreparesResamplesAndFollowsTheEnginesReports) {
  auto player = make();
  ASSERT_TRUE(player) << player.error();
  EXPECT_EQ(test::threads_named("voice-played"), 1);
  // 160 samples at 16 kHz last 10 ms, which is 480 samples at 48 kHz.
  ASSERT_TRUE(*player->enqueue(0, "u", std::vector<float>(160, 0.1f), 16000, false));
  EXPECT_EQ(engine->prepares(), 1);
  ASSERT_EQ(engine->scheduled().size(), 1u);
  EXPECT_EQ(engine->scheduled()[0].samples.size(), 480u);  // at the engine's 48 kHz
  ASSERT_TRUE(*player->enqueue(0, "u", {}, 16000, true));  // the end marker: no prepare
  EXPECT_EQ(engine->prepares(), 1);

  // A device error is passed on as an event between the others and does not end the reply: "u"
  // still finishes when its buffer is reported played.
  engine->failed("the device changed");
  engine->played(engine->scheduled()[0].id);
  EXPECT_EQ(log.wait_for(3), (std::vector{PlayerEvent::started("u"), PlayerEvent::error("the device changed"),
                                          PlayerEvent::finished("u")}));
}

TEST_F(ScheduledPlayerTest, StaleGenerationsAndPrepareFailuresQueueNothing) {
  auto player = make();
  ASSERT_TRUE(player);
  auto stale = player->enqueue(5, "u", std::vector<float>(10, 0.1f), 48000, true);
  // A stale generation is not an error. The call succeeds and carries false, so callers have to
  // look at both the result and its value.
  ASSERT_TRUE(stale);
  EXPECT_FALSE(*stale);
  EXPECT_EQ(engine->prepares(), 0);  // never asked for a stale reply

  engine->fail_prepare("the echo-cancelling audio engine did not start in time");
  EXPECT_EQ(player->enqueue(0, "u", std::vector<float>(10, 0.1f), 48000, true).error(),
            "the echo-cancelling audio engine did not start in time");
  EXPECT_TRUE(engine->scheduled().empty());
  EXPECT_FALSE(player->queue().has_live());
  // The sample rate is checked even when there are no samples to convert, so an end marker needs a
  // valid rate too.
  EXPECT_EQ(player->enqueue(0, "u", {}, 0, true).error(), "sample rates must be non-zero");
}

TEST_F(ScheduledPlayerTest, DroppingCancelsAndEndsBothThreadsWhileTheEngineLives) {
  {
    auto player = make();
    ASSERT_TRUE(player);
    // The output takes over the player, so the closing brace of this block destroys both, while
    // the fixture still holds the engine.
    AudioOutput output(std::move(*player));
    EXPECT_TRUE(output.cancels_echo());
    EXPECT_EQ(output.device_name(), "Speakers");
    ASSERT_TRUE(*output.enqueue(0, "u", std::vector<float>(48, 0.1f), 48000, true));
    EXPECT_TRUE(output.is_active());
    EXPECT_FLOAT_EQ(output.level(), 0.1f);
  }
  EXPECT_EQ(log.wait_for(2), (std::vector{PlayerEvent::started("u"), PlayerEvent::cancelled("u")}));
  EXPECT_EQ(engine->flushes(), 1);
  // The threads are counted without any waiting, so they must already have ended when the
  // destructor returns.
  EXPECT_EQ(test::threads_named("voice-played"), 0);
  EXPECT_EQ(test::threads_named("voice-events"), 0);
}

TEST_F(ScheduledPlayerTest, EndsWhenTheEngineClosesItsReports) {
  auto player = make();
  ASSERT_TRUE(player);
  // Nothing is asserted after this. The test passes if the player's destructor returns, and would
  // hang if it waited for a report that can no longer come.
  engine->close_reports();
  // "voice-played" ends on its own; dropping the player later is still clean.
}

}  // namespace
}  // namespace tessik::voice
