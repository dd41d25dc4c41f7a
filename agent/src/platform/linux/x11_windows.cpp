/*
 * Turns windows into ClientWindow descriptions by reading their attributes and properties. Both
 * list functions go through clients, which takes the manager's list from the root window or,
 * without one, searches the root's children, and then describes each id. A window can vanish
 * between being listed and being described, so a missing one is dropped rather than failing the
 * whole list. Apart from that, active_window finds one window and identify names the application
 * behind a description.
 */
#include "platform/linux/x11_windows.h"

#include <algorithm>

#include "support/text.h"

namespace tessik::platform::x11 {

namespace {

bool has_atom(const std::optional<std::vector<unsigned long>>& list, Atom atom) {
  return list && std::find(list->begin(), list->end(), atom) != list->end();
}

// The window that carries WM_STATE at or just below `window` (a window
// manager that is not EWMH-aware reparents clients into frames).
Window client_of(Connection& x, Window window) {
  // The window itself is tried first, then its direct children, no deeper. When none carries
  // WM_STATE the window itself is the answer, so callers get a usable id in any case.
  const Atom wm_state = x.atom("WM_STATE");
  if (x.longs(window, wm_state)) return window;
  if (auto tree = x.tree(window))
    for (Window child : tree->children)
      if (x.longs(child, wm_state)) return child;
  return window;
}

// Without a manager's list: the mapped, managed-looking top-level windows.
std::vector<Window> top_level_windows(Connection& x) {
  std::vector<Window> out;
  auto tree = x.tree(x.root());
  if (!tree) return out;
  for (Window child : tree->children) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(x.display(), child, &a)) continue;
    // Menus and tooltips usually set override_redirect to bypass the manager, and an InputOnly
    // window shows nothing. Unmapped windows are skipped too, so a minimized window is missing
    // from this fallback.
    if (a.override_redirect || a.c_class != InputOutput || a.map_state != IsViewable) continue;
    out.push_back(client_of(x, child));
  }
  return out;
}

Result<std::vector<ClientWindow>> describe_all(Connection& x, const std::vector<Window>& ids) {
  std::vector<ClientWindow> out;
  out.reserve(ids.size());
  for (const Window id : ids)
    if (auto w = describe_window(x, id)) out.push_back(std::move(*w));
  (void)x.sync_errors();  // windows that vanished meanwhile are simply left out
  return out;
}

Result<std::vector<ClientWindow>> clients(Connection& x, const char* list_name) {
  // A list that is present but empty is taken at its word and gives no windows; the search runs
  // when the property cannot be read. In that case both list names give the same order, that of
  // the root's children.
  if (auto listed = x.longs(x.root(), x.atom(list_name)))
    return describe_all(x, std::vector<Window>(listed->begin(), listed->end()));
  return describe_all(x, top_level_windows(x));
}

}  // namespace

// The sums are made in 64 bits because x + width can exceed the 32-bit range. For (0, 0, 100, 100)
// and (60, 40, 100, 100), the edges are x 60 to 100 and y 40 to 100, giving (60, 40, 40, 60).
// Rectangles that merely touch give none.
std::optional<PixelRect> intersection(const PixelRect& a, const PixelRect& b) {
  const std::int64_t x0 = std::max<std::int64_t>(a.x, b.x), y0 = std::max<std::int64_t>(a.y, b.y);
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return PixelRect{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::uint32_t>(x1 - x0),
                   static_cast<std::uint32_t>(y1 - y0)};
}

Result<std::vector<ClientWindow>> stacked_clients(Connection& x) { return clients(x, "_NET_CLIENT_LIST_STACKING"); }

Result<std::vector<ClientWindow>> managed_clients(Connection& x) { return clients(x, "_NET_CLIENT_LIST"); }

