// Whether the X server that DISPLAY names offers an extension ("XTEST").
#pragma once

#include <string_view>

namespace tessik::platform::x11 {

// False when there is no X server to ask.
bool server_has_extension(std::string_view name);

}  // namespace tessik::platform::x11
