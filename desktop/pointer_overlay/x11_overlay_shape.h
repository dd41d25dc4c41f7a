// The overlay's shape on an X11 display, through a connection of its own:
// a compositing manager is running while some client owns the screen's
// "_NET_WM_CM_S{n}" selection; the overlay's visible area is its bounding
// shape (the X shape extension). The overlay is found among this process's
// top-level windows by its title.
#pragma once

#include <memory>
#include <string>

#include "desktop/pointer_overlay/overlay_shape.h"

namespace tessik::desktop::pointer_overlay {

class X11OverlayShape final : public OverlayShape {
 public:
  // `title`: the overlay window's title. The display is opened on first
  // use; without one the overlay counts as composited (nothing to cut).
  explicit X11OverlayShape(std::string title);
  ~X11OverlayShape() override;
  X11OverlayShape(const X11OverlayShape&) = delete;
  X11OverlayShape& operator=(const X11OverlayShape&) = delete;

  bool compositing() override;
  Status cut_to(const std::vector<platform::Frame>& rectangles) override;
  Status restore() override;

  struct State;

 private:
  std::string title_;
  std::unique_ptr<State> state_;
};

}  // namespace tessik::desktop::pointer_overlay