std::optional<ClientWindow> describe_window(Connection& x, Window window) {
  XWindowAttributes attributes;
  // This is the test for existence; a property missing further on just leaves its field unset or
  // at a default.
  if (!XGetWindowAttributes(x.display(), window, &attributes)) return std::nullopt;
  ClientWindow w;
  w.id = window;
  if (auto pid = x.longs(window, x.atom("_NET_WM_PID")); pid && !pid->empty())
    w.pid = static_cast<std::int32_t>(pid->front());
  XClassHint hint{};
  // Xlib allocates both strings for the caller, so each is freed once decoded.
  if (XGetClassHint(x.display(), window, &hint)) {
    if (hint.res_name) w.wm_instance = support::decode_utf8_lossy(hint.res_name);
    if (hint.res_class) w.wm_class = support::decode_utf8_lossy(hint.res_class);
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  w.gtk_application_id = x.bytes(window, x.atom("_GTK_APPLICATION_ID"));
  w.title = x.title(window);

  const auto state = x.longs(window, x.atom("_NET_WM_STATE"));
  const auto wm_state = x.longs(window, x.atom("WM_STATE"));
  // One sign is enough, since managers differ in which they set. The map state also catches a
  // client whose frame is unmapped.
  w.minimized = has_atom(state, x.atom("_NET_WM_STATE_HIDDEN")) ||
                (wm_state && !wm_state->empty() && wm_state->front() == IconicState) ||
                attributes.map_state != IsViewable;

  const auto types = x.longs(window, x.atom("_NET_WM_WINDOW_TYPE"));
  w.desktop_part =
      has_atom(types, x.atom("_NET_WM_WINDOW_TYPE_DESKTOP")) || has_atom(types, x.atom("_NET_WM_WINDOW_TYPE_DOCK"));
  // A window that states no type counts as ordinary. With several types listed, this and
  // desktop_part can both be true.
  w.ordinary = !types || types->empty() || has_atom(types, x.atom("_NET_WM_WINDOW_TYPE_NORMAL")) ||
               has_atom(types, x.atom("_NET_WM_WINDOW_TYPE_DIALOG")) ||
               has_atom(types, x.atom("_NET_WM_WINDOW_TYPE_UTILITY"));

  // The attributes give a position relative to the parent, which may be a frame, so the window's
  // own origin is translated to the root. A client at (4, 24) in a borderless frame at (100, 50)
  // comes out at (104, 74).
  int root_x = 0, root_y = 0;
  Window child;
  if (XTranslateCoordinates(x.display(), window, x.root(), 0, 0, &root_x, &root_y, &child))
    w.frame = PixelRect{root_x, root_y, static_cast<std::uint32_t>(attributes.width),
                        static_cast<std::uint32_t>(attributes.height)};
  return w;
}

std::optional<Window> active_window(Connection& x) {
  // A property that is missing, empty or zero leads to the input focus instead.
  if (auto active = x.longs(x.root(), x.atom("_NET_ACTIVE_WINDOW")); active && !active->empty() && active->front())
    return static_cast<Window>(active->front());
  Window focus = None;
  int revert = 0;
  XGetInputFocus(x.display(), &focus, &revert);
  if (focus == None || focus == PointerRoot) return std::nullopt;
  // Walk up to the child of the root, then to its client.
  for (;;) {
    auto tree = x.tree(focus);
    if (!tree) return std::nullopt;
    // A parent of None means the focus is the root itself, which has nothing above it.
    if (tree->parent == tree->root || tree->parent == None) break;
    focus = tree->parent;
  }
  return client_of(x, focus);
}

AppIdentity identify(const ClientWindow& window, const std::vector<DesktopEntry>& entries) {
  // A matching desktop entry wins. Otherwise the class gives both name and id, and a GTK id then
  // replaces the id but not the name.
  if (const auto* entry = entry_for_window(entries, window.gtk_application_id, window.wm_instance, window.wm_class))
    return {entry->name, entry->id};
  AppIdentity identity;
  if (window.wm_class) {
    identity.name = *window.wm_class;
    identity.app_id = *window.wm_class;
  }
  if (window.gtk_application_id) identity.app_id = *window.gtk_application_id;
  return identity;
}

}  // namespace tessik::platform::x11
