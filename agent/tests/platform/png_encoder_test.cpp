// The screenshot's PNG files, read back by two decoders that share nothing
// but inflate: every pixel as it was, alpha dropped.
#include "platform/png_encoder.h"

#include <gtest/gtest.h>

#include <random>

#include "test_support/png_read.h"

namespace tessik::platform {
namespace {

// The same arguments give the same picture, so a failing case can be repeated; the seed matters
// only when noisy is set.
Picture picture_of(std::uint32_t width, std::uint32_t height, std::uint32_t seed, bool noisy) {
  Picture p{width, height, std::vector<std::uint8_t>(4ull * width * height)};
  std::mt19937 random(seed);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* px = &p.rgba[4ull * (y * width + x)];
      if (noisy) {
        for (int c = 0; c < 4; ++c) px[c] = static_cast<std::uint8_t>(random());
      } else {  // what screens show: flat areas, bars, edges, a gradient
        // A bar fills the first 7 of every 35 rows and wins over a box: (10, 40) is in a bar since
        // 40 / 7 % 5 is 0, while (10, 10) is in a box and becomes 35 84 e4.
        const bool bar = (y / 7) % 5 == 0, box = x % 97 < 40 && y % 61 < 30;
        px[0] = static_cast<std::uint8_t>(bar ? 0x3b : (box ? 0x35 : x / 4));
        px[1] = static_cast<std::uint8_t>(bar ? 0x3b : (box ? 0x84 : y / 3));
        px[2] = static_cast<std::uint8_t>(bar ? 0x3b : (box ? 0xe4 : 0x40));
        px[3] = static_cast<std::uint8_t>(x * 7);  // dropped
      }
    }
  return p;
}

TEST(PngEncoderTest, TwoDecodersReadBackEveryPixel) {
  const struct {
    std::uint32_t width, height;
    // One column and one row are edge cases for PNG's filters, which predict a byte from its left
    // and upper neighbours.
    bool noisy;
  } cases[] = {{1, 1, false}, {1, 9, true}, {7, 1, true}, {333, 211, false}, {333, 211, true}, {1568, 882, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.noisy ? " noise" : " screen"));
    const Picture picture = picture_of(c.width, c.height, c.width * 31 + c.height, c.noisy);
    const auto png = encode_png(picture);
    ASSERT_TRUE(png) << png.error();
    std::vector<std::uint8_t> rgb;
    // The expected bytes are the first three of each four, taken from the source picture, so both
    // decoders are held to the input and not merely to each other.
    for (std::size_t i = 0; i < picture.rgba.size(); i += 4)
      rgb.insert(rgb.end(), picture.rgba.begin() + static_cast<std::ptrdiff_t>(i),
                 picture.rgba.begin() + static_cast<std::ptrdiff_t>(i + 3));
    for (const auto& decoded : {test::decode_png(*png), test::decode_png_with_zlib(*png)}) {
      ASSERT_TRUE(decoded);
      EXPECT_EQ((std::array{decoded->width, decoded->height}), (std::array{c.width, c.height}));
      EXPECT_TRUE(decoded->rgb == rgb);
    }
  }
  EXPECT_EQ(encode_png(Picture{}).error(), "the picture is empty");
  // A 2x2 picture needs 16 bytes; 15 is one short and must give an error.
  EXPECT_EQ(encode_png(Picture{2, 2, std::vector<std::uint8_t>(15)}).error(), "the picture's size is wrong");
}

}  // namespace
}  // namespace tessik::platform
