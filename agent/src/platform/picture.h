// A picture as the screen capture delivers it: 8-bit RGBA, rows top to
// bottom, no padding between rows. Pixels still in the memory they were
// read into are seen through a PixelView, in that memory's layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessik::platform {

struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

// The byte order of a 4-byte pixel: RGBA, or the X server's usual 32-bit
// one, blue first, whose fourth byte means nothing (opaque).
enum class PixelOrder { Rgba, Bgrx };

// Rows of 4-byte pixels `stride` bytes apart.
struct PixelView {
  const std::uint8_t* data = nullptr;
  std::size_t stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelOrder order = PixelOrder::Rgba;
};

// The same, to change them in place.
struct MutablePixels {
  std::uint8_t* data = nullptr;
  std::size_t stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelOrder order = PixelOrder::Rgba;
  PixelView view() const { return {data, stride, width, height, order}; }
};

inline MutablePixels pixels_of(Picture& picture) {
  return {picture.rgba.data(), 4ull * picture.width, picture.width, picture.height, PixelOrder::Rgba};
}

inline PixelView view_of(const Picture& picture) {
  return {picture.rgba.data(), 4ull * picture.width, picture.width, picture.height, PixelOrder::Rgba};
}

}  // namespace tessik::platform
