/*
 * Runs the echo-cancelling engine's worker against a fake audio graph and, in the last test,
 * drives the real graph over a fake audio host. The factory handed to the engine builds a
 * FakeGraph on demand, and these graphs share one GraphBook, so counts and settings outlive a
 * rebuild. A test posts work, waits with settle() or next_report(), and then reads the book under
 * its mutex. Time for the idle check comes from a clock the test advances, so five seconds pass
 * without waiting.
 */
#include "voice/echo_canceller/echo_cancelling_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "test_support/fake_audio_host.h"
#include "test_support/fake_mic_access.h"
#include "test_support/thread_names.h"
#include "voice/echo_canceller/echo_cancelling_graph.h"

namespace tessik::voice::echo_canceller {
namespace {

// Milliseconds the test sets; read by the worker thread.
class SteppedClock final : public support::Clock {
 public:
  std::uint64_t now_ms() const override { return now.load(); }
  std::atomic<std::uint64_t> now{1000};
};

// What the fake graphs were asked, and how the next ones behave.
struct GraphBook {
  // Guards the fields below: the worker changes them through the fake graph while the test reads
  // and sets them.
  std::mutex mutex;
  int built = 0;
  int starts = 0;
  int engine_stops = 0;
  int player_stops = 0;
  std::uint32_t rate = 16000;
  // While this is set, schedule() fails with this text and the id is not added to `scheduled`.
  std::optional<std::string> schedule_error;
  // Follows start() and stop_engine(); a test clears it by hand to act out a device that went
  // away.
  bool running = false;
  std::shared_ptr<MicrophoneTap> tap;
  std::vector<std::uint64_t> scheduled;
  // The way back into the worker, taken from the latest build. It is empty until the factory has
  // run once.
  std::optional<Sender<Command>> commands;
};

class FakeGraph final : public Hardware {
 public:
  explicit FakeGraph(std::shared_ptr<GraphBook> book) : book_(std::move(book)) {}
  Result<std::uint32_t> input_rate() override {
    std::lock_guard lock(book_->mutex);
    return book_->rate;
  }
  Status install_tap(std::shared_ptr<MicrophoneTap> tap) override {
    std::lock_guard lock(book_->mutex);
    // The tap lives in the shared book, not in the graph, so even a newly built graph refuses one
    // until remove_tap() has been called for the last.
    if (book_->tap) return Error{"the microphone is already open"};
    book_->tap = std::move(tap);
    return {};
  }
  void remove_tap() override {
    std::lock_guard lock(book_->mutex);
    book_->tap.reset();
  }
  Status start() override {
    std::lock_guard lock(book_->mutex);
    ++book_->starts;
    book_->running = true;
    return {};
  }
  // Drops the samples and the sender, so no buffer ever finishes by itself. The test decides when
  // one has been heard by calling played(id).
  Status schedule(std::uint64_t id, std::vector<float>, Sender<Command>) override {
    std::lock_guard lock(book_->mutex);
    if (book_->schedule_error) return Error{*book_->schedule_error};
    book_->scheduled.push_back(id);
    return {};
  }
  bool is_running() override {
    std::lock_guard lock(book_->mutex);
    return book_->running;
  }
  void stop_player() override {
    std::lock_guard lock(book_->mutex);
    ++book_->player_stops;
  }
  void stop_engine() override {
    std::lock_guard lock(book_->mutex);
    ++book_->engine_stops;
    book_->running = false;
  }

 private:
  std::shared_ptr<GraphBook> book_;
};

class EchoCancellingEngineTest : public ::testing::Test {
 protected:
  // The factory captures its own shared pointer to the book, so graphs built on the worker do not
  // depend on the fixture's member. The report sender is moved into the engine and no copy stays
  // here, which lets the last engine test see the channel end.
  void SetUp() override {
    auto [sender, receiver] = channel<EngineReport>();
    reports.emplace(std::move(receiver));
    auto factory = [book = book](Sender<Command> commands) -> Result<std::unique_ptr<Hardware>> {
      std::lock_guard lock(book->mutex);
      ++book->built;
      book->commands.emplace(std::move(commands));
      return std::unique_ptr<Hardware>(new FakeGraph(book));
    };
    EchoCancellingOptions options;
    options.clock = clock;
    options.reply_timeout = std::chrono::milliseconds(5000);
    auto started = EchoCancellingEngine::start(std::move(sender), factory, access, options);
    ASSERT_TRUE(started.ok());
    engine = *started;
  }

