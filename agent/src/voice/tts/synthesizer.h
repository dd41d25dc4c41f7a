// Text to speech, as the synthesis worker sees it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace tessik::voice {

struct SpeechAudio {
  std::vector<float> samples;  // mono
  std::uint32_t sample_rate = 0;
};

class Synthesizer {
 public:
  virtual ~Synthesizer() = default;
  // One chunk of reply text, a voice name and a speed factor.
  virtual Result<SpeechAudio> synthesize(std::string_view text, std::string_view voice, float speed) = 0;
};

}  // namespace tessik::voice
