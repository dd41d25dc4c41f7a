// The windows at the top of the X server's tree (the root's children) as they
// are stacked on screen, and where they show one process's windows: the
// whole of a window the process made, or of a frame the window manager put
// one of them in; inside another program's window, only where a window of
// the process was put into it (an icon in a tray). Which is which is read
// from the tree itself, never from the manager's lists or hints, which lag
// behind it.
#pragma once

#include <optional>
#include <vector>

#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_window_owners.h"
#include "platform/linux/x11_windows.h"
#include "platform/linux/xlib.h"

namespace tessik::platform::x11 {

struct TopLevel {
  Window id = None;
  bool own = false;  // the whole of it shows the process's windows
  // Otherwise, where windows of the process show inside it, in root
  // coordinates.
  std::vector<PixelRect> own_inside;
};

// The root window's size, at (0, 0).
std::optional<PixelRect> root_rect(Connection& x);

// What of one top-level window shows the process's windows.
TopLevel top_level(Connection& x, const WindowOwners& owners, Window window);

// A top-level window as it is on screen now; none when it is not viewable.
struct OnScreen {
  Window id = None;
  PixelRect rect;  // inside its border, in root coordinates
  int depth = 0;
  Visual* visual = nullptr;
  // What it covers, in root coordinates: its shape, or its rectangle with
  // the border.
  std::vector<PixelRect> shape;
};
std::optional<OnScreen> on_screen(Connection& x, Window window);

// The top-level window that holds this one (itself when it is one).
std::optional<Window> top_level_of(Connection& x, Window window);

// Whether the window's contents are kept off screen (XComposite: a
// compositing manager redirects every top-level window), so that reading it
// gives its own pixels rather than whatever lies over it on screen.
bool kept_off_screen(Connection& x, Window top_level);

}  // namespace tessik::platform::x11
