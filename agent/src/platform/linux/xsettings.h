// Reading one integer setting from the XSETTINGS blob that a settings
// daemon publishes on the X server (the freedesktop XSETTINGS format).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessik::platform::x11 {

// The integer setting `name` ("Gdk/WindowScalingFactor"), if the blob is
// well formed and holds it as an integer.
std::optional<std::int32_t> xsettings_integer(std::string_view blob, std::string_view name);

}  // namespace tessik::platform::x11
