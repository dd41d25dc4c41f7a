// Resampling an RGBA picture with a triangle (bilinear) filter that widens
// with the reduction, so every source pixel counts when shrinking.
#pragma once

#include <cstdint>

#include "platform/picture.h"

namespace tessik::tools {

// The picture at width x height (each at least 1).
platform::Picture resize_triangle(const platform::Picture& picture, std::uint32_t width, std::uint32_t height);

}  // namespace tessik::tools
