// The displays' sleep and backlight. The X server on Linux
// (platform/linux/x_display_power.h). Every call blocks; none when this
// computer has no such control.
#pragma once

#include "platform/found.h"

namespace tessik::platform {

class DisplayPower {
 public:
  virtual ~DisplayPower() = default;
  // Puts the displays to sleep now.
  virtual Found<bool> sleep_displays() = 0;
  // The backlight of the main display, from 0 to 1.
  virtual Found<float> backlight() = 0;
  virtual Found<bool> set_backlight(float value) = 0;
};

}  // namespace tessik::platform
