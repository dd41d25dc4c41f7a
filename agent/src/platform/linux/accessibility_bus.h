// Whether the accessibility bus (AT-SPI) answers: the session bus names its
// address (org.a11y.Bus) and a connection to that address is accepted. Other
// programs' interfaces can be read and driven only then. Blocks for at most
// about two seconds per step.
#pragma once

namespace tessik::platform {

bool accessibility_bus_answers();

}  // namespace tessik::platform
