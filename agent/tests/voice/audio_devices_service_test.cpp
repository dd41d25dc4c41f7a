// Capture and playback through a private PulseAudio: speech played into the
// null sink "mic" arrives through Capture at 16 kHz; what the Player renders
// is recorded from the monitor of the null sink "spk".
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>

#include "platform/linux/pulse_audio_host.h"
#include "test_support/event_log.h"
#include "test_support/private_pulse_audio.h"
#include "test_support/thread_names.h"
#include "voice/audio/wav.h"
#include "voice/microphone/capture.h"
#include "voice/playback/player.h"

namespace tessik::voice {
namespace {

bool devices_tools_available() {
  return test::PrivatePulseAudio::available() &&
         std::system(
             "command -v espeak-ng >/dev/null 2>&1 && command -v paplay >/dev/null 2>&1 && "
             "command -v parec >/dev/null 2>&1") == 0;
}

// Samples handed to a capture's callbacks, with a latch on their number.
struct Collected {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<float> samples;
  std::vector<std::string> errors;

  SamplesCallback on_samples() {
    return [this](std::span<const float> s) {
      std::lock_guard lock(mutex);
      samples.insert(samples.end(), s.begin(), s.end());
      changed.notify_all();
    };
  }
  MicErrorCallback on_error() {
    return [this](MicError e) {
      std::lock_guard lock(mutex);
      errors.push_back(e.text());
      changed.notify_all();
    };
  }
  // Waits until `count` samples or an error came (or a guard against a hang passed).
  void wait_for_samples(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return samples.size() >= count || !errors.empty(); });
  }
  // Waits until `heard(samples)` holds (or a guard against a hang passed).
  template <class Pred>
  void wait_until(Pred heard) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return heard(samples); });
  }
  void wait_for_error() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return !errors.empty(); });
  }
};

// The best normalised correlation of the middle of `reference` within
// `signal`, near where their onsets say it is (the server may lose a few
// milliseconds at the start of a stream).
double devices_best_match(const std::vector<float>& signal, const std::vector<float>& reference) {
  const auto onset = [](const std::vector<float>& x) {
    for (std::size_t i = 0; i < x.size(); ++i)
      if (std::abs(x[i]) > 0.05f) return long(i);
    return long(x.size());
  };
  const long expected_lag = onset(signal) - onset(reference);
  const long from = 8000, to = long(reference.size()) - 8000;
  if (to <= from) return 0.0;
  double best = 0.0;
  for (long lag = expected_lag - 1600; lag <= expected_lag + 1600; ++lag) {
    if (from + lag < 0 || to + lag > long(signal.size())) continue;
    double dot = 0.0, energy = 0.0, ref_energy = 0.0;
    for (long i = from; i < to; ++i) {
      const double s = signal[std::size_t(i + lag)], r = reference[std::size_t(i)];
      dot += s * r;
      energy += s * s;
      ref_energy += r * r;
    }
    if (energy > 0) best = std::max(best, dot / std::sqrt(energy * ref_energy));
  }
  return best;
}

class CaptureOnPulse : public ::testing::TestWithParam<std::string> {};

