// Says, for each 512-sample frame of 16 kHz audio, whether it holds speech.
#pragma once

#include <cstdint>
#include <span>

namespace tessik::voice {

inline constexpr std::size_t kVadFrameSamples = 512;

class SpeechClassifier {
 public:
  virtual ~SpeechClassifier() = default;
  virtual bool is_speech(std::span<const float> frame) = 0;
  virtual void reset() = 0;
  // How many frames before the first one it calls speech a classifier had
  // already heard the speech in: one that wants speech to last a moment
  // before it says so confirms the start late. 0: it judges each frame at once.
  virtual std::uint32_t onset_frames() const { return 0; }
};

}  // namespace tessik::voice
