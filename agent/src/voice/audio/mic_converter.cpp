/*
 * Averages the channels of each device buffer into one mono buffer and, when the device does not
 * run at 16 kHz, sends that through a resampler kept for the life of the stream. The span handed
 * back points into a member buffer, so nothing is copied out.
 */
#include "voice/audio/mic_converter.h"

#include <algorithm>
#include <cstring>

namespace tessik::voice {
namespace {
constexpr std::size_t kReserved = 8192;
}

Result<MicConverter> MicConverter::create(const platform::StreamConfig& config) {
  std::optional<Resampler> resampler;
  if (config.sample_rate != kMicRate)
    resampler = TESSIK_TRY(Resampler::with_input_capacity(config.sample_rate, kMicRate, kReserved));
  return MicConverter(config, std::move(resampler));
}

MicConverter::MicConverter(const platform::StreamConfig& config, std::optional<Resampler> resampler)
    : config_(config), resampler_(std::move(resampler)) {
  // Zero channels count as one, because the mix steps and divides by this number and a step of 0
  // would never end its loop.
  config_.channels = std::max<std::uint16_t>(1, config_.channels);
  mono_.reserve(kReserved);
  output_.reserve(kReserved);
}

template <class T, float (*sample)(T)>
void MicConverter::mix(std::span<const std::byte> interleaved) {
  const std::size_t count = interleaved.size() / sizeof(T);
  const std::size_t channels = config_.channels;
  const float divisor = float(channels);
  const std::byte* p = interleaved.data();
  for (std::size_t i = 0; i < count; i += channels) {
    float sum = -0.0f;
    // A buffer may end inside a frame: with 2 channels and 5 samples the third frame sums one
    // sample and still divides by 2.
    for (std::size_t c = i; c < std::min(i + channels, count); ++c) {
      T value;
      // Copied out because the byte buffer need not be aligned for T.
      std::memcpy(&value, p + c * sizeof(T), sizeof(T));
      sum += sample(value);
    }
    mono_.push_back(sum / divisor);
  }
}

std::span<const float> MicConverter::convert(std::span<const std::byte> interleaved) {
  mono_.clear();
  switch (config_.format) {
    case platform::SampleFormat::F32:
      mix<float, mic_sample_f32>(interleaved);
      break;
    case platform::SampleFormat::I16:
      mix<std::int16_t, mic_sample_i16>(interleaved);
      break;
    case platform::SampleFormat::U16:
      mix<std::uint16_t, mic_sample_u16>(interleaved);
      break;
    default:
      break;  // refused before a stream is built
  }
  if (!resampler_) return mono_;
  output_.clear();
  resampler_->process(mono_, output_);
  return output_;
}

}  // namespace tessik::voice
