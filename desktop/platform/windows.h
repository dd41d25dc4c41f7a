// The application's windows, found by their labels ("main", "hud",
// "assistant", "pointer", "walkthrough"), and the monitors they are placed
// on. Call it on the main thread, which owns the windows.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "desktop/platform/geometry.h"
#include "support/result.h"

namespace tessik::desktop::platform {

class Windows {
 public:
  virtual ~Windows() = default;
  // Each fails with a sentence when no window has the label.
  virtual Status show(std::string_view label) = 0;
  virtual Status hide(std::string_view label) = 0;
  // Gives the window keyboard focus (and raises it).
  virtual Status focus(std::string_view label) = 0;
  virtual Result<bool> is_visible(std::string_view label) = 0;

  // The connected monitors, in the order the platform lists them.
  virtual Result<std::vector<Monitor>> monitors() = 0;
  // The primary monitor; none when there is no monitor at all.
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;

  // The outer top-left corner of the window, in logical points.
  virtual Status move(std::string_view label, Point position) = 0;
  // The window's content size, in logical points.
  virtual Status resize(std::string_view label, Size size) = 0;
  // A click-through window lets every pointer event pass to what lies
  // beneath it.
  virtual Status set_click_through(std::string_view label, bool click_through) = 0;
  // The outer top-left corner in physical pixels, and the scale factor of
  // the monitor the window is on: the corner in logical points is their
  // quotient.
  virtual Result<Point> outer_position(std::string_view label) = 0;
  virtual Result<double> scale_factor(std::string_view label) = 0;
};

}  // namespace tessik::desktop::platform
