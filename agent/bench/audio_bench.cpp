// Audio conversion: one minute of 48 kHz stereo 16-bit WAV read, mixed to
// mono, resampled to 16 kHz and written as WAV; and sox doing the same
// conversion (`sox in.wav -r 16000 -c 1 out.wav`) on the same file, for
// comparison. The "x_realtime" counter is minutes of audio per minute.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "voice/audio/wav.h"

namespace {

using namespace tessik;

// Sets both the length of the generated input and the seconds each iteration is credited with, so
// the counters stay right if it changes: a conversion taking 0.1 s reports 60 / 0.1 = 600.
constexpr double kSeconds = 60.0;

class MinuteOfStereo {
 public:
  MinuteOfStereo() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessik-bench-XXXXXX").string();
    // mkdtemp fills in the XXXXXX inside the buffer it is given, hence the mutable copy of the
    // path.
    dir_ = ::mkdtemp(pattern.data());
    // A tone on the left, noise on the right: enough to keep every path busy.
    const std::size_t frames = std::size_t(48000 * kSeconds);
    // A 44-byte header, then 4 bytes a frame (two 16-bit samples): 2,880,000 frames make
    // 11,520,044 bytes.
    std::vector<std::uint8_t> bytes(44 + frames * 4);
    // WAV fields are little-endian, so the lowest byte goes first whatever the host's order: 48000
    // (0xBB80) in 4 bytes becomes 80 BB 00 00.
    const auto put = [&](std::size_t at, std::uint32_t v, int size) {
      for (int i = 0; i < size; ++i) bytes[at + i] = std::uint8_t(v >> (8 * i));
    };
    std::memcpy(bytes.data(), "RIFF", 4);
    put(4, std::uint32_t(bytes.size() - 8), 4);
    std::memcpy(bytes.data() + 8, "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 1, 2);
    put(22, 2, 2);
    put(24, 48000, 4);
    put(28, 48000 * 4, 4);
    put(32, 4, 2);
    put(34, 16, 2);
    std::memcpy(bytes.data() + 36, "data", 4);
    put(40, std::uint32_t(frames * 4), 4);
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> noise(-8000, 8000);
    for (std::size_t i = 0; i < frames; ++i) {
      const auto tone = std::int16_t(12000 * std::sin(2 * std::numbers::pi * 440 * double(i) / 48000));
      put(44 + 4 * i, std::uint16_t(tone), 2);
      put(46 + 4 * i, std::uint16_t(std::int16_t(noise(rng))), 2);
    }
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before a benchmark reads it.
    std::ofstream(input(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  ~MinuteOfStereo() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path input() const { return dir_ / "in.wav"; }
  std::filesystem::path output() const { return dir_ / "out.wav"; }

 private:
  std::filesystem::path dir_;
};

const MinuteOfStereo& minute() {
  // Built on the first call and shared by both benchmarks, which call this before their timed
  // loops; the folder is removed at program exit.
  static const MinuteOfStereo file;
  return file;
}

void BM_ResampleMinuteToWav(benchmark::State& state) {
  const auto& file = minute();
  for (auto _ : state) {
    auto mono = voice::read_mono_16k(file.input());
    if (!mono) {
      state.SkipWithError(mono.error().c_str());
      return;
    }
    auto wav = voice::encode_mono(*mono, 16000);
    std::ofstream(file.output(), std::ios::binary)
        .write(reinterpret_cast<const char*>(wav->data()), std::streamsize(wav->size()));
    benchmark::DoNotOptimize(wav->data());
  }
  state.counters["x_realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ResampleMinuteToWav)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SoxResampleMinuteToWav(benchmark::State& state) {
  // Checked before minute() so that a machine without sox does not generate the input for this
  // case.
  if (std::system("command -v sox >/dev/null 2>&1") != 0) {
    state.SkipWithError("sox is not installed");
    return;
  }
  const auto& file = minute();
  const std::string command = "sox '" + file.input().string() + "' -r 16000 -c 1 '" + file.output().string() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("sox failed");
      return;
    }
  }
  state.counters["x_realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
// sox works in a child process, whose CPU time is not this thread's; wall time makes the two rates
// comparable.
BENCHMARK(BM_SoxResampleMinuteToWav)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