TEST_P(CaptureOnPulse, SpeechPlayedIntoTheMicArrivesAtSixteenKilohertz) {
  if (!devices_tools_available()) GTEST_SKIP() << "pulseaudio, espeak-ng or its client tools are not installed";
  test::PrivatePulseAudio server({"module-null-sink sink_name=mic " + GetParam(),
                                  "module-remap-source source_name=mic_in master=mic.monitor "
                                  "source_properties=device.description=Test-Microphone"});
  ASSERT_FALSE(server.failed()) << server.log();
  ASSERT_EQ(server.pactl("set-default-source mic_in"), 0);
  const auto speech = server.folder() / "speech.wav";
  ASSERT_EQ(
      std::system(("espeak-ng -w '" + speech.string() + "' 'The quick brown fox jumps over the lazy dog.'").c_str()),
      0);
  const auto reference = read_mono_16k(speech);
  ASSERT_TRUE(reference) << reference.error();

  Collected got;
  auto host = std::make_shared<platform::PulseAudioHost>(server.server());
  auto capture = Capture::start(host, std::nullopt, got.on_samples(), got.on_error());
  ASSERT_TRUE(capture) << capture.failure().text();
  ASSERT_EQ(server.run("paplay --device=mic '" + speech.string() + "'"), 0);
  got.wait_for_samples(reference->size() + 8000);  // the speech and half a second more
  capture->shutdown();
  EXPECT_EQ(test::threads_named("voice-input"), 0);

  std::lock_guard lock(got.mutex);
  EXPECT_TRUE(got.errors.empty()) << got.errors.front();
  const double match = devices_best_match(got.samples, *reference);
  EXPECT_GT(match, 0.9) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(DeviceFormats, CaptureOnPulse,
                         ::testing::Values("rate=48000 channels=2 format=s16le",
                                           "rate=44100 channels=1 format=float32le",
                                           "rate=16000 channels=1 format=s32le"));

TEST(CaptureOnPulseDevice, AMicrophoneThatGoesAwayIsReportedAndItsStreamFreed) {
  if (!devices_tools_available()) GTEST_SKIP() << "pulseaudio or its client tools are not installed";
  test::PrivatePulseAudio server(
      {"module-null-sink sink_name=mic", "module-remap-source source_name=mic_in master=mic.monitor"});
  ASSERT_FALSE(server.failed()) << server.log();
  ASSERT_EQ(server.pactl("set-default-source mic_in"), 0);
  Collected got;
  auto capture = Capture::start(std::make_shared<platform::PulseAudioHost>(server.server()), std::nullopt,
                                got.on_samples(), got.on_error());
  ASSERT_TRUE(capture) << capture.failure().text();
  got.wait_for_samples(1600);
  ASSERT_EQ(server.pactl("unload-module module-remap-source"), 0);
  got.wait_for_error();
  {
    std::lock_guard lock(got.mutex);
    EXPECT_EQ(got.errors, std::vector<std::string>{"No microphone is available."});
  }
  EXPECT_EQ(server.pactl_output("list short source-outputs"), "");  // freed before shutdown
  capture->shutdown();
  EXPECT_EQ(test::threads_named("voice-input"), 0);
}

// Runs of loud audio: (first sample, length) where the 10 ms RMS is above `level`.
std::vector<std::pair<std::size_t, std::size_t>> devices_loud_runs(const std::vector<float>& x, float level) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  bool in_run = false;
  for (std::size_t at = 0; at + 160 <= x.size(); at += 160) {
    double sum = 0;
    for (std::size_t i = at; i < at + 160; ++i) sum += double(x[i]) * x[i];
    const bool loud = std::sqrt(sum / 160) > level;
    if (loud && !in_run) runs.push_back({at, 0});
    if (loud) runs.back().second += 160;
    in_run = loud;
  }
  return runs;
}

