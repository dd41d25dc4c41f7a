// Places on the screen. Monitors are reported as the platform sees them, in
// physical pixels with their scale factor; windows are placed in logical
// points (physical pixels divided by the scale factor).
#pragma once

#include <cmath>
#include <optional>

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

}  // namespace tessik::desktop::platform
