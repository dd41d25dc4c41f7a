// The top-level windows of the applications, as the window manager lists
// them (EWMH), or the mapped top-level windows when no window manager runs.
// Shared by the screen capture and the workspace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_entries.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/xlib.h"

namespace tessik::platform::x11 {

struct PixelRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The part two rectangles share; none when they do not meet.
std::optional<PixelRect> intersection(const PixelRect& a, const PixelRect& b);

struct ClientWindow {
  Window id = 0;
  std::optional<std::int32_t> pid;
  std::optional<std::string> wm_instance;  // WM_CLASS: instance name, class name
  std::optional<std::string> wm_class;
  std::optional<std::string> gtk_application_id;
  std::optional<std::string> title;
  bool minimized = false;          // hidden, iconic or not viewable
  bool desktop_part = false;       // a desktop or dock window
  bool ordinary = true;            // a normal window, a dialog or a utility window
  std::optional<PixelRect> frame;  // the client area in root coordinates
};

// The client windows in stacking order, bottom to top.
Result<std::vector<ClientWindow>> stacked_clients(Connection& x);
// The same in the order the windows were managed (the manager's list).
Result<std::vector<ClientWindow>> managed_clients(Connection& x);
// One window's description, if it still exists.
std::optional<ClientWindow> describe_window(Connection& x, Window window);
// The window the manager says is active, else the focused top-level window.
std::optional<Window> active_window(Connection& x);

// The name and application id that a window shows for its application.
struct AppIdentity {
  std::string name;
  std::optional<std::string> app_id;
};
AppIdentity identify(const ClientWindow& window, const std::vector<DesktopEntry>& entries);

}  // namespace tessik::platform::x11
