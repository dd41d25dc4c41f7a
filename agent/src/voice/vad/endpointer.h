// Cuts the microphone stream into utterances: frames of 512 samples are
// judged by the classifier and a loudness floor; a run of speech opens an
// utterance (with some audio from before it), a run of silence or the length
// limit closes it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "voice/vad/speech_classifier.h"

namespace tessik::voice {

struct EndpointerConfig {
  std::uint32_t end_of_speech_ms = 700;
  std::uint32_t min_speech_ms = 96;
  std::uint32_t pre_roll_ms = 320;
  std::uint32_t max_utterance_ms = 28000;
};

struct SpeechStarted {
  bool operator==(const SpeechStarted&) const = default;
};
struct Utterance {
  std::vector<float> samples;  // 16 kHz mono
};
using VadEvent = std::variant<SpeechStarted, Utterance>;

class Endpointer {
 public:
  Endpointer(std::unique_ptr<SpeechClassifier> classifier, EndpointerConfig config);

  // The events of the frames this run completes, in order.
  std::vector<VadEvent> push(std::span<const float> samples);
  // Back to idle: pending samples, pre-roll and an open utterance are dropped
  // without an event; the loudness floor stays.
  void reset();

  // Read and set by the owner between pushes.
  float min_level = 0.0f;
  std::uint32_t speech_ms() const { return speech_ms_; }
  std::uint32_t silence_ms() const { return silence_ms_; }
  bool in_speech() const { return in_speech_; }
  void set_end_of_speech_ms(std::uint32_t ms) { config_.end_of_speech_ms = ms; }
  const EndpointerConfig& config() const { return config_; }

 private:
  void process_frame(std::span<const float> frame, std::vector<VadEvent>& events);

  std::unique_ptr<SpeechClassifier> classifier_;
  EndpointerConfig config_;
  std::vector<float> pending_;
  std::deque<std::vector<float>> pre_roll_;
  std::vector<float> utterance_;
  std::uint32_t speech_ms_ = 0;
  std::uint32_t silence_ms_ = 0;
  std::uint32_t loud_frames_ = 0;  // the run of frames, up to this one, that passed the loudness floor
  bool in_speech_ = false;
};

}  // namespace tessik::voice
