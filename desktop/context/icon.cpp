#include "desktop/context/icon.h"

#include <algorithm>
#include <cmath>

namespace tessik::desktop::context {

std::vector<std::uint8_t> mark_rgba(int size) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4, 0);
  const double centre = (size - 1) / 2.0;
  const double scale = size / 44.0;  // drawn for 44 pixels
  // How much of a pixel lies inside an edge at that distance outside it.
  auto coverage = [](double outside) { return std::clamp(0.5 - outside, 0.0, 1.0); };
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const double r = std::hypot(x - centre, y - centre) / scale;
      const double ring = std::min(coverage((r - 19.0) * scale), coverage((13.5 - r) * scale));
      const double dot = coverage((r - 6.5) * scale);
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * size + x) * 4];
      p[0] = p[1] = p[2] = 0x88;
      p[3] = static_cast<std::uint8_t>(std::lround(std::max(ring, dot) * 255));
    }
  }
  return pixels;
}

}  // namespace tessik::desktop::context
