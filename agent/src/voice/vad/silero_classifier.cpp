#include "voice/vad/silero_classifier.h"

#include <exception>
#include <string>
#include <vector>

#include "voice/speech/model_files.h"

namespace tessik::voice {

namespace {

// The samples of the window before that a model takes with each 512-sample
// window: version 5 (inputs "input", "state", "sr") takes 64, version 4 none.
std::size_t context_samples(const std::vector<std::string>& inputs) { return inputs.size() == 3 ? 64 : 0; }

}  // namespace

Result<std::unique_ptr<SileroClassifier>> SileroClassifier::create(const speech::SpeechEngine& engine,
                                                                   const std::filesystem::path& model,
                                                                   float threshold) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(model, ec)) return fail("VAD model not found at {}", model.string());
  auto inputs = speech::onnx_graph_inputs(model);
  if (!inputs) return fail("cannot start VAD: {}", inputs.error());
  if (auto probed = engine.probe->check(speech::detector_probe(model, threshold)); !probed)
    return fail("cannot start VAD: {}", probed.error());
  auto detector = speech::create_detector(engine.library, model, threshold);
  if (!detector) return fail("cannot start VAD: {}", detector.error());
  // The detector judges a window once it also holds the context of the next
  // one, a frame late. Silence as long as that context, given first, makes
  // its windows end where the frames end: each frame is judged as it comes.
  const std::vector<float> silence(context_samples(*inputs), 0.0f);
  if (!silence.empty()) {
    try {
      engine.library->vad_accept_waveform(detector->get(), silence.data(), std::int32_t(silence.size()));
    } catch (const std::exception& e) {
      return fail("cannot start VAD: {}", e.what());
    }
  }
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
