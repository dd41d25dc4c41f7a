// Voice activity over one minute of 16 kHz speech on one thread: the Silero
// model through the endpointer, as the voice engine runs it. The speech is
// made by espeak-ng and sox when the benchmark starts.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "voice/speech/speech_engine.h"
#include "voice/vad/endpointer.h"
#include "voice/vad/silero_classifier.h"

namespace {

using namespace tessik;

constexpr std::size_t kMinuteSamples = 60 * 16000;

// One minute of speech (a text read again until the minute is full).
std::optional<std::vector<float>> minute_of_speech() {
  const auto dir = std::filesystem::temp_directory_path() / "tessik-vad-bench";
  std::filesystem::create_directories(dir);
  {
    std::ofstream(dir / "text.txt")
        << "The voice engine listens all the time and decides where each spoken utterance begins and ends. "
           "A short pause between sentences should not end the turn, but a longer one should. "
           "Numbers such as 3.14 and dates like the fifth of March are read aloud as well.";
  }
  const std::string wav = (dir / "speech.wav").string(), raw = (dir / "speech.f32").string();
  const std::string make = "espeak-ng -f '" + (dir / "text.txt").string() + "' -w '" + wav + "' && sox '" + wav +
                           "' -r 16000 -c 1 -t f32 '" + raw + "' pad 0 0.4";
  if (std::system(make.c_str()) != 0) return std::nullopt;
  std::ifstream in(raw, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> once(bytes.size() / sizeof(float));
  std::memcpy(once.data(), bytes.data(), once.size() * sizeof(float));
  if (once.empty()) return std::nullopt;
  std::vector<float> minute;
  while (minute.size() < kMinuteSamples) minute.insert(minute.end(), once.begin(), once.end());
  minute.resize(kMinuteSamples);
  return minute;
}

void BM_SileroMinuteOfSpeech(benchmark::State& state) {
  static const auto speech = minute_of_speech();
  if (!speech) return state.SkipWithError("espeak-ng and sox are needed");
  auto engine = voice::speech::SpeechEngine::open(voice::speech::build_engine_locations());
  if (!engine) return state.SkipWithError(engine.error().c_str());
  auto classifier = voice::SileroClassifier::create(*engine, TESSIK_SPEECH_VAD_MODEL, 0.5f);
  if (!classifier) return state.SkipWithError(classifier.error().c_str());
  voice::Endpointer endpointer(std::move(*classifier), voice::EndpointerConfig{});
  std::size_t utterances = 0;
  for (auto _ : state) {
    // In the engine's 10 ms blocks.
    for (std::size_t at = 0; at < speech->size(); at += 160)
      for (const auto& e : endpointer.push(std::span<const float>(speech->data() + at, 160)))
        utterances += std::holds_alternative<voice::Utterance>(e);
  }
  benchmark::DoNotOptimize(utterances);
  // Seconds of audio per second of work: the real-time factor.
  state.counters["x_real_time"] =
      benchmark::Counter(60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SileroMinuteOfSpeech)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
