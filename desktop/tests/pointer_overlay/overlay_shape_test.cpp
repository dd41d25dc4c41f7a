/*
 * Checks the rectangles that marker_footprint returns for a marker: they must cover the marker and
 * its label chip, stay on the screen and take up little of it. The chip's place is worked out here
 * by chip_of, separately from the code under test, and its corners are then looked up in the
 * rectangles. If the page places the chip differently, chip_of has to follow.
 */
#include "desktop/pointer_overlay/overlay_shape.h"

#include <gtest/gtest.h>

#include <string>

namespace tessik::desktop::pointer_overlay {
namespace {

using platform::Frame;
using platform::Point;
using platform::Size;

// The right and bottom edges are outside: a frame at x 0 with width 10 holds 9 but not 10. Corners
// are therefore probed at width - 1 and height - 1.
bool holds(const Frame& f, Point p) { return p.x >= f.x && p.x < f.x + f.width && p.y >= f.y && p.y < f.y + f.height; }

bool covered(const std::vector<Frame>& frames, Point p) {
  for (const auto& f : frames)
    if (holds(f, p)) return true;
  return false;
}

// Where the page puts the label chip (right, left, below, above: the first
// that fits), for a chip of the given size.
Frame chip_of(Point p, Size chip, Size window) {
  // The inner max keeps the upper bound from going below 0, which std::clamp requires; a chip
  // larger than the window lands at 0.
  auto clamp_to = [](double v, double extent, double room) { return std::clamp(v, 0.0, std::max(0.0, room - extent)); };
  const double side = clamp_to(p.y - chip.height / 2, chip.height, window.height);
  const double centre = clamp_to(p.x - chip.width / 2, chip.width, window.width);
  // The order decides. For a marker at x 1800 and a chip 96 wide, the right side would end at
  // 1928, past 1920, so the chip goes left, from 1672 to 1768.
  const Frame candidates[] = {{p.x + 32, side, chip.width, chip.height},
                              {p.x - 32 - chip.width, side, chip.width, chip.height},
                              {centre, p.y + 32, chip.width, chip.height},
                              {centre, p.y - 32 - chip.height, chip.width, chip.height}};
  for (const auto& c : candidates)
    if (c.x >= 0 && c.y >= 0 && c.x + c.width <= window.width && c.y + c.height <= window.height) return c;
  // With no side free, the chip goes below and is pushed back into the window, even over the
  // marker.
  return {centre, clamp_to(p.y + 32, chip.height, window.height), chip.width, chip.height};
}

TEST(MarkerFootprint, CoversTheMarkerAndItsChipAndLittleElse) {
  const Size screen{1920, 1080};
  const Point points[] = {{960, 540}, {0, 0},      {1919, 1079}, {1800, 540},
                          {960, 5},   {960, 1070}, {100, 1075},  {1700, 20}};
  const Size chips[] = {{96, 54}, {180, 54}, {280, 74}, {280, 54}};
  for (const auto& p : points) {
    const auto frames = marker_footprint(p, screen);
    ASSERT_FALSE(frames.empty());
    double area = 0;
    for (const auto& f : frames) {
      EXPECT_GE(f.x, 0);
      EXPECT_GE(f.y, 0);
      EXPECT_LE(f.x + f.width, screen.width);
      EXPECT_LE(f.y + f.height, screen.height);
      // Overlapping rectangles count twice, so the sum is never less than the area really covered.
      area += f.width * f.height;
    }
    // The point itself, the ring's edge and the arrow's tail.
    for (Point q : {p, Point{p.x - 24, p.y}, Point{p.x + 20, p.y + 30}}) {
      if (q.x < 0 || q.y < 0 || q.x >= screen.width || q.y >= screen.height) continue;
      EXPECT_TRUE(covered(frames, q)) << p.x << "," << p.y << " misses " << q.x << "," << q.y;
    }
    // Every corner of the chip, whatever size the label gives it.
    for (const auto& size : chips) {
      const Frame chip = chip_of(p, size, screen);
      for (Point corner : {Point{chip.x, chip.y}, Point{chip.x + chip.width - 1, chip.y + chip.height - 1},
                           Point{chip.x, chip.y + chip.height - 1}, Point{chip.x + chip.width - 1, chip.y}})
        EXPECT_TRUE(covered(frames, corner))
            << "marker " << p.x << "," << p.y << ", chip " << size.width << "x" << size.height;
    }
    // A small part of the screen: what is not drawn on stays visible.
    EXPECT_LT(area, 0.1 * screen.width * screen.height) << p.x << "," << p.y;
  }
}

TEST(MarkerFootprint, AMarkerInTheMiddleKeepsItsChipOnTheRight) {
  const auto frames = marker_footprint({960, 540}, {1920, 1080});
  // 279 is the last column of a chip 280 wide, the widest in the test above.
  EXPECT_TRUE(covered(frames, {960 + 32 + 279, 540}));
  EXPECT_FALSE(covered(frames, {960 - 200, 540}));
  EXPECT_FALSE(covered(frames, {960, 540 + 150}));
}

}  // namespace
}  // namespace tessik::desktop::pointer_overlay
