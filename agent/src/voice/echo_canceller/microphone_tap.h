// The microphone side of the echo-cancelling graph: each processed input
// buffer, converted to 16 kHz mono and pushed into the pipeline's sample ring.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "support/result.h"
#include "voice/audio/resampler.h"
#include "voice/audio/sample_ring.h"

namespace tessik::voice::echo_canceller {

// The largest input buffer the tap is prepared for without allocating.
inline constexpr std::size_t kTapScratchSamples = 19200;

struct MicrophoneTap {
  explicit MicrophoneTap(SampleProducer producer) : producer(std::move(producer)) {}

  std::mutex mutex;
  std::vector<float> scratch;
  std::vector<float> resampled;
  std::optional<Resampler> resampler;  // when the input rate is not 16 kHz
  SampleProducer producer;
  std::uint32_t input_rate = 16000;

  // Readies the tap for input at `rate` (under its lock).
  Status configure(std::uint32_t rate);
  // The buffer size asked of the input: 10 ms, at least one frame.
  std::uint32_t buffer_frames();
};

// Called on the audio thread for each input buffer: channel 0 of
// `frames` frames, `stride` values apart. Never waits: a buffer that comes
// while the worker reconfigures the tap is dropped.
void tap_input(MicrophoneTap& tap, const float* data, std::size_t frames, std::size_t stride);

}  // namespace tessik::voice::echo_canceller
