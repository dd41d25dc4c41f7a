// Scaling pictures: the X server's pixels read where they lie (blue first,
// rows padded) give the same picture as the RGBA ones.
#include "platform/picture_resize.h"

#include <gtest/gtest.h>

#include <random>

namespace tessik::platform {
namespace {

TEST(PictureResizeTest, TheServersPixelsScaleAsRgbaDoes) {
  // The sizes cover a large shrink, an uneven ratio, no scaling at all, a collapse to one pixel,
  // and a change of height alone.
  const struct {
    std::uint32_t w, h, to_w, to_h;
  } cases[] = {{1920, 1080, 1568, 882}, {333, 211, 249, 158}, {64, 64, 64, 64}, {5, 3, 1, 1}, {3, 400, 3, 100}};
  std::mt19937 random(7);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " to " << c.to_w << "x" << c.to_h);
    Picture rgba{c.w, c.h, std::vector<std::uint8_t>(4ull * c.w * c.h)};
    // The stride exceeds the pixels of a row by 12 bytes, so a 5-pixel row takes 32 bytes of which
    // 20 are pixels. Code that steps by 4 * width would read the 0xee filler as colour and shift
    // every later row.
    const std::size_t stride = 4ull * c.w + 12;  // rows padded
    std::vector<std::uint8_t> bgrx(stride * c.h, 0xee);
    for (std::uint32_t y = 0; y < c.h; ++y)
      for (std::uint32_t x = 0; x < c.w; ++x) {
        std::uint8_t* p = &rgba.rgba[4ull * (y * c.w + x)];
        std::uint8_t* q = &bgrx[stride * y + 4ull * x];
        for (int i = 0; i < 3; ++i) p[i] = static_cast<std::uint8_t>(random());
        p[3] = 255;
        q[0] = p[2];
        q[1] = p[1];
        q[2] = p[0];
        // The fourth byte is random here but 255 in the RGBA copy, and the final comparison
        // includes alpha, so this byte must not reach the result.
        q[3] = static_cast<std::uint8_t>(random());  // means nothing
      }
    const Picture from_rgba = resize_triangle(rgba, c.to_w, c.to_h);
    const Picture from_bgrx =
        resize_triangle(PixelView{bgrx.data(), stride, c.w, c.h, PixelOrder::Bgrx}, c.to_w, c.to_h);
    EXPECT_EQ((std::array{from_bgrx.width, from_bgrx.height}), (std::array{c.to_w, c.to_h}));
    EXPECT_TRUE(from_bgrx.rgba == from_rgba.rgba);
  }
}

}  // namespace
}  // namespace tessik::platform
