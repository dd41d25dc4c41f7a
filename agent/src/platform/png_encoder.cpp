// PNG written here: the file's few chunks, the rows filtered one by one, and
// all of them compressed at once by libdeflate's fastest level. The buffers
// stay with the thread for its next picture.
#include "platform/png_encoder.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessik::platform {

namespace {

constexpr std::array<unsigned char, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr int kFastest = 1;

// PNG's row filters (the byte before each row).
enum Filter : std::uint8_t { kNone = 0, kSub = 1, kUp = 2 };

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

struct Scratch {
  std::unique_ptr<libdeflate_compressor, CompressorFree> compressor{libdeflate_alloc_compressor(kFastest)};
  std::vector<std::uint8_t> rows;        // every row filtered, each after its filter byte
  std::vector<std::uint8_t> rgb, above;  // one row as RGB, and the one above it
  std::vector<std::uint8_t> compressed;
};

void put_u32(std::string& out, std::uint32_t v) {
  const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                         static_cast<char>(v)};
  out.append(bytes, 4);
}

void put_chunk(std::string& out, const char (&type)[5], const std::uint8_t* data, std::size_t size) {
  put_u32(out, static_cast<std::uint32_t>(size));
  const std::size_t from = out.size();
  out.append(type, 4);
  if (size > 0) out.append(reinterpret_cast<const char*>(data), size);
  put_u32(out, libdeflate_crc32(0, out.data() + from, size + 4));
}

// Adaptive filtering: the filter whose bytes, read as signed, add up to the
// least, the usual guess at what compresses best. None, Sub and Up are
// tried; they serve screen contents (flat areas, text, edges) well.
void filter_row(const std::uint8_t* rgb, const std::uint8_t* above, std::size_t size, std::uint8_t* out) {
  std::uint64_t none = 0, sub = 0, up = 0;
  const auto add = [&](std::size_t i) {
    const std::uint8_t left = i >= 3 ? rgb[i - 3] : 0;
    none += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(rgb[i])));
    sub += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(rgb[i] - left)));
    up += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(rgb[i] - above[i])));
  };
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: a byte's magnitude read as signed is the
  // smaller of it and its negation, and psadbw adds them up.
  for (; i < 3 && i < size; ++i) add(i);
  const __m128i zero = _mm_setzero_si128();
  const auto magnitudes = [&](__m128i v) { return _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero); };
  __m128i none_sums = zero, sub_sums = zero, up_sums = zero;
  for (; i + 16 <= size; i += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + i));
    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + i - 3));
    const __m128i over = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
    none_sums = _mm_add_epi64(none_sums, magnitudes(here));
    sub_sums = _mm_add_epi64(sub_sums, magnitudes(_mm_sub_epi8(here, left)));
    up_sums = _mm_add_epi64(up_sums, magnitudes(_mm_sub_epi8(here, over)));
  }
  const auto total = [](__m128i v) {
    std::uint64_t halves[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), v);
    return halves[0] + halves[1];
  };
  none += total(none_sums);
  sub += total(sub_sums);
  up += total(up_sums);
#endif
  for (; i < size; ++i) add(i);
  const Filter chosen = up <= sub && up <= none ? kUp : (sub <= none ? kSub : kNone);
  out[0] = chosen;
  ++out;
  switch (chosen) {
    case kNone:
      for (std::size_t i = 0; i < size; ++i) out[i] = rgb[i];
      break;
    case kSub:
      for (std::size_t i = 0; i < 3 && i < size; ++i) out[i] = rgb[i];
      for (std::size_t i = 3; i < size; ++i) out[i] = static_cast<std::uint8_t>(rgb[i] - rgb[i - 3]);
      break;
    case kUp:
      for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(rgb[i] - above[i]);
      break;
  }
}

}  // namespace

Result<std::string> encode_png(const Picture& picture) {
  if (picture.width == 0 || picture.height == 0) return fail("the picture is empty");
  if (picture.rgba.size() != 4ull * picture.width * picture.height) return fail("the picture's size is wrong");
  thread_local Scratch scratch;
  if (!scratch.compressor) return fail("libdeflate could not start");

  const std::size_t row_size = 3ull * picture.width;
  scratch.rows.resize((row_size + 1) * picture.height);
  scratch.rgb.resize(row_size + 1);  // room for the last pixel's alpha byte while it is written
  // The row above the first is zeros.
  scratch.above.assign(row_size + 1, 0);
  const std::uint32_t width = picture.width;
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    // The alpha byte of every pixel is dropped: each pixel is written whole
    // and the next one lands on its alpha byte; the last one goes without.
    const std::uint8_t* in = &picture.rgba[4ull * width * y];
    std::uint8_t* rgb = scratch.rgb.data();
    for (std::uint32_t x = 0; x + 1 < width; ++x) std::memcpy(rgb + 3ull * x, in + 4ull * x, 4);
    std::memcpy(rgb + 3ull * (width - 1), in + 4ull * (width - 1), 3);
    filter_row(scratch.rgb.data(), scratch.above.data(), row_size, &scratch.rows[(row_size + 1) * y]);
    scratch.rgb.swap(scratch.above);
  }

  scratch.compressed.resize(libdeflate_zlib_compress_bound(scratch.compressor.get(), scratch.rows.size()));
  const std::size_t compressed =
      libdeflate_zlib_compress(scratch.compressor.get(), scratch.rows.data(), scratch.rows.size(),
                               scratch.compressed.data(), scratch.compressed.size());
  if (compressed == 0) return fail("libdeflate could not compress the picture");

  std::string png;
  png.reserve(kSignature.size() + 25 + 12 + compressed + 12);
  png.append(reinterpret_cast<const char*>(kSignature.data()), kSignature.size());
  // Width, height, 8 bits a channel, RGB, deflate, adaptive filters, no
  // interlacing.
  const std::array<std::uint8_t, 13> header{static_cast<std::uint8_t>(picture.width >> 24),
                                            static_cast<std::uint8_t>(picture.width >> 16),
                                            static_cast<std::uint8_t>(picture.width >> 8),
                                            static_cast<std::uint8_t>(picture.width),
                                            static_cast<std::uint8_t>(picture.height >> 24),
                                            static_cast<std::uint8_t>(picture.height >> 16),
                                            static_cast<std::uint8_t>(picture.height >> 8),
                                            static_cast<std::uint8_t>(picture.height),
                                            8,
                                            2,
                                            0,
                                            0,
                                            0};
  put_chunk(png, "IHDR", header.data(), header.size());
  // Chunks hold less than 2 GiB each.
  constexpr std::size_t kChunk = 1u << 30;
  for (std::size_t at = 0; at < compressed; at += kChunk)
    put_chunk(png, "IDAT", scratch.compressed.data() + at, std::min(kChunk, compressed - at));
  put_chunk(png, "IEND", nullptr, 0);
  return png;
}

}  // namespace tessik::platform
