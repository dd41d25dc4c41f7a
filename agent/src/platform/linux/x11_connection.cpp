#include "platform/linux/x11_connection.h"

#include <cmath>
#include <mutex>
#include <unordered_set>

#include "platform/linux/xsettings.h"
#include "support/text.h"

namespace tessik::platform::x11 {

namespace {

// The connections this code opened; errors on them are recorded for the
// thread that made the failing request, errors on any other connection go
// to the handler that was there before.
std::mutex registry_mutex;
std::unordered_set<Display*> our_displays;
XErrorHandler previous_handler = nullptr;
thread_local int recorded_error = 0;

int trap_error(Display* display, XErrorEvent* event) {
  bool ours = false;
  {
    std::lock_guard lock(registry_mutex);
    ours = our_displays.contains(display);
  }
  if (ours) {
    if (recorded_error == 0) recorded_error = event->error_code;
    return 0;
  }
  return previous_handler ? previous_handler(display, event) : 0;
}

void install_trap() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    previous_handler = XSetErrorHandler(trap_error);
  });
}

double settings_scale(Display* display) {
  const std::string selection = "_XSETTINGS_S" + std::to_string(DefaultScreen(display));
  const Window owner = XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False));
  if (owner == None) return 1;
  const Atom property = XInternAtom(display, "_XSETTINGS_SETTINGS", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, owner, property, 0, 1 << 16, False, AnyPropertyType, &type, &format, &count, &after,
                         &data) != Success ||
      !data)
    return 1;
  const std::string blob(reinterpret_cast<const char*>(data), format == 8 ? count : 0);
  XFree(data);
  const auto factor = xsettings_integer(blob, "Gdk/WindowScalingFactor");
  return factor && *factor >= 1 && *factor <= 8 ? *factor : 1;
}

}  // namespace

Result<Connection> Connection::open(const Options& options) {
  install_trap();
  Display* display = XOpenDisplay(options.display.empty() ? nullptr : options.display.c_str());
  if (!display) {
    const char* named = options.display.empty() ? std::getenv("DISPLAY") : options.display.c_str();
    return fail("cannot open the X display {}", named && *named ? named : "(DISPLAY is not set)");
  }
  {
    std::lock_guard lock(registry_mutex);
    our_displays.insert(display);
  }
  recorded_error = 0;
  double scale = 1;
  if (options.scale && std::isfinite(*options.scale) && *options.scale > 0)
    scale = *options.scale;
  else
    scale = settings_scale(display);
  return Connection(display, scale);
}

Connection::Connection(Connection&& other) noexcept
    : display_(std::exchange(other.display_, nullptr)), scale_(other.scale_) {}

Connection::~Connection() {
  if (!display_) return;
  XCloseDisplay(display_);
  std::lock_guard lock(registry_mutex);
  our_displays.erase(display_);
}

int Connection::sync_errors() {
  XSync(display_, False);
  return std::exchange(recorded_error, 0);
}

std::optional<std::vector<unsigned long>> Connection::longs(Window window, Atom property) const {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, window, property, 0, 1 << 20, False, AnyPropertyType, &type, &format, &count, &after,
                         &data) != Success)
    return std::nullopt;
  if (!data) return std::nullopt;
  std::optional<std::vector<unsigned long>> items;
  if (format == 32) {
    // Xlib hands 32-bit items as longs.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    items.emplace(values, values + count);
  }
  XFree(data);
  return items;
}

std::optional<std::string> Connection::bytes(Window window, Atom property) const {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, window, property, 0, 1 << 16, False, AnyPropertyType, &type, &format, &count, &after,
                         &data) != Success)
    return std::nullopt;
  if (!data) return std::nullopt;
  std::optional<std::string> text;
  if (format == 8) text.emplace(reinterpret_cast<const char*>(data), count);
  XFree(data);
  return text;
}

std::optional<Connection::Tree> Connection::tree(Window window) const {
  Tree tree;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display_, window, &tree.root, &tree.parent, &children, &count)) return std::nullopt;
  tree.children.assign(children, children + count);
  if (children) XFree(children);
  return tree;
}

std::optional<std::string> Connection::title(Window window) const {
  auto name = bytes(window, atom("_NET_WM_NAME"));
  if (!name) name = bytes(window, XA_WM_NAME);
  if (!name) return std::nullopt;
  return support::decode_utf8_lossy(*name);
}

std::int32_t Connection::to_points(std::int32_t pixels) const {
  return static_cast<std::int32_t>(std::lround(pixels / scale_));
}
std::uint32_t Connection::to_points(std::uint32_t pixels) const {
  return static_cast<std::uint32_t>(std::lround(pixels / scale_));
}
std::int32_t Connection::to_pixels(double points) const {
  return static_cast<std::int32_t>(std::lround(points * scale_));
}

}  // namespace tessik::platform::x11
