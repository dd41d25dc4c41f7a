// The pure geometry that the shell's implementations of the pointer
// interfaces use: which display a point is on, covering it with the overlay,
// and whether the display layout changed.
#pragma once

#include "pointer/display_frame.h"
#include "pointer/overlay_window.h"
#include "support/result.h"

namespace tessik::pointer {

struct Placement {
  DisplayFrame display;
  GlobalPoint relative;  // the point from the display's top-left corner
};

// The first display whose frame holds the point (left and top edges belong
// to it, right and bottom edges do not), or "that place is not on a
// connected display".
Result<Placement> place(const DisplayLayout& layout, double x, double y);

// Covers the display under the point with the overlay (click-through, frame,
// show, then its origin; the first failure ends it) and gives the point
// relative to the overlay's outer origin.
Result<GlobalPoint> present(OverlayWindow& overlay, const DisplayLayout& layout, double x, double y);

// True when the lists differ in length, order or any field (exact
// comparison, so a NaN always counts as a change).
bool layout_changed(const DisplayLayout& old_layout, const DisplayLayout& new_layout);

}  // namespace tessik::pointer
