// Commands that bring up the main window: `show_window` and
// `talk_to_tessik`. Whichever window calls them, the main window comes up.
#pragma once

#include "desktop/commands/invocation.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::commands {

Outcome show_window(App& app, const Invocation& call);
// Also tells every window to start talking ("hotkey").
Outcome talk_to_tessik(App& app, const Invocation& call);

}  // namespace tessik::desktop::commands
