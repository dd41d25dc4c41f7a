// The application's mark as an RGBA image of any size: the window icon and
// the menu-bar icon are drawn from it.
#pragma once

#include <cstdint>
#include <vector>

namespace tessik::desktop::context {

// A ring with a dot in the middle on transparency, size x size pixels, four
// bytes per pixel. Linux tray hosts do not tint icons, so the mark is a grey
// that reads on light and dark panels alike.
std::vector<std::uint8_t> mark_rgba(int size);

// The windows' icon: 32 x 32.
inline constexpr int kWindowIconSize = 32;

}  // namespace tessik::desktop::context
