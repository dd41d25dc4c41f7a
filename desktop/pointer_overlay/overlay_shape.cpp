#include "desktop/pointer_overlay/overlay_shape.h"

#include <algorithm>
#include <array>

namespace tessik::desktop::pointer_overlay {

namespace {

// What the pointer page draws around the point, in points, with room for
// its animations and shadows.
constexpr double kRingReach = 36;  // the 48-point ring, its halo and pulse
constexpr double kArrowLeft = 6;   // the arrow starts just above-left of the point
constexpr double kArrowWidth = 36;
constexpr double kArrowHeight = 48;
constexpr double kChipGap = 32;     // between the point and the chip
constexpr double kChipWidth = 280;  // the chip's widest
constexpr double kChipHeight = 74;  // two lines of label, its tallest
constexpr double kChipPad = 4;

platform::Frame clip(platform::Frame f, platform::Size window) {
  const double left = std::clamp(f.x, 0.0, window.width);
  const double top = std::clamp(f.y, 0.0, window.height);
  const double right = std::clamp(f.x + f.width, 0.0, window.width);
  const double bottom = std::clamp(f.y + f.height, 0.0, window.height);
  return {left, top, right - left, bottom - top};
}

double clamp_start(double value, double extent, double room) {
  return std::clamp(value, 0.0, std::max(0.0, room - extent));
}

}  // namespace

std::vector<platform::Frame> marker_footprint(platform::Point p, platform::Size window) {
  std::vector<platform::Frame> out;
  auto add = [&](platform::Frame f) {
    f = clip(f, window);
    if (f.width > 0 && f.height > 0) out.push_back(f);
  };
  add({p.x - kRingReach, p.y - kRingReach, 2 * kRingReach, 2 * kRingReach});
  add({p.x - kArrowLeft, p.y - kArrowLeft, kArrowWidth, kArrowHeight});

  // The page tries the sides in this order and takes the first where the
  // chip fits. A chip that fits at its largest fits at any smaller size, so
  // the real chip is on that side or on one tried before it.
  const double w = kChipWidth;
  const double h = kChipHeight;
  const double side_top = clamp_start(p.y - h / 2, h, window.height);
  const double centre_left = clamp_start(p.x - w / 2, w, window.width);
  const std::array<platform::Frame, 4> sides{{
      {p.x + kChipGap, side_top, w, h},
      {p.x - kChipGap - w, side_top, w, h},
      {centre_left, p.y + kChipGap, w, h},
      {centre_left, p.y - kChipGap - h, w, h},
  }};
  auto fits = [&](const platform::Frame& f) {
    return f.x >= 0 && f.y >= 0 && f.x + f.width <= window.width && f.y + f.height <= window.height;
  };
  bool placed = false;
  for (const auto& side : sides) {
    add({side.x - kChipPad, side.y - kChipPad, side.width + 2 * kChipPad, side.height + 2 * kChipPad});
    if (fits(side)) {
      placed = true;
      break;
    }
  }
  // Nowhere fits: below the point, pulled inside the window.
  if (!placed) {
    const double top = clamp_start(p.y + kChipGap, h, window.height);
    add({centre_left - kChipPad, top - kChipPad, w + 2 * kChipPad, h + 2 * kChipPad});
  }
  return out;
}

}  // namespace tessik::desktop::pointer_overlay
