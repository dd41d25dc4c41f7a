// Says, for each 512-sample frame of 16 kHz audio, whether it holds speech.
#pragma once

#include <span>

namespace tessik::voice {

inline constexpr std::size_t kVadFrameSamples = 512;

class SpeechClassifier {
 public:
  virtual ~SpeechClassifier() = default;
  virtual bool is_speech(std::span<const float> frame) = 0;
  virtual void reset() = 0;
};

}  // namespace tessik::voice
