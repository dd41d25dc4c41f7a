/*
 * Limits the overlay's visible area, or gives it back, over an X connection that is opened on
 * first use. cut_to() and restore() get their window from overlay_window(), which keeps the id it
 * found and searches again once that id no longer answers. The connection, the id and the cut flag
 * sit in one State without a lock, so the calls have to stay on one thread.
 */
#include "desktop/pointer_overlay/x11_overlay_shape.h"

#include <unistd.h>

#include <cmath>
#include <optional>
#include <vector>

// Xlib and the shape extension before the header that takes Xlib's `Status`
// and `Bool` macros away again.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include "platform/linux/x11_connection.h"

namespace tessik::desktop::pointer_overlay {

namespace x11 = tessik::platform::x11;

struct X11OverlayShape::State {
  std::optional<x11::Connection> connection;
  bool opened = false;
  Window overlay = 0;
  bool cut = false;  // the overlay's shape is not its whole area
};

namespace {

// This process's top-level window with that title: a child of the root, or
// of a window manager's frame around it.
Window find_window(const x11::Connection& c, const std::string& title, Window under, int depth) {
  const auto tree = c.tree(under);
  if (!tree) return 0;
  const std::vector<Window>& list = tree->children;
  const Atom pid_atom = c.atom("_NET_WM_PID");
  const auto own_pid = static_cast<unsigned long>(getpid());
  // All windows of this level are tested before the search goes down into any of them.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (c.title(*it) == title) {
      const auto pid = c.longs(*it, pid_atom);
      // A window that states no process id is accepted on its title alone; one that states another
      // process's id is passed over.
      if (!pid || pid->empty() || pid->front() == own_pid) return *it;
    }
  }
  if (depth == 0) return 0;
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (Window found = find_window(c, title, *it, depth - 1)) return found;
  return 0;
}

}  // namespace

X11OverlayShape::X11OverlayShape(std::string title) : title_(std::move(title)), state_(std::make_unique<State>()) {}

X11OverlayShape::~X11OverlayShape() = default;

namespace {

Result<const x11::Connection*> connect(X11OverlayShape::State& s) {
  if (!s.opened) {
    // Set before the attempt, so a display that failed to open is not tried again by later calls.
    s.opened = true;
    auto opened = x11::Connection::open({});
    if (opened) s.connection.emplace(std::move(opened).value());
  }
  if (!s.connection) return fail("there is no X display");
  return &*s.connection;
}

Result<Window> overlay_window(X11OverlayShape::State& s, const std::string& title) {
  const auto* c = TESSIK_TRY(connect(s));
  if (s.overlay) {
    // Still there?
    XWindowAttributes attributes;
    const bool there = XGetWindowAttributes(c->display(), s.overlay, &attributes) != 0;
    const int error = s.connection->sync_errors();
    if (there && error == 0) return s.overlay;
    s.overlay = 0;
  }
  // Depth 2 covers three levels: the root's children, their children and the children of those.
  s.overlay = find_window(*c, title, c->root(), 2);
  if (!s.overlay) return fail("no window is titled {}", title);
  return s.overlay;
}

}  // namespace

bool X11OverlayShape::compositing() {
  auto c = connect(*state_);
  // Answering true sends the overlay's show() to restore(), which returns at once because nothing
  // was cut.
  if (!c) return true;
  Display* d = (*c)->display();
  const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
  return XGetSelectionOwner(d, (*c)->atom(selection.c_str())) != None;
}

Status X11OverlayShape::cut_to(const std::vector<platform::Frame>& rectangles) {
  const Window window = TESSIK_TRY(overlay_window(*state_, title_));
  auto& c = *state_->connection;
  std::vector<XRectangle> pixels;
  for (const auto& r : rectangles) {
    const auto x = c.to_pixels(r.x);
    const auto y = c.to_pixels(r.y);
    // The far edges are rounded up to whole points first, so a rectangle ending at 30.7 is
    // converted from 31 and loses no strip of the marker.
    const auto right = c.to_pixels(std::ceil(r.x + r.width));
    const auto bottom = c.to_pixels(std::ceil(r.y + r.height));
    // A negative size must not get through: as an unsigned short, -1 would become 65535.
    if (right <= x || bottom <= y) continue;
    pixels.push_back({static_cast<short>(x), static_cast<short>(y), static_cast<unsigned short>(right - x),
                      static_cast<unsigned short>(bottom - y)});
  }
  // ShapeSet replaces the earlier shape, so a second cut does not add to the first. Unsorted makes
  // no promise about order, which fits rectangles that overlap, as the ring and the arrow do.
  XShapeCombineRectangles(c.display(), window, ShapeBounding, 0, 0, pixels.data(), static_cast<int>(pixels.size()),
                          ShapeSet, Unsorted);
  if (const int error = c.sync_errors()) return fail("the X server refused the overlay's shape (error {})", error);
  state_->cut = true;
  return {};
}

Status X11OverlayShape::restore() {
  if (!state_->cut) return {};
  const Window window = TESSIK_TRY(overlay_window(*state_, title_));
  // Setting the mask to None removes the bounding shape, which makes the whole window visible
  // again.
  XShapeCombineMask(state_->connection->display(), window, ShapeBounding, 0, 0, None, ShapeSet);
  if (const int error = state_->connection->sync_errors())
    return fail("the X server refused the overlay's shape (error {})", error);
  // After a refusal the flag stays set, so the next restore() tries again.
  state_->cut = false;
  return {};
}

}  // namespace tessik::desktop::pointer_overlay
