// One monitor as the display server lists it: its position and size in
// device pixels, the scale factor that turns them into points, and whether
// it is the primary one (unknown when that cannot be read).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessik::platform {

struct Monitor {
  std::string name;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
  std::optional<bool> primary;
};

}  // namespace tessik::platform
