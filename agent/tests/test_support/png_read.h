// Decoding a PNG for checks on its pixels: libpng's simplified reader, and
// a second reader of our own on zlib alone (chunks, their CRCs, inflating
// and the five row filters), so a file is checked by two decoders that
// share nothing but inflate.
#pragma once

#include <png.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace tessik::test {

// Turns PNG bytes held in memory into tightly packed RGB rows, top row first, so a test can
// compare single pixels. Both decoders take the whole file and return the same type, or none on
// failure, so their results can be compared directly. The zlib one first walks the chunks and
// gathers the compressed data, then inflates it in one go, then undoes the filters row by row.
struct DecodedPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;
  // The caller keeps x below width and y below height. With width 4, pixel (1, 2) starts at byte 3
  // * (2 * 4 + 1) = 27.
  std::array<int, 3> at(std::uint32_t x, std::uint32_t y) const {
    const auto* p = &rgb[3ull * (y * width + x)];
    return {p[0], p[1], p[2]};
  }
};

inline std::optional<DecodedPng> decode_png(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  // Set before the buffer is sized, because PNG_IMAGE_SIZE depends on the format; libpng converts
  // other pixel layouts to it.
  image.format = PNG_FORMAT_RGB;
  DecodedPng out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) return std::nullopt;
  return out;
}

// 8-bit RGB without interlacing only, which is what this system writes;
// none for anything else or for any fault in the file.
inline std::optional<DecodedPng> decode_png_with_zlib(const std::string& bytes) {
  static const std::string kSignature("\x89PNG\r\n\x1a\n", 8);
  if (bytes.compare(0, 8, kSignature) != 0) return std::nullopt;
  const auto u32 = [&](std::size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
  };
  DecodedPng out;
  std::string compressed;
  bool ended = false;
  for (std::size_t at = 8; !ended;) {
    // A chunk takes 12 bytes besides its data: length, type and CRC, four each.
    if (at + 12 > bytes.size()) return std::nullopt;
    const std::uint32_t size = u32(at);
    if (at + 12 + size > bytes.size()) return std::nullopt;
    const std::string type = bytes.substr(at + 4, 4);
    const auto* body = reinterpret_cast<const Bytef*>(bytes.data() + at + 4);
    // The CRC covers the type and the data but not the length, hence size + 4 from the type
    // onwards.
    if (crc32(0, body, size + 4) != u32(at + 8 + size)) return std::nullopt;
    if (type == "IHDR") {
      if (size != 13) return std::nullopt;
      out.width = u32(at + 8);
      out.height = u32(at + 12);
      if (bytes.substr(at + 16, 5) != std::string("\x08\x02\x00\x00\x00", 5)) return std::nullopt;
    } else if (type == "IDAT") {
      // The image is one zlib stream that may be split anywhere between chunks, so the parts are
      // joined before inflating.
      compressed += bytes.substr(at + 8, size);
    } else if (type == "IEND") {
      ended = at + 12 == bytes.size();
      if (!ended) return std::nullopt;
    }
    at += 12 + size;
  }
  const std::size_t row = 3ull * out.width;
  // Each row has a filter byte in front. The spare byte at the end exposes surplus data: a 2 by 2
  // image must inflate to exactly 14 of 15 bytes.
  std::vector<std::uint8_t> raw((row + 1) * out.height + 1);
  uLongf inflated = raw.size();
  if (uncompress(raw.data(), &inflated, reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()) != Z_OK ||
      inflated != raw.size() - 1)
    return std::nullopt;
  out.rgb.assign(row * out.height, 0);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const std::uint8_t filter = raw[(row + 1) * y];
    const std::uint8_t* in = &raw[(row + 1) * y + 1];
    std::uint8_t* to = &out.rgb[row * y];
    const std::uint8_t* above = y > 0 ? to - row : nullptr;
    for (std::size_t i = 0; i < row; ++i) {
      // Neighbours come from the decoded output, so rows and bytes must be rebuilt in order; those
      // outside the image count as 0.
      const int a = i >= 3 ? to[i - 3] : 0, b = above ? above[i] : 0, c = above && i >= 3 ? above[i - 3] : 0;
      int predicted = 0;
      switch (filter) {
        case 0:
          break;
        case 1:
          predicted = a;
          break;
        case 2:
          predicted = b;
          break;
        case 3:
          predicted = (a + b) / 2;
          break;
        case 4: {
          // With a = 10, b = 20, c = 12, p is 18 and the distances are 8, 2 and 6, so b is chosen.
          // Ties prefer a, then b.
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predicted = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
          break;
        }
        default:
          return std::nullopt;
      }
      // The sum wraps modulo 256: 250 + 10 gives 4.
      to[i] = static_cast<std::uint8_t>(in[i] + predicted);
    }
  }
  return out;
}

}  // namespace tessik::test
