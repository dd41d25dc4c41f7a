/*
 * Checks sample-rate conversion both as a one-shot call and as a streaming object. Seeded noise
 * and computed sines serve as input, so repeated runs see the same samples. The one-shot tests pin
 * the output length, copying, errors and frequency response. The streaming tests build a new
 * object for each cut pattern, because it carries state from one call to the next, and compare
 * what it appends bit for bit.
 */
#include "voice/audio/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace tessik::voice {
namespace {

std::vector<float> resampler_noise(std::size_t n) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> out(n);
  for (auto& x : out) x = dist(rng);
  return out;
}

std::vector<float> resampler_sine(double hz, std::uint32_t rate, std::size_t n) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = float(std::sin(2 * std::numbers::pi * hz * double(i) / rate));
  return out;
}

// The input must not be empty, since the sum is divided by its length. A full-scale sine gives
// sqrt(0.5), about 0.707, over whole periods.
double resampler_rms(std::span<const float> x) {
  double sum = 0;
  for (float v : x) sum += double(v) * v;
  return std::sqrt(sum / double(x.size()));
}

TEST(Resample, GivesExactlyTheRoundedLength) {
  struct Case {
    std::size_t samples;
    std::uint32_t from, to;
    std::size_t expected;
  };
  const Case cases[] = {
      {16000, 48000, 16000, 5333},  // 5333.33
      {16000, 16000, 24000, 24000},
      {44100, 44100, 16000, 16000},
      {1, 48000, 16000, 0},  // a third of a sample rounds
                             // to nothing
      {2, 48000, 16000, 1},  // two thirds round up
      {3, 16000, 24000, 5},  // 4.5 rounds half away from zero
      {480, 48000, 16000, 160},
      {1000, 8000, 48000, 6000},
      {0, 48000, 16000, 0},
      {0, 16000, 44100, 0},
  };
  // As long as the largest case; the shorter ones take a prefix of it.
  const auto input = resampler_noise(44100);
  for (const auto& c : cases) {
    auto out = resample(std::span(input).first(c.samples), c.from, c.to);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->size(), c.expected) << c.samples << " samples " << c.from << " -> " << c.to;
  }
}

TEST(Resample, EqualRatesCopyAndZeroRatesFail) {
  const std::vector<float> input = {0.5f, -0.25f, 1.0f};
  // Equal rates copy even when both are 0; the loop below shows that a single zero is what fails.
  for (std::uint32_t rate : {0u, 16000u, 48000u}) {
    auto out = resample(input, rate, rate);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, input);
  }
  for (auto [from, to] : {std::pair{0u, 16000u}, {16000u, 0u}}) {
    EXPECT_EQ(resample(input, from, to).error(), "sample rates must be non-zero");
    EXPECT_EQ(Resampler::with_input_capacity(from, to, 8192).error(), "sample rates must be non-zero");
  }
}

TEST(Resampler, SameOutputHoweverTheInputIsCut) {
  const auto input = resampler_noise(20000);
  // These cover single samples, an empty piece, a piece of exactly the capacity and one of 9000
  // that exceeds it.
  const std::vector<std::size_t> cuts[] = {{1}, {7, 13}, {480}, {441, 1, 0, 2000}, {8192}, {9000}};
  for (auto [from, to] : {std::pair{48000u, 16000u}, {44100u, 16000u}, {16000u, 24000u}, {22050u, 48000u}}) {
    auto whole = *Resampler::with_input_capacity(from, to, 8192);
    std::vector<float> expected;
    whole.process(input, expected);
    for (const auto& pattern : cuts) {
      auto pieces = *Resampler::with_input_capacity(from, to, 8192);
      std::vector<float> got;
      // `i` counts pieces and `at` counts samples, so a zero-length cut moves on to the next entry
      // without consuming input. The last piece is shortened to what is left: cutting by 8192
      // gives 8192, 8192 and 3616.
      for (std::size_t at = 0, i = 0; at < input.size(); ++i) {
        const std::size_t n = std::min(pattern[i % pattern.size()], input.size() - at);
        pieces.process(std::span(input).subspan(at, n), got);
        at += n;
      }
      ASSERT_EQ(got, expected) << from << " -> " << to << ", first cut " << pattern[0];
    }
  }
}

TEST(Resampler, FirstOutputIsCentredOnTheFirstInput) {
  // Unlike resample(), a Resampler with equal rates still filters, so an impulse brings out its
  // taps one by one.
  auto r = *Resampler::with_input_capacity(16000, 16000, 64);
  std::vector<float> impulse(40, 0.0f);
  impulse[0] = 1.0f;
  std::vector<float> out;
  r.process(impulse, out);
  ASSERT_GE(out.size(), 16u);
  // Output k sees the impulse through tap 15 - k of phase 0, whose centre tap is the largest.
  for (std::size_t k = 0; k < 16; ++k) EXPECT_EQ(out[k], r.table()[15 - k]) << k;
  for (std::size_t j = 0; j < Resampler::kTaps; ++j) EXPECT_LE(r.table()[j], r.table()[15]);
}

TEST(Resampler, KeepsThePassBandAndStopsWhatTheOutputCannotHold) {
  // Down from 48 kHz the filter passes up to 0.95 of the new 8 kHz band.
  auto low = *resample(resampler_sine(1000, 48000, 48000), 48000, 16000);
  // Without the filter, 20 kHz sampled at 16 kHz would fold down to 4 kHz and be heard at full
  // level.
  auto high = *resample(resampler_sine(20000, 48000, 48000), 48000, 16000);
  // Drops 100 samples at each end, where the filter reaches past the signal. Needs at least 200
  // samples, or the unsigned length wraps.
  const auto middle = [](const std::vector<float>& x) { return std::span(x).subspan(100, x.size() - 200); };
  EXPECT_NEAR(resampler_rms(middle(low)), std::sqrt(0.5), 0.01);
  EXPECT_LT(resampler_rms(middle(high)), 0.01);
  // Up from 16 kHz nothing of the input band is lost.
  auto up = *resample(resampler_sine(4000, 16000, 16000), 16000, 48000);
  EXPECT_NEAR(resampler_rms(middle(up)), std::sqrt(0.5), 0.01);
}

}  // namespace
}  // namespace tessik::voice
