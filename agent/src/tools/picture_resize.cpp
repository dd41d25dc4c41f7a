/*
 * Resizes an RGBA picture in two passes, first across every source row into an intermediate
 * picture, then down its columns. For each pass `triangle_taps` works out once which source pixels
 * every output position blends and with what weights, and the loops only multiply and add. Weights
 * are fixed-point integers that sum to exactly `kWeightOne` per position, and `to_byte` relies on
 * that sum to return to the 0 to 255 range.
 */
#include "tools/picture_resize.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tessik::tools {

namespace {

// With 14 bits the largest sum is 255 * 16384 = 4177920, far inside a 32-bit integer.
constexpr int kWeightBits = 14;
constexpr std::int32_t kWeightOne = 1 << kWeightBits;

// For every output position: the first source index and the fixed-point
// weights of the source pixels it blends.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::int32_t> weights;  // `stride` per output position
  std::uint32_t stride = 0;
};

Taps triangle_taps(std::uint32_t source, std::uint32_t target) {
  const double ratio = static_cast<double>(source) / target;
  const double scale = std::max(ratio, 1.0);  // the filter widens when shrinking
  Taps taps;
  // The span from floor(centre - scale) to ceil(centre + scale) never holds more than this many
  // pixels.
  taps.stride = static_cast<std::uint32_t>(std::ceil(scale)) * 2 + 1;
  taps.first.resize(target);
  taps.count.resize(target);
  taps.weights.assign(static_cast<std::size_t>(target) * taps.stride, 0);
  std::vector<double> raw(taps.stride);
  for (std::uint32_t i = 0; i < target; ++i) {
    // Pixel centres lie at half positions. Shrinking 4 pixels to 2 gives ratio 2, so output 0 is
    // centred at 1.0 and blends source pixels 0 to 2 with raw weights 0.75, 0.75 and 0.25.
    const double centre = (i + 0.5) * ratio;
    const auto left = static_cast<std::int64_t>(std::floor(centre - scale));
    const auto right = static_cast<std::int64_t>(std::ceil(centre + scale));
    // At the edges the window is cut to the picture; dividing by `sum` below makes up for the
    // pixels left out.
    const auto from = static_cast<std::uint32_t>(std::max<std::int64_t>(0, left));
    const auto to = static_cast<std::uint32_t>(std::min<std::int64_t>(source, right));
    double sum = 0;
    std::uint32_t n = 0;
    for (std::uint32_t j = from; j < to && n < taps.stride; ++j, ++n) {
      raw[n] = std::max(0.0, 1.0 - std::abs((j + 0.5 - centre) / scale));
      sum += raw[n];
    }
    if (sum <= 0) {  // cannot happen for sane sizes; keep the nearest pixel
      raw[0] = 1;
      sum = 1;
      n = 1;
    }
    taps.first[i] = from;
    taps.count[i] = n;
    std::int32_t total = 0;
    auto* w = &taps.weights[static_cast<std::size_t>(i) * taps.stride];
    for (std::uint32_t k = 0; k < n; ++k) {
      w[k] = static_cast<std::int32_t>(std::lround(raw[k] / sum * kWeightOne));
      total += w[k];
    }
    // Rounding leftovers go to the largest weight, so a flat area stays flat.
    const auto largest = std::max_element(w, w + n) - w;
    // In the 4 to 2 case the weights round to 7022, 7022 and 2341, one too many, so the first
    // becomes 7021.
    w[largest] += kWeightOne - total;
  }
  return taps;
}

// Adding half of `kWeightOne` before the shift rounds to the nearest value instead of down.
std::uint8_t to_byte(std::int32_t fixed) {
  return static_cast<std::uint8_t>(std::clamp((fixed + (kWeightOne >> 1)) >> kWeightBits, 0, 255));
}

}  // namespace

platform::Picture resize_triangle(const platform::Picture& picture, std::uint32_t width, std::uint32_t height) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  const std::uint32_t sw = picture.width, sh = picture.height;
  // An empty source has nothing to sample, so the result is all zero bytes, which is transparent
  // black.
  if (sw == 0 || sh == 0) return platform::Picture{width, height, std::vector<std::uint8_t>(4ull * width * height)};

  // Across first (every source row), then down.
  const Taps across = triangle_taps(sw, width);
  // The intermediate picture has the new width but still the source height. The 4ull factor keeps
  // the size arithmetic in 64 bits.
  std::vector<std::uint8_t> wide(4ull * width * sh);
  for (std::uint32_t row = 0; row < sh; ++row) {
    const std::uint8_t* in = &picture.rgba[4ull * sw * row];
    std::uint8_t* out = &wide[4ull * width * row];
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::int32_t* w = &across.weights[static_cast<std::size_t>(x) * across.stride];
      const std::uint8_t* p = in + 4ull * across.first[x];
      std::int32_t r = 0, g = 0, b = 0, a = 0;
      for (std::uint32_t k = 0; k < across.count[x]; ++k, p += 4) {
        r += w[k] * p[0];
        g += w[k] * p[1];
        b += w[k] * p[2];
        a += w[k] * p[3];
      }
      out[4 * x] = to_byte(r);
      out[4 * x + 1] = to_byte(g);
      out[4 * x + 2] = to_byte(b);
      out[4 * x + 3] = to_byte(a);
    }
  }

  const Taps down = triangle_taps(sh, height);
  platform::Picture result{width, height, std::vector<std::uint8_t>(4ull * width * height)};
  const std::size_t row_bytes = 4ull * width;
  // Whole rows are added up at once, one sum per byte, so memory is read in order rather than
  // column by column.
  std::vector<std::int32_t> sums(row_bytes);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(sums.begin(), sums.end(), 0);
    const std::int32_t* w = &down.weights[static_cast<std::size_t>(y) * down.stride];
    for (std::uint32_t k = 0; k < down.count[y]; ++k) {
      const std::uint8_t* in = &wide[row_bytes * (down.first[y] + k)];
      const std::int32_t weight = w[k];
      for (std::size_t i = 0; i < row_bytes; ++i) sums[i] += weight * in[i];
    }
    std::uint8_t* out = &result.rgba[row_bytes * y];
    for (std::size_t i = 0; i < row_bytes; ++i) out[i] = to_byte(sums[i]);
  }
  return result;
}

}  // namespace tessik::tools
