/*
 * Drives a dictation recording through a fake microphone and a hand-moved clock, so that audio,
 * errors and elapsed time come only when a test asks for them. Tests that need a running recording
 * take it from the fixture, feed the microphone and check what comes out. The cap test works on
 * the sample buffer directly.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "dictation/recording/recording.h"
#include "support/time.h"
#include "test_support/fake_microphone.h"

namespace tessik::dictation {
namespace dictation_recording_test {

struct RecordingFixture : ::testing::Test {
  test::FakeMicrophone mic;
  support::ManualClock clock{5000};

  std::unique_ptr<Recording> start() {
    auto recording = Recording::start(mic, clock);
    EXPECT_TRUE(recording.ok()) << recording.error();
    return std::move(*recording);
  }
};

TEST_F(RecordingFixture, StartReportsTheMicrophonesSentence) {
  // An access error has to end the start before the microphone is started, hence zero starts. It
  // is cleared below so that the second call gets as far as the start error.
  mic.access_error = voice::MicError::permission_denied();
  EXPECT_EQ(Recording::start(mic, clock).error(), voice::MicError::permission_denied().text());
  EXPECT_EQ(mic.starts, 0);
  mic.access_error.reset();
  mic.start_error = voice::MicError::no_device();
  EXPECT_EQ(Recording::start(mic, clock).error(), "No microphone is available.");
}

TEST_F(RecordingFixture, FinishStopsTheCaptureAndMeasuresTheClock) {
  auto recording = start();
  // At 1600 samples per 100 ms this is only 50 ms of audio, so a duration worked out from the
  // samples would not match the 1234 ms.
  mic.deliver(800, 0.5f);
  clock.advance(1234);
  EXPECT_EQ(recording->elapsed_ms(), 1234u);
  auto finished = recording->finish();
  ASSERT_TRUE(finished.ok());
  EXPECT_FALSE(mic.running());
  EXPECT_EQ(finished->samples.size(), 800u);
  EXPECT_EQ(finished->duration_ms, 1234u);  // the clock, not the sample count
  EXPECT_FALSE(finished->truncated);
}

TEST_F(RecordingFixture, DroppingARecordingStopsItsCapture) {
  // Destroying the recording without calling finish must still shut the microphone down.
  start().reset();
  EXPECT_EQ(mic.shutdowns, 1);
  EXPECT_FALSE(mic.running());
}

TEST_F(RecordingFixture, TheFirstErrorCountsOnlyWithoutAudio) {
  {
    auto recording = start();
    clock.advance(100);
    auto finished = recording->finish();
    ASSERT_TRUE(finished.ok());
    EXPECT_TRUE(finished->samples.empty());
    EXPECT_EQ(finished->duration_ms, 100u);
  }
  {
    auto recording = start();
    mic.report(voice::MicError::other("audio input thread exited"));
    mic.report(voice::MicError::no_device());
    EXPECT_EQ(recording->finish().error(), "audio input thread exited");
  }
  {
    auto recording = start();
    mic.report(voice::MicError::no_device());
    // A single sample outweighs the error, even one reported before it.
    mic.deliver(1, 0.1f);
    EXPECT_TRUE(recording->finish().ok());
  }
}

TEST_F(RecordingFixture, TheCapKeepsWhatFitsAndMarksTheCut) {
  struct Case {
    std::size_t before;  // samples already stored
    std::size_t run;
    std::size_t kept;
    bool truncated;
  };
  // With room for 500, a run of 1000 is stored in part. Filling the buffer exactly is no cut, nor
  // is an empty run on a full one.
  const Case cases[] = {
      {kRecordingCapSamples - 500, 1000, kRecordingCapSamples, true},
      {kRecordingCapSamples - 1000, 1000, kRecordingCapSamples, false},
      {kRecordingCapSamples, 0, kRecordingCapSamples, false},
      {kRecordingCapSamples, 1, kRecordingCapSamples, true},
  };
  for (const auto& c : cases) {
    RecordingBuffer buffer;
    std::vector<float> before(c.before, 0.25f);
    buffer.append(before);
    std::vector<float> run(c.run, 0.5f);
    buffer.append(run);
    auto contents = buffer.take();
    EXPECT_EQ(contents.samples.size(), c.kept) << c.before << "+" << c.run;
    EXPECT_EQ(contents.truncated, c.truncated) << c.before << "+" << c.run;
  }
}

TEST_F(RecordingFixture, LevelIsTheLoudnessOfTheNewest100Ms) {
  auto recording = start();
  EXPECT_EQ(recording->level(), 0.0f);
  // Only the 400 samples present count; padded with silence to 1600, the level would be 0.25.
  mic.deliver(400, 0.5f);
  EXPECT_FLOAT_EQ(recording->level(), 0.5f);
  mic.deliver(8400, 0.0f);
  mic.deliver(1600, 1.0f);
  EXPECT_FLOAT_EQ(recording->level(), 1.0f);  // only the newest 1600
  // The window now holds 800 ones and 800 zeros: the mean square is 0.5 and its root about 0.707,
  // where a plain mean would give 0.5.
  mic.deliver(800, 0.0f);
  EXPECT_FLOAT_EQ(recording->level(), std::sqrt(0.5f));
}

}  // namespace dictation_recording_test
}  // namespace tessik::dictation
