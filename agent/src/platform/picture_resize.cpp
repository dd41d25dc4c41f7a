#include "platform/picture_resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessik::platform {

namespace {

// Four channels at once: the compiler keeps them in one vector register.
typedef float Channels __attribute__((vector_size(16)));
typedef std::int32_t Lanes __attribute__((vector_size(16)));

// For every output position: the first source index and the weights of the
// source pixels it blends, which add up to one.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;    // `stride` per output position
  std::vector<Channels> spread;  // the same, each weight in all four channels
  std::uint32_t stride = 0;
  std::uint32_t widest = 0;  // the largest count
};

Taps triangle_taps(std::uint32_t source, std::uint32_t target) {
  const double ratio = static_cast<double>(source) / target;
  const double scale = std::max(ratio, 1.0);  // the filter widens when shrinking
  Taps taps;
  taps.stride = static_cast<std::uint32_t>(std::ceil(scale)) * 2 + 1;
  taps.first.resize(target);
  taps.count.resize(target);
  taps.weights.assign(static_cast<std::size_t>(target) * taps.stride, 0);
  std::vector<double> raw(taps.stride);
  for (std::uint32_t i = 0; i < target; ++i) {
    const double centre = (i + 0.5) * ratio;
    const auto left = static_cast<std::int64_t>(std::floor(centre - scale));
    const auto right = static_cast<std::int64_t>(std::ceil(centre + scale));
    auto from = static_cast<std::uint32_t>(std::max<std::int64_t>(0, left));
    const auto to = static_cast<std::uint32_t>(std::min<std::int64_t>(source, right));
    double sum = 0;
    std::uint32_t n = 0;
    for (std::uint32_t j = from; j < to && n < taps.stride; ++j, ++n) {
      raw[n] = std::max(0.0, 1.0 - std::abs((j + 0.5 - centre) / scale));
      sum += raw[n];
    }
    // Weights of nothing at either end are left out.
    std::uint32_t skip = 0;
    while (skip + 1 < n && raw[skip] == 0) ++skip;
    while (n > skip + 1 && raw[n - 1] == 0) --n;
    if (sum <= 0) {  // cannot happen for sane sizes; keep the nearest pixel
      raw[skip] = 1;
      sum = 1;
      n = skip + 1;
    }
    from += skip;
    taps.first[i] = from;
    taps.count[i] = n - skip;
    taps.widest = std::max(taps.widest, n - skip);
    float* w = &taps.weights[static_cast<std::size_t>(i) * taps.stride];
    for (std::uint32_t k = skip; k < n; ++k) w[k - skip] = static_cast<float>(raw[k] / sum);
  }
  taps.spread.resize(taps.weights.size());
  for (std::size_t i = 0; i < taps.weights.size(); ++i) taps.spread[i] = Channels{} + taps.weights[i];
  return taps;
}

// One source row as floats, channel by channel in the source's own order;
// a plain loop the compiler turns into vector conversions.
void row_to_floats(const std::uint8_t* row, std::uint32_t width, float* out) {
  for (std::size_t i = 0; i < 4ull * width; ++i) out[i] = static_cast<float>(row[i]);
}

// A source row filtered across, into `out` (one pixel per output column,
// in the source's channel order). Every output blends `taps_each` source
// pixels (the taps padded with weights of nothing); given as a constant,
// the compiler unrolls the blend.
template <class Count>
void blend_across(Count taps_each, const Channels* row, const Taps& taps, std::uint32_t width, Channels* out) {
  for (std::uint32_t x = 0; x < width; ++x) {
    const Channels* w = &taps.spread[static_cast<std::size_t>(x) * taps.stride];
    const Channels* p = row + taps.first[x];
    Channels sum = p[0] * w[0];
    for (std::uint32_t k = 1; k < taps_each; ++k) sum += p[k] * w[k];
    out[x] = sum;
  }
}

template <std::uint32_t N>
using Constant = std::integral_constant<std::uint32_t, N>;

void filter_across(std::uint32_t taps_each, const Channels* row, const Taps& taps, std::uint32_t width, Channels* out) {
  switch (taps_each) {
    case 2:
      return blend_across(Constant<2>{}, row, taps, width, out);
    case 3:
      return blend_across(Constant<3>{}, row, taps, width, out);
    case 4:
      return blend_across(Constant<4>{}, row, taps, width, out);
    case 5:
      return blend_across(Constant<5>{}, row, taps, width, out);
    case 6:
      return blend_across(Constant<6>{}, row, taps, width, out);
    default:
      return blend_across(taps_each, row, taps, width, out);
  }
}

