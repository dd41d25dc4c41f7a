// Taking this process's own windows out of a picture of the screen. The X
// server says which windows the process made (x11_window_owners.h); where
// they show, the picture gets what lies under them. With a compositing
// manager every other window's own pixels are at hand, so that part is put
// together again from the windows below and above ours, over the desktop's
// picture; without one the X server keeps nothing of what a window hides,
// and that part is black.
#pragma once

#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_window_owners.h"
#include "platform/linux/x11_windows.h"
#include "platform/picture.h"

namespace tessik::platform::x11 {

// `pixels` show the root's `area`.
void take_out_own_windows(Connection& x, const WindowOwners& owners, const PixelRect& area,
                          const MutablePixels& pixels);

}  // namespace tessik::platform::x11
