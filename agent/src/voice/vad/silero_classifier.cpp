#include "voice/vad/silero_classifier.h"

#include "voice/speech/model_files.h"

namespace tessik::voice {

Result<std::unique_ptr<SileroClassifier>> SileroClassifier::create(const speech::SpeechEngine& engine,
                                                                   const std::filesystem::path& model,
                                                                   float threshold) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(model, ec)) return fail("VAD model not found at {}", model.string());
  if (auto checked = speech::check_onnx_file(model); !checked) return fail("cannot start VAD: {}", checked.error());
  if (auto probed = engine.probe->check(speech::detector_probe(model, threshold)); !probed)
    return fail("cannot start VAD: {}", probed.error());
  auto detector = speech::create_detector(engine.library, model, threshold);
  if (!detector) return fail("cannot start VAD: {}", detector.error());
  return std::unique_ptr<SileroClassifier>(new SileroClassifier(engine.library, std::move(*detector)));
}

bool SileroClassifier::is_speech(std::span<const float> frame) {
  const auto* vad = detector_.get();
  try {
    lib_->vad_accept_waveform(vad, frame.data(), static_cast<std::int32_t>(frame.size()));
    // Finished segments are not used; dropping them keeps memory bounded.
    while (!lib_->vad_empty(vad)) lib_->vad_pop(vad);
    return lib_->vad_detected(vad) != 0;
  } catch (const std::exception&) {
    return false;  // a frame the engine cannot judge counts as silence
  }
}

void SileroClassifier::reset() { lib_->vad_clear(detector_.get()); }

}  // namespace tessik::voice
