#include "voice/vad/endpointer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessik::voice {
namespace endpointer_test {

// Calls a frame speech when its first sample is not zero, so the audio
// itself says where the speech is.
struct FakeClassifier : SpeechClassifier {
  int* frames;
  int* resets;
  FakeClassifier(int* f, int* r) : frames(f), resets(r) {}
  bool is_speech(std::span<const float> frame) override {
    ++*frames;
    return frame[0] != 0.0f;
  }
  void reset() override { ++*resets; }
};

struct Harness {
  int frames = 0;
  int resets = 0;
  Endpointer endpointer;
  explicit Harness(EndpointerConfig config = {})
      : endpointer(std::make_unique<FakeClassifier>(&frames, &resets), config) {}
};

std::vector<float> audio(std::size_t frame_count, float value) {
  return std::vector<float>(frame_count * kVadFrameSamples, value);
}

std::vector<float> operator+(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<Utterance> utterances(const std::vector<VadEvent>& events) {
  std::vector<Utterance> out;
  for (const auto& e : events)
    if (const auto* u = std::get_if<Utterance>(&e)) out.push_back(*u);
  return out;
}

int starts(const std::vector<VadEvent>& events) {
  int n = 0;
  for (const auto& e : events) n += std::holds_alternative<SpeechStarted>(e);
  return n;
}

TEST(Endpointer, FramesAre512SamplesWhateverThePushes) {
  struct Case {
    std::vector<std::size_t> pushes;
    int frames;
  };
  const Case cases[] = {{{511}, 0}, {{511, 1}, 1}, {{5000}, 9}, {{5000, 119}, 9}, {{5000, 120}, 10}, {{0, 0}, 0}};
  for (const auto& c : cases) {
    Harness h;
    for (auto n : c.pushes) EXPECT_TRUE(h.endpointer.push(std::vector<float>(n, 0.0f)).empty());
    EXPECT_EQ(h.frames, c.frames);
  }
}

TEST(Endpointer, ThreeSpeechFramesOpenAnUtteranceWithThePreRoll) {
  Harness h;
  // Two speech frames and a pause do not open one.
  EXPECT_EQ(starts(h.endpointer.push(audio(5, 0) + audio(2, 0.2f) + audio(1, 0))), 0);
  ASSERT_EQ(starts(h.endpointer.push(audio(3, 0.2f))), 1);
  EXPECT_TRUE(h.endpointer.in_speech());
  EXPECT_EQ(h.endpointer.speech_ms(), 96u);
  // Everything pushed so far (11 frames) is in it; 22 quiet frames close it,
  // cut back to 160 ms of their silence.
  const auto done = utterances(h.endpointer.push(audio(22, 0)));
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].samples.size(), 11 * kVadFrameSamples + 2560);
}

TEST(Endpointer, PreRollKeepsThirteenFrames) {
  Harness h;
  // 20 quiet frames with distinct values, then three speech frames.
  std::vector<float> quiet;
  for (int i = 0; i < 20; ++i) {
    auto f = audio(1, 0);
    f[1] = static_cast<float>(i + 1);  // marks the frame; the first sample stays 0 (not speech)
    quiet = quiet + f;
  }
  h.endpointer.push(quiet + audio(3, 0.2f));
  const auto done = utterances(h.endpointer.push(audio(22, 0)));
  ASSERT_EQ(done.size(), 1u);
  // 13 frames before the close: 10 quiet (frames 11..20) and 3 speech.
  EXPECT_EQ(done[0].samples[1], 11.0f);
}

TEST(Endpointer, SilenceClosesAndKeeps160MsOfIt) {
  struct Case {
    std::uint32_t end_of_speech_ms;
    std::size_t frames_to_close;
  };
  for (const Case c : {Case{700, 22}, Case{200, 7}, Case{3000, 94}}) {
    Harness h({.end_of_speech_ms = c.end_of_speech_ms});
    h.endpointer.push(audio(3, 0.2f));
    const auto open_for = h.endpointer.push(audio(c.frames_to_close - 1, 0));
    EXPECT_TRUE(utterances(open_for).empty()) << c.end_of_speech_ms;
    const auto done = utterances(h.endpointer.push(audio(1, 0)));
    ASSERT_EQ(done.size(), 1u) << c.end_of_speech_ms;
    // Three speech frames, then exactly 2560 samples (160 ms) of the silence.
    EXPECT_EQ(done[0].samples.size(), 3 * kVadFrameSamples + 2560) << c.end_of_speech_ms;
    EXPECT_FALSE(h.endpointer.in_speech());
    EXPECT_EQ(h.endpointer.silence_ms(), 0u);
  }
}

