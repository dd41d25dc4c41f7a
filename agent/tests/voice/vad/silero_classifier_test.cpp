/*
 * Tests the speech detector from its model file up to whole utterances. Files are first refused or
 * accepted by their content and by a probe program run as a child process, then the classifier
 * feeds audio frames to the engine, and an endpointer turns its answers into utterances. One test
 * runs the real engine on synthesized speech; another swaps in functions that only count samples,
 * and the probe tests use small shell scripts as the child. Tests that need the engine, the models
 * or the speech tools skip themselves when these are absent.
 */
#include "voice/vad/silero_classifier.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support/temp_dir.h"
#include "voice/speech/model_files.h"
#include "voice/speech/model_probe.h"
#include "voice/speech_fixtures.h"
#include "voice/vad/endpointer.h"

namespace tessik::voice {
namespace silero_classifier_test {

namespace fx = test::speech_fixtures;

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave only the helper, and the test would run on. It expands to two separate if statements, so
// it must stand as a statement of its own, never as the body of another if.
#define SILERO_NEEDS_ENGINE()                                                      \
  if (!fx::engine()) GTEST_SKIP() << "no speech engine: " << fx::engine().error(); \
  if (!std::filesystem::exists(fx::silero_model()))                                \
  GTEST_SKIP() << "no Silero model at " << fx::silero_model() << " (run scripts/setup)"

TEST(SileroClassifier, RefusesWhatIsNotAModelFileBeforeTheEngineSeesIt) {
  SILERO_NEEDS_ENGINE();
  test::TempDir dir;
  std::ofstream(dir.path() / "junk.onnx") << std::string(4096, 'j');
  struct Case {
    std::filesystem::path path;
    std::string error;
  };
  // A directory exists but is reported as not found, just like an absent path; only a regular file
  // gets as far as the check of its content.
  const Case cases[] = {
      {dir.path(), "VAD model not found at " + dir.path().string()},
      {dir.path() / "absent.onnx", "VAD model not found at " + (dir.path() / "absent.onnx").string()},
      {dir.path() / "junk.onnx", "cannot start VAD: " + (dir.path() / "junk.onnx").string() + " is not an ONNX model"},
  };
  for (const auto& c : cases) {
    auto made = SileroClassifier::create(*fx::engine(), c.path, 0.5f);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), c.error);
  }
}

TEST(SileroClassifier, OneSpokenSentenceBetweenSilencesIsOneUtterance) {
  SILERO_NEEDS_ENGINE();
  test::TempDir dir;
  // The last two arguments are the seconds of silence around the sentence, 2.5 in all, which the
  // length check below takes off again. Each is longer than the 704 ms (22 frames of 512 samples
  // at 16 kHz) that closes an utterance by default, so the sentence ends by itself without a
  // flush.
  const auto speech = fx::spoken(dir.path(), "The quick brown fox jumps over the lazy dog.", 1.0, 1.5);
  if (!speech) GTEST_SKIP() << "espeak-ng and sox are needed to make the spoken fixture";
  auto classifier = SileroClassifier::create(*fx::engine(), fx::silero_model(), 0.5f);
  ASSERT_TRUE(classifier) << classifier.error();
  Endpointer endpointer(std::move(*classifier), EndpointerConfig{});
  int started = 0;
  std::vector<std::vector<float>> done;
  // The engine drains its ring in blocks of about 10 ms.
  for (std::size_t at = 0; at < speech->size(); at += 160) {
    // The last block may be shorter than 160. As a frame of 512 samples takes 3.2 blocks, every
    // frame has to be pieced together from several pushes.
    const auto n = std::min<std::size_t>(160, speech->size() - at);
    for (auto& e : endpointer.push(std::span<const float>(speech->data() + at, n))) {
      if (std::holds_alternative<SpeechStarted>(e)) ++started;
      if (auto* u = std::get_if<Utterance>(&e)) done.push_back(std::move(u->samples));
    }
  }
  EXPECT_EQ(started, 1);
  ASSERT_EQ(done.size(), 1u);
  // The sentence lasts about 2.5 s; the utterance holds it, not the silences.
  const double seconds = static_cast<double>(done[0].size()) / 16000.0;
  const double spoken_seconds = static_cast<double>(speech->size()) / 16000.0 - 2.5;
  // The bounds are loose because the detector may miss quiet edges of the sentence, while the
  // endpointer adds up to 416 ms of pre-roll (13 frames) and 160 ms of the closing silence.
  EXPECT_GT(seconds, spoken_seconds * 0.7);
  EXPECT_LT(seconds, spoken_seconds + 1.0);
}

