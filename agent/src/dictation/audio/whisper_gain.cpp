/*
 * Measures the RMS level in one pass and the peak in another, then scales every sample by a single
 * gain derived from both.
 */
#include "dictation/audio/whisper_gain.h"

#include <algorithm>
#include <cmath>

namespace tessik::dictation::audio {

float whisper_gain(std::span<float> samples) {
  if (samples.empty()) return 1.0f;
  double sum = 0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  const float level = static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
  // Written as a negated range so that a NaN level also returns here.
  if (!(level >= 0.002f && level < 0.1f)) return 1.0f;
  float peak = 0;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  // With level 0.02 and peak 0.2, the level asks for 5 and the peak allows 4.9, so the gain is
  // 4.9.
  float gain = std::min(0.1f / level, 8.0f);
  if (peak > 0) gain = std::min(gain, 0.98f / peak);
  // A peak already above 0.98 gives a limit below 1; this floor keeps such audio from being turned
  // down.
  gain = std::max(gain, 1.0f);
  for (float& s : samples) s *= gain;
  return gain;
}

}  // namespace tessik::dictation::audio
