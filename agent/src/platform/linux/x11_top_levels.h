// The windows at the top of the X server's tree (the root's children) as they
// are stacked on screen, and which of them show one process's windows: the
// ones it made, and a window manager's frames around them.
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
  bool own = false;  // shows a window of the process asked about
};

// The root window's size, at (0, 0).
std::optional<PixelRect> root_rect(Connection& x);

// Every child of the root, bottom to top.
std::vector<TopLevel> top_levels(Connection& x, const WindowOwners& owners);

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
