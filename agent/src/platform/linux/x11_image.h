// Reading the pixels of an X drawable (the root, a window, a pixmap):
// through shared memory when the server offers it, else the plain way.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/linux/x11_connection.h"
#include "platform/linux/xlib.h"
#include "platform/picture.h"

namespace tessik::platform::x11 {

// A drawable to read pixels from, with its depth and visual.
struct Source {
  Drawable drawable = None;
  int depth = 0;
  Visual* visual = nullptr;
};
Source root_source(Connection& x);

// Reads a w x h rectangle of a drawable at (sx, sy) into `out` at (dx, dy);
// false when the server did not give the pixels.
bool read_into(Connection& x, const Source& source, int sx, int sy, unsigned w, unsigned h, Picture& out,
               std::uint32_t dx, std::uint32_t dy);

// The same rectangle as premultiplied 0xAARRGGBB pixels, row by row; the
// alpha channel only when the depth has one (32), else opaque.
std::optional<std::vector<std::uint32_t>> read_argb(Connection& x, const Source& source, int sx, int sy, unsigned w,
                                                    unsigned h);

}  // namespace tessik::platform::x11
