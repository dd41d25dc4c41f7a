/*
 * Maps global points to displays and puts the overlay over the right one. Both place and present
 * look up the display first and fail with the same sentence when no frame holds the point.
 */
#include "pointer/placement.h"

namespace tessik::pointer {

namespace {

constexpr std::string_view kNotOnADisplay = "that place is not on a connected display";

const DisplayFrame* display_under(const DisplayLayout& layout, double x, double y) {
  // Half-open edges give a shared border to one display: with two 1920-point displays side by
  // side, x = 1920 belongs to the second.
  for (const auto& frame : layout)
    if (x >= frame.x && x < frame.x + frame.width && y >= frame.y && y < frame.y + frame.height) return &frame;
  return nullptr;
}

bool differ(const DisplayFrame& a, const DisplayFrame& b) {
  return a.x != b.x || a.y != b.y || a.width != b.width || a.height != b.height;
}

}  // namespace

Result<Placement> place(const DisplayLayout& layout, double x, double y) {
  const auto* frame = display_under(layout, x, y);
  if (!frame) return fail("{}", kNotOnADisplay);
  return Placement{*frame, {x - frame->x, y - frame->y}};
}

Result<GlobalPoint> present(OverlayWindow& overlay, const DisplayLayout& layout, double x, double y) {
  const auto* frame = display_under(layout, x, y);
  if (!frame) return fail("{}", kNotOnADisplay);
  // Set before the window is shown, so a visible overlay does not take clicks.
  TESSIK_TRY(overlay.set_click_through(true));
  TESSIK_TRY(overlay.set_frame(*frame));
  TESSIK_TRY(overlay.show());
  const auto origin = TESSIK_TRY(overlay.outer_origin());
  // Uses the origin the window reports, not the frame asked for: x = 2000 with an origin at 1920
  // gives 80.
  return GlobalPoint{x - origin.x, y - origin.y};
}

bool layout_changed(const DisplayLayout& old_layout, const DisplayLayout& new_layout) {
  // Equal lengths also keep the index below valid for both lists.
  if (old_layout.size() != new_layout.size()) return true;
  for (std::size_t i = 0; i < old_layout.size(); ++i)
    if (differ(old_layout[i], new_layout[i])) return true;
  return false;
}

}  // namespace tessik::pointer
