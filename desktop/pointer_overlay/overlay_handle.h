// The overlay window as the pointer geometry drives it while one marker is
// being shown: the window labelled "pointer", made click-through, framed on
// one display and shown. Without a compositing manager it is cut down to
// the marker's rectangles before it is shown, so its transparent parts
// never reach the screen as black. On the main thread, for the length of
// one show.
#pragma once

#include <optional>
#include <string_view>

#include "desktop/platform/geometry.h"
#include "pointer/overlay_window.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::pointer_overlay {

class OverlayShape;

inline constexpr std::string_view kWindow = "pointer";

class OverlayHandle final : public tessik::pointer::OverlayWindow {
 public:
  // `marker`: the global point the marker is shown at; `shape` may be none
  // (then the window is shown whole).
  OverlayHandle(App& app, OverlayShape* shape, tessik::pointer::GlobalPoint marker)
      : app_(app), shape_(shape), marker_(marker) {}

  Status set_click_through(bool on) override;
  Status set_frame(const tessik::pointer::DisplayFrame& frame) override;
  Status show() override;
  Result<tessik::pointer::GlobalPoint> outer_origin() override;

  // Once the window is up: cuts it again around the marker point relative
  // to where the window really is, if it was cut for another one.
  Status settle(tessik::pointer::GlobalPoint relative);

 private:
  Status cut_around(platform::Point relative);

  App& app_;
  OverlayShape* shape_;
  tessik::pointer::GlobalPoint marker_;
  tessik::pointer::DisplayFrame frame_;
  // The point the window was cut around, when it was cut.
  std::optional<platform::Point> cut_point_;
};

}  // namespace tessik::desktop::pointer_overlay
