// Sample-rate conversion of 32-bit float mono audio with a polyphase
// windowed-sinc filter (512 phases of 32 taps). A `Resampler` keeps its
// history between blocks, so a stream fed in pieces of any size comes out
// exactly as if it had been fed whole; `resample` converts one buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "support/result.h"

namespace tessik::voice {

class Resampler {
 public:
  static constexpr std::size_t kPhases = 512;
  static constexpr std::size_t kTaps = 32;

  // A resampler from `input_rate` to `output_rate` with room reserved for
  // blocks of up to `input_capacity` samples. Fails with "sample rates must
  // be non-zero" when either rate is 0.
  static Result<Resampler> with_input_capacity(std::uint32_t input_rate, std::uint32_t output_rate,
                                               std::size_t input_capacity);

  // Appends the resampled samples of `input` to `output` (never clears it).
  // Allocates nothing while blocks fit the reserved room and `output` has
  // capacity for the result.
  void process(std::span<const float> input, std::vector<float>& output);

  // Phase-major filter coefficients: phase i holds entries 32*i .. 32*i+31.
  const std::vector<float>& table() const { return table_; }

 private:
  Resampler() = default;

  std::vector<float> table_;
  std::vector<float> history_;
  std::uint64_t input_rate_ = 0;
  std::uint64_t output_rate_ = 0;
  // Read position in the history, in units of 1/output_rate of one input sample.
  std::uint64_t position_ = 0;
};

// Converts a whole buffer from `from_rate` to `to_rate`; the result has
// exactly round(size * to_rate / from_rate) samples. Equal rates, even 0,
// give a copy; otherwise a rate of 0 fails with "sample rates must be non-zero".
Result<std::vector<float>> resample(std::span<const float> samples, std::uint32_t from_rate, std::uint32_t to_rate);

}  // namespace tessik::voice
