// The composition root's wiring: every hook of the application filled with
// the real function of the subsystem that serves it.
#pragma once

#include "desktop/app/hooks.h"

namespace tessik::desktop::composition {

Hooks hooks();

}  // namespace tessik::desktop::composition
