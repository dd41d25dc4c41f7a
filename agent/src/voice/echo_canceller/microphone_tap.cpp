/*
 * Takes one channel out of each input buffer, converts it to 16 kHz unless it already has that
 * rate, and pushes it into the sample ring. The tap's mutex keeps configure from swapping the
 * resampler or buffers during a conversion.
 */
#include "voice/echo_canceller/microphone_tap.h"

#include <algorithm>

namespace tessik::voice::echo_canceller {

Status MicrophoneTap::configure(std::uint32_t rate) {
  std::lock_guard lock(mutex);
  if (rate == 16000) {
    resampler.reset();
  } else {
    resampler.emplace(TESSIK_TRY(Resampler::with_input_capacity(rate, 16000, kTapScratchSamples)));
  }
  input_rate = rate;
  scratch = {};
  scratch.reserve(kTapScratchSamples);
  resampled = {};
  // 307200000 is 19200 × 16000, so this is the converted size of a full scratch buffer plus 64
  // spare: 6464 samples at 48000 Hz.
  resampled.reserve(307200000 / std::max<std::uint32_t>(rate, 1) + 64);
  return {};
}

std::uint32_t MicrophoneTap::buffer_frames() {
  std::lock_guard lock(mutex);
  return std::max<std::uint32_t>(1, input_rate / 100);
}

void tap_input(MicrophoneTap& tap, const float* data, std::size_t frames, std::size_t stride) {
  std::unique_lock lock(tap.mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  if (frames == 0 || stride == 0 || data == nullptr) return;
  tap.scratch.clear();
  for (std::size_t i = 0; i < frames; ++i) tap.scratch.push_back(data[i * stride]);
  if (tap.resampler) {
    tap.resampled.clear();
    tap.resampler->process(tap.scratch, tap.resampled);
    tap.producer.push(tap.resampled);
  } else {
    tap.producer.push(tap.scratch);
  }
}

}  // namespace tessik::voice::echo_canceller
