// Commands that bring up a window: `show_window` and `talk_to_tessik`
// (whichever window calls them, the main window comes up), and
// `assistant_toggle`, the main window's way to the assistant panel where
// the menu-bar icon is not shown and dictation holds the panel's shortcut.
#pragma once

#include "desktop/commands/invocation.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::startup {

commands::Outcome show_window(App& app, const commands::Invocation& call);
// Also tells every window to start talking ("hotkey").
commands::Outcome talk_to_tessik(App& app, const commands::Invocation& call);
// Shows or hides the assistant panel, as its menu item does.
commands::Outcome assistant_toggle(App& app, const commands::Invocation& call);

}  // namespace tessik::desktop::startup
