// The display layout in points, from the monitors the display server lists.
#pragma once

#include <vector>

#include "platform/monitor.h"
#include "pointer/display_frame.h"

namespace tessik::pointer {

// One frame per monitor whose scale factor is finite and above 0, in the
// monitors' order: the monitor's pixel position and size divided by its
// scale factor.
DisplayLayout display_frames(const std::vector<platform::Monitor>& monitors);

}  // namespace tessik::pointer
