// Registering the fixed global shortcuts (desktop/app/fixed_shortcuts.h),
// and the one handler that every shortcut event
// reaches.
#pragma once

#include "desktop/app/fixed_shortcuts.h"
#include "desktop/platform/shortcut.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::startup {

// Registers the fixed shortcuts; one that cannot be registered is reported
// on standard error and skipped.
void register_fixed_shortcuts(App& app);

// Routes one shortcut event: plain Escape to the pointer, then dictation
// first, then the fixed shortcuts.
void on_shortcut(App& app, const platform::Shortcut& shortcut, platform::KeyState state);

}  // namespace tessik::desktop::startup
