/*
 * Checks two steps of dictation: raising the volume of quiet speech, and passing a recording to
 * the recognizer. The gain function changes the samples in place and returns the factor it used;
 * the second test replaces the recognizer with a function that records what it was given.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "dictation/audio/whisper_gain.h"
#include "dictation/transcribe_recording.h"

namespace tessik::dictation {
namespace dictation_audio_test {

TEST(WhisperGain, RaisesOnlyQuietSpeech) {
  struct Case {
    float level;  // every sample but the peak
    float peak;
    float gain;
  };
  // A signal of n samples at `level` with one sample at `peak` has about that level.
  const auto signal = [](float level, float peak) {
    std::vector<float> s(100000, level);
    s[0] = peak;
    return s;
  };
  // The peak limits the gain: level 0.01 with peak 0.5 gets 1.96, which brings the peak to 0.98.
  // Level 0.0019 is left alone despite being the quietest signal above zero.
  const Case cases[] = {{0.0f, 0.0f, 1.0f},   {0.05f, 0.2f, 2.0f}, {0.005f, 0.05f, 8.0f},
                        {0.01f, 0.5f, 1.96f}, {0.1f, 0.1f, 1.0f},  {0.0019f, 0.0019f, 1.0f}};
  for (const auto& c : cases) {
    auto samples = signal(c.level, c.peak);
    const auto before = samples;
    const float gain = audio::whisper_gain(samples);
    EXPECT_NEAR(gain, c.gain, 1e-3) << c.level;
    // Looks at index 1 because index 0 holds the peak.
    EXPECT_NEAR(samples[1], before[1] * gain, 1e-6);
    if (c.gain == 1.0f) {
      EXPECT_EQ(samples, before);
    }
  }
  std::vector<float> none;
  EXPECT_EQ(audio::whisper_gain(none), 1.0f);
}

TEST(TranscribeRecording, GainFirstThenTheRecognizerWhoseTextIsTrimmed) {
  std::vector<float> heard;
  const RecognizeFn recognizer = [&](std::span<const float> s) -> Result<voice::Transcript> {
    heard.assign(s.begin(), s.end());
    // A single sample makes the recognizer fail, which the last call uses to check that its error
    // is passed on unchanged.
    if (s.size() == 1) return fail("model whisper-small.en is not downloaded");
    return voice::Transcript{"\u3000 hello there \n", 1000, 10};
  };
  const std::vector<float> quiet(16000, 0.01f);
  auto plain = transcribe_recording(quiet, false, recognizer);
  ASSERT_TRUE(plain);
  // Trimming also removes the ideographic space U+3000, not just ASCII blanks and line ends.
  EXPECT_EQ(*plain, "hello there");
  EXPECT_EQ(heard[5], 0.01f);
  ASSERT_TRUE(transcribe_recording(quiet, true, recognizer));
  EXPECT_NEAR(heard[5], 0.08f, 1e-6);  // raised eightfold, the most it may be
  auto failed = transcribe_recording({0.0f}, false, recognizer);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "model whisper-small.en is not downloaded");
}

}  // namespace dictation_audio_test
}  // namespace tessik::dictation
