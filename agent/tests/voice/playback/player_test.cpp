/*
 * Drives playback without sound hardware: first the bare PlaybackQueue, filled by hand one period
 * at a time, then a whole Player on a fake audio host, and AudioOutput on top of that. Samples go
 * in under a generation number and an utterance name, come out when a period is rendered, and
 * player events report what was heard or cancelled. Stopping moves on to a new generation, after
 * which work queued under the old one is refused. The tests also count threads by name, to show
 * that a dropped or failed player leaves none behind.
 */
#include "voice/playback/player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "test_support/event_log.h"
#include "test_support/fake_audio_host.h"
#include "test_support/thread_names.h"
#include "voice/playback/audio_output.h"
#include "voice/playback/output_device.h"

namespace tessik::voice {
namespace {

using platform::SampleFormat;

// Takes what is already waiting and never blocks. This is enough for the bare queue, where the
// test thread itself renders and stops, so the events are there when those calls return.
std::vector<PlayerEvent> drain_events(Receiver<PlayerEvent>& events) {
  std::vector<PlayerEvent> out;
  while (auto e = events.try_recv()) out.push_back(std::move(*e));
  return out;
}

// The buffer starts at 99, a value no test queues, so a sample that fill leaves untouched stands
// out instead of passing for silence.
std::vector<float> render_queue(PlaybackQueue& queue, std::size_t n) {
  std::vector<float> out(n, 99.0f);
  queue.fill(out);
  return out;
}

TEST(PlaybackQueue, RendersChunksInOrderAndReportsEachUtteranceOnce) {
  auto [queue, events] = PlaybackQueue::create(48000);
  const auto g = queue->current_generation();
  ASSERT_TRUE(queue->begin(g, "a"));
  ASSERT_TRUE(queue->enqueue(g, "a", {0.1f, 0.2f, 0.3f}, false));
  ASSERT_TRUE(queue->enqueue(g, "a", {0.4f, 0.5f}, true));  // its last samples fill the second period exactly
  ASSERT_TRUE(queue->enqueue(g, "b", {0.6f}, false));
  ASSERT_TRUE(queue->enqueue(g, "b", {}, true));  // the end marker after b's last sentence

  // Two of a's five samples are taken. Only a is reported as started: being queued is not enough,
  // an utterance starts when its first sample is rendered.
  EXPECT_EQ(render_queue(*queue, 2), (std::vector<float>{0.1f, 0.2f}));
  EXPECT_EQ(drain_events(events), (std::vector{PlayerEvent::started("a")}));
  EXPECT_EQ(render_queue(*queue, 3), (std::vector<float>{0.3f, 0.4f, 0.5f}));
  EXPECT_EQ(drain_events(events), (std::vector{PlayerEvent::finished("a")}));  // in that very period
  // One real sample is followed by silence. The empty closing chunk has nothing to play, yet it
  // lets b finish in the period that plays its last sample.
  EXPECT_EQ(render_queue(*queue, 3), (std::vector<float>{0.6f, 0.0f, 0.0f}));
  EXPECT_EQ(drain_events(events), (std::vector{PlayerEvent::started("b"), PlayerEvent::finished("b")}));
  EXPECT_FALSE(queue->is_active());
}

// At 48000 samples a second, five milliseconds are 240 samples. They come from the 900 samples of
// "first" still queued, and the rest is thrown away.
TEST(PlaybackQueue, StopFadesOutOverFiveMillisecondsAndCancels) {
  auto [queue, events] = PlaybackQueue::create(48000);
  const auto g = queue->current_generation();
  queue->begin(g, "first");
  // Begun but given no audio, "second" must still be cancelled, so that a listener waiting for its
  // end is not left hanging.
  queue->begin(g, "second");
  queue->enqueue(g, "first", std::vector<float>(1000, 0.5f), true);
  render_queue(*queue, 100);
  drain_events(events);

  const auto next = queue->stop();
  EXPECT_EQ(next, g + 1);
  EXPECT_EQ(drain_events(events), (std::vector{PlayerEvent::cancelled("first"), PlayerEvent::cancelled("second")}));
  EXPECT_TRUE(queue->is_active());                         // the fade is still to be heard
  EXPECT_FALSE(queue->enqueue(g, "first", {1.0f}, true));  // the old generation is refused
  EXPECT_FALSE(queue->begin(g, "third"));

  const auto out = render_queue(*queue, 300);
  // The first faded sample is already reduced, 0.5 * 239/240, and the 240th is exactly zero, so
  // the sound reaches silence without a jump.
  for (std::size_t i = 0; i < 240; ++i) ASSERT_FLOAT_EQ(out[i], 0.5f * (1.0f - float(i + 1) / 240.0f)) << i;
  EXPECT_EQ(out[239], 0.0f);
  for (std::size_t i = 240; i < 300; ++i) ASSERT_EQ(out[i], 0.0f);
  EXPECT_FALSE(queue->is_active());
  // Cancellation was reported by stop itself; playing out the fade must not report the utterances
  // a second time.
  EXPECT_TRUE(drain_events(events).empty());

  // The next reply plays right after a fade.
  ASSERT_TRUE(queue->enqueue(next, "third", {0.25f}, true));
  EXPECT_EQ(render_queue(*queue, 1), (std::vector<float>{0.25f}));
}

TEST(PlaybackQueue, TheLevelDecaysWithRenderedTime) {
  auto [queue, events] = PlaybackQueue::create(48000);
  EXPECT_EQ(queue->level(), 0.0f);
  // A new queue starts at generation 0, so the literal stands for current_generation() here.
  queue->enqueue(0, "u", std::vector<float>(480, 0.5f), true);
  render_queue(*queue, 480);
  EXPECT_FLOAT_EQ(queue->level(), 0.5f);
  render_queue(*queue, 7200);  // 0.15 s of silence
  // 7200 samples at 48000 a second are 0.15 s, in which the level falls by a factor of e, from 0.5
  // to about 0.184.
  EXPECT_NEAR(queue->level(), 0.5f * std::exp(-1.0f), 1e-6);
  // An empty period moves no time on, so the level stays put. Reading it does not lower it either.
  render_queue(*queue, 0);
  EXPECT_NEAR(queue->level(), 0.5f * std::exp(-1.0f), 1e-6);
}

// Gives each test a stereo float device at 48 kHz that accepts periods of 64 to 4096 frames. Tests
// change host before creating the player, since the format and period are settled at creation.
class PlayerWithFakeHost : public ::testing::Test {
 protected:
  void SetUp() override {
    host->output = platform::OutputDevice{"Speakers", "id:spk", {2, 48000, SampleFormat::F32}, {{64, 4096}}};
  }
  std::shared_ptr<test::FakeAudioHost> host = std::make_shared<test::FakeAudioHost>();
  test::EventLog<PlayerEvent> log;
};

TEST_F(PlayerWithFakeHost, PlaysMonoIntoEveryChannelAndCancelsOnDrop) {
  {
    auto player = Player::create(host, log.sink());
    ASSERT_TRUE(player) << player.error();
    EXPECT_EQ(player->device_name(), "Speakers");
    // Ten milliseconds at 48 kHz are 480 frames, which lies within the device's range.
    EXPECT_EQ(host->output_stream()->buffer_frames, 480u);
    EXPECT_EQ(test::threads_named("voice-output"), 1);
    EXPECT_EQ(test::threads_named("voice-events"), 1);

    auto& queue = player->queue();
    const auto g = queue.current_generation();
    queue.enqueue(g, "u1", {0.25f, -0.5f}, true);
    queue.enqueue(g, "u2", {0.75f}, false);
    // Two frames on two channels make four interleaved samples, each mono sample appearing twice.
    EXPECT_EQ(host->render_f32(2), (std::vector<float>{0.25f, 0.25f, -0.5f, -0.5f}));
    // u2 was queued without its last flag, so running dry gives silence but no finished event; it
    // is still open when the player goes.
    EXPECT_EQ(host->render_f32(2), (std::vector<float>{0.75f, 0.75f, 0.0f, 0.0f}));
  }
  // Dropping the player cancels u2 and ends both threads.
  EXPECT_EQ(log.wait_for(4), (std::vector{PlayerEvent::started("u1"), PlayerEvent::finished("u1"),
                                          PlayerEvent::started("u2"), PlayerEvent::cancelled("u2")}));
  EXPECT_EQ(test::threads_named("voice-output"), 0);
  EXPECT_EQ(test::threads_named("voice-events"), 0);
  EXPECT_TRUE(host->render(1).empty());  // the stream is closed
}

TEST_F(PlayerWithFakeHost, ConvertsToTheDevicesIntegerFormats) {
  const std::vector<float> samples = {1.0f, -1.0f, 0.5f, -0.00001f, 2.0f};
  for (auto format : {SampleFormat::I16, SampleFormat::U16}) {
    host->output->config = {1, 16000, format};
    auto player = Player::create(host, log.sink());
    ASSERT_TRUE(player) << player.error();
    player->queue().enqueue(0, "u", samples, true);
    const auto bytes = host->render(samples.size());
    std::vector<std::uint16_t> got(samples.size());
    std::memcpy(got.data(), bytes.data(), bytes.size());
    // The unsigned format is the signed one with its top bit flipped: silence 0 becomes 0x8000,
    // 32767 becomes 65535 and -32768 becomes 0. Out-of-range input is clamped, so 2.0 gives the
    // same value as 1.0.
    const std::uint16_t flip = format == SampleFormat::U16 ? 0x8000 : 0;
    const std::vector<std::uint16_t> expected = {std::uint16_t(32767 ^ flip), std::uint16_t(0x8000 ^ flip),
                                                 std::uint16_t(16384 ^ flip), std::uint16_t(0 ^ flip),
                                                 std::uint16_t(32767 ^ flip)};
    EXPECT_EQ(got, expected) << platform::format_name(format);
  }
}

TEST_F(PlayerWithFakeHost, FailuresLeaveNothingRunning) {
  using platform::AudioError;
  using platform::AudioErrorKind;
  struct Case {
    void (*setup)(test::FakeAudioHost&);
    std::string message;
  };
  const Case cases[] = {
      {[](test::FakeAudioHost& h) { h.output.reset(); }, "no audio output device is available"},
      {[](test::FakeAudioHost& h) {
         h.list_error = AudioError{AudioErrorKind::HostNotAvailable, {}};
       },
       "cannot read the output format: The requested audio host is not available. The subsystem or daemon may not be "
       "installed or running."},
      {[](test::FakeAudioHost& h) { h.output->config.format = SampleFormat::I32; },
       "unsupported output sample format i32"},
      {[](test::FakeAudioHost& h) {
         h.open_error = AudioError{AudioErrorKind::DeviceBusy, {}};
       },
       "cannot open the audio output: The requested device is temporarily busy. Another application or stream may be "
       "using it."},
  };
  for (const auto& c : cases) {
    host = std::make_shared<test::FakeAudioHost>();
    // The new host has no device until SetUp is called again by hand; the case then breaks one
    // thing on an otherwise working host.
    SetUp();
    c.setup(*host);
    auto player = Player::create(host, log.sink());
    ASSERT_FALSE(player);
    EXPECT_EQ(player.error(), c.message);
    // Checked after each failure, including the one that comes as late as opening the stream.
    EXPECT_EQ(test::threads_named("voice-output"), 0);
    EXPECT_EQ(test::threads_named("voice-events"), 0);
  }
}

TEST_F(PlayerWithFakeHost, AskesForTenMillisecondPeriodsOnlyWhereTheDeviceTakesThem) {
  // The smallest period allowed is now 512 frames, above the wanted 480, so no size is requested
  // and the choice stays with the device.
  host->output->buffer_frames = {{512, 4096}};
  auto player = Player::create(host, log.sink());
  ASSERT_TRUE(player);
  EXPECT_EQ(host->output_stream()->buffer_frames, std::nullopt);
}

TEST_F(PlayerWithFakeHost, AudioOutputResamplesToTheDeviceRate) {
  auto player = Player::create(host, log.sink());
  ASSERT_TRUE(player);
  AudioOutput output(std::move(*player));
  EXPECT_FALSE(output.cancels_echo());
  EXPECT_EQ(output.device_name(), "Speakers");
  const auto g = output.current_generation();
  // The star unwraps the call's result; the bool inside tells whether the generation was accepted.
  ASSERT_TRUE(*output.enqueue(g, "u", std::vector<float>(160, 0.5f), 16000, true));
  EXPECT_TRUE(output.is_active());
  EXPECT_EQ(host->render_f32(480).size(), 960u);  // 160 samples at 16 kHz are 480 at 48 kHz
  // Exactly 480 frames empty the queue, so resampling leaves no tail behind to keep the output
  // active.
  EXPECT_FALSE(output.is_active());
  // A generation ahead of the current one is refused just like an old one.
  EXPECT_FALSE(*output.enqueue(g + 1, "u", {}, 16000, true));
}

TEST_F(PlayerWithFakeHost, StoppingDropsWhatTheDeviceStillHolds) {
  auto player = Player::create(host, log.sink());
  ASSERT_TRUE(player);
  AudioOutput output(std::move(*player));
  const auto g = output.current_generation();
  // One second of audio, 48000 frames on the device, of which 480 are rendered, so plenty is left
  // when stop is called.
  ASSERT_TRUE(*output.enqueue(g, "u", std::vector<float>(16000, 0.5f), 16000, true));
  host->render_f32(480);
  EXPECT_EQ(host->output_stream()->dropped, 0);
  output.stop();
  EXPECT_EQ(host->output_stream()->dropped, 1);
}

// Neither "Speakers" nor "Mac" is enough alone: "External Speakers" and "Mac Pro" are both
// refused.
TEST(OutputDevice, BuiltInSpeakersByName) {
  const std::pair<const char*, bool> cases[] = {
      {"MacBook Pro Speakers", true},
      {"iMac Speakers", true},
      {"Studio Display Speakers", true},
      {"Built-in Output", true},
      {"Built-in Audio Analog Stereo", true},
      {"MacBook Pro Microphone", false},
      {"Mac Pro", false},
      {"External Speakers", false},
      {"USB Headset", false},
  };
  for (auto [name, expected] : cases) EXPECT_EQ(is_builtin_speakers(name), expected) << name;
  test::FakeAudioHost host;
  EXPECT_EQ(default_output_name(host), std::nullopt);
  host.output = platform::OutputDevice{"Speakers", "id", {}, {}};
  EXPECT_EQ(default_output_name(host), "Speakers");
}

}  // namespace
}  // namespace tessik::voice
