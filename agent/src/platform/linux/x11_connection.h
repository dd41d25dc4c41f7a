// One connection to the X server, for one operation or kept, and the
// property reads that the screen, window and input code share. Xlib's errors
// on our connections are trapped (never the process-ending default
// handler), and so is a connection's break: the connection says it broke and
// fails every later call. The connections of other code (GTK) keep their own
// handling.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/xlib.h"
#include "support/result.h"

namespace tessik::platform::x11 {

struct Options {
  // The display to open; empty for the one DISPLAY names.
  std::string display;
  // Points per device pixel divisor; none reads the X settings daemon's
  // "Gdk/WindowScalingFactor" (1 without one), as GTK does.
  std::optional<double> scale;
};

class Connection {
 public:
  // "cannot open the X display {name}".
  static Result<Connection> open(const Options& options);
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&&) = delete;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  Display* display() const { return display_; }
  // Whether the connection broke (the server went away); a kept connection
  // is opened again then.
  bool broken() const;
  Window root() const { return DefaultRootWindow(display_); }
  double scale() const { return scale_; }
  // Reads the settings daemon's scale again, unless the options fixed it;
  // for a connection that is kept.
  void reread_scale();
  Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

  // Waits for the server to handle every request so far; the code of the
  // first error among them, 0 when there was none.
  int sync_errors();

  // A property's 32-bit items (CARDINAL, WINDOW, ATOM); none when it is
  // missing, of another format, or the window is gone.
  std::optional<std::vector<unsigned long>> longs(Window window, Atom property) const;
  // A property's bytes (format 8), whatever its type.
  std::optional<std::string> bytes(Window window, Atom property) const;
  // The window's title: _NET_WM_NAME, else WM_NAME.
  std::optional<std::string> title(Window window) const;

  // A window's place in the tree: its root, its parent and its children,
  // bottom to top; none when the window is gone.
  struct Tree {
    Window root = None;
    Window parent = None;
    std::vector<Window> children;
  };
  std::optional<Tree> tree(Window window) const;

  // The points of a device pixel count.
  std::int32_t to_points(std::int32_t pixels) const;
  std::uint32_t to_points(std::uint32_t pixels) const;
  std::int32_t to_pixels(double points) const;

 private:
  Connection(Display* display, double scale, bool fixed_scale)
      : display_(display), scale_(scale), fixed_scale_(fixed_scale) {}
  Display* display_;
  double scale_;
  bool fixed_scale_;
};

}  // namespace tessik::platform::x11
