// Turns what a microphone delivers (interleaved samples in the device's
// format, rate and channel count) into 16 kHz mono f32. One per open stream,
// used only on the device's audio thread; its buffers are reused, so a
// steady stream allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/audio_host.h"
#include "support/result.h"
#include "voice/audio/resampler.h"

namespace tessik::voice {

inline constexpr std::uint32_t kMicRate = 16000;

// One device sample as a float in [-1, 1].
inline float mic_sample_f32(float x) { return x; }
inline float mic_sample_i16(std::int16_t x) { return float(x) * 0x1p-15f; }
inline float mic_sample_u16(std::uint16_t x) { return float(std::int16_t(x ^ 0x8000)) * 0x1p-15f; }

class MicConverter {
 public:
  // For f32, i16 and u16 streams; fails with the resampler's sentence.
  static Result<MicConverter> create(const platform::StreamConfig& config);

  // The 16 kHz mono samples of one device buffer (possibly none); valid
  // until the next call. A trailing partial frame is mixed like a whole one.
  std::span<const float> convert(std::span<const std::byte> interleaved);

 private:
  MicConverter(const platform::StreamConfig& config, std::optional<Resampler> resampler);
  template <class T, float (*sample)(T)>
  void mix(std::span<const std::byte> interleaved);

  platform::StreamConfig config_;
  std::optional<Resampler> resampler_;
  std::vector<float> mono_;
  std::vector<float> output_;
};

}  // namespace tessik::voice