  // On a timeout it records a failure and returns a made-up Failed report, so the test's own
  // comparisons go on with a value instead of an empty optional.
  EngineReport next_report() {
    auto r = reports->recv_for(std::chrono::seconds(10));
    EXPECT_TRUE(r) << "no report came";
    return r ? *r : EngineReport::failed("<none>");
  }
  // Looks without waiting, and takes the report if there is one. Call settle() first, or a report
  // still on its way would be missed.
  bool no_report_waiting() { return !reports->try_recv(); }
  // Waits until the worker has handled everything posted before.
  void settle() {
    // The Start command queues behind earlier commands, so its answer shows they are done. It is a
    // real start too, and counts as activity for the idle check.
    auto [reply, answer] = channel<Status>();
    ASSERT_TRUE(engine->send(command::Start{std::move(reply)}).ok());
    ASSERT_TRUE(answer.recv_for(std::chrono::seconds(10)));
  }
  // Plays the graph's part when a buffer has been heard. It needs a graph to have been built, so
  // call settle() after the first schedule(). The id is not checked, which lets a test send a
  // stale one.
  void played(std::uint64_t id) {
    std::lock_guard lock(book->mutex);
    ASSERT_TRUE(book->commands) << "no graph was built";
    book->commands->send(command::Played{id});
  }
  int count(int GraphBook::*field) {
    std::lock_guard lock(book->mutex);
    return (*book).*field;
  }

