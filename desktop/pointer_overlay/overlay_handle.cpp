/*
 * Carries out the window steps of showing one marker and puts the same "the pointer overlay
 * failed" prefix on their errors. set_frame() has to run before show(), because an uncomposited
 * show() works out and clips its cut from the frame stored there. settle() comes last and moves
 * that cut if the window ended up elsewhere.
 */
#include "desktop/pointer_overlay/overlay_handle.h"

#include <cmath>

#include "desktop/app/app.h"
#include "desktop/pointer_overlay/overlay_shape.h"

namespace tessik::desktop::pointer_overlay {

namespace {

Status layer(const Status& done) {
  if (!done) return fail("the pointer overlay failed: {}", done.error());
  return {};
}

}  // namespace

Status OverlayHandle::set_click_through(bool on) { return layer(app_.windows.set_click_through(kWindow, on)); }

Status OverlayHandle::set_frame(const tessik::pointer::DisplayFrame& frame) {
  frame_ = frame;
  TESSIK_TRY(layer(app_.windows.resize(kWindow, {frame.width, frame.height})));
  return layer(app_.windows.move(kWindow, {frame.x, frame.y}));
}

Status OverlayHandle::cut_around(platform::Point relative) {
  // The cut point is stored only after the cut succeeded, so it names the last cut that was made.
  TESSIK_TRY(layer(shape_->cut_to(marker_footprint(relative, {frame_.width, frame_.height}))));
  cut_point_ = relative;
  return {};
}

Status OverlayHandle::show() {
  if (shape_) {
    // Shaped before it is mapped: an uncut frame would flash black.
    if (shape_->compositing()) {
      TESSIK_TRY(layer(shape_->restore()));
      cut_point_.reset();
    } else {
      // From global to window coordinates: a marker at (2000, 300) on a frame at (1920, 0) is cut
      // around (80, 300).
      TESSIK_TRY(cut_around({marker_.x - frame_.x, marker_.y - frame_.y}));
    }
  }
  return layer(app_.windows.show(kWindow));
}

Result<tessik::pointer::GlobalPoint> OverlayHandle::outer_origin() {
  auto physical = app_.windows.outer_position(kWindow);
  if (!physical) return fail("the pointer overlay failed: {}", physical.error());
  auto scale = app_.windows.scale_factor(kWindow);
  if (!scale) return fail("the pointer overlay failed: {}", scale.error());
  if (!std::isfinite(*scale) || *scale <= 0)
    return fail("the pointer overlay failed: the window's scale factor is {}", *scale);
  // Physical pixels become logical points: 3840 at scale 2 is 1920.
  return tessik::pointer::GlobalPoint{physical->x / *scale, physical->y / *scale};
}

Status OverlayHandle::settle(tessik::pointer::GlobalPoint relative) {
  if (!cut_point_ || (cut_point_->x == relative.x && cut_point_->y == relative.y)) return {};
  return cut_around({relative.x, relative.y});
}

}  // namespace tessik::desktop::pointer_overlay
