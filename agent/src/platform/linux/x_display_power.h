// What the X server offers for the display settings: putting the displays to
// sleep through DPMS, and the brightness of a display whose output has the
// RandR "Backlight" property. Each call opens its own connection to the
// display that DISPLAY names and closes it again; none when there is no X
// server, or it lacks the extension or the property.
#pragma once

#include "platform/display_power.h"
#include "platform/found.h"

namespace tessik::platform::x11 {

// Turns DPMS on if it is off, as a screen saver would, and forces the
// displays off.
Found<bool> sleep_displays();

// The backlight of the primary output (or else the first output that has
// one), from 0 to 1.
Found<float> backlight();
Found<bool> set_backlight(float value);

// The displays' sleep and backlight through the functions above.
class XDisplayPower final : public DisplayPower {
 public:
  Found<bool> sleep_displays() override { return x11::sleep_displays(); }
  Found<float> backlight() override { return x11::backlight(); }
  Found<bool> set_backlight(float value) override { return x11::set_backlight(value); }
};

}  // namespace tessik::platform::x11
