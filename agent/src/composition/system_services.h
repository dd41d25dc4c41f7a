// The composition root of the core: the one place that chooses this
// computer's implementations of the platform services and builds the set the
// tools use. The desktop's start-up calls it once.
#pragma once

#include "tools/services.h"

namespace tessik::composition {

// The services of this computer: the X11 clipboard, owned in-process; the
// screen, windows and input through the X server named by DISPLAY, and the
// accessibility tree through AT-SPI; the settings through the sound server,
// GNOME's settings and the X server, with the macOS route behind them; no
// EventKit; the permissions as X11 has them.
tools::Services system_services(support::BlockingPool& pool);

}  // namespace tessik::composition