TEST(PlayerOnPulse, RendersATonePlaysItOutAndCancelsTheNextOnce) {
  if (!devices_tools_available()) GTEST_SKIP() << "pulseaudio or its client tools are not installed";
  // What "spk" plays is recorded, through a source made from its monitor,
  // by a capture of our own.
  test::PrivatePulseAudio server({"module-null-sink sink_name=spk rate=48000 channels=2",
                                  "module-remap-source source_name=spk_rec master=spk.monitor "
                                  "source_properties=device.description=Recorder"});
  ASSERT_FALSE(server.failed()) << server.log();
  ASSERT_EQ(server.pactl("set-default-sink spk"), 0);
  auto host = std::make_shared<platform::PulseAudioHost>(server.server());
  Collected recorded;
  auto recording = Capture::start(host, "Recorder", recorded.on_samples(), recorded.on_error());
  ASSERT_TRUE(recording) << recording.failure().text();

  test::EventLog<PlayerEvent> log;
  std::vector<PlayerEvent> events;
  {
    auto player = Player::create(host, log.sink());
    ASSERT_TRUE(player) << player.error();
    PlaybackQueue& queue = player->queue();
    ASSERT_EQ(queue.sample_rate(), 48000u);
    const auto tone = [](double seconds, double amplitude) {
      std::vector<float> x(std::size_t(48000 * seconds));
      for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = float(amplitude * std::sin(2 * std::numbers::pi * 440 * double(i) / 48000));
      return x;
    };
    auto g = queue.current_generation();
    ASSERT_TRUE(queue.enqueue(g, "tone", tone(0.4, 0.5), true));
    log.wait_for(2);  // Started, Finished
    // The next reply follows at once and at half the level, so the two can be told apart.
    ASSERT_TRUE(queue.enqueue(g, "long", tone(3.0, 0.25), true));
    log.wait_for(3);  // Started
    // Stop it once it is heard.
    recorded.wait_until([](const std::vector<float>& x) {
      for (std::size_t at = x.size() >= 800 ? x.size() - 800 : 0; at + 160 <= x.size(); at += 160) {
        double sum = 0;
        for (std::size_t i = at; i < at + 160; ++i) sum += double(x[i]) * x[i];
        const double rms = std::sqrt(sum / 160);
        if (rms > 0.12 && rms < 0.22) return true;
      }
      return false;
    });
    queue.stop();
    log.wait_for(4);
  }
  events = log.events();  // the player is gone: nothing more can come
  EXPECT_EQ(events, (std::vector{PlayerEvent::started("tone"), PlayerEvent::finished("tone"),
                                 PlayerEvent::started("long"), PlayerEvent::cancelled("long")}));
  EXPECT_EQ(test::threads_named("voice-output"), 0);
  EXPECT_EQ(test::threads_named("voice-events"), 0);
  // Half a second more, for what was still on its way.
  std::size_t so_far;
  {
    std::lock_guard lock(recorded.mutex);
    so_far = recorded.samples.size();
  }
  recorded.wait_for_samples(so_far + 8000);
  recording->shutdown();
  const auto heard = recorded.samples;
  EXPECT_TRUE(recorded.errors.empty());
  // Seconds of audio louder than `level` (a busy machine may leave gaps).
  const auto loud_seconds = [&](float level) {
    std::size_t total = 0;
    for (auto [first, length] : devices_loud_runs(heard, level)) total += length;
    return double(total) / 16000;
  };
  const double first = loud_seconds(0.25f);          // the first tone only (RMS 0.35)
  const double second = loud_seconds(0.1f) - first;  // the second (RMS 0.18)
  EXPECT_NEAR(first, 0.4, 0.03);                     // the whole tone
  EXPECT_GT(second, 0.0);
  EXPECT_LT(second, 1.0);  // cut off well before its 3 s
  // The tone is the one rendered: 440 Hz at the level it was given.
  auto runs = devices_loud_runs(heard, 0.25f);
  ASSERT_FALSE(runs.empty());
  const auto longest = *std::max_element(runs.begin(), runs.end(), [](auto x, auto y) { return x.second < y.second; });
  ASSERT_GT(longest.second, 3200u);
  std::size_t crossings = 0;
  double sum = 0;
  const std::size_t from = longest.first + 800, to = longest.first + longest.second - 800;
  for (std::size_t i = from; i < to; ++i) {
    crossings += (heard[i - 1] < 0) != (heard[i] < 0);
    sum += double(heard[i]) * heard[i];
  }
  EXPECT_NEAR(double(crossings) / 2 / (double(to - from) / 16000), 440.0, 5.0);
  EXPECT_NEAR(std::sqrt(sum / double(to - from)), 0.5 / std::sqrt(2.0), 0.02);
}

}  // namespace
}  // namespace tessik::voice