// A row of sums as RGBA bytes, each rounded to the nearest and kept within
// 0..255; blue and red change places for X's order, whose fourth channel
// becomes opaque.
void to_bytes(const Channels* sums, std::uint32_t width, PixelOrder order, std::uint8_t* out) {
  const bool swap = order == PixelOrder::Bgrx;
  std::uint32_t x = 0;
#if defined(__SSE2__)
  const __m128i opaque = _mm_set1_epi32(swap ? static_cast<int>(0xff000000u) : 0);
  const __m128 half = _mm_set1_ps(0.5f);
  for (; x + 4 <= width; x += 4) {
    const __m128i a = _mm_cvttps_epi32(_mm_add_ps(sums[x], half)), b = _mm_cvttps_epi32(_mm_add_ps(sums[x + 1], half));
    const __m128i c = _mm_cvttps_epi32(_mm_add_ps(sums[x + 2], half)),
                  d = _mm_cvttps_epi32(_mm_add_ps(sums[x + 3], half));
    // Saturating packs keep each value within 0..255.
    __m128i ab = _mm_packs_epi32(a, b), cd = _mm_packs_epi32(c, d);
    if (swap) {
      ab = _mm_shufflehi_epi16(_mm_shufflelo_epi16(ab, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
      cd = _mm_shufflehi_epi16(_mm_shufflelo_epi16(cd, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4ull * x), _mm_or_si128(_mm_packus_epi16(ab, cd), opaque));
  }
#endif
  for (; x < width; ++x) {
    Channels v = sums[x] + 0.5f;
    v = v < 0.0f ? Channels{} : v;
    v = v > 255.0f ? Channels{255, 255, 255, 255} : v;
    const Lanes i = __builtin_convertvector(v, Lanes);
    std::uint8_t* to = out + 4ull * x;
    to[0] = static_cast<std::uint8_t>(swap ? i[2] : i[0]);
    to[1] = static_cast<std::uint8_t>(i[1]);
    to[2] = static_cast<std::uint8_t>(swap ? i[0] : i[2]);
    to[3] = static_cast<std::uint8_t>(swap ? 255 : i[3]);
  }
}

// A picture at its own size, converted.
Picture converted(const PixelView& from) {
  Picture out{from.width, from.height, std::vector<std::uint8_t>(4ull * from.width * from.height)};
  for (std::uint32_t y = 0; y < from.height; ++y) {
    const std::uint8_t* in = from.data + from.stride * y;
    std::uint8_t* to = &out.rgba[4ull * from.width * y];
    if (from.order == PixelOrder::Rgba) {
      std::memcpy(to, in, 4ull * from.width);
      continue;
    }
    for (std::uint32_t x = 0; x < from.width; ++x, in += 4, to += 4) {
      to[0] = in[2];
      to[1] = in[1];
      to[2] = in[0];
      to[3] = 255;
    }
  }
  return out;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> capped_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_edge) {
  const std::uint64_t w = width, h = height;
  const std::uint64_t longest = std::max(w, h);
  if (longest <= max_edge) return {width, height};
  return {static_cast<std::uint32_t>(std::max<std::uint64_t>(1, w * max_edge / longest)),
          static_cast<std::uint32_t>(std::max<std::uint64_t>(1, h * max_edge / longest))};
}

Picture resize_triangle(const PixelView& from, std::uint32_t width, std::uint32_t height) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  const std::uint32_t sw = from.width, sh = from.height;
  if (sw == 0 || sh == 0) return Picture{width, height, std::vector<std::uint8_t>(4ull * width * height)};
  if (sw == width && sh == height) return converted(from);

  // Row by row: each source row is converted and filtered across once, into
  // a ring that holds the rows the next output row blends down.
  const Taps across = triangle_taps(sw, width);
  const Taps down = triangle_taps(sh, height);
  const std::uint32_t ring_rows = down.widest;
  // Room after the row's end for the taps padded to the widest.
  std::vector<Channels> source_row(sw + across.widest), ring(static_cast<std::size_t>(ring_rows) * width), sums(width);
  Picture result{width, height, std::vector<std::uint8_t>(4ull * width * height)};
  std::uint32_t next_row = 0;  // the next source row to filter across
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t first = down.first[y], count = down.count[y];
    for (; next_row < first + count; ++next_row) {
      row_to_floats(from.data + from.stride * next_row, sw, reinterpret_cast<float*>(source_row.data()));
      filter_across(across.widest, source_row.data(), across, width,
                    &ring[static_cast<std::size_t>(next_row % ring_rows) * width]);
    }
    const float* w = &down.weights[static_cast<std::size_t>(y) * down.stride];
    const Channels* row0 = &ring[static_cast<std::size_t>(first % ring_rows) * width];
    for (std::uint32_t x = 0; x < width; ++x) sums[x] = row0[x] * w[0];
    for (std::uint32_t k = 1; k < count; ++k) {
      const Channels* row = &ring[static_cast<std::size_t>((first + k) % ring_rows) * width];
      const float weight = w[k];
      for (std::uint32_t x = 0; x < width; ++x) sums[x] += row[x] * weight;
    }
    to_bytes(sums.data(), width, from.order, &result.rgba[4ull * width * y]);
  }
  return result;
}

}  // namespace tessik::platform
