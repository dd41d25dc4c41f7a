#include "voice/echo_canceller/echo_canceller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace tessik::voice::echo_canceller {
namespace {

double energy_db(std::span<const float> s) {
  double sum = 1e-12;
  for (const float v : s) sum += double(v) * double(v);
  return 10.0 * std::log10(sum / double(s.size()));
}

TEST(EchoCanceller, RemovesADelayedEchoOfWhatIsPlayed) {
  constexpr std::uint32_t kRate = 48000;
  constexpr std::size_t kBlock = kRate / 100;
  constexpr std::size_t kDelay = kRate * 60 / 1000;  // 60 ms from speaker to microphone
  constexpr std::size_t kSeconds = 12;
  auto canceller = EchoCanceller::create(kRate);
  ASSERT_TRUE(canceller.ok()) << canceller.error();

  // Noise in syllable-like bursts, as speech comes.
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 0.15f);
  std::vector<float> played(kRate * kSeconds);
  for (std::size_t i = 0; i < played.size(); ++i) {
    const double envelope = 0.6 + 0.4 * std::sin(2.0 * M_PI * 3.0 * double(i) / kRate);
    played[i] = float(envelope) * noise(random);
  }
  std::vector<float> recorded(played.size(), 0.0f);
  for (std::size_t i = kDelay; i < played.size(); ++i) recorded[i] = 0.5f * played[i - kDelay];

  std::vector<float> cleaned;
  for (std::size_t at = 0; at + kBlock <= played.size(); at += kBlock) {
    (*canceller)->reference(std::span(played).subspan(at, kBlock));
    (*canceller)->clean(std::span(recorded).subspan(at, kBlock), cleaned);
  }
  ASSERT_EQ(cleaned.size(), recorded.size());
  const std::size_t tail = kRate * 3;  // after convergence
  const double before = energy_db(std::span(recorded).last(tail));
  const double after = energy_db(std::span(cleaned).last(tail));
  EXPECT_GE(before - after, 15.0) << "echo " << before << " dB, left " << after << " dB";
}

// A canceller that has not yet heard its reply cannot take the echo out: on
// a busy machine the first half second of a first reply came through and
// was taken for someone speaking over it. So while it learns (its first
// second of sound played) the microphone is silent whenever the speakers
// play; before anything plays, and once it has learned, a voice in the room
// comes through.
TEST(EchoCanceller, IsSilentWhilePlayingUntilItHasLearnedTheRoom) {
  constexpr std::uint32_t kRate = 16000;
  constexpr std::size_t kBlock = kRate / 100;
  auto canceller = EchoCanceller::create(kRate);
  ASSERT_TRUE(canceller.ok());
  std::mt19937 random(3);
  std::normal_distribution<float> noise(0.0f, 0.2f);
  const auto block_of = [&](float gain) {
    std::vector<float> b(kBlock);
    for (auto& v : b) v = gain * noise(random);
    return b;
  };
  const std::vector<float> quiet(kBlock, 0.0f);
  // One 10 ms step: the speakers play `played`, the microphone hears its
  // echo and a voice in the room; the cleaned block comes back.
  std::vector<float> echo(kBlock, 0.0f);
  const auto step = [&](const std::vector<float>& played, const std::vector<float>& voice) {
    (*canceller)->reference(played);
    std::vector<float> recorded(kBlock);
    for (std::size_t i = 0; i < kBlock; ++i) recorded[i] = 0.5f * echo[i] + voice[i];
    echo = played;  // heard one block later
    std::vector<float> cleaned;
    (*canceller)->clean(recorded, cleaned);
    return energy_db(cleaned);
  };

  EXPECT_GT(step(quiet, block_of(1.0f)), -30.0) << "a voice before anything plays";
  for (int i = 0; i < 30; ++i) step(quiet, quiet);  // the echo's reach passes
  for (int i = 0; i < 99; ++i)
    ASSERT_LT(step(block_of(1.0f), block_of(1.0f)), -100.0) << "block " << i << " of the first second played";
  for (int i = 0; i < 300; ++i) step(block_of(1.0f), quiet);
  double voice_heard = -200.0;
  for (int i = 0; i < 10; ++i) voice_heard = std::max(voice_heard, step(block_of(1.0f), block_of(1.0f)));
  EXPECT_GT(voice_heard, -30.0) << "a voice over the reply once the room is learned";
}

TEST(EchoCanceller, GathersPiecesOfAnySizeIntoBlocks) {
  auto canceller = EchoCanceller::create(16000);
  ASSERT_TRUE(canceller.ok());
  std::vector<float> cleaned;
  (*canceller)->clean(std::vector<float>(100, 0.0f), cleaned);
  EXPECT_TRUE(cleaned.empty());
  (*canceller)->clean(std::vector<float>(250, 0.0f), cleaned);
  EXPECT_EQ(cleaned.size(), 320u);  // two blocks of 10 ms; 30 samples wait
  EXPECT_FALSE(EchoCanceller::create(44100).ok());
}

}  // namespace
}  // namespace tessik::voice::echo_canceller
