// The speech classifier backed by the Silero voice-activity model, run by the
// speech engine's detector.
#pragma once

#include <filesystem>
#include <memory>

#include "support/result.h"
#include "voice/speech/engine_objects.h"
#include "voice/speech/speech_engine.h"
#include "voice/vad/speech_classifier.h"

namespace tessik::voice {

class SileroClassifier final : public SpeechClassifier {
 public:
  // "VAD model not found at {}" when `model` is not a regular file; "cannot
  // start VAD: {}" when the file is not a usable model.
  static Result<std::unique_ptr<SileroClassifier>> create(const speech::SpeechEngine& engine,
                                                          const std::filesystem::path& model, float threshold);

  bool is_speech(std::span<const float> frame) override;
  // Empties the detector's queue of finished segments; its running state stays.
  void reset() override;
  // The detector calls speech only on the second window above the threshold.
  std::uint32_t onset_frames() const override { return 1; }

 private:
  SileroClassifier(std::shared_ptr<const speech::EngineLibrary> lib, speech::DetectorPtr detector)
      : lib_(std::move(lib)), detector_(std::move(detector)) {}
  std::shared_ptr<const speech::EngineLibrary> lib_;
  speech::DetectorPtr detector_;
};

}  // namespace tessik::voice