TEST(Endpointer, SpeechBelowTheLoudnessFloorOrNotANumberIsSilence) {
  struct Case {
    float value;
    float min_level;
    bool opens;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Case c :
       {Case{0.01f, 0.05f, false}, Case{0.05f, 0.05f, true}, Case{nan, 0.0f, false}, Case{-0.3f, 0.2f, true}}) {
    Harness h;
    h.endpointer.min_level = c.min_level;
    EXPECT_EQ(starts(h.endpointer.push(audio(4, c.value))), c.opens ? 1 : 0) << c.value;
    EXPECT_EQ(h.frames, 4);  // the classifier hears every frame
  }
}

TEST(Endpointer, LongSpeechIsCutEvery28SecondsWithoutLosingASample) {
  Harness h;
  std::vector<float> speech(2000 * kVadFrameSamples);
  for (std::size_t i = 0; i < speech.size(); ++i) speech[i] = 0.1f + static_cast<float>(i % 1000) * 1e-4f;
  const auto done = utterances(h.endpointer.push(speech));
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].samples.size(), 448000u);
  EXPECT_EQ(done[1].samples.size(), 448000u);
  EXPECT_TRUE(std::equal(done[0].samples.begin(), done[0].samples.end(), speech.begin()));
  // The next one opens three frames after the cut and holds those frames.
  EXPECT_TRUE(std::equal(done[1].samples.begin(), done[1].samples.end(), speech.begin() + 448000));
}

TEST(Endpointer, ResetDropsTheOpenUtteranceAndTellsTheClassifier) {
  Harness h;
  h.endpointer.min_level = 0.01f;
  h.endpointer.push(audio(3, 0.2f));
  ASSERT_TRUE(h.endpointer.in_speech());
  h.endpointer.reset();
  EXPECT_EQ(h.resets, 1);
  EXPECT_FALSE(h.endpointer.in_speech());
  EXPECT_EQ(h.endpointer.speech_ms(), 0u);
  EXPECT_EQ(h.endpointer.min_level, 0.01f);
  // Nothing of the dropped utterance comes out; the next needs three frames again.
  EXPECT_EQ(starts(h.endpointer.push(audio(2, 0.2f))), 0);
  EXPECT_TRUE(utterances(h.endpointer.push(audio(30, 0))).empty());
  EXPECT_EQ(starts(h.endpointer.push(audio(3, 0.2f))), 1);
}

TEST(Endpointer, ANewEndOfSpeechTakesEffectOnTheNextFrame) {
  Harness h;
  h.endpointer.push(audio(3, 0.2f) + audio(10, 0));
  h.endpointer.set_end_of_speech_ms(320);
  const auto done = utterances(h.endpointer.push(audio(1, 0)));
  ASSERT_EQ(done.size(), 1u);
}

// Confirms the start of speech one frame late, as a detector that asks
// speech to last two frames does: a frame counts as speech once the frame
// before was also loud (its first sample not zero).
struct LateClassifier : SpeechClassifier {
  bool previous = false;
  bool is_speech(std::span<const float> frame) override {
    const bool speech = frame[0] != 0.0f && previous;
    previous = frame[0] != 0.0f;
    return speech;
  }
  void reset() override {}
  std::uint32_t onset_frames() const override { return 1; }
};

TEST(Endpointer, ASpeechRunConfirmedLateCountsTheFrameHeldBackIfItWasLoudEnough) {
  struct Case {
    const char* name;
    std::vector<float> frames;  // first sample of each frame; 0 is silence
    float min_level;
    std::uint32_t speech_ms;  // after the last frame
  };
  const Case cases[] = {
      {"HeldBackFrameCounts", {0, 0.5f, 0.5f}, 0.0f, 64},
      {"FourFramesOnTheFourth", {0, 0.5f, 0.5f, 0.5f, 0.5f}, 0.0f, 128},
      {"HeldBackFrameTooQuiet", {0, 0.1f, 0.5f, 0.5f}, 0.3f, 64},
      {"NothingConfirmedYet", {0, 0, 0.5f}, 0.0f, 0},
      {"OnlyOnceARun", {0.5f, 0.5f, 0.5f}, 0.0f, 96},
      {"AgainAfterAPause", {0.5f, 0.5f, 0, 0.5f, 0.5f}, 0.0f, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Endpointer endpointer(std::make_unique<LateClassifier>(), EndpointerConfig{});
    endpointer.min_level = c.min_level;
    for (const float first : c.frames) endpointer.push(audio(1, first));
    EXPECT_EQ(endpointer.speech_ms(), c.speech_ms);
  }
}

}  // namespace endpointer_test
}  // namespace tessik::voice
