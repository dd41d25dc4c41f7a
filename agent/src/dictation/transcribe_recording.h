// A dictation recording turned into text by the voice recognizer.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "support/result.h"
#include "voice/stt/recognizer.h"

namespace tessik::dictation {

using RecognizeFn = std::function<Result<voice::Transcript>(std::span<const float>)>;

// Applies the whisper gain first when `whisper_mode` is on, then hands the
// samples to `recognizer`; its error comes back unchanged, its text trimmed.
Result<std::string> transcribe_recording(std::vector<float> samples, bool whisper_mode, const RecognizeFn& recognizer);

}  // namespace tessik::dictation
