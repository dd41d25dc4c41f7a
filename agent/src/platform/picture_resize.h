// Resampling pictures with a triangle (bilinear) filter that widens with the
// reduction, so every source pixel counts when shrinking; and the size that
// fits a longest edge. Reading the source in its own layout (the X server's
// pixels where they were read) converts and scales in one pass.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/picture.h"

namespace tessik::platform {

// The size whose longer side is at most `max_edge`: each side multiplied by
// max_edge / longer side, rounded down, at least 1; unchanged when it fits.
std::pair<std::uint32_t, std::uint32_t> capped_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_edge);

// The picture at width x height (each at least 1), as RGBA; at its own size
// it is only converted.
Picture resize_triangle(const PixelView& from, std::uint32_t width, std::uint32_t height);
inline Picture resize_triangle(const Picture& from, std::uint32_t width, std::uint32_t height) {
  return resize_triangle(view_of(from), width, height);
}

}  // namespace tessik::platform
