// What the speech tests share: the real speech engine when its npm package
// is installed, the Silero model from the voice-activity package, and spoken
// audio made at test time by espeak-ng and sox as raw 16 kHz mono floats.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "voice/speech/speech_engine.h"

namespace tessik::test::speech_fixtures {

// The engine, or why it cannot be had (the test then skips with that text).
inline const support::Result<voice::speech::SpeechEngine>& engine() {
  static const auto opened = voice::speech::SpeechEngine::open(voice::speech::build_engine_locations());
  return opened;
}

inline std::filesystem::path silero_model() { return TESSIK_SPEECH_VAD_MODEL; }

inline bool have_program(const char* name) {
  const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// `text` spoken by espeak-ng, with `silence_before` and `silence_after`
// seconds of silence around it; no value when the tools are missing.
inline std::optional<std::vector<float>> spoken(const std::filesystem::path& folder, const std::string& text,
                                                double silence_before, double silence_after) {
  if (!have_program("espeak-ng") || !have_program("sox")) return std::nullopt;
  const auto wav = folder / "speech.wav";
  const auto raw = folder / "speech.f32";
  { std::ofstream(folder / "speech.txt") << text; }
  const std::string speak = "espeak-ng -f '" + (folder / "speech.txt").string() + "' -w '" + wav.string() + "'";
  const std::string convert = "sox '" + wav.string() + "' -r 16000 -c 1 -t f32 '" + raw.string() + "' pad " +
                              std::to_string(silence_before) + " " + std::to_string(silence_after);
  if (std::system(speak.c_str()) != 0 || std::system(convert.c_str()) != 0) return std::nullopt;
  std::ifstream in(raw, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

}  // namespace tessik::test::speech_fixtures