  std::shared_ptr<GraphBook> book = std::make_shared<GraphBook>();
  std::shared_ptr<SteppedClock> clock = std::make_shared<SteppedClock>();
  std::shared_ptr<test::FakeMicAccess> access = std::make_shared<test::FakeMicAccess>();
  std::optional<Receiver<EngineReport>> reports;
  std::shared_ptr<EchoCancellingEngine> engine;
};

// The second prepare() finds the graph running, so both counts stay at 1.
TEST_F(EchoCancellingEngineTest, PrepareStartsOnceAndAsksNothingWhileRunning) {
  ASSERT_TRUE(engine->prepare().ok());
  EXPECT_TRUE(engine->running());
  ASSERT_TRUE(engine->prepare().ok());
  EXPECT_EQ(count(&GraphBook::starts), 1);
  EXPECT_EQ(count(&GraphBook::built), 1);
}

TEST_F(EchoCancellingEngineTest, APlayedReportForAFlushedBufferIsIgnored) {
  engine->schedule(1, {0.1f});
  engine->schedule(2, {0.1f});
  engine->flush();
  settle();  // the graph is built
  // A buffer's report can still arrive after the flush that dropped it. If the worker passed it
  // on, the report read below would carry id 1 instead of 3.
  played(1);
  engine->schedule(3, {0.1f});
  played(3);
  const auto r = next_report();
  EXPECT_EQ(r.kind, EngineReport::Kind::Played);
  EXPECT_EQ(r.id, 3u);
  settle();
  EXPECT_TRUE(no_report_waiting());
  EXPECT_GE(count(&GraphBook::player_stops), 1);
}

TEST_F(EchoCancellingEngineTest, AFailedBufferIsReportedPlayedOnlyAfterTheOneBeforeIt) {
  engine->schedule(1, {0.1f});
  settle();
  {
    std::lock_guard lock(book->mutex);
    book->schedule_error = "a reply sentence is too long to play";
  }
  // The error is reported at once, but id 2 must still come out as played, in its turn. Buffer 1
  // is unheard at this point, so 2 is held back; played(1) then releases both, first 1 and then 2.
  engine->schedule(2, {0.1f});
  auto failed = next_report();
  EXPECT_EQ(failed.kind, EngineReport::Kind::Failed);
  EXPECT_EQ(failed.text, "a reply sentence is too long to play");
  settle();
  EXPECT_TRUE(no_report_waiting());  // 2 waits behind 1
  played(1);
  EXPECT_EQ(next_report().id, 1u);
  EXPECT_EQ(next_report().id, 2u);
}

TEST_F(EchoCancellingEngineTest, ASecondMicrophoneIsRefusedAndTheFirstKeepsWorking) {
  auto [producer, consumer] = sample_ring(32000);
  auto first = engine->open_microphone(producer, [](std::string) {});
  ASSERT_TRUE(first.ok()) << first.error();
  auto [producer2, consumer2] = sample_ring(32000);
  auto second = engine->open_microphone(producer2, [](std::string) {});
  EXPECT_EQ(second.error(), "the microphone is already open");
  std::shared_ptr<MicrophoneTap> tap;
  {
    std::lock_guard lock(book->mutex);
    tap = book->tap;
  }
  ASSERT_TRUE(tap);
  const std::vector<float> block(160, 0.25f);
  // The book's rate is 16000, the rate the ring is filled at, so nothing is held back by a
  // resampling filter and exactly 160 samples arrive.
  tap_input(*tap, block.data(), block.size(), 1);
  std::vector<float> heard;
  EXPECT_EQ(consumer.drain_into(heard), 160u);
  first->reset();  // closing removes the tap
  settle();
  // Locked only after settle() has returned: the worker's graph calls need this same mutex, so
  // waiting with it held could block both sides.
  std::lock_guard lock(book->mutex);
  EXPECT_FALSE(book->tap);
}

TEST_F(EchoCancellingEngineTest, AnIdleGraphIsTornDownAfterFiveSecondsAndBuiltAgain) {
  ASSERT_TRUE(engine->prepare().ok());
  // prepare() ran at 1000, so the clock now reads 5999 and the graph has been idle for 4999 ms,
  // one short of the limit. The change notice alone must not stop a graph that still runs.
  clock->now += 4999;
  ASSERT_TRUE(engine->send(command::ConfigurationChanged{}).ok());
  settle();  // this itself is activity
  EXPECT_EQ(count(&GraphBook::engine_stops), 0);
  // settle() restarted the idle time at 5999. The clock now reads 10999, exactly 5000 ms later,
  // and that is already enough for the teardown. The schedule() after it finds no graph and causes
  // the second build.
  clock->now += 5000;
  ASSERT_TRUE(engine->send(command::ConfigurationChanged{}).ok());
  engine->schedule(7, {0.1f});
  settle();
  EXPECT_EQ(count(&GraphBook::engine_stops), 1);
  EXPECT_EQ(count(&GraphBook::built), 2);
}

TEST_F(EchoCancellingEngineTest, ADeviceChangeCutsTheReplyAndReopensTheMicrophoneAtTheNewRate) {
  auto [producer, consumer] = sample_ring(32000);
  std::vector<std::string> lost;
  auto mic = engine->open_microphone(producer, [&](std::string text) { lost.push_back(text); });
  ASSERT_TRUE(mic.ok());
  engine->schedule(1, {0.1f});
  engine->schedule(2, {0.1f});
  settle();
  {
    std::lock_guard lock(book->mutex);
    // Both values change under one lock, so the worker cannot see a stopped graph that still has
    // the old rate.
    book->running = false;  // the device went away
    book->rate = 48000;
  }
  ASSERT_TRUE(engine->send(command::ConfigurationChanged{}).ok());
  // The order matters: first the reason, then both unheard buffers as played in the order they
  // were scheduled, so that a listener waiting for ids 1 and 2 is not left hanging.
  auto failed = next_report();
  EXPECT_EQ(failed.kind, EngineReport::Kind::Failed);
  EXPECT_EQ(failed.text, "The audio device changed, so the reply was cut off.");
  EXPECT_EQ(next_report().id, 1u);
  EXPECT_EQ(next_report().id, 2u);
  settle();
  EXPECT_TRUE(no_report_waiting());
  EXPECT_EQ(count(&GraphBook::built), 2);
  std::shared_ptr<MicrophoneTap> tap;
  {
    std::lock_guard lock(book->mutex);
    tap = book->tap;
  }
  ASSERT_TRUE(tap);
  EXPECT_EQ(tap->input_rate, 48000u);
  // 10 ms of input at the new rate: 48000 / 100 = 480 frames.
  EXPECT_EQ(tap->buffer_frames(), 480u);
  const std::vector<float> block(480, 0.25f);
  tap_input(*tap, block.data(), block.size(), 1);
  std::vector<float> heard;
  consumer.drain_into(heard);
  EXPECT_NEAR(double(heard.size()), 160.0, 16.0);  // 10 ms at 16 kHz, less the filter's delay
  // The microphone came back by itself, so its owner must not be told that it was lost.
  EXPECT_TRUE(lost.empty());
}

class EchoCancellingEngineDeniedTest : public EchoCancellingEngineTest {
 protected:
  void SetUp() override {
    // Must come before the base SetUp, which passes `access` to the engine; a swap after that
    // would not reach it.
    access = std::make_shared<test::FakeMicAccess>(platform::MicAuthorization::Denied);
    EchoCancellingEngineTest::SetUp();
  }
};

TEST_F(EchoCancellingEngineDeniedTest, WithoutMicrophonePermissionNothingStarts) {
  EXPECT_EQ(engine->prepare().error(), kPermissionText);
  EXPECT_EQ(count(&GraphBook::starts), 0);
}

TEST_F(EchoCancellingEngineTest, DroppingItEndsTheWorker) {
  // SetUp has already started this engine, so its worker is in the count and dropping it must give
  // one less. The count is read right after reset() with no wait, so the destructor has to end the
  // thread before it returns.
  const int before = test::threads_named("voice-vpio");
  ASSERT_TRUE(engine->prepare().ok());
  engine.reset();
  EXPECT_EQ(test::threads_named("voice-vpio"), before - 1);
  EXPECT_EQ(count(&GraphBook::engine_stops), 1);
  EXPECT_FALSE(reports->recv_for(std::chrono::seconds(10)));  // the report channel ended
}

TEST(EchoCancellingGraph, PlaysBuffersReportsThemHeardAndCleansTheMicrophone) {
  auto host = std::make_shared<test::FakeAudioHost>();
  const platform::StreamConfig stereo{2, 44100, platform::SampleFormat::I16};
  auto [commands, inbox] = channel<Command>();
  auto made = echo_cancelling_graph_factory(host)(commands);
  ASSERT_TRUE(made.ok()) << made.error();
  Hardware& graph = **made;
  EXPECT_EQ(graph.input_rate().error(), "No microphone is available.");
  // With speakers but no microphone, start() still fails: the graph needs both ends.
  host->output = platform::OutputDevice{"Speakers", "id:spk", stereo, std::nullopt};
  EXPECT_EQ(graph.start().error(), "No microphone is available.");
  host->inputs.push_back({test::FakeAudioHost::input("Mic", stereo), true});
  EXPECT_EQ(*graph.input_rate(), kGraphRate);  // the sound server converts to it
  ASSERT_TRUE(graph.start().ok());
  EXPECT_TRUE(graph.is_running());

  // 600 samples span two renders of 480: the first takes 480, the second the last 120 and then 360
  // of silence. The played report may come only with the second.
  ASSERT_TRUE(graph.schedule(5, std::vector<float>(600, 0.5f), commands).ok());
  EXPECT_EQ(host->render_f32(480), std::vector<float>(480, 0.5f));
  EXPECT_FALSE(inbox.try_recv());  // 120 samples still to play
  const auto rest = host->render_f32(480);
  EXPECT_EQ(rest[119], 0.5f);
  EXPECT_EQ(rest[120], 0.0f);
  auto played = inbox.try_recv();
  ASSERT_TRUE(played);
  EXPECT_EQ(std::get<command::Played>(*played).id, 5u);

  // Nothing is rendered between these two calls, so all 4800 samples are still queued when the
  // player stops.
  ASSERT_TRUE(graph.schedule(6, std::vector<float>(4800, 0.5f), commands).ok());
  graph.stop_player();  // dropped unheard, also what the device holds: silence at once, and no report
  EXPECT_EQ(host->output_stream()->dropped, 1);
  EXPECT_EQ(host->render_f32(480), std::vector<float>(480, 0.0f));
  EXPECT_FALSE(inbox.try_recv());

  auto [producer, consumer] = sample_ring(4096);
  auto tap = std::make_shared<MicrophoneTap>(producer);
  // The tap learns its input rate before it is installed, so the first block delivered can already
  // be converted.
  ASSERT_TRUE(tap->configure(kGraphRate).ok());
  ASSERT_TRUE(graph.install_tap(tap).ok());
  EXPECT_EQ(graph.install_tap(tap).error(), "the microphone is already open");
  const std::vector<float> recorded(960, 0.1f);
  host->deliver(std::span<const float>(recorded));
  std::vector<float> heard;
  // 20 ms would be 320 samples at 16 kHz; the lower bound of 200 leaves room for what the filter
  // still holds.
  EXPECT_GT(consumer.drain_into(heard), 200u);  // 20 ms at 16 kHz, less the filter's delay

  graph.stop_engine();
  EXPECT_FALSE(graph.is_running());
}

}  // namespace
}  // namespace tessik::voice::echo_canceller
