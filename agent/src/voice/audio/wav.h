// WAV files for the voice code: 16-bit PCM encoding of mono samples, and
// reading any common WAV file as 16 kHz mono.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "support/result.h"

namespace tessik::voice {

// The longest audio `read_mono_16k` accepts.
inline constexpr std::uint32_t kMaxWavSeconds = 600;

// The bytes of a canonical 44-byte-header WAV file: one channel, 16-bit
// signed PCM at `sample_rate`. Samples are clamped to [-1, 1], scaled by
// 32767 and truncated toward zero (NaN gives 0).
Result<std::vector<std::uint8_t>> encode_mono(std::span<const float> samples, std::uint32_t sample_rate);

// The audio of a WAV file (integer samples of 8 to 32 bits or 32-bit
// floats, any channel count and rate) as 16 kHz mono, at most 600 seconds.
Result<std::vector<float>> read_mono_16k(const std::filesystem::path& path);

}  // namespace tessik::voice
