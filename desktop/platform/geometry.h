// Places on the screen. Monitors are reported as the platform sees them, in
// physical pixels with their scale factor; windows are placed in logical
// points (physical pixels divided by the scale factor).
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace tessik::desktop::platform {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

// A rectangle in logical points.
struct Frame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Frame&) const = default;
};

// One connected monitor: its whole area (menu bars and docks included) in
// physical pixels, and how many physical pixels make one logical point.
struct Monitor {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double scale = 1;
  bool operator==(const Monitor&) const = default;
};

// The monitor's area in logical points; none when its scale factor is not a
// positive finite number, so such a monitor is never used for placing.
inline std::optional<Frame> logical_frame(const Monitor& monitor) {
  const double s = monitor.scale;
  if (!std::isfinite(s) || s <= 0) return std::nullopt;
  return Frame{monitor.x / s, monitor.y / s, monitor.width / s, monitor.height / s};
}

// A rectangle of whole pixels, in a window's own coordinates.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PixelRect&) const = default;
};

// The pixels of a width x height window whose corners are rounded to
// `radius` (at most half the shorter side), as rectangles: one row each for
// the rounded rows at the top and the bottom, then the straight part
// between them. A pixel belongs when its centre lies inside the outline.
inline std::vector<PixelRect> rounded_outline(int width, int height, int radius) {
  if (width <= 0 || height <= 0) return {};
  const int r = std::clamp(radius, 0, std::min(width, height) / 2);
  std::vector<PixelRect> rows;
  for (int y = 0; y < r; ++y) {
    const double dy = r - (y + 0.5);
    const int inset = static_cast<int>(std::ceil(r - std::sqrt(double(r) * r - dy * dy) - 0.5));
    rows.push_back({inset, y, width - 2 * inset, 1});
    rows.push_back({inset, height - 1 - y, width - 2 * inset, 1});
  }
  if (height > 2 * r) rows.push_back({0, r, width, height - 2 * r});
  return rows;
}

}  // namespace tessik::desktop::platform
