// Whisper recognition: long audio is cut into windows at quiet points, each
// window is recognized by itself, and the cleaned texts are joined.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "support/result.h"
#include "support/time.h"
#include "voice/models/model_paths.h"
#include "voice/speech/engine_objects.h"
#include "voice/speech/speech_engine.h"
#include "voice/stt/recognizer.h"

namespace tessik::voice {

// Window lengths in 16 kHz samples.
inline constexpr std::size_t kEnglishWindowSamples = 448000;  // 28 s
inline constexpr std::size_t kPaddedWindowSamples = 179200;   // 11.2 s

class Stt final : public Recognizer {
 public:
  // The recognizer's raw text for one window of audio.
  using WindowDecoder = std::function<Result<std::string>(std::span<const float>)>;

  // Loads the Whisper files: "speech model file missing: {}" for the first
  // missing one, "cannot load speech model: {}" when they do not load.
  // `language` is what `whisper_language` gives ("" detects).
  static Result<std::unique_ptr<Stt>> create(const speech::SpeechEngine& engine, const models::WhisperPaths& paths,
                                             const std::string& language);

  // Over any decoder (tests give their own). `clock` times each
  // transcription (the transcript's latency); none: the system's monotonic
  // clock.
  Stt(WindowDecoder decoder, const std::string& language, std::shared_ptr<const support::Clock> clock = nullptr);

  Result<Transcript> transcribe(std::span<const float> samples) override;

  bool pads_windows() const { return pad_windows_; }

 private:
  WindowDecoder decoder_;
  bool pad_windows_;
  std::shared_ptr<const support::Clock> clock_;
};

// The length a window of `n` samples is padded to with silence when the
// language is not English: ⌊2.5 × n⌋, at least n, at most 448000.
std::size_t padded_length(std::size_t n);

}  // namespace tessik::voice
