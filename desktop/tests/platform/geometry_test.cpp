#include "desktop/platform/geometry.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessik::desktop::platform {
namespace {

// Whether the pixel (x, y) lies in one of the rectangles.
bool covers(const std::vector<PixelRect>& rows, int x, int y) {
  for (const auto& r : rows)
    if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
  return false;
}

TEST(RoundedOutlineTest, RowsOfWholePixelsInsideTheRoundedCorners) {
  // Radius 2 on 4 x 4: the corner pixels' centres lie outside the arcs.
  EXPECT_EQ(rounded_outline(4, 4, 2), (std::vector<PixelRect>{{1, 0, 2, 1}, {1, 3, 2, 1}, {0, 1, 4, 1}, {0, 2, 4, 1}}));
  // No radius, and a radius larger than half the shorter side.
  EXPECT_EQ(rounded_outline(5, 3, 0), (std::vector<PixelRect>{{0, 0, 5, 3}}));
  EXPECT_EQ(rounded_outline(6, 2, 9), (std::vector<PixelRect>{{0, 0, 6, 1}, {0, 1, 6, 1}}));
  EXPECT_EQ(rounded_outline(0, 10, 2), std::vector<PixelRect>{});

  // The assistant panel: 380 x 600 with radius 24 keeps its edges' middles
  // and loses its very corners, the same at all four.
  const auto panel = rounded_outline(380, 600, 24);
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {379, 0}, {0, 599}, {379, 599}, {4, 4}})
    EXPECT_FALSE(covers(panel, x, y)) << x << "," << y;
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{190, 0}, {0, 300}, {379, 300}, {190, 599}, {12, 12}})
    EXPECT_TRUE(covers(panel, x, y)) << x << "," << y;
  int area = 0;
  for (const auto& r : panel) area += r.width * r.height;
  // Each corner loses about (1 - pi/4) r^2 = 123.6 pixels.
  EXPECT_NEAR(380 * 600 - area, 4 * 123.6, 12);
}

}  // namespace
}  // namespace tessik::desktop::platform