// The two versions of the model the engine takes, as the voice-activity
// package ships them.
std::filesystem::path legacy_model() { return fx::silero_model().parent_path() / "silero_vad_legacy.onnx"; }

TEST(OnnxGraphInputs, AreTheInputsThatAreNotWeights) {
  if (!std::filesystem::exists(fx::silero_model()) || !std::filesystem::exists(legacy_model()))
    GTEST_SKIP() << "no Silero models beside " << fx::silero_model() << " (run scripts/setup)";
  // The names are compared in the order the graph lists them. They also tell the two models apart:
  // one "state" here, separate "h" and "c" in the legacy model.
  EXPECT_EQ(speech::onnx_graph_inputs(fx::silero_model()).value(), (std::vector<std::string>{"input", "state", "sr"}));
  EXPECT_EQ(speech::onnx_graph_inputs(legacy_model()).value(), (std::vector<std::string>{"input", "sr", "h", "c"}));

  // Format version 7, then what follows it; padded with fields of no meaning.
  struct Case {
    std::string after_version;
    std::string error;
  };
  const Case cases[] = {
      {"", "is not an ONNX model (no graph)"},
      {"\x3a\xff\xff\x03", "is not an ONNX model (damaged)"},  // a graph longer than the file
      {"\x3a\x02\x5a\x7f", "is not an ONNX model (damaged)"},  // an input longer than its graph
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    const auto file = dir.path() / "model.onnx";
    std::string bytes = "\x08\x07" + c.after_version;
    bytes.resize(2048, 'x');
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // the next line reads them.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(speech::onnx_graph_inputs(file).error(), file.string() + " " + c.error);
  }
}

// A detector of the engine's that only counts the samples it is given.
namespace counting_detector {
// Shared by the functions below. Each create sets it back to zero, so a count belongs to the
// detector made last.
std::size_t received = 0;
const speech::abi::VoiceActivityDetector* create(const speech::abi::VadModelConfig*, float) {
  received = 0;
  // The handle only has to be a non-null address; none of these functions looks through it, and
  // destroy has nothing to free because it points at a static.
  return reinterpret_cast<const speech::abi::VoiceActivityDetector*>(&received);
}
void destroy(const speech::abi::VoiceActivityDetector*) {}
void accept(const speech::abi::VoiceActivityDetector*, const float*, std::int32_t n) { received += std::size_t(n); }
// Says that no finished segment is waiting, so there is never one to fetch or pop.
std::int32_t empty(const speech::abi::VoiceActivityDetector*) { return 1; }
std::int32_t detected(const speech::abi::VoiceActivityDetector*) { return 0; }
void nothing(const speech::abi::VoiceActivityDetector*) {}
}  // namespace counting_detector

