// The running applications and their windows, as the window manager knows
// them (EWMH on Linux, platform/linux/x11_workspace.h). An application is a
// process with at least one ordinary top-level window; its id is its
// desktop entry id (for example "org.gnome.TextEditor"), or its WM_CLASS
// when no desktop entry is known. Positions and sizes are in points.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/result.h"

namespace tessik::platform {

struct RunningApp {
  std::string name;  // the desktop entry's name, else the WM_CLASS class; may be empty
  std::optional<std::string> app_id;
  std::int32_t pid = 0;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct AppWindow {
  std::uint32_t id = 0;
  std::string title;          // empty when it has none
  std::optional<Rect> frame;  // none when it cannot be read
  bool minimized = false;
};

struct WindowRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One application window, for handing the keyboard focus to it.
struct WindowOfApp {
  std::uint32_t id = 0;
  RunningApp app;
  std::string title;  // empty when it has none
  // The process whose connection made the window, as the display server
  // knows it (whatever the window claims); 0 when it cannot say.
  std::int32_t maker = 0;
};

class Workspace {
 public:
  virtual ~Workspace() = default;
  // The applications in the window manager's order; empty when the display
  // cannot be read.
  virtual std::vector<RunningApp> running_apps() = 0;
  // The process that owns the active window, if known.
  virtual std::optional<std::int32_t> frontmost_pid() = 0;
  // The top-level windows of one process, in the window manager's order.
  virtual Result<std::vector<AppWindow>> app_windows(std::int32_t pid) = 0;
  // Brings the process's window to the front and gives it the focus.
  virtual Status activate(std::int32_t pid) = 0;
  // Asks every window of the process to close, as its close button does.
  // None: the process has no window any more (it quit); false: no window
  // took the request.
  virtual std::optional<bool> request_quit(std::int32_t pid) = 0;
  // Where a window is now; none when it is gone or cannot be read.
  virtual std::optional<WindowRect> window_bounds(std::uint32_t id) = 0;

  // What keeps synthesized input off one process's windows (this program's
  // own, in the product). A window "of" the process is one it made, whatever
  // its properties claim.
  //
  // Whether keys sent now would reach a window of the process: one of its
  // windows is the active one or has the keyboard focus (or, where the
  // focus follows the pointer, lies under the pointer).
  virtual bool has_focus(std::int32_t pid) = 0;
  // The topmost application window on screen that is not the process's: the
  // one that was in front before the person turned to the process.
  virtual std::optional<WindowOfApp> topmost_window_except(std::int32_t pid) = 0;
  // The application window keys sent now would go into (the one holding
  // the keyboard focus, or, where the focus follows the pointer, the one
  // under it); none when they would go nowhere or into no application's
  // window.
  virtual std::optional<WindowOfApp> focused_window() = 0;
  // Makes the window the active one, with the keyboard focus, and waits (a
  // moment at most) until it is; the error when it did not become so.
  virtual Status give_focus(std::uint32_t id) = 0;
  // Whether a click at this global point, in points, would land on a window
  // of the process.
  virtual bool has_window_at(std::int32_t pid, std::int32_t x, std::int32_t y) = 0;
};

}  // namespace tessik::platform
