/*
 * Runs one recording through optional gain, the recognizer and text tidying.
 */
#include "dictation/transcribe_recording.h"

#include "dictation/audio/whisper_gain.h"
#include "support/text.h"

namespace tessik::dictation {

Result<std::string> transcribe_recording(std::vector<float> samples, bool whisper_mode, const RecognizeFn& recognizer) {
  // The samples were taken by value, so scaling them in place changes only this function's copy.
  if (whisper_mode) audio::whisper_gain(samples);
  auto transcript = recognizer(samples);
  if (!transcript) return std::move(transcript).take_error();
  // Invalid UTF-8 is replaced before trimming, so the trim works on well-formed text.
  const std::string text = support::decode_utf8_lossy(transcript->text);
  return std::string(support::trim_unicode(text));
}

}  // namespace tessik::dictation
