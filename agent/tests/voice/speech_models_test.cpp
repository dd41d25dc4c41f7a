// Recognition and synthesis around the engine: windows, padding, cleaning and
// the checks on model files, with fake decoders; the real models only in the
// opt-in test at the end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/text.h"
#include "support/time.h"
#include "test_support/temp_dir.h"
#include "voice/models/model_paths.h"
#include "voice/speech_fixtures.h"
#include "voice/stt/stt.h"
#include "voice/tts/tts.h"

namespace tessik::voice {
namespace speech_models_test {

// A script and a record for the fake decoder: the size of each window it was given, and the text
// to return for each call in turn.
struct DecoderLog {
  std::vector<std::size_t> lengths;
  std::vector<std::string> answers;
};

// The decoder holds a reference to the log, so the log must outlive the Stt that uses it. Calls
// beyond the scripted answers succeed with empty text.
Stt::WindowDecoder recording_decoder(DecoderLog& log) {
  return [&log](std::span<const float> window) -> Result<std::string> {
    // The index is taken before the length is added, so the first call gets answer 0.
    const auto i = log.lengths.size();
    log.lengths.push_back(window.size());
    return i < log.answers.size() ? log.answers[i] : std::string();
  };
}

TEST(Stt, EnglishAudioIsCutAtItsQuietestPointAndTheTextsJoined) {
  DecoderLog log{{}, {"Hello [inaudible] ", "(laughs) world"}};
  Stt stt(recording_decoder(log), "en");
  std::vector<float> audio(480000, 0.1f);  // 30 s
  // The silent stretch is 1600 samples, or 100 ms at 16 kHz. The cut falls in its middle, at
  // 440000 + 800 = 440800, leaving 39200 samples for the second window. The two lengths add up to
  // the input, so English windows are not padded.
  std::fill(audio.begin() + 440000, audio.begin() + 441600, 0.0f);
  const auto transcript = stt.transcribe(audio);
  ASSERT_TRUE(transcript) << transcript.error();
  // Bracketed and parenthesised notes are dropped, and the trimmed pieces are joined with one
  // space.
  EXPECT_EQ(transcript->text, "Hello world");
  EXPECT_EQ(transcript->duration_ms, 30000u);
  EXPECT_EQ(log.lengths, (std::vector<std::size_t>{440800, 39200}));
}

TEST(Stt, OtherLanguagesUseShortWindowsPaddedWithSilence) {
  struct Case {
    std::size_t samples;
    std::vector<std::size_t> decoded;
  };
  // Each window grows to two and a half times its length, rounded down: 32000 becomes 80000, and a
  // single sample becomes 2. The longest window, 179200, becomes 448000 samples, which is 28 s.
  const Case cases[] = {
      {32000, {80000}},
      {160000, {400000}},
      {179200, {448000}},
      {1, {2}},
  };
  for (const auto& c : cases) {
    DecoderLog log;
    Stt stt(recording_decoder(log), "de");
    ASSERT_TRUE(stt.transcribe(std::vector<float>(c.samples, 0.1f)));
    EXPECT_EQ(log.lengths, c.decoded) << c.samples;
  }
  // 25 s: windows of at most 179200 samples, each padded by itself.
  DecoderLog log;
  // An empty language is treated like a non-English one and gets padded windows.
  Stt stt(recording_decoder(log), "");
  ASSERT_TRUE(stt.pads_windows());
  ASSERT_TRUE(stt.transcribe(std::vector<float>(400000, 0.1f)));
  // A constant signal is cut at the first frame of each 4 s search.
  EXPECT_EQ(log.lengths, (std::vector<std::size_t>{290000, 290000, 420000}));
}

TEST(Stt, TheLatencyIsTheDecodingTimeOnTheGivenClock) {
  auto clock = std::make_shared<support::ManualClock>(5000);
  auto decoder = [clock](std::span<const float>) -> Result<std::string> {
    // Time moves only inside the decoder, so three windows must add up to 3 * 240 = 720 ms. The
    // clock's starting value of 5000 must not show in the result.
    clock->advance(240);
    return std::string("hello");
  };
  Stt stt(decoder, "de", clock);
  const auto transcript = stt.transcribe(std::vector<float>(400000, 0.1f));  // three windows
  ASSERT_TRUE(transcript) << transcript.error();
  EXPECT_EQ(transcript->latency_ms, 720u);
}

TEST(Stt, EdgeResults) {
  DecoderLog log{{}, {"[BLANK_AUDIO]"}};
  Stt stt(recording_decoder(log), "en");
  auto empty = stt.transcribe({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "no audio to transcribe");
  // 4799 samples are 299.94 ms, and the duration is rounded down. A transcript that is empty after
  // cleaning is still a success, unlike empty audio.
  const auto silence = stt.transcribe(std::vector<float>(4799, 0.0f));
  ASSERT_TRUE(silence);
  EXPECT_EQ(silence->text, "");
  EXPECT_EQ(silence->duration_ms, 299u);

  // An error from the decoder ends the transcription and is passed on behind a fixed prefix.
  Stt broken([](std::span<const float>) -> Result<std::string> { return fail("bad_alloc"); }, "en");
  auto failed = broken.transcribe(std::vector<float>(16000, 0.0f));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "speech recognition failed: bad_alloc");
}

// Writes `content` at `path`, making its folder.
void put(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Long enough, and with a suitable start, to pass the checks made on model files here, though no
// engine could load it.
std::string onnx_like() { return std::string("\x08\x07", 2) + std::string(2000, 'm'); }

TEST(Stt, ModelFilesAreCheckedInOrderBeforeTheEngineSeesThem) {
  test::TempDir dir;
  const models::WhisperPaths paths{dir.path() / "enc.onnx", dir.path() / "dec.onnx", dir.path() / "tokens.txt"};
  const speech::SpeechEngine no_engine{};  // never reached
  // Each call runs create() again on the current state of the folder, so every file written below
  // moves the error on to the next check.
  const auto error = [&] {
    auto made = Stt::create(no_engine, paths, "en");
    return made ? std::string() : made.error();
  };
  EXPECT_EQ(error(), "speech model file missing: " + paths.encoder.string());
  put(paths.encoder, onnx_like());
  EXPECT_EQ(error(), "speech model file missing: " + paths.decoder.string());
  // The bad content goes unnoticed at first: all three files must exist before any of them is
  // examined.
  put(paths.decoder, "junk");
  EXPECT_EQ(error(), "speech model file missing: " + paths.tokens.string());
  put(paths.tokens, "IQ== 0\nIg== 1\n");
  EXPECT_EQ(error(),
            "cannot load speech model: " + paths.decoder.string() + " is too small to be a model file (4 bytes)");
  // This is large enough to pass the size check, so the content check is the one that refuses it.
  put(paths.decoder, std::string(4096, 'j'));
  EXPECT_EQ(error(), "cannot load speech model: " + paths.decoder.string() + " is not an ONNX model");
  put(paths.decoder, onnx_like());
  // The token file is examined after both models, and the message gives the number of the first
  // bad line.
  put(paths.tokens, "IQ== 0\nnot a token line\n");
  EXPECT_EQ(error(), "cannot load speech model: " + paths.tokens.string() + " is not a tokens file (line 2)");
}

TEST(Tts, SynthesizeSpeaksPreparedTextWithTheSpeakerId) {
  std::string heard;
  std::int32_t speaker = -1;
  float speed = 0;
  // The fake engine records what it was asked to speak, and fails for the text "fail" so that
  // engine errors can be tested too.
  Tts tts([&](const std::string& text, std::int32_t sid, float s) -> Result<SpeechAudio> {
    heard = text;
    speaker = sid;
    speed = s;
    if (text == "fail") return fail("the engine returned no audio");
    return SpeechAudio{std::vector<float>(10, 0.1f), 24000};
  });
  auto audio = tts.synthesize("**Hi**  there", "af_heart", 1.1f);
  ASSERT_TRUE(audio) << audio.error();
  EXPECT_EQ(audio->sample_rate, 24000u);
  // Markdown marks are removed and the double space is reduced to one before the engine sees the
  // text. The voice name arrives as speaker number 3.
  EXPECT_EQ(heard, "Hi there");
  EXPECT_EQ(speaker, 3);
  EXPECT_EQ(speed, 1.1f);

  // Each entry holds the text and voice, then the expected error. Voice names are case-sensitive,
  // and text made up of nothing but marks is refused because cleaning leaves nothing.
  const std::pair<std::pair<std::string, std::string>, std::string> failures[] = {
      {{"Hi", "Af_heart"}, "unknown voice 'Af_heart'; try af_heart, af_bella, am_adam, bf_emma or bm_george"},
      {{"## `*`", "af_heart"}, "nothing to speak"},
      {{"fail", "af_heart"}, "speech synthesis failed: the engine returned no audio"},
  };
  for (const auto& [args, error] : failures) {
    auto failed = tts.synthesize(args.first, args.second, 1.0f);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), error);
  }
}

TEST(Tts, ModelFilesAndFoldersAreCheckedInOrder) {
  test::TempDir dir;
  const auto root = dir.path();
  const models::KokoroPaths paths{root / "model.int8.onnx", root / "voices.bin", root / "tokens.txt",
                                  root / "espeak-ng-data",  root / "dict",       root / "lexicon-us-en.txt",
                                  root / "lexicon-zh.txt"};
  const speech::SpeechEngine no_engine{};
  const auto error = [&] {
    auto made = Tts::create(no_engine, paths);
    return made ? std::string() : made.error();
  };
  // The order of this list is the order in which create() must look for the files: each step
  // expects the next one to be reported missing, then writes it.
  const std::pair<std::filesystem::path, std::string> steps[] = {
      {paths.model, onnx_like()},         {paths.voices, std::string(1024, 'v')}, {paths.tokens, "; 1\n  16\na 2\n"},
      {paths.lexicon_us_en, "hi h aɪ\n"}, {paths.lexicon_zh, "你 n i\n"},
  };
  for (const auto& [file, content] : steps) {
    EXPECT_EQ(error(), "speech model file missing: " + file.string());
    put(file, content);
  }
  EXPECT_EQ(error(), "speech model folder missing: " + paths.espeak_data.string());
  std::filesystem::create_directories(paths.espeak_data);
  EXPECT_EQ(error(), "speech model folder missing: " + paths.dict.string());
  std::filesystem::create_directories(paths.dict);
  // An empty data folder is not enough. Once every file and folder exists, create() also looks for
  // phontab inside it.
  EXPECT_EQ(error(), "cannot load speech synthesis model: " + (paths.espeak_data / "phontab").string() + " is missing");
}

// The real Whisper and Kokoro models, which cannot be downloaded on the build
// machines: point TESSIK_TEST_MODELS_DIR at a models folder that holds them
// (and TESSIK_TEST_STT_MODEL at its recognition model, "small.en" if unset).
TEST(SpeechModelsOptIn, RealWhisperHearsAndRealKokoroSpeaks) {
  const char* dir = std::getenv("TESSIK_TEST_MODELS_DIR");
  if (!dir || !std::filesystem::is_directory(dir))
    GTEST_SKIP() << "set TESSIK_TEST_MODELS_DIR to a models folder with Whisper and Kokoro installed";
  if (!test::speech_fixtures::engine()) GTEST_SKIP() << test::speech_fixtures::engine().error();
  const char* stt_model = std::getenv("TESSIK_TEST_STT_MODEL");
  auto paths = models::ModelPaths::resolve(dir, stt_model ? stt_model : "small.en");
  if (!paths) GTEST_SKIP() << paths.error();
  // This reference stays valid because engine() keeps its result in a static variable.
  const auto& engine = *test::speech_fixtures::engine();

  test::TempDir tmp;
  const auto speech =
      test::speech_fixtures::spoken(tmp.path(), "The quick brown fox jumps over the lazy dog.", 0.3, 0.3);
  if (!speech) GTEST_SKIP() << "espeak-ng and sox are needed";
  auto stt = Stt::create(engine, paths->whisper, "en");
  ASSERT_TRUE(stt) << stt.error();
  const auto heard = (*stt)->transcribe(*speech);
  ASSERT_TRUE(heard) << heard.error();
  // Just a lower-case fragment is looked for, so differences in case, punctuation or other words
  // do not fail the test.
  EXPECT_NE(support::to_lower(heard->text).find("brown fox"), std::string::npos) << heard->text;

  auto tts = Tts::create(engine, paths->kokoro);
  ASSERT_TRUE(tts) << tts.error();
  const auto audio = (*tts)->synthesize("Hello there, this is a test.", "af_heart", 1.0f);
  ASSERT_TRUE(audio) << audio.error();
  // More samples than half the sample rate means over half a second of speech, whatever rate the
  // model uses.
  EXPECT_GT(audio->samples.size(), audio->sample_rate / 2);
}

}  // namespace speech_models_test
}  // namespace tessik::voice
