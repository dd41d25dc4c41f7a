/*
 * Converts monitor rectangles from pixels to points, so a 3840-pixel width at scale 2 becomes
 * 1920.
 */
#include "pointer/display_frames.h"

#include <cmath>

namespace tessik::pointer {

DisplayLayout display_frames(const std::vector<platform::Monitor>& monitors) {
  DisplayLayout layout;
  for (const auto& m : monitors) {
    // Skipped before dividing, since a zero or NaN scale would put infinite or NaN numbers into
    // the layout.
    if (!std::isfinite(m.scale) || m.scale <= 0) continue;
    layout.push_back({m.x / m.scale, m.y / m.scale, m.width / m.scale, m.height / m.scale});
  }
  return layout;
}

}  // namespace tessik::pointer
