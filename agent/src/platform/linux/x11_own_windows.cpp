/*
 * Finds where our windows show in a rectangle of the root and overwrites just those pixels in a
 * picture already read. cover_of walks the root's children from bottom to top and notes for each
 * pixel whose window was painted there last. composed_without_ours then stacks the other windows'
 * own pixels over the desktop's picture, within the bounds of ours. take_out_own_windows copies
 * from that layer, or writes black where it has none. Rectangles are in root coordinates, and each
 * buffer runs row by row from its own rectangle's top left corner.
 */
#include "platform/linux/x11_own_windows.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/linux/x11_image.h"
#include "platform/linux/x11_top_levels.h"

namespace tessik::platform::x11 {

namespace {

// Premultiplied `over`.
std::uint32_t over(std::uint32_t top, std::uint32_t below) {
  const std::uint32_t a = top >> 24;
  if (a == 255) return top;
  // The result is opaque whatever `below` has for alpha, so layers can be stacked one after
  // another on the same pixel.
  std::uint32_t out = 0xff000000;
  for (int shift = 0; shift < 24; shift += 8) {
    const std::uint32_t t = (top >> shift) & 0xff, b = (below >> shift) & 0xff;
    // Adding 127 rounds the division to nearest. A red of 64 at alpha 128 over a red of 255 gives
    // 64 + (255 * 127 + 127) / 255 = 64 + 127 = 191. The cap keeps a colour larger than its alpha
    // allows from spilling into the next channel.
    out |= std::min<std::uint32_t>(255, t + (b * (255 - a) + 127) / 255) << shift;
  }
  return out;
}

// The desktop's picture, when the desktop names one (_XROOTPMAP_ID), in an
// area of the root; black elsewhere.
std::vector<std::uint32_t> desktop_background(Connection& x, const PixelRect& area) {
  // Starts as opaque black, so each early return below is already a complete answer.
  std::vector<std::uint32_t> out(static_cast<std::size_t>(area.width) * area.height, 0xff000000);
  const auto pixmap = x.longs(x.root(), x.atom("_XROOTPMAP_ID"));
  if (!pixmap || pixmap->empty() || pixmap->front() == None) return out;
  Window root = None;
  int px = 0, py = 0;
  unsigned pw = 0, ph = 0, border = 0, depth = 0;
  // The property holds only an id, so the server is asked for the pixmap's size and depth before
  // anything is read from it.
  if (!XGetGeometry(x.display(), static_cast<Drawable>(pixmap->front()), &root, &px, &py, &pw, &ph, &border, &depth)) {
    (void)x.sync_errors();
    return out;
  }
  // The pixmap's corner is taken as the root's. With a pixmap 1920 wide and an area from x = 1900
  // that is 100 wide, 20 columns are copied and the other 80 stay black.
  const auto part = intersection(area, PixelRect{0, 0, pw, ph});
  if (!part) return out;
  const Source source{static_cast<Drawable>(pixmap->front()), static_cast<int>(depth),
                      DefaultVisual(x.display(), DefaultScreen(x.display()))};
  auto pixels = read_argb(x, source, part->x, part->y, part->width, part->height);
  if (!pixels) return out;
  for (std::uint32_t row = 0; row < part->height; ++row)
    std::copy_n(&(*pixels)[static_cast<std::size_t>(row) * part->width], part->width,
                &out[static_cast<std::size_t>(part->y - area.y + row) * area.width + (part->x - area.x)]);
  return out;
}

// What a pixel of the area shows.
enum Shows : std::uint8_t {
  kTheirs = 0,
  kOurs = 1,          // a window of ours, or the manager's frame around one
  kOursInTheirs = 2,  // a window of ours inside another program's window
};

// The windows on screen over an area, bottom to top, and which of its
// pixels show ours.
struct Cover {
  std::vector<OnScreen> stack;
  // Entry i belongs to stack[i]; both are pushed together, once for each window on screen.
  std::vector<TopLevel> tops;        // per window of `stack`
  std::vector<std::uint8_t> shows;   // per pixel of the area
  std::optional<PixelRect> bounds;   // around the pixels of ours, in root coordinates
};

// Marks the part of `r` inside the area, replacing what was marked before; calling it in stacking
// order leaves the topmost window's value.
void paint(Cover& cover, const PixelRect& area, const PixelRect& r, std::uint8_t value) {
  const auto part = intersection(r, area);
  if (!part) return;
  for (std::uint32_t row = 0; row < part->height; ++row)
    std::fill_n(&cover.shows[static_cast<std::size_t>(part->y - area.y + row) * area.width + (part->x - area.x)],
                part->width, value);
  // Another window over ours does not shrink the bounds, so they may hold pixels that show nothing
  // of ours; `shows` decides for each pixel.
  if (value == kTheirs) return;
  if (!cover.bounds) {
    cover.bounds = *part;
    return;
  }
  auto& b = *cover.bounds;
  // Far edges are taken before b.x and b.y move, in 64 bits so that position plus size cannot
  // overflow. Spans 10 to 30 and 20 to 50 join to x = 10, width 40.
  const std::int64_t x1 = std::max<std::int64_t>(std::int64_t{b.x} + b.width, std::int64_t{part->x} + part->width);
  const std::int64_t y1 = std::max<std::int64_t>(std::int64_t{b.y} + b.height, std::int64_t{part->y} + part->height);
  b.x = std::min(b.x, part->x);
  b.y = std::min(b.y, part->y);
  b.width = static_cast<std::uint32_t>(x1 - b.x);
  b.height = static_cast<std::uint32_t>(y1 - b.y);
}

// None when no window of ours shows in the area.
std::optional<Cover> cover_of(Connection& x, const WindowOwners& owners, const PixelRect& area) {
  const auto tree = x.tree(x.root());
  if (!tree) return std::nullopt;
  Cover cover;
  cover.shows.assign(static_cast<std::size_t>(area.width) * area.height, kTheirs);
  for (const Window window : tree->children) {
    auto s = on_screen(x, window);
    if (!s) continue;
    const bool over_area = std::any_of(s->shape.begin(), s->shape.end(),
                                       [&](const PixelRect& r) { return intersection(r, area).has_value(); });
    // Ownership is asked only for windows that touch the area. The others get an entry marked as
    // not ours, which keeps `tops` in step with `stack`.
    auto top = over_area ? top_level(x, owners, window) : TopLevel{window, false, {}};
    // A window above ours hides them where it shows.
    for (const auto& r : s->shape) {
      // The window itself is painted before ours inside it, since the other order would wipe out
      // the inner marks.
      paint(cover, area, r, top.own ? kOurs : kTheirs);
      for (const auto& inside : top.own_inside)
        if (const auto part = intersection(r, inside)) paint(cover, area, *part, kOursInTheirs);
    }
    cover.tops.push_back(std::move(top));
    cover.stack.push_back(std::move(*s));
  }
  if (!cover.bounds) return std::nullopt;
  return cover;
}

// The other windows put together again over `bounds`, as premultiplied
// ARGB, with ours inside them black; none unless every one of them there
// keeps its own pixels.
std::optional<std::vector<std::uint32_t>> composed_without_ours(Connection& x, const Cover& cover) {
  // Set in each Cover that cover_of returns.
  const PixelRect& bounds = *cover.bounds;
  // Checked for all windows before any is read: one without kept pixels would leave a hole in the
  // layer, so there is no layer at all and our pixels turn black.
  for (std::size_t i = 0; i < cover.stack.size(); ++i)
    if (!cover.tops[i].own && intersection(cover.stack[i].rect, bounds) && !kept_off_screen(x, cover.stack[i].id))
      return std::nullopt;
  const auto root = root_rect(x);
  if (!root) return std::nullopt;
  auto layer = desktop_background(x, bounds);
  for (std::size_t i = 0; i < cover.stack.size(); ++i) {
    if (cover.tops[i].own) continue;
    const auto& w = cover.stack[i];
    const auto part = intersection(w.rect, bounds);
    const auto readable = part ? intersection(*part, *root) : std::nullopt;
    if (!readable) continue;
    // The read takes coordinates relative to the window: for a window at x = 300 and a readable
    // part from x = 350, it starts at column 50.
    auto pixels = read_argb(x, {w.id, w.depth, w.visual}, readable->x - w.rect.x, readable->y - w.rect.y,
                            readable->width, readable->height);
    if (!pixels) continue;
    // Its own pixels hold ours where they were put into it.
    for (const auto& inside : cover.tops[i].own_inside) {
      const auto black = intersection(inside, *readable);
      if (!black) continue;
      for (std::uint32_t row = 0; row < black->height; ++row)
        std::fill_n(&(*pixels)[static_cast<std::size_t>(black->y - readable->y + row) * readable->width +
                               (black->x - readable->x)],
                    black->width, 0xff000000u);
    }
    // Only the rectangles of the window's shape are blended, so what lies below shows around a
    // window that is not rectangular.
    for (const auto& r : w.shape) {
      const auto piece = intersection(r, *readable);
      if (!piece) continue;
      for (std::uint32_t row = 0; row < piece->height; ++row) {
        const std::uint32_t* from =
            &(*pixels)[static_cast<std::size_t>(piece->y - readable->y + row) * readable->width +
                       (piece->x - readable->x)];
        std::uint32_t* to =
            &layer[static_cast<std::size_t>(piece->y - bounds.y + row) * bounds.width + (piece->x - bounds.x)];
        // Windows come bottom to top, so `to` already holds all that lies under this one.
        for (std::uint32_t col = 0; col < piece->width; ++col) to[col] = over(from[col], to[col]);
      }
    }
  }
  return layer;
}

// `row` and `col` count from the picture's corner, not the root's. The alpha in `argb` is dropped
// and the pixel written opaque.
void set_pixel(const MutablePixels& pixels, std::size_t row, std::size_t col, std::uint32_t argb) {
  const std::uint8_t r = static_cast<std::uint8_t>(argb >> 16), g = static_cast<std::uint8_t>(argb >> 8),
                     b = static_cast<std::uint8_t>(argb);
  std::uint8_t* to = pixels.data + pixels.stride * row + 4 * col;
  to[0] = pixels.order == PixelOrder::Bgrx ? b : r;
  to[1] = g;
  to[2] = pixels.order == PixelOrder::Bgrx ? r : b;
  to[3] = 255;
}

}  // namespace

// Must run while `pixels` still has the size and position of `area`, because rows and columns are
// worked out from the area's corner.
void take_out_own_windows(Connection& x, const WindowOwners& owners, const PixelRect& area,
                          const MutablePixels& pixels) {
  const auto cover = cover_of(x, owners, area);
  if (!cover) return;
  const PixelRect& bounds = *cover->bounds;
  const auto layer = composed_without_ours(x, *cover);
  for (std::uint32_t row = 0; row < bounds.height; ++row)
    for (std::uint32_t col = 0; col < bounds.width; ++col) {
      // `shows` is indexed by the area and the layer by the bounds. With the area at x = 100 and
      // the bounds at x = 130, col 5 is column 35 of `shows` and column 5 of the layer.
      const std::uint8_t shows =
          cover->shows[static_cast<std::size_t>(bounds.y - area.y + row) * area.width + (bounds.x - area.x) + col];
      if (shows == kTheirs) continue;
      // Ours inside another program's window is black even when there is a layer.
      const std::uint32_t p =
          shows == kOurs && layer ? (*layer)[static_cast<std::size_t>(row) * bounds.width + col] : 0xff000000;
      set_pixel(pixels, bounds.y - area.y + row, bounds.x - area.x + col, p);
    }
}

// Needs no stacking walk: windows lying over `top` are not in its own pixels, so the rectangles of
// ours inside it are blackened wherever they meet the area.
void take_out_own_windows_inside(Connection& x, const WindowOwners& owners, Window top, const PixelRect& area,
                                 const MutablePixels& pixels) {
  for (const auto& inside : top_level(x, owners, top).own_inside) {
    const auto black = intersection(inside, area);
    if (!black) continue;
    for (std::uint32_t row = 0; row < black->height; ++row)
      for (std::uint32_t col = 0; col < black->width; ++col)
        set_pixel(pixels, black->y - area.y + row, black->x - area.x + col, 0xff000000);
  }
}

}  // namespace tessik::platform::x11
