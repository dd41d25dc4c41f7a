#include "voice/audio/resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessik::voice {
namespace {

constexpr std::uint64_t kHalfTaps = 15;  // taps before the centre of each output

// How many outputs of one block are computed side by side. Each output is
// still summed tap by tap in order, so the result is bit for bit that of the
// plain loop; the independent sums only keep the processor busy.
constexpr std::size_t kLanes = 8;

}  // namespace

Result<Resampler> Resampler::with_input_capacity(std::uint32_t input_rate, std::uint32_t output_rate,
                                                 std::size_t input_capacity) {
  if (input_rate == 0 || output_rate == 0) return fail("sample rates must be non-zero");
  Resampler r;
  r.input_rate_ = input_rate;
  r.output_rate_ = output_rate;
  r.table_.resize(kPhases * kTaps);

  const double cutoff = 0.95 * std::min(1.0, 1.0 / (double(input_rate) / double(output_rate)));
  const double pi = std::numbers::pi;
  for (std::size_t i = 0; i < kPhases; ++i) {
    float* phase = &r.table_[i * kTaps];
    double sum = 0.0;
    for (std::size_t j = 0; j < kTaps; ++j) {
      const double x = double(j) - 15.0 - double(i) / double(kPhases);
      const double cx = cutoff * x;
      const double sinc = std::abs(cx) < 1e-9 ? 1.0 : std::sin(pi * cx) / (pi * cx);
      double window = 0.0;
      if (std::abs(x / 16.0) < 1.0) {
        const double t = (x / 16.0 + 1.0) / 2.0;
        window = 0.42 - 0.5 * std::cos(2.0 * pi * t) + 0.08 * std::cos(4.0 * pi * t);
      }
      const double coefficient = cutoff * sinc * window;
      sum += coefficient;
      phase[j] = static_cast<float>(coefficient);
    }
    for (std::size_t j = 0; j < kTaps; ++j) phase[j] = static_cast<float>(double(phase[j]) / sum);
  }

  r.history_.reserve(input_capacity + kHalfTaps);
  r.history_.assign(kHalfTaps, 0.0f);
  r.position_ = kHalfTaps * output_rate;
  return r;
}

void Resampler::process(std::span<const float> input, std::vector<float>& output) {
  history_.insert(history_.end(), input.begin(), input.end());
  const std::uint64_t out_rate = output_rate_;
  const std::uint64_t length = history_.size();
  const float* history = history_.data();
  const float* table = table_.data();

  // The output at `position` is centred on history[n], n = position / out_rate,
  // and needs history[n - 15 .. n + 16].
  const auto phase_of = [&](std::uint64_t position) {
    return std::min<std::uint64_t>(kPhases - 1, (out_rate / 2 + (position % out_rate) * kPhases) / out_rate);
  };

  std::uint64_t position = position_;
  std::uint64_t n = position / out_rate;
  if (n + 16 < length) {
    // Outputs still to make in this block: the last one needs n + 16 < length.
    const std::uint64_t last_position_exclusive = (length - 16) * out_rate;  // n < length - 16
    const std::uint64_t count = (last_position_exclusive - position + input_rate_ - 1) / input_rate_;
    const std::size_t first = output.size();
    output.resize(first + count);
    float* out = output.data() + first;

    std::size_t done = 0;
    for (; done + kLanes <= count; done += kLanes) {
      const float* taps[kLanes];
      const float* samples[kLanes];
      for (std::size_t l = 0; l < kLanes; ++l) {
        const std::uint64_t p = position + l * input_rate_;
        taps[l] = table + phase_of(p) * kTaps;
        samples[l] = history + (p / out_rate - kHalfTaps);
      }
      float acc[kLanes];
      for (std::size_t l = 0; l < kLanes; ++l) acc[l] = taps[l][0] * samples[l][0];
      for (std::size_t k = 1; k < kTaps; ++k)
        for (std::size_t l = 0; l < kLanes; ++l) acc[l] += taps[l][k] * samples[l][k];
      for (std::size_t l = 0; l < kLanes; ++l) out[done + l] = acc[l];
      position += kLanes * input_rate_;
    }
    for (; done < count; ++done) {
      const float* tap = table + phase_of(position) * kTaps;
      const float* sample = history + (position / out_rate - kHalfTaps);
      float acc = tap[0] * sample[0];
      for (std::size_t k = 1; k < kTaps; ++k) acc += tap[k] * sample[k];
      out[done] = acc;
      position += input_rate_;
    }
    n = position / out_rate;
  }

  // Keep the 15 samples before the next output's centre.
  const std::uint64_t drop = std::min<std::uint64_t>(length, n >= kHalfTaps ? n - kHalfTaps : 0);
  if (drop > 0) {
    history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(drop));
    position -= drop * out_rate;
  }
  position_ = position;
}

Result<std::vector<float>> resample(std::span<const float> samples, std::uint32_t from_rate, std::uint32_t to_rate) {
  if (from_rate == to_rate) return std::vector<float>(samples.begin(), samples.end());
  auto resampler = TESSIK_TRY(Resampler::with_input_capacity(from_rate, to_rate, 8192));
  const double expected = double(samples.size()) * double(to_rate) / double(from_rate);
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(expected) + 8);
  // Fed in blocks of the reserved size: the same result as one block, and the
  // history never grows past it.
  for (std::size_t at = 0; at < samples.size(); at += 8192)
    resampler.process(samples.subspan(at, std::min<std::size_t>(8192, samples.size() - at)), out);
  static constexpr float kFlush[17] = {};
  resampler.process(kFlush, out);
  const auto wanted = static_cast<std::size_t>(std::llround(expected));
  if (out.size() > wanted) out.resize(wanted);
  return out;
}

}  // namespace tessik::voice
