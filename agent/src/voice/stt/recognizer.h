// Speech to text, as the voice engine and dictation see it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "support/result.h"

namespace tessik::voice {

struct Transcript {
  std::string text;  // cleaned of annotations such as "[BLANK_AUDIO]"
  std::uint64_t duration_ms = 0;
  std::uint64_t latency_ms = 0;
};

class Recognizer {
 public:
  virtual ~Recognizer() = default;
  // 16 kHz mono samples; "no audio to transcribe" when there are none.
  virtual Result<Transcript> transcribe(std::span<const float> samples) = 0;
};

}  // namespace tessik::voice
