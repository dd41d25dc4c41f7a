// Taking this process's own windows out of a picture of the screen. The X
// server says which windows the process made (x11_window_owners.h) and
// where they show (x11_top_levels.h); there the picture gets what lies
// under them. With a compositing manager every other window's own pixels
// are at hand, so that part is put together again from the windows below
// and above ours, over the desktop's picture; without one the X server
// keeps nothing of what a window hides, and that part is black. A window of
// ours inside another program's window (an icon in its tray) is black
// either way: that program's pixels under it are nowhere.
//
// The caller holds the server grabbed from before the owners are asked
// until the pixels are read and these have run, so that the windows seen
// here are the ones the pixels show, whatever maps, moves or reparents in
// between.
#pragma once

#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_window_owners.h"
#include "platform/linux/x11_windows.h"
#include "platform/picture.h"

namespace tessik::platform::x11 {

// `pixels` show the root's `area`, as the screen shows it.
void take_out_own_windows(Connection& x, const WindowOwners& owners, const PixelRect& area,
                          const MutablePixels& pixels);

// `pixels` show the root's `area` from the own pixels of one window inside
// the top-level window `top` (a compositing manager keeps them): only ours
// put into it are in them.
void take_out_own_windows_inside(Connection& x, const WindowOwners& owners, Window top, const PixelRect& area,
                                 const MutablePixels& pixels);

}  // namespace tessik::platform::x11
