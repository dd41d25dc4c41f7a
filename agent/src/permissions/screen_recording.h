// Whether screenshots may be taken. X11 asks no permission for reading the
// screen: it is granted when the display can be read.
#pragma once

#include "platform/screen_capture.h"

namespace tessik::permissions {

// A fast probe that raises no prompt.
bool screen_recording_granted(platform::ScreenCapture& screen);

}  // namespace tessik::permissions
