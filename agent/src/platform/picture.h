// A picture as the screen capture delivers it: 8-bit RGBA, rows top to
// bottom, no padding between rows.
#pragma once

#include <cstdint>
#include <vector>

namespace tessik::platform {

struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

}  // namespace tessik::platform
