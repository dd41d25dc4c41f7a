#include "platform/linux/x11_top_levels.h"

#include <algorithm>

namespace tessik::platform::x11 {

namespace {

// Without the manager's client list: the window that carries WM_STATE at or
// just below a top-level window (a manager that reparents puts clients in
// frames).
std::optional<Window> client_in(Connection& x, Window top) {
  const Atom wm_state = x.atom("WM_STATE");
  if (x.longs(top, wm_state)) return top;
  if (auto tree = x.tree(top))
    for (Window child : tree->children)
      if (x.longs(child, wm_state)) return child;
  return std::nullopt;
}

}  // namespace

std::optional<PixelRect> root_rect(Connection& x) {
  XWindowAttributes root;
  if (!XGetWindowAttributes(x.display(), x.root(), &root)) return std::nullopt;
  return PixelRect{0, 0, static_cast<std::uint32_t>(root.width), static_cast<std::uint32_t>(root.height)};
}

std::optional<Window> top_level_of(Connection& x, Window window) {
  for (int depth = 0; depth < 64; ++depth) {
    auto tree = x.tree(window);
    if (!tree) return std::nullopt;
    if (tree->parent == tree->root || tree->parent == None) return window;
    window = tree->parent;
  }
  return std::nullopt;
}

std::vector<TopLevel> top_levels(Connection& x, const WindowOwners& owners) {
  std::vector<TopLevel> out;
  auto tree = x.tree(x.root());
  if (!tree) return out;
  for (const Window child : tree->children) out.push_back({child, owners.made(x, child)});

  // Frames the window manager made around our windows show ours too.
  const auto mark = [&](Window top) {
    for (auto& t : out)
      if (t.id == top) t.own = true;
  };
  if (auto clients = x.longs(x.root(), x.atom("_NET_CLIENT_LIST"))) {
    for (const unsigned long client : *clients)
      if (owners.made(x, client))
        if (auto top = top_level_of(x, client); top && *top != client) mark(*top);
  } else {
    for (const auto& t : std::vector<TopLevel>(out))
      if (!t.own)
        if (auto client = client_in(x, t.id); client && *client != t.id && owners.made(x, *client)) mark(t.id);
  }
  (void)x.sync_errors();  // windows that went away meanwhile
  return out;
}

std::optional<OnScreen> on_screen(Connection& x, Window window) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(x.display(), window, &a)) {
    (void)x.sync_errors();  // it went away
    return std::nullopt;
  }
  if (a.map_state != IsViewable || a.c_class != InputOutput) return std::nullopt;
  OnScreen s;
  s.id = window;
  s.rect = {a.x + a.border_width, a.y + a.border_width, static_cast<std::uint32_t>(a.width),
            static_cast<std::uint32_t>(a.height)};
  s.depth = a.depth;
  s.visual = a.visual;
  int event_base = 0, error_base = 0;
  if (XShapeQueryExtension(x.display(), &event_base, &error_base)) {
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(x.display(), window, ShapeBounding, &count, &ordering);
    for (int i = 0; rects && i < count; ++i)
      s.shape.push_back({s.rect.x + rects[i].x, s.rect.y + rects[i].y, rects[i].width, rects[i].height});
    if (rects) XFree(rects);
  } else {
    const int b = a.border_width;
    s.shape.push_back(
        {a.x, a.y, static_cast<std::uint32_t>(a.width + 2 * b), static_cast<std::uint32_t>(a.height + 2 * b)});
  }
  if (x.sync_errors() != 0) return std::nullopt;
  return s;
}

bool kept_off_screen(Connection& x, Window top_level) {
  int event_base = 0, error_base = 0;
  if (!XCompositeQueryExtension(x.display(), &event_base, &error_base)) return false;
  (void)x.sync_errors();
  // Only a redirected window has a pixmap of its own to name.
  const Pixmap pixmap = XCompositeNameWindowPixmap(x.display(), top_level);
  const bool kept = x.sync_errors() == 0;
  if (kept) XFreePixmap(x.display(), pixmap);
  return kept;
}

}  // namespace tessik::platform::x11
