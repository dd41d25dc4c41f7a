// The level meter runs on a thread of its own that calls into the dictation;
// whatever ends a recording, the owner's end included, stops that thread and
// waits for it, so no pass ever runs on a dictation that is gone. Run under
// the sanitizers too: a pass after the owner's end reads freed memory.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

#include "dictation_harness.h"

namespace tessik::desktop::dictation {
namespace dictation_meter_test {

using test::Harness;

// The meters run for real. Of the first one: `alive` expires once its thread
// has let go of its pass, and `first_pass` is ready after its first pass.
struct RealMeters {
  std::weak_ptr<int> alive;
  std::future<void> first_pass;

  explicit RealMeters(Harness& h) {
    auto held = std::make_shared<int>(0);
    alive = held;
    auto passed = std::make_shared<std::promise<void>>();
    first_pass = passed->get_future();
    h.meter_threads = [held, passed](std::function<bool()> pass) mutable {
      if (!held) return MeterThread::start(std::move(pass), std::chrono::milliseconds(80));
      auto once = std::make_shared<std::once_flag>();
      return MeterThread::start(
          [pass = std::move(pass), held = std::move(held), passed = std::move(passed), once] {
            const bool more = pass();
            std::call_once(*once, [&] { passed->set_value(); });
            return more;
          },
          std::chrono::milliseconds(80));
    };
  }
};

TEST(DictationMeter, EveryEndOfARecordingWaitsForItsMeter) {
  enum class End { Release, Cancel, OwnerGone };
  for (const End end : {End::Release, End::Cancel, End::OwnerGone}) {
    Harness h;
    RealMeters meters(h);
    ASSERT_TRUE(h.dictation->begin(Mode::Dictate).ok());
    h.mic->deliver(16000, 0.25f);
    meters.first_pass.wait();
    switch (end) {
      case End::Release:
        h.monotonic->advance(1000);
        h.dictation->end();
        break;
      case End::Cancel:
        h.dictation->cancel();
        break;
      case End::OwnerGone:
        h.dictation.reset();
        break;
    }
    EXPECT_TRUE(meters.alive.expired()) << "the meter still runs after the recording ended (" << int(end) << ")";
    EXPECT_FALSE(h.mic->running());
    EXPECT_FALSE(h.payloads(kLevelEvent).empty());
  }
}

TEST(DictationMeter, ARecordingReplacedByAnOverlappingBeginStopsItsMeter) {
  Harness h;
  RealMeters first(h);
  // The inner begin stores first; the outer one then replaces it.
  h.apps->while_noting = [&] { ASSERT_TRUE(h.dictation->begin(Mode::Dictate).ok()); };
  ASSERT_TRUE(h.dictation->begin(Mode::Command).ok());
  first.first_pass.wait();
  EXPECT_TRUE(first.alive.expired());
  EXPECT_TRUE(h.dictation->recording());
  h.dictation.reset();
}

}  // namespace dictation_meter_test
}  // namespace tessik::desktop::dictation
