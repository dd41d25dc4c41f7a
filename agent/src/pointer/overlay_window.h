// The transparent window that the marker is drawn in, as the pointer
// geometry (`present`) drives it; the desktop shell implements it.
#pragma once

#include "pointer/display_frame.h"
#include "support/result.h"

namespace tessik::pointer {

class OverlayWindow {
 public:
  virtual ~OverlayWindow() = default;
  // Lets every mouse event pass through to the windows below.
  virtual Status set_click_through(bool on) = 0;
  // Gives the window exactly the frame's size, then moves it to the frame's
  // top-left corner, both in points.
  virtual Status set_frame(const DisplayFrame& frame) = 0;
  virtual Status show() = 0;
  // The window's outer top-left corner in global points.
  virtual Result<GlobalPoint> outer_origin() = 0;
};

}  // namespace tessik::pointer
