#include "platform/linux/x11_top_levels.h"

#include <algorithm>

namespace tessik::platform::x11 {

namespace {

// How deep and how many windows of one top-level window are looked at:
// windows deeper are not, and a top-level window with more is taken for the
// process's (its picture stays black).
constexpr int kDepthWalked = 32;
constexpr std::size_t kWindowsWalked = 20'000;

struct Walked {
  Window id = None;
  int parent = -1;  // its index in the walk; -1 for the top-level window
  int depth = 0;
  bool manager_made = false;  // it and every window above it: the window manager's
};

// Where `own`, a child of walk[parent], shows: its rectangle with the
// border, cut to the inside of every window above it; none when it is not
// viewable.
std::optional<PixelRect> visible_part(Connection& x, const std::vector<Walked>& walk, int parent, Window own) {
  std::vector<Window> path{own};
  for (int i = parent; i >= 0; i = walk[static_cast<std::size_t>(i)].parent)
    path.push_back(walk[static_cast<std::size_t>(i)].id);
  std::int32_t origin_x = 0, origin_y = 0;  // the inside of the window above, on the root
  std::optional<PixelRect> clip;
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(x.display(), *it, &a)) return std::nullopt;
    if (*it == own) {
      if (a.map_state != IsViewable || a.c_class != InputOutput) return std::nullopt;
      const PixelRect outer{origin_x + a.x, origin_y + a.y, static_cast<std::uint32_t>(a.width + 2 * a.border_width),
                            static_cast<std::uint32_t>(a.height + 2 * a.border_width)};
      return clip ? intersection(*clip, outer) : outer;
    }
    origin_x += a.x + a.border_width;
    origin_y += a.y + a.border_width;
    const PixelRect inside{origin_x, origin_y, static_cast<std::uint32_t>(a.width),
                           static_cast<std::uint32_t>(a.height)};
    clip = clip ? intersection(*clip, inside) : inside;
    if (!clip) return std::nullopt;
  }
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

TopLevel top_level(Connection& x, const WindowOwners& owners, Window window) {
  TopLevel top{window, owners.made(x, window), {}};
  if (top.own) return top;
  std::vector<Walked> walk{{window, -1, 0, owners.manager_made(x, window)}};
  for (std::size_t i = 0; i < walk.size(); ++i) {
    const auto tree = x.tree(walk[i].id);
    if (!tree) continue;  // gone meanwhile
    for (const Window child : tree->children) {
      if (owners.made(x, child)) {
        // In the manager's frame: the frame shows nothing but ours.
        if (walk[i].manager_made) return {window, true, {}};
        // Put into another program's window: what of it shows.
        if (auto part = visible_part(x, walk, static_cast<int>(i), child)) top.own_inside.push_back(*part);
        continue;
      }
      if (walk.size() >= kWindowsWalked) return {window, true, {}};
      if (walk[i].depth + 1 < kDepthWalked)
        walk.push_back(
            {child, static_cast<int>(i), walk[i].depth + 1, walk[i].manager_made && owners.manager_made(x, child)});
    }
  }
  (void)x.sync_errors();  // windows that went away meanwhile
  return top;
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
