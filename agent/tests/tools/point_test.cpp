/*
 * Checks the path from a pointing request to a position on the desktop. parse_request turns JSON
 * arguments into a point in screenshot pixels and a trimmed label, map_point scales such a point
 * through the geometry stored with a capture, and resolve_point lets that happen only for a
 * capture that is recent and whose window has stayed put. Each test walks a table in which an
 * empty error marks an accepted case. Error texts are compared whole, so rewording one in the tool
 * means changing it here too.
 */
#include "tools/point.h"

#include <gtest/gtest.h>

#include "test_support/fake_screen.h"

namespace tessik::tools::point {
namespace {

using nlohmann::json;

// Arguments may come as an object or as an array in the order x, y, label. Spaces, a no-break
// space and a leading byte order mark are trimmed from the label, but a trailing U+0085 is refused
// as a control character rather than trimmed.
TEST(PointTest, ParseRequest) {
  // The longest label accepted; one more letter is refused. The length counts characters, not
  // bytes: 79 letters and an é take 81 bytes but are 80 characters, so they pass.
  const std::string eighty(80, 'a');
  const struct {
    json args;
    std::string error;  // empty: accepted
    std::string label = {};
  } cases[] = {
      {{{"x", 16384}, {"y", 0}, {"label", "Save"}}, "", "Save"},
      {json::array({1.5, 2.5, "  Save  "}), "", "Save"},
      {{{"x", 16384.5}, {"y", 0}, {"label", "a"}}, "invalid arguments: x must be a number from 0 to 16384"},
      {{{"x", -0.5}, {"y", 0}, {"label", "a"}}, "invalid arguments: x must be a number from 0 to 16384"},
      {{{"x", 0}, {"y", 20000}, {"label", "a"}}, "invalid arguments: y must be a number from 0 to 16384"},
      {{{"x", "12"}, {"y", 0}, {"label", "a"}}, "invalid arguments: x and y must be numbers and label must be text"},
      {json::array({1, 2}), "invalid arguments: x and y must be numbers and label must be text"},
      {nullptr, "invalid arguments: x and y must be numbers and label must be text"},
      {{{"x", 1}, {"y", 2}}, "invalid arguments: missing field `label`"},
      {{{"x", 1}, {"y", 2}, {"label", "a"}, {"z", 3}},
       "invalid arguments: unknown field `z`, expected one of `x`, `y`, `label`"},
      {{{"x", 1}, {"y", 2}, {"label", "  \u00a0"}}, "invalid arguments: label must not be empty"},
      {{{"x", 1}, {"y", 2}, {"label", "\ufeff" + eighty}}, "", eighty},
      {{{"x", 1}, {"y", 2}, {"label", eighty + "b"}}, "invalid arguments: label is longer than 80 characters"},
      {{{"x", 1}, {"y", 2}, {"label", std::string(79, 'a') + "\u00e9"}}, "", std::string(79, 'a') + "\u00e9"},
      {{{"x", 1}, {"y", 2}, {"label", "a\u0085"}},
       "invalid arguments: label must be plain text without control or direction-override characters"},
      {{{"x", 1}, {"y", 2}, {"label", "a\u202eb"}},
       "invalid arguments: label must be plain text without control or direction-override characters"},
      {{{"x", 1}, {"y", 2}, {"label", "a\tb"}},
       "invalid arguments: label must be plain text without control or direction-override characters"},
  };
  for (const auto& c : cases) {
    const auto request = parse_request(c.args);
    if (c.error.empty()) {
      // ASSERT leaves the test at once, so the label below is never read from a failed result.
      ASSERT_TRUE(request) << c.args.dump() << ": " << request.error();
      EXPECT_EQ(request->label, c.label);
    } else {
      ASSERT_FALSE(request) << c.args.dump();
      EXPECT_EQ(request.error(), c.error) << c.args.dump();
    }
  }
}

// A point must satisfy 0 <= x < 1568 and 0 <= y < 980 for this picture, so 1568 itself is already
// outside. A geometry with a zero side, or whose picture has another shape than the screen, is
// refused as stale: 1440x960 scaled to 1568 wide would be about 1045 high, not 980.
TEST(PointTest, MapPoint) {
  // A display left of the main one, hence the negative origin. Pixel 784 of 1568 is half of 1440
  // points, so x becomes -1440 + 720 = -720; pixel 490 of 980 is half of 900, so y becomes 450.
  const CaptureGeometry left_display{std::nullopt, 0, -1440, 0, 1440, 900, 1568, 980};
  const struct {
    CaptureGeometry geometry;
    double x, y;
    std::string error;  // empty: the point below
    double gx = 0, gy = 0;
  } cases[] = {
      {left_display, 784, 490, "", -720, 450},
      {left_display, 0, 0, "", -1440, 0},
      {left_display, 1568, 10, "that point is outside the 1568x980 screenshot"},
      {left_display, 10, 980, "that point is outside the 1568x980 screenshot"},
      {left_display, -1, 10, "that point is outside the 1568x980 screenshot"},
      {{std::nullopt, 0, 0, 0, 1440, 960, 1568, 980},
       1,
       1,
       "the screenshot no longer matches the screen; capture again"},
      {{std::nullopt, 0, 0, 0, 0, 960, 1568, 980}, 1, 1, "the screenshot no longer matches the screen; capture again"},
      {{std::nullopt, 0, 0, 0, 1440, 900, 1568, 0}, 1, 1, "the screenshot no longer matches the screen; capture again"},
      {{std::nullopt, 0, 100, 50, 3024, 1964, 1568, 1018},
       1567,
       1017,
       "",
       100 + 1567.0 * 3024 / 1568,
       50 + 1017.0 * 1964 / 1018},
  };
  // The last case shows why shapes cannot be compared exactly: 1964 * 1568 / 3024 is 1018.37,
  // stored as 1018, and must still count as a match.
  for (const auto& c : cases) {
    const auto point = map_point(c.geometry, c.x, c.y);
    if (!c.error.empty()) {
      ASSERT_FALSE(point) << c.x << "," << c.y;
      EXPECT_EQ(point.error(), c.error);
      continue;
    }
    ASSERT_TRUE(point) << point.error();
    // EXPECT_DOUBLE_EQ allows a few units of rounding, so the tool may multiply and divide in
    // another order than the table.
    EXPECT_DOUBLE_EQ(point->x, c.gx);
    EXPECT_DOUBLE_EQ(point->y, c.gy);
  }
}

// A capture serves up to an age of exactly 300'000 and is refused one later. For a window,
// position and size may each differ by 2 from the capture, as 102, 98, 802, 598 do; a difference
// of 3 in just one of them counts as moved. A display capture has no window to compare and passes
// without bounds.
TEST(PointTest, ResolvePointWantsAFreshCaptureOfAWindowThatStayedPut) {
  const std::uint64_t taken = 1'700'000'000'000;
  const CaptureGeometry window{7, taken, 100, 100, 800, 600, 800, 600};
  const CaptureGeometry display{std::nullopt, taken, 0, 0, 800, 600, 800, 600};
  test::FakeWorkspace workspace;
  // Built once for the whole table; it reads through the pointer, so it sees the bounds that the
  // loop changes for each case.
  SystemWindows windows(&workspace);
  const struct {
    std::optional<CaptureGeometry> capture;
    std::uint64_t now;
    std::optional<platform::WindowRect> bounds;
    std::string error;
  } cases[] = {
      {std::nullopt, taken, std::nullopt, "take a screenshot first"},
      {display, taken + 300'000, std::nullopt, ""},
      {display, taken + 300'001, std::nullopt, "take a screenshot first"},
      {display, taken - 5, std::nullopt, ""},  // a capture from the future counts as new
      {window, taken, platform::WindowRect{102, 98, 802, 598}, ""},
      {window, taken, platform::WindowRect{103, 100, 800, 600}, "the window moved since the screenshot; capture again"},
      {window, taken, platform::WindowRect{100, 100, 800, 597}, "the window moved since the screenshot; capture again"},
      {window, taken, std::nullopt, "the window moved since the screenshot; capture again"},
  };
  for (const auto& c : cases) {
    // Bounds left from the previous case would hide a vanished window. The key 7 is the window id
    // in the geometry above, and a case without bounds leaves the map empty.
    workspace.bounds.clear();
    if (c.bounds) workspace.bounds[7] = *c.bounds;
    const auto point = resolve_point(c.capture, c.now, windows, 10, 10);
    if (c.error.empty()) {
      EXPECT_TRUE(point) << point.error();
    } else {
      ASSERT_FALSE(point);
      EXPECT_EQ(point.error(), c.error);
    }
  }
  // Without a workspace the bounds cannot be checked, and the point is refused just as for a
  // vanished window.
  SystemWindows none(nullptr);
  EXPECT_EQ(resolve_point(window, taken, none, 1, 1).error(), "the window moved since the screenshot; capture again");
}

}  // namespace
}  // namespace tessik::tools::point