// The engine judges a version 5 window of 512 samples together with the 64
// before it, and only once they have all arrived: the classifier gives it
// those 64 first, so each window ends where a frame ends.
TEST(SileroClassifier, TheDetectorsWindowsEndWhereTheFramesEnd) {
  if (!std::filesystem::exists(fx::silero_model()) || !std::filesystem::exists(legacy_model()))
    GTEST_SKIP() << "no Silero models beside " << fx::silero_model() << " (run scripts/setup)";
  auto lib = std::make_shared<speech::EngineLibrary>();
  lib->create_voice_activity_detector = counting_detector::create;
  lib->destroy_voice_activity_detector = counting_detector::destroy;
  lib->vad_accept_waveform = counting_detector::accept;
  lib->vad_empty = counting_detector::empty;
  lib->vad_detected = counting_detector::detected;
  lib->vad_pop = counting_detector::nothing;
  lib->vad_clear = counting_detector::nothing;
  test::TempDir dir;
  const auto program = dir.path() / "probe";
  // Answers "ok" without loading anything, which is what the probe takes as a loaded model, so
  // create goes on to the counting detector.
  std::ofstream(program) << "#!/bin/sh\necho ok\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  const speech::SpeechEngine engine{lib, std::make_shared<speech::ModelProbe>(program, dir.path())};

  struct Case {
    std::filesystem::path model;
    std::size_t before_the_first_frame;
  };
  for (const auto& c : {Case{fx::silero_model(), 64}, Case{legacy_model(), 0}}) {
    SCOPED_TRACE(c.model.filename());
    auto classifier = SileroClassifier::create(engine, c.model, 0.5f);
    ASSERT_TRUE(classifier) << classifier.error();
    // The 64 samples are already given during creation, before any frame is judged.
    EXPECT_EQ(counting_detector::received, c.before_the_first_frame);
    const std::vector<float> frame(kVadFrameSamples, 0.0f);
    for (int i = 0; i < 3; ++i) (*classifier)->is_speech(frame);
    (*classifier)->reset();
    (*classifier)->is_speech(frame);
    // Three frames before the reset and one after: 64 + 4 * 512 = 2112 samples, or 2048 for the
    // legacy model. The reset must neither give the 64 samples again nor make a new detector,
    // which would restart the count.
    EXPECT_EQ(counting_detector::received, c.before_the_first_frame + 4 * kVadFrameSamples);
    // The endpointer uses this number to count the loud frame that passed before the detector
    // confirmed speech.
    EXPECT_EQ((*classifier)->onset_frames(), 1u);
  }
}

TEST(ModelProbe, AModelThatEndsTheChildNeverCountsAsLoaded) {
  test::TempDir dir;
  const auto script = [&](const std::string& name, const std::string& body) {
    const auto path = dir.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  };
  struct Case {
    std::string body;
    std::string error;  // empty: loaded
  };
  // What the child prints on standard output is the error as it stands. Text on standard error is
  // not quoted; then the exit status or the signal is all that is reported.
  const Case cases[] = {
      {"echo ok", ""},
      {"echo 'Load model from x failed:Protobuf parsing failed.'; exit 3",
       "Load model from x failed:Protobuf parsing failed."},
      {"echo '/src/file.cc:12 bad tokens' >&2; exit 255",
       "the speech engine ended while loading these files (exit status: 255)"},
      {"kill -SEGV $$", "the speech engine ended while loading these files (signal: 11 (SIGSEGV))"},
  };
  int i = 0;
  for (const auto& c : cases) {
    speech::ModelProbe probe(script("probe" + std::to_string(i++), c.body), dir.path());
    // No model.onnx is ever written here: the scripts do not open it, so their output and the way
    // they end decide the result alone.
    const auto checked = probe.check(speech::detector_probe(dir.path() / "model.onnx", 0.5f));
    if (c.error.empty())
      EXPECT_TRUE(checked) << checked.error();
    else
      EXPECT_EQ(checked.ok() ? "" : checked.error(), c.error);
  }
}

TEST(ModelProbe, ALoadedModelIsNotProbedAgainUntilItsFileChanges) {
  test::TempDir dir;
  const auto counter = dir.path() / "runs";
  const auto program = dir.path() / "probe";
  // Each run appends one line to the counter file, so its number of lines is the number of times
  // the child was started.
  std::ofstream(program) << "#!/bin/sh\necho run >> '" << counter.string() << "'\necho ok\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  const auto model = dir.path() / "model.onnx";
  std::ofstream(model) << "one";
  speech::ModelProbe probe(program, dir.path());
  const auto runs = [&] {
    std::ifstream in(counter);
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
  };
  ASSERT_TRUE(probe.check(speech::detector_probe(model, 0.5f)));
  ASSERT_TRUE(probe.check(speech::detector_probe(model, 0.5f)));
  EXPECT_EQ(runs(), 1);
  // The new content differs in length too (17 bytes against 3), so the change shows even if both
  // writes get the same file time.
  std::ofstream(model) << "a different model";
  ASSERT_TRUE(probe.check(speech::detector_probe(model, 0.5f)));
  EXPECT_EQ(runs(), 2);
}

}  // namespace silero_classifier_test
}  // namespace tessik::voice
