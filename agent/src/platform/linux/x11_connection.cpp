/*
 * Opens X connections and wraps the property, tree and scale requests made on them. A process-wide
 * registry lists the open ones; the error handlers, installed once before the first is opened,
 * look there to decide whether an error is recorded here or passed to the earlier handler. Request
 * errors wait in a per-thread slot until sync_errors() collects them, and a broken connection is
 * flagged in the registry, where broken() finds it.
 */
#include "platform/linux/x11_connection.h"

#include <cmath>
#include <mutex>
#include <unordered_map>

#include "platform/linux/xsettings.h"
#include "support/text.h"

namespace tessik::platform::x11 {

namespace {

// The connections this code opened, each with whether it broke; errors on
// them are recorded for the thread that made the failing request, errors on
// any other connection go to the handlers that were there before.
std::mutex registry_mutex;
std::unordered_map<Display*, bool> our_displays;
XErrorHandler previous_handler = nullptr;
XIOErrorHandler previous_io_handler = nullptr;
// One slot for all connections a thread uses. Call sync_errors() before a request whose outcome
// matters, or an older error is taken for its own.
thread_local int recorded_error = 0;

// Keeps the first error only, as later ones are often its consequences: codes 3 then 8 leave 3.
// The lock ends before the earlier handler is called, so that handler runs without our mutex held.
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

// A connection of ours that broke (the server went away) is marked, and
// every later call on it fails at once; the process goes on. Any other
// connection's break goes to the handler before, which usually ends the
// process.
int trap_io_error(Display* display) {
  {
    std::lock_guard lock(registry_mutex);
    if (our_displays.contains(display)) return 0;
  }
  return previous_io_handler ? previous_io_handler(display) : 0;
}

// Xlib calls this after the I/O error handler returns, in place of its default, which exits the
// process. The entry is flagged, not erased, because the Connection still has to close the
// display.
void mark_broken(Display* display, void*) {
  std::lock_guard lock(registry_mutex);
  if (auto it = our_displays.find(display); it != our_displays.end()) it->second = true;
}

// Must run once only: a second round would save trap_error as its own predecessor, and an error on
// a foreign connection would then recurse without end.
void install_trap() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    previous_handler = XSetErrorHandler(trap_error);
    previous_io_handler = XSetIOErrorHandler(trap_io_error);
  });
}

// The settings daemon is found as the owner of a selection named after the screen, _XSETTINGS_S0
// for screen 0. Each failure on the way gives 1, so the scale is always usable as a divisor.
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
  // The count is in items, which equal bytes only in format 8; other formats become an empty blob.
  const std::string blob(reinterpret_cast<const char*>(data), format == 8 ? count : 0);
  XFree(data);
  const auto factor = xsettings_integer(blob, "Gdk/WindowScalingFactor");
  // Factors outside 1 to 8 are ignored: 2 is taken, 0 and 9 give 1.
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
    // Registered before the first request that can fail, or an error while reading the scale would
    // go to the earlier handler.
    std::lock_guard lock(registry_mutex);
    our_displays[display] = false;
  }
  XSetIOErrorExitHandler(display, mark_broken, nullptr);
  recorded_error = 0;
  // Zero, negative, infinite and NaN scales count as not given, so the daemon's is used and
  // reread_scale() still updates it.
  const bool fixed = options.scale && std::isfinite(*options.scale) && *options.scale > 0;
  return Connection(display, fixed ? *options.scale : settings_scale(display), fixed);
}

// The moved-from object keeps no display, so its destructor closes nothing.
Connection::Connection(Connection&& other) noexcept
    : display_(std::exchange(other.display_, nullptr)), scale_(other.scale_), fixed_scale_(other.fixed_scale_) {}

void Connection::reread_scale() {
  if (!fixed_scale_) scale_ = settings_scale(display_);
}

Connection::~Connection() {
  if (!display_) return;
  // Closed while still registered, so errors that surface during the close are still trapped.
  XCloseDisplay(display_);
  std::lock_guard lock(registry_mutex);
  our_displays.erase(display_);
}

// A display that is not registered, as after a move, counts as broken too.
bool Connection::broken() const {
  std::lock_guard lock(registry_mutex);
  const auto it = our_displays.find(display_);
  return it == our_displays.end() || it->second;
}

// Passing False leaves queued events in place. Taking the error also clears it, so each one is
// reported once.
int Connection::sync_errors() {
  XSync(display_, False);
  return std::exchange(recorded_error, 0);
}

std::optional<std::vector<unsigned long>> Connection::longs(Window window, Atom property) const {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  // The length is in 32-bit units, so this reads at most 1,048,576 items.
  if (XGetWindowProperty(display_, window, property, 0, 1 << 20, False, AnyPropertyType, &type, &format, &count, &after,
                         &data) != Success)
    return std::nullopt;
  // A missing property also returns Success, but with no data. One that exists with no items gives
  // an empty vector instead.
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
  // Again in 32-bit units: at most the first 262,144 bytes.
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
  // An existing but empty _NET_WM_NAME is kept; WM_NAME is asked only when the first cannot be
  // read.
  auto name = bytes(window, atom("_NET_WM_NAME"));
  if (!name) name = bytes(window, XA_WM_NAME);
  if (!name) return std::nullopt;
  return support::decode_utf8_lossy(*name);
}

// Rounds halves away from zero, so converting back may not give the same number: at scale 2, 3
// pixels become 2 points, which are 4 pixels.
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
