/*
 * Follows a point from the monitor list to the overlay window. display_frames turns monitors into
 * frames in points, place picks the frame that holds the point, and present moves the overlay
 * there and returns the point relative to it. layout_changed compares two lists of frames. The
 * recording window notes each call and can fail at a named one, which shows both the order and
 * where present stops.
 */
#include "pointer/placement.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/monitor.h"
#include "pointer/display_frames.h"
#include "test_support/recording_overlay_window.h"

namespace tessik::pointer {
namespace {

// Lookup from inside gtest's templates does not find an operator in this unnamed namespace, so the
// tests write == themselves inside EXPECT_TRUE.
bool operator==(const DisplayFrame& a, const DisplayFrame& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

TEST(PlacementTest, PlaceFindsTheFirstDisplayHoldingThePoint) {
  // The first two displays share x from 1400 to 1440, and the third lies to the left with a
  // negative origin.
  const DisplayLayout layout = {{0, 0, 1440, 900}, {1400, 0, 1920, 1080}, {-1280, -100, 1280, 1024}};
  // Left and top edges belong to a display, right and bottom edges do not: 1439.9 is on display 0,
  // 1440 only on display 1, and 3320 = 1400 + 1920 on none. NaN and infinity are on no display.
  const struct {
    double x, y;
    int display;  // -1: none
  } cases[] = {
      {0, 0, 0},      {1439.9, 899.9, 0}, {1440, 10, 1}, {1410, 10, 0},  // overlap: the first listed wins
      {-1, 0, 2},     {-1280, -100, 2},   {0, 900, -1},  {3320, 0, -1},
      {-1281, 0, -1}, {100, -101, -1},    {NAN, 0, -1},  {0, INFINITY, -1},
  };
  for (const auto& c : cases) {
    const auto placed = place(layout, c.x, c.y);
    if (c.display < 0) {
      ASSERT_FALSE(placed) << c.x << "," << c.y;
      EXPECT_EQ(placed.error(), "that place is not on a connected display");
      continue;
    }
    ASSERT_TRUE(placed) << c.x << "," << c.y;
    const auto& frame = layout[static_cast<std::size_t>(c.display)];
    EXPECT_TRUE(placed->display == frame) << c.x << "," << c.y;
    // For (1440, 10) on display 1 this is (40, 10).
    EXPECT_EQ(placed->relative.x, c.x - frame.x);
    EXPECT_EQ(placed->relative.y, c.y - frame.y);
  }
}

TEST(PlacementTest, PresentCoversTheDisplayInOrderAndStopsAtTheFirstFailure) {
  const DisplayLayout layout = {{0, 0, 1440, 900}, {1440, 0, 1920, 1080}};
  test::RecordingOverlayWindow overlay;
  // The window reports the same origin as the second display, so 1500 becomes 1500 - 1440 = 60.
  overlay.origin = {1440, 0};
  const auto point = present(overlay, layout, 1500, 40);
  ASSERT_TRUE(point) << point.error();
  EXPECT_EQ(point->x, 60);
  EXPECT_EQ(point->y, 40);
  EXPECT_EQ(overlay.calls,
            (std::vector<std::string>{"click_through(1)", "frame(1440,0,1920,1080)", "show", "outer_origin"}));

  // Each list ends with the failing call itself: nothing is tried after it, and every step gives
  // the same error text.
  const struct {
    std::string failing;
    std::vector<std::string> calls;
  } failures[] = {
      {"click_through", {"click_through(1)"}},
      {"frame", {"click_through(1)", "frame(0,0,1440,900)"}},
      {"show", {"click_through(1)", "frame(0,0,1440,900)", "show"}},
      {"outer_origin", {"click_through(1)", "frame(0,0,1440,900)", "show", "outer_origin"}},
  };
  for (const auto& f : failures) {
    test::RecordingOverlayWindow failing;
    failing.failing = f.failing;
    const auto result = present(failing, layout, 10, 10);
    ASSERT_FALSE(result) << f.failing;
    EXPECT_EQ(result.error(), "the pointer overlay failed: no window");
    EXPECT_EQ(failing.calls, f.calls);
  }

  // The point is looked up before the window is touched, so a bad point leaves the overlay as it
  // was.
  test::RecordingOverlayWindow untouched;
  EXPECT_EQ(present(untouched, layout, -5, 0).error(), "that place is not on a connected display");
  EXPECT_TRUE(untouched.calls.empty());
}

TEST(PlacementTest, LayoutChanged) {
  // NaN is not equal to itself, so a layout holding one counts as changed even against its own
  // copy. The order of displays matters too.
  const DisplayFrame a{0, 0, 1440, 900}, b{1440, 0, 1920, 1080}, with_nan{0, NAN, 10, 10};
  const struct {
    DisplayLayout old_layout, new_layout;
    bool changed;
  } cases[] = {
      {{a, b}, {a, b}, false},          {{}, {}, false},
      {{a, b}, {b, a}, true},           {{a}, {a, b}, true},
      {{a}, {{0, 0, 1440, 901}}, true}, {{with_nan}, {with_nan}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(layout_changed(c.old_layout, c.new_layout), c.changed);
}

TEST(PlacementTest, DisplayFramesAreInPoints) {
  std::vector<platform::Monitor> monitors(4);
  // Sizes are divided by the monitor's own scale: 2880 x 1800 at 2.0 gives 1440 x 900. The next
  // one has scale 1.0 and keeps its origin at 2880, which leaves a gap between the two frames.
  monitors[0] = {"a", 0, 0, 2880, 1800, 2.0, true};
  monitors[1] = {"b", 2880, 0, 1920, 1080, 1.0, false};
  // A scale of zero or NaN cannot be divided by, so these two are left out and two of the four
  // remain.
  monitors[2] = {"c", 0, 0, 100, 100, 0.0, std::nullopt};
  monitors[3] = {"d", 0, 0, 100, 100, NAN, std::nullopt};
  const auto layout = display_frames(monitors);
  ASSERT_EQ(layout.size(), 2u);
  EXPECT_TRUE((layout[0] == DisplayFrame{0, 0, 1440, 900}));
  EXPECT_TRUE((layout[1] == DisplayFrame{2880, 0, 1920, 1080}));
}

}  // namespace
}  // namespace tessik::pointer
