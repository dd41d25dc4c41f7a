// What keeps the full-screen overlay from painting a black screen. A
// transparent window is only see-through while a compositing manager
// blends it with what lies beneath; without one the X server shows its
// transparent pixels as black. Then the overlay is cut down to the few
// rectangles that the marker can paint (the X shape extension), and
// everything else of the screen stays visible.
#pragma once

#include <vector>

#include "desktop/platform/geometry.h"
#include "support/result.h"

namespace tessik::desktop::pointer_overlay {

// Called on the main thread only.
class OverlayShape {
 public:
  virtual ~OverlayShape() = default;
  // True while a compositing manager runs on the overlay's screen.
  virtual bool compositing() = 0;
  // Limits the visible part of the overlay to these rectangles, in points
  // from its top-left corner.
  virtual Status cut_to(const std::vector<platform::Frame>& rectangles) = 0;
  // Gives the overlay its whole area back.
  virtual Status restore() = 0;
};

// The rectangles a marker at `point` (from the overlay's top-left corner)
// may paint in an overlay of `window` size: the ring around the point, the
// arrow, and the label chip wherever the page may put it (right of the
// point, else left, below or above, whichever fits first, at its largest),
// each kept inside the window. Empty ones are left out.
std::vector<platform::Frame> marker_footprint(platform::Point point, platform::Size window);

}  // namespace tessik::desktop::pointer_overlay
