// Raises quietly spoken (whispered, distant) audio towards an ordinary level.
#pragma once

#include <span>

namespace tessik::dictation::audio {

// Scales the samples in place and returns the gain (1.0 when left as they
// are): near-silence and audio at ordinary loudness are not changed; the gain
// is at most 8 and never takes the loudest sample above 0.98.
float whisper_gain(std::span<float> samples);

}  // namespace tessik::dictation::audio
